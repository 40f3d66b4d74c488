// DOS text in the summary: code page 437 written as UTF-8.
#include "main/run_summary.h"

#include <gtest/gtest.h>

#include <string>

namespace veltramo {
namespace {

TEST(Summary, DosTextIsWrittenAsUtf8) {
  const struct {
    std::string dos;
    std::string utf8;
  } cases[] = {
      {"C:\\MAIL\\IN", "C:\\MAIL\\IN"},
      {"C:\\\x81" "BER", "C:\\\xC3\xBC" "BER"},       // u with diaeresis
      {"\x9E\xE1\xFF", "\xE2\x82\xA7\xC3\x9F\xC2\xA0"},  // peseta, sharp s, no-break space
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8FromCp437(c.dos), c.utf8) << c.dos;
}

}  // namespace
}  // namespace veltramo
