// Drive letters as DOS paths and the host options spell them.
#include "platform/drive_table.h"

#include <gtest/gtest.h>

namespace veltramo {
namespace {

TEST(DriveLetter, TakesALetterAToZInEitherCase) {
  const std::pair<std::string_view, std::optional<char>> cases[] = {
      {"A", 'A'}, {"z:", 'Z'}, {"c:\\KOVA", 'C'}, {"Q=/tmp", 'Q'}, {"", std::nullopt},
      {"@:", std::nullopt}, {"[:", std::nullopt}, {"`:", std::nullopt}, {"{:", std::nullopt},
      {"1:", std::nullopt}, {"\\KOVA", std::nullopt}, {"\x80:", std::nullopt},
  };
  for (const auto& [text, letter] : cases) EXPECT_EQ(DriveLetter(text), letter) << text;
}

}  // namespace
}  // namespace veltramo
