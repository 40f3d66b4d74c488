// Whole runs: the exact bytes of standard output and the exit code.
#include <gtest/gtest.h>

#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::Lines;
using testing::RunInProcess;

const std::string kBannerLine = "VELTRAMO: KOVA Mail Directory Compact version 20120117\r\n";

std::string HelpText() {
  return Lines({
      "",
      "This tool is designed to be run before the KOVA boots or before defragmenting",
      "the disk drive. It will look in the current directory followed by the C:\\KOVA",
      "directory for the KOVA.CTL file. If MAIL_IN or MAIL_OUT directories are",
      "referenced in the KOVA.CTL they will be compacted to remove any unnecessary",
      "DOS sub-directory extensions which slow the disk performance.",
      "",
      "Syntax: VELTRAMO [age] [/v] [/?]",
      "",
      "age = Files older than this number of DAYS will be erased. If the age",
      "      is negative one (-1) the Bounce/Bad/Kill time in the KOVA.CTL",
      "      is used as the age. The default age of Zero (0) will not erase",
      "      any files.",
      "/v  = Verbose mode. This puts a lot of stuff to the screen and may be",
      "      redirected to a file if desired.",
      "/?  = Show this help text.",
  });
}

TEST(RunSequence, AnyQuestionMarkShowsOnlyTheBannerAndTheHelpText) {
  const std::vector<std::vector<std::string>> tails = {{"/?"}, {"30 /?"}, {"30", "/v", "/?"}, {"30?"}, {"x?y"}};
  for (const auto& tail : tails) {
    const testing::RunResult run = RunInProcess(tail);
    EXPECT_EQ(run.exitCode, 0) << tail[0];
    EXPECT_EQ(run.out, kBannerLine + HelpText()) << tail[0];
    EXPECT_EQ(run.err, "");
  }
}

TEST(RunSequence, TheBinaryWritesTheHelpTextByteForByte) {
  testing::TempDir here;
  const testing::RunResult run = testing::RunBinary({"30 /?"}, here.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kBannerLine + HelpText());
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace veltramo
