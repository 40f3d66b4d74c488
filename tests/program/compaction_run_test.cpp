// Whole runs of the program over mail spools in host directories: the exact
// standard output, the exit code and the tree the run leaves. Disabled until
// the run sequence hands the directories it announces to CompactDirectory.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;
using vt::TreeOf;

const std::string kBannerLine = "VELTRAMO: KOVA Mail Directory Compact version 20120117";

void MailFile(const vt::TempDir& root, const std::string& path, int daysAgo, const std::string& content) {
  vt::WriteFile(root / path, content);
  vt::SetModifiedDaysAgo(root / path, daysAgo);
}

// Every entry below `root` with its inode, size, mode and modification time.
std::string Snapshot(const vt::TempDir& root) {
  std::string listing;
  vt::RunShell("find '" + root.path() + "' -printf '%P %i %s %m %T@\\n' | sort", &listing);
  return listing;
}

// The run with C: on `root`, its clock at today's noon. A dry run goes
// first: it prints the report of the real run and leaves the tree alone.
vt::RunResult RunOn(const vt::TempDir& root, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"--drive", "C=" + root.path()});
  vt::RunOptions options;
  options.clock = vt::Noon();
  return vt::RunDryThenReal(arguments, options, [&root] { return Snapshot(root); });
}

TEST(CompactionRun, CompactsTheIncomingDirectoryFirstAndTheOutgoingOne) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", "MAIL_OUT C:\\MAIL\\OUT\r\nMAIL_IN C:\\MAIL\\IN\r\n");
  MailFile(root, "MAIL/IN/00000001.CMD", 0, "new");
  MailFile(root, "MAIL/IN/00000002.CMD", 30, "old");
  MailFile(root, "MAIL/IN/00000003.BSY", 29, "locked");
  MailFile(root, "MAIL/IN/SUB/00000004.CMZ", 1, "nested lock");
  MailFile(root, "MAIL/OUT/00000005.CMD", 2, "outgoing");
  MailFile(root, "MAIL/OUT/KOVALANG.IDX", 90, "index");
  const vt::RunResult run = RunOn(root, {"30"});
  EXPECT_EQ(run.out, vt::Lines({kBannerLine, R"(* Locating mail processing directories in C:\KOVA.CTL)",
                                R"(* Compacting C:\MAIL\IN)", "  Files older than 30 days will be erased.",
                                "* Removing old file 00000002.CMD (" + vt::DateDaysAgo(30) + ")",
                                R"(  It took 0 second(s) to compact C:\MAIL\IN)", R"(* Compacting C:\MAIL\OUT)",
                                "  Files older than 30 days will be erased.",
                                "* Removing old file KOVALANG.IDX (" + vt::DateDaysAgo(90) + ")",
                                R"(* Unable to erase C:\MAIL\OUT.BAK\KOVALANG.IDX)",
                                R"(  It took 0 second(s) to compact C:\MAIL\OUT)"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(TreeOf(root / "MAIL"), "IN/\nIN/00000001.CMD <- new\nIN/00000003.CMD <- locked\nIN/SUB/\n"
                                   "IN/SUB/00000004.CMD <- nested lock\nOUT/\nOUT/00000005.CMD <- outgoing\n"
                                   "OUT/KOVALANG.IDX <- index\n");
}

TEST(CompactionRun, VerboseRunShowsEveryStepOfTheDirectoryAsNamed) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN c:/mail/in\r\n");
  MailFile(root, "MAIL/IN/00000001.CMD", 1, "yesterday");
  const vt::RunResult run = RunOn(root, {"1", "/v"});
  EXPECT_EQ(run.out,
            vt::Lines({kBannerLine, R"(* Locating mail processing directories in C:\KOVA.CTL)",
                       R"([V]   Found MAIL_IN (MAIL_IN c:\mail\in))", R"(* Compacting C:\MAIL\IN)",
                       R"([V]   Unextending directory C:\MAIL\IN)", "  Files older than 1 day will be erased.",
                       R"([V]   Processing directory C:\MAIL\IN.BAK)", R"([V]   Make directory C:\MAIL\IN)",
                       "* Removing old file 00000001.CMD (" + vt::DateDaysAgo(1) + ")",
                       R"([V]   Erasing file C:\MAIL\IN.BAK\00000001.CMD)", R"([V]   Removing directory C:\MAIL\IN.BAK)",
                       R"(  It took 0 second(s) to compact C:\MAIL\IN)"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(TreeOf(root / "MAIL"), "IN/\n");
}

// A host folder has the clusters of 65,024 bytes that an emulator gives it
// (63 whole kilobytes, 2,016 entries): a directory of more than 6,048
// entries is moved back whole, one of 6,048 is rebuilt, old mail erased.
// Either way the host folder keeps its name in lower case.
TEST(CompactionRun, HostFolderDirectoriesUpToThreeEmulatorClustersAreRebuilt) {
  struct Case {
    int files;
    bool rebuilt;
  };
  for (const Case c : {Case{500, true}, Case{6048, true}, Case{6049, false}}) {
    vt::TempDir root;
    vt::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
    // Every second file is 60 days old; the first is a lock file.
    for (int i = 0; i < c.files; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "%08d.%s", i, i == 0 ? "BSY" : "CMD");
      MailFile(root, std::string("mail/in/") + name, i % 2 == 0 ? 0 : 60, "");
    }
    const vt::RunResult run = RunOn(root, {"30", "/v"});
    size_t erased = 0;
    for (size_t at = run.out.find("* Removing old file "); at != std::string::npos;
         at = run.out.find("* Removing old file ", at + 1)) {
      ++erased;
    }
    EXPECT_EQ(erased, c.rebuilt ? static_cast<size_t>(c.files / 2) : 0u) << c.files;
    EXPECT_EQ(vt::Exists(root / "mail/in/00000000.CMD"), c.rebuilt) << c.files;
    EXPECT_EQ(vt::Exists(root / "mail/in/00000001.CMD"), !c.rebuilt) << c.files;
    EXPECT_EQ(vt::Exists(root / "mail/in/00000002.CMD"), true) << c.files;
    EXPECT_NE(run.out.find(R"(  It took 0 second(s) to compact C:\MAIL\IN)"), std::string::npos) << c.files;
    EXPECT_EQ(run.out.find("WARNING"), std::string::npos) << c.files;
  }
}

TEST(CompactionRun, RelativeMailDirectoryStaysBesideTheControlFile) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA/KOVA.CTL", "MAIL_IN MAILIN\r\nMAIL_OUT MAILOUT\r\n");
  MailFile(root, "KOVA/MAILIN/00000001.BSY", 0, "locked");
  MailFile(root, "KOVA/MAILIN/SUB/00000002.CMD", 0, "nested");
  const vt::RunResult run = RunOn(root, {"--cd", R"(C:\KOVA)"});
  EXPECT_EQ(run.out, vt::Lines({kBannerLine, R"(* Locating mail processing directories in C:\KOVA\KOVA.CTL)",
                                "* Compacting MAILIN", "  It took 0 second(s) to compact MAILIN",
                                "* Compacting MAILOUT", "  It took 0 second(s) to compact MAILOUT"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(TreeOf(root / "KOVA"), "KOVA.CTL <- MAIL_IN MAILIN\r\nMAIL_OUT MAILOUT\r\n\nMAILIN/\n"
                                   "MAILIN/00000001.CMD <- locked\nMAILIN/SUB/\nMAILIN/SUB/00000002.CMD <- nested\n"
                                   "MAILOUT/\n");
}

TEST(CompactionRun, ProblemsEndOneDirectoryAndTheRunGoesOn) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", "MAIL_IN .\r\nMAIL_OUT C:\\MAIL\\OUT\r\n");
  vt::WriteFile(root / "MAIL/OUT", "a file");
  const vt::RunResult run = RunOn(root, {"7"});
  EXPECT_EQ(run.out, vt::Lines({kBannerLine, R"(* Locating mail processing directories in C:\KOVA.CTL)",
                                "* Compacting .", "  * Can not unextend local directory.",
                                R"(* Compacting C:\MAIL\OUT)", "  Files older than 7 days will be erased.",
                                R"(* C:\MAIL\OUT is a file, not a directory.)"}));
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(TreeOf(root.path()), "KOVA.CTL <- MAIL_IN .\r\nMAIL_OUT C:\\MAIL\\OUT\r\n\nMAIL/\nMAIL/OUT <- a file\n");
}

}  // namespace
}  // namespace veltramo
