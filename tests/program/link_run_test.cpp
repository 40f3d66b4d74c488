// Symbolic links in a spool on a host-directory drive: entries, never followed.
#include <gtest/gtest.h>
#include <unistd.h>

#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = testing;

// One link lies inside the mail directory and is moved aside and back with the mail; the other
// stands where the mail directory MAIL_OUT should be and gets a report line instead of a
// compaction. Comparing the outside tree before and after shows that nothing was moved, renamed or
// erased through either link.
TEST(LinkRun, LinksAreMovedAsLinksAndALinkedMailDirectoryIsLeftAlone) {
  vt::TempDir outside;
  vt::WriteFile(outside / "folder/PRECIOUS.CMD", "keep me");
  vt::WriteFile(outside / "queue/00000009.CMD", "not ours");
  vt::TempDir root;
  vt::WriteFile(root / "KOVA/KOVA.CTL", "MAIL_IN C:\\KOVA\\IN\r\nMAIL_OUT C:\\KOVA\\OUT\r\n");
  vt::WriteFile(root / "KOVA/IN/00000001.CMD", "mail");
  ASSERT_EQ(::symlink((outside / "folder").c_str(), (root / "KOVA/IN/ELSEWHER").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "queue").c_str(), (root / "KOVA/OUT").c_str()), 0);
  const std::string outsideBefore = vt::DescribeTree(outside.path());

  vt::RunOptions options;
  options.workingDirectory = root / "KOVA";
  const auto now = std::chrono::system_clock::now();
  // Captured once, so start and end read the same time and the report says 0 seconds.
  options.clock = [now] { return now; };
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + root.path(), "30"}, options);

  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, vt::Lines({
                         "VELTRAMO: KOVA Mail Directory Compact version 20120117",
                         "* Locating mail processing directories in C:\\KOVA\\KOVA.CTL",
                         "* Compacting C:\\KOVA\\IN",
                         "  Files older than 30 days will be erased.",
                         "  It took 0 second(s) to compact C:\\KOVA\\IN",
                         "* Compacting C:\\KOVA\\OUT",
                         "  Files older than 30 days will be erased.",
                         "* C:\\KOVA\\OUT is a file, not a directory.",
                     }));
  EXPECT_EQ(vt::DescribeTree(outside.path()), outsideBefore);
  // The L lines carry the targets, so a link replaced by a copy of its folder would show. KOVA.CTL
  // keeps its 42 bytes: 20 for the first line, 22 for the second.
  EXPECT_EQ(vt::DescribeTree(root.path()),
            "D KOVA\nD KOVA/IN\nF KOVA/IN/00000001.CMD 4\nF KOVA/KOVA.CTL 42\nL KOVA/IN/ELSEWHER -> " +
                outside / "folder" + "\nL KOVA/OUT -> " + outside / "queue" + "\n");
}

}  // namespace
}  // namespace veltramo
