// Drive letters as DOS paths and the host options spell them, and the
// answers beyond DOS that the table keeps for each drive.
#include "platform/drive_table.h"

#include <gtest/gtest.h>

#include "support/forwarding_drive.h"
#include "support/memory_drive.h"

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

// A drive without answers of its own gets the plain ones: every name its
// own, every directory may be emptied, nothing to move under a host name.
// A wrapper is asked again, since it may answer otherwise.
TEST(DriveTable, KeepsEachDrivesHostNamesOrThePlainOnes) {
  DriveTable table;
  table.Map('C', std::make_unique<MemoryDrive>());
  const DosResult<ResolvedPath> plain = table.Resolve("C:\\A.TXT");
  ASSERT_EQ(plain.error, kDosOk);
  ASSERT_NE(plain.value.names, nullptr);
  EXPECT_EQ(plain.value.names, &HostNamesOf(*plain.value.drive));
  EXPECT_TRUE(plain.value.names->HasOwnName(plain.value.path));
  EXPECT_TRUE(plain.value.names->CanEmpty(DosPath{}));
  const DosResult<std::string> moved = plain.value.names->MoveUnderHostName(plain.value.path, DosPath{});
  EXPECT_EQ(moved.error, kDosAccessDenied);
  EXPECT_EQ(moved.value, "");

  table.Wrap('C', [](std::unique_ptr<Drive> inner) { return std::make_unique<ForwardingDrive>(std::move(inner)); });
  const DosResult<ResolvedPath> wrapped = table.Resolve("C:\\A.TXT");
  auto* wrapper = dynamic_cast<ForwardingDrive*>(wrapped.value.drive);
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapped.value.names, static_cast<HostNames*>(wrapper));
  EXPECT_EQ(table.Resolve("Q:\\A.TXT").error, kDosInvalidDrive);
}

}  // namespace
}  // namespace veltramo
