// A dry run on a host folder prints the report the real run prints, with
// the same exit code, wherever the host names decide what moves: aliases
// handed back from a leftover beside others of the same stem, long host
// names the target already holds, lower-case and long directory names
// rebuilt, lock files beside files known by an alias; and where a leftover
// holds a second hard link of a mail file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "support/compaction_runs.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

const std::string kControlFile = "MAIL_IN C:\\MAIL\\IN\r\n";

struct Spool {
  std::string name;
  std::function<void(const vt::TempDir&)> build;
};

// The dry run, then the real run on the same spool, the clock at today's
// noon (so the timing lines read 0 seconds in both): the same standard
// output, standard error and exit code, and the dry run leaving the folder
// as it was. The real run's result, `real` its folder.
vt::RunResult DryThenReal(const Spool& spool, const vt::TempDir& real, const std::vector<std::string>& tail) {
  SCOPED_TRACE(spool.name);
  spool.build(real);
  vt::RunOptions options;
  options.clock = vt::Noon();
  std::vector<std::string> arguments = {"--drive", "C=" + real.path()};
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  return vt::RunDryThenReal(arguments, options, [&real] { return vt::DescribeTree(real.path()); });
}

void LongNames(const vt::TempDir& root, const std::string& dir, const std::vector<int>& numbers,
               const std::string& content) {
  for (const int number : numbers) {
    vt::WriteFile(root / (dir + "/Long name message " + std::to_string(number) + ".txt"),
                  content + std::to_string(number));
  }
}

// The leftover of an interrupted run holds three long names the mail
// directory holds again and one it does not: the three stay, since the host
// never replaces an entry; the fourth moves under its host name with an
// alias of its own.
TEST(DryRunNames, LeftoverLongNamesTakenInTheMailDirectoryStayAndTheRunSaysSo) {
  const Spool spool{"leftover", [](const vt::TempDir& root) {
                      vt::WriteFile(root / "KOVA/KOVA.CTL", kControlFile);
                      LongNames(root, "MAIL/IN", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, "new ");
                      LongNames(root, "MAIL/IN.BAK", {1, 2, 3, 99}, "old ");
                    }};
  vt::TempDir real;
  const vt::RunResult run = DryThenReal(spool, real, {"30", "/v"});
  EXPECT_EQ(run.exitCode, 4);
  size_t unable = 0;
  for (size_t at = run.out.find("* Unable to move C:\\MAIL\\IN.BAK\\LONGNA~"); at != std::string::npos;
       at = run.out.find("* Unable to move C:\\MAIL\\IN.BAK\\LONGNA~", at + 1)) {
    ++unable;
  }
  EXPECT_EQ(unable, 3u) << run.out;
  EXPECT_NE(run.out.find(" C:\\MAIL\\IN\\LONGN~15.TXT\r\n"), std::string::npos) << run.out;
  EXPECT_TRUE(run.out.ends_with("* Unable to remove old temporary directory (C:\\MAIL\\IN.BAK)\r\n")) << run.out;
  EXPECT_EQ(run.out.find("It took"), std::string::npos) << run.out;
  EXPECT_EQ(vt::ReadFile(real / "MAIL/IN/Long name message 99.txt"), "old 99");
  for (const int number : {1, 2, 3}) {
    const std::string name = "Long name message " + std::to_string(number) + ".txt";
    EXPECT_EQ(vt::ReadFile(real / ("MAIL/IN/" + name)), "new " + std::to_string(number));
    EXPECT_EQ(vt::ReadFile(real / ("MAIL/IN.BAK/" + name)), "old " + std::to_string(number));
  }
}

// Spools that a run compacts to the end, and one whose leftover holds a
// long name that the mail directory knows under another alias.
TEST(DryRunNames, EveryRunOnHostNamesIsReportedAsTheRealRunReportsIt) {
  const Spool spools[] = {
      {"lower-case and long directory names",
       [](const vt::TempDir& root) {
         vt::WriteFile(root / "KOVA/KOVA.CTL", kControlFile);
         vt::WriteFile(root / "MAIL/in/00000001.CMD", "new");
         vt::WriteFile(root / "MAIL/in/00000002.CMD", "old");
         vt::SetModifiedDaysAgo(root / "MAIL/in/00000002.CMD", 40);
         vt::WriteFile(root / "MAIL/in/Long Sub Dir/00000003.BSY", "locked");
         vt::WriteFile(root / "MAIL/in/Long Sub Dir/00000003.CMD", "locked");
         vt::WriteFile(root / "MAIL/in/sub/Quarterly report.cmz", "report");
         vt::WriteFile(root / "MAIL/in/sub/Quarterly summary.cmd", "summary");
         vt::WriteFile(root / "MAIL/in/sub/lower.bsy", "lower");
       }},
      {"a long name taken under another alias",
       [](const vt::TempDir& root) {
         vt::WriteFile(root / "KOVA/KOVA.CTL", kControlFile);
         vt::WriteFile(root / "MAIL/IN/LONGMA~1.TXT", "an 8.3 name of its own");
         vt::WriteFile(root / "MAIL/IN/Long mail.txt", "new");
         vt::WriteFile(root / "MAIL/IN.BAK/Long mail.txt", "old");
         vt::WriteFile(root / "MAIL/IN.BAK/Long mail two.txt", "handed back");
       }},
      {"a leftover holding a second link of a mail file",
       [](const vt::TempDir& root) {
         vt::WriteFile(root / "KOVA/KOVA.CTL", kControlFile);
         vt::WriteFile(root / "MAIL/IN/00000001.CMD", "moved, cut short");
         vt::MakeDirs(root / "MAIL/IN.BAK");
         std::filesystem::create_hard_link(root / "MAIL/IN/00000001.CMD", root / "MAIL/IN.BAK/00000001.CMD");
       }},
      {"a leftover with a long directory name",
       [](const vt::TempDir& root) {
         vt::WriteFile(root / "KOVA/KOVA.CTL", kControlFile);
         vt::WriteFile(root / "MAIL/IN/Long Sub Dir/00000001.CMD", "new");
         vt::WriteFile(root / "MAIL/IN.BAK/Long Sub Dir/00000002.CMD", "handed back");
         vt::WriteFile(root / "MAIL/IN.BAK/Other Long Dir/00000003.CMD", "handed back too");
       }},
  };
  for (const Spool& spool : spools) {
    SCOPED_TRACE(spool.name);
    for (const std::vector<std::string>& tail : {std::vector<std::string>{"30", "/v"}, {"30"}}) {
      vt::TempDir real;
      const vt::RunResult run = DryThenReal(spool, real, tail);
      EXPECT_NE(run.out.find("* Compacting C:\\MAIL\\IN"), std::string::npos) << spool.name << "\n" << run.out;
    }
  }
}

}  // namespace
}  // namespace veltramo
