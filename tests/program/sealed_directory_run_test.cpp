// Mail directories this run may not change (a folder of mode 555, or one of
// another user while the program runs unprivileged) are left as they are,
// with one line, on every run, until the cause is gone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <regex>
#include <string>

#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

constexpr int kNobody = 65534;

struct SealedCase {
  std::string name;
  std::string setUp;  // shell commands in the drive's root that seal a directory
  std::string sealed;  // the DOS path the line names; "" when nothing is sealed
  std::string fix;    // shell commands that remove the cause
  bool needsRoot = false;
};

std::ostream& operator<<(std::ostream& out, const SealedCase& c) { return out << c.name; }

class SealedDirectory : public ::testing::TestWithParam<SealedCase> {};

TEST_P(SealedDirectory, IsNotMovedAsideAndTheRunAfterTheFixCompactsIt) {
  const SealedCase& c = GetParam();
  const bool root = ::geteuid() == 0;
  if (c.needsRoot && !root) GTEST_SKIP() << "making a folder of another user needs root";
  vt::TempDir drive;
  vt::WriteFile(drive / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  vt::WriteFile(drive / "MAIL/IN/A.CMD", "a");
  vt::WriteFile(drive / "MAIL/IN/SUB/B.CMD", "b");
  vt::WriteFile(drive / "MAIL/IN.BAK/C.CMD", "left over");
  std::string output;
  const std::string nobody = std::to_string(kNobody);
  const std::string owner = root ? "chown -R " + nobody + ":" + nobody + " . && " : "";
  ASSERT_EQ(vt::RunShell("cd '" + drive.path() + "' && chmod -R u+rwX,go+rX . && " + owner + c.setUp, &output), 0)
      << output;
  const vt::ChildOptions child{vt::ChildOutput::kFile, root ? kNobody : -1};
  const std::string before = vt::TreeOf(drive / "MAIL");
  const std::string opening = vt::Lines({"VELTRAMO: KOVA Mail Directory Compact version 20120117",
                                         "* Locating mail processing directories in C:\\KOVA.CTL",
                                         "* Compacting C:\\MAIL\\IN"});
  const std::string refused =
      opening + vt::Lines({"* Unable to empty " + c.sealed + ": this user may not change it, so nothing was moved."});
  // The same on every run, nothing moved; the leftover's mail is named as
  // out of the server's sight.
  for (int run = 1; run <= 2; ++run) {
    const vt::RunResult refusedRun = vt::RunBinary({}, drive.path(), child);
    EXPECT_EQ(refusedRun.exitCode, 4);
    EXPECT_EQ(refusedRun.out, refused) << refusedRun.err;
    EXPECT_EQ(refusedRun.err, "veltramo: mail is left in C:\\MAIL\\IN.BAK, where the server does not look; the report "
                              "says why. Once that is dealt with, run again: it hands the rest back.\n");
    EXPECT_EQ(vt::TreeOf(drive / "MAIL"), before);
  }
  ASSERT_EQ(vt::RunShell("cd '" + drive.path() + "' && " + c.fix, &output), 0) << output;
  const vt::RunResult fixed = vt::RunBinary({}, drive.path(), child);
  // The binary runs on the real clock: the count of seconds may be 0 or 1.
  EXPECT_EQ(std::regex_replace(fixed.out, std::regex("It took [0-9]+ "), "It took 0 "),
            opening + vt::Lines({"  It took 0 second(s) to compact C:\\MAIL\\IN"}))
      << fixed.err;
  EXPECT_EQ(vt::TreeOf(drive / "MAIL"),
            vt::Tree({"IN/", "IN/A.CMD <- a", "IN/C.CMD <- left over", "IN/SUB/", "IN/SUB/B.CMD <- b"}));
}

INSTANTIATE_TEST_SUITE_P(
    Folders, SealedDirectory,
    ::testing::Values(
        SealedCase{"MailDirectoryOfMode555", "chmod 555 MAIL/IN", "C:\\MAIL\\IN", "chmod 755 MAIL/IN"},
        SealedCase{"SubdirectoryOfMode555", "chmod 555 MAIL/IN/SUB", "C:\\MAIL\\IN\\SUB", "chmod 755 MAIL/IN/SUB"},
        SealedCase{"SubdirectoryOfAnotherUser", "chown 0:0 MAIL/IN/SUB", "C:\\MAIL\\IN\\SUB",
                   "chown 65534 MAIL/IN/SUB", true},
        SealedCase{"LeftoverOfAnotherUser", "chown 0:0 MAIL/IN.BAK", "C:\\MAIL\\IN.BAK",
                   "chown 65534 MAIL/IN.BAK", true}),
    [](const ::testing::TestParamInfo<SealedCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo
