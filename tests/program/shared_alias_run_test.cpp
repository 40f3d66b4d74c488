// Whole runs over files that DOS knows only by generated 8.3 aliases: two
// different long names that share an alias stem are never taken for a lock
// file and its twin, and never stop each other from moving.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/faulty_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

// Each test fills C:\MAIL\IN, the one directory named here, runs the program over a host folder or
// a FAT image, and checks both the report and what is left on the drive. A run moves IN aside to
// IN.BAK, makes IN anew, moves the entries back one by one and then unlocks lock files. While that
// goes on, a file may stand in either directory, which is why the expected paths depend on listing
// order. The clock is fixed, so elapsed times read 0 seconds.
const std::string kControlFile = "MAIL_IN C:\\MAIL\\IN\r\n";

// A lock file and its real twin, then two files whose aliases pair up the same way.
const std::string kTwinContent = "the same message";

// Two pairs share a directory. The Quarterly files meet only in their aliases, QUARTE~1.CMZ and
// QUARTE~1.CMD, so the first must stay locked; 00000001.BSY and 00000001.CMD hold the same message
// and must end as one file.
TEST(SharedAlias, OnAHostFolderTheLockFileKeepsItsNameAndNothingIsErased) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", kControlFile);
  vt::WriteFile(root / "MAIL/IN/Quarterly report.cmz", "report");
  vt::WriteFile(root / "MAIL/IN/Quarterly summary.cmd", "summary");
  vt::WriteFile(root / "MAIL/IN/00000001.BSY", kTwinContent);
  vt::WriteFile(root / "MAIL/IN/00000001.CMD", kTwinContent);
  vt::RunOptions options;
  options.clock = vt::Noon();
  const vt::RunResult run = vt::RunInProcess({"--drive", "C=" + root.path(), "30"}, options);
  EXPECT_EQ(run.exitCode, 0);
  // The listing order decides whether the other file already stands in IN or still waits in IN.BAK.
  const bool waiting = run.out.find("\\IN.BAK\\QUARTE~1.CMD is a different file") != std::string::npos;
  // A host folder's listing order is not under the test's control, so the path is taken from the
  // report itself. The image test below fixes the order and checks both cases.
  const std::string twin = waiting ? "C:\\MAIL\\IN.BAK\\QUARTE~1.CMD" : "C:\\MAIL\\IN\\QUARTE~1.CMD";
  EXPECT_NE(run.out.find("* Not unlocking C:\\MAIL\\IN\\QUARTE~1.CMZ: " + twin + " is a different file\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  It took 0 second(s) to compact C:\\MAIL\\IN\r\n"), std::string::npos) << run.out;
  // The whole tree is compared, so a remaining IN.BAK or 00000001.BSY would fail here, as would a
  // long name replaced by its alias.
  EXPECT_EQ(vt::TreeOf(root / "MAIL"), vt::Tree({"IN/", "IN/00000001.CMD <- " + kTwinContent,
                                                 "IN/Quarterly report.cmz <- report",
                                                 "IN/Quarterly summary.cmd <- summary"}));
}

// The parameter is true when the summary, the file that is not a lock file, is added to the image
// before the report.
class SharedAliasImage : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }
};

// The listing order decides whether the other file stands in IN already
// (its copy came first) or still waits in IN.BAK.
TEST_P(SharedAliasImage, TheLockFileKeepsItsNameAndNothingIsErased) {
  // The order of the AddFile calls below sets the order of the directory entries, and with it the
  // order in which the run moves the files back.
  const bool summaryFirst = GetParam();
  vt::TempDir scratch;
  vt::FatImage image(scratch / "c.img", vt::ImageLayout{.fatBits = 12, .kilobytes = 1440, .sectorsPerCluster = 8});
  image.AddFile("KOVA.CTL", kControlFile);
  image.MakeDirectory("MAIL");
  image.MakeDirectory("MAIL/IN");
  const std::string first = summaryFirst ? "Quarterly summary.cmd" : "Quarterly report.cmz";
  const std::string second = summaryFirst ? "Quarterly report.cmz" : "Quarterly summary.cmd";
  // Each file holds its own name, so the two Quarterly files differ in content as well as in long
  // name.
  image.AddFile("MAIL/IN/" + first, first);
  image.AddFile("MAIL/IN/" + second, second);
  image.AddFile("MAIL/IN/00000001.BSY", kTwinContent);
  image.AddFile("MAIL/IN/00000001.CMD", kTwinContent);
  std::string listing;
  ASSERT_EQ(image.Mtool("mdir -a", "::/MAIL/IN", &listing), 0);
  // Guards the premise: unless the tools gave both files the stem QUARTE~1, the run would have no
  // shared alias to tell apart.
  ASSERT_NE(listing.find("QUARTE~1 CMZ"), std::string::npos) << listing;
  ASSERT_NE(listing.find("QUARTE~1 CMD"), std::string::npos) << listing;
  FatImageOptions options;
  options.clock = vt::Noon();
  const vt::RunResult run = vt::RunOnImage(image.path(), {"30", "/v"}, options);
  EXPECT_EQ(run.exitCode, 0);
  // With the summary first, it is already back in IN when the report is to be unlocked; with the
  // report first, the summary still waits in IN.BAK. Either way it has to be found and recognised
  // as a different file.
  const std::string twin = summaryFirst ? "C:\\MAIL\\IN\\QUARTE~1.CMD" : "C:\\MAIL\\IN.BAK\\QUARTE~1.CMD";
  EXPECT_NE(run.out.find("* Not unlocking C:\\MAIL\\IN\\QUARTE~1.CMZ: " + twin + " is a different file\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("  It took 0 second(s) to compact C:\\MAIL\\IN\r\n"), std::string::npos) << run.out;
  std::string after;
  ASSERT_EQ(image.Mtool("mdir -/ -b", "::/MAIL", &after), 0);
  for (const std::string name : {"Quarterly report.cmz", "Quarterly summary.cmd", "00000001.CMD"}) {
    EXPECT_NE(after.find("::/MAIL/IN/" + name), std::string::npos) << name << "\n" << after;
  }
  // The real pair is the counterexample: its lock file goes and 00000001.CMD, checked above,
  // stays.
  EXPECT_EQ(after.find("00000001.BSY"), std::string::npos) << after;
  EXPECT_EQ(after.find("IN.BAK"), std::string::npos) << after;
  bool clean = false;
  const std::string report = image.Check(&clean);
  EXPECT_TRUE(clean) << report;
}

INSTANTIATE_TEST_SUITE_P(Orders, SharedAliasImage, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                           return param.param ? "OtherFileFirst" : "LockFileFirst";
                         });

}  // namespace
}  // namespace veltramo

namespace veltramo {
namespace {

// TEST_F reuses the fixture for its SetUp alone. GetParam must not be called here, since it has a
// value only in a TEST_P.
TEST_F(SharedAliasImage, AShortNameStoredInLowerCaseIsMovedLikeAnyOther) {
  vt::TempDir scratch;
  vt::FatImage image(scratch / "c.img", vt::ImageLayout{.fatBits = 12, .kilobytes = 1440, .sectorsPerCluster = 8});
  image.AddFile("KOVA.CTL", kControlFile);
  image.MakeDirectory("MAIL");
  image.MakeDirectory("MAIL/IN");
  image.AddFile("MAIL/IN/LOWER.CMD", "lower-case bytes");
  image.AddFile("MAIL/IN/UPPER.BSY", "a lock file");
  // Directory entries hold a short name as 11 bytes, 8 for the name and 3 for the extension,
  // padded with spaces and without a dot. The replacement has the same length, so only the name
  // bytes change.
  vt::PatchBytes(image.path(), image.EntryOffset("LOWER   CMD"), "lower   cmd");
  vt::PatchBytes(image.path(), image.EntryOffset("UPPER   BSY"), "upper   bsy");
  FatImageOptions options;
  options.clock = vt::Noon();
  const vt::RunResult run = vt::RunOnImage(image.path(), {"30", "/v"}, options);
  EXPECT_EQ(run.exitCode, 0);
  // Output before the first Processing line is cut off. If that line is missing, find gives npos
  // and substr throws, which also fails the test. The names are reported in upper case although
  // the entries hold lower case.
  EXPECT_EQ(run.out.substr(run.out.find("[V]   Processing")),
            vt::Lines({"[V]   Processing directory C:\\MAIL\\IN.BAK", "[V]   Make directory C:\\MAIL\\IN",
                       "[V]   Moving C:\\MAIL\\IN.BAK\\LOWER.CMD C:\\MAIL\\IN\\LOWER.CMD",
                       "[V]   Moving C:\\MAIL\\IN.BAK\\UPPER.BSY C:\\MAIL\\IN\\UPPER.BSY",
                       "[V]   Unlocking C:\\MAIL\\IN\\UPPER.BSY (CMD)",
                       "[V]   Removing directory C:\\MAIL\\IN.BAK",
                       "  It took 0 second(s) to compact C:\\MAIL\\IN"}));
  std::string after;
  ASSERT_EQ(image.Mtool("mdir -/ -b", "::/MAIL", &after), 0);
  EXPECT_EQ(after.find("IN.BAK"), std::string::npos) << after;
  // Looks for the raw lower-case bytes, which a move that rewrote the name in upper case would
  // have lost. UPPER.BSY has no twin, so unlocking it is a plain rename to UPPER.CMD.
  EXPECT_NO_THROW(image.EntryOffset("lower   cmd")) << "moved as it was stored";
  EXPECT_NE(after.find("::/MAIL/IN/UPPER.CMD"), std::string::npos) << after;
  bool clean = false;
  const std::string report = image.Check(&clean);
  EXPECT_TRUE(clean) << report;
}

}  // namespace
}  // namespace veltramo

namespace veltramo {
namespace {

// Runs the program with drive C: wrapped in a FaultyDrive. The default of -1 lets the run go to
// its end; a positive count stops it after that many writes. The record is shared with the drive,
// so a caller that passes its own can read the number of writes once the run is over. The lambdas
// capture by reference, which holds because the run ends before this function returns.
vt::RunResult RunOnFolder(const std::string& root, const std::vector<std::string>& tail, int stopAfterWrites = -1,
                          std::shared_ptr<FaultRecord> record = std::make_shared<FaultRecord>()) {
  vt::RunOptions options;
  options.clock = vt::Noon();
  options.configure = [&](DosServices& services) {
    services.WrapDrive('C', [&](std::unique_ptr<Drive> inner) {
      return std::make_unique<FaultyDrive>(std::move(inner), FaultPlan{0, kDosAccessDenied, stopAfterWrites}, record);
    });
  };
  std::vector<std::string> arguments = {"--drive", "C=" + root};
  arguments.insert(arguments.end(), tail.begin(), tail.end());
  return vt::RunInProcess(arguments, options);
}

// Alone in IN.BAK, the second report has the alias MONTHL~1.TXT. In IN that alias belongs to the
// first report, so the move names MONTHL~2.TXT as its target, while the host name has to stay as
// it was.
TEST(SharedAlias, AFileHandedBackBesideAnotherOfTheSameAliasKeepsItsHostName) {
  vt::TempDir root;
  vt::WriteFile(root / "KOVA.CTL", kControlFile);
  vt::WriteFile(root / "MAIL/IN/Monthly Report 1.txt", "one");
  vt::WriteFile(root / "MAIL/IN.BAK/Monthly Report 2.txt", "two");
  const vt::RunResult run = RunOnFolder(root.path(), {"30", "/v"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_NE(run.out.find("[V]   Moving C:\\MAIL\\IN.BAK\\MONTHL~1.TXT C:\\MAIL\\IN\\MONTHL~2.TXT\r\n"),
            std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Unable"), std::string::npos) << run.out;
  EXPECT_EQ(vt::TreeOf(root / "MAIL"),
            vt::Tree({"IN/", "IN/Monthly Report 1.txt <- one", "IN/Monthly Report 2.txt <- two"}));
}

// A run killed after each of its changes, then a run to the end: long host
// names sharing an alias stem all end up in the mail directory.
TEST(SharedAlias, AfterARunStoppedAtAnyPointLongNamesSharingAnAliasAllMoveBack) {
  vt::TempDir pristine;
  vt::WriteFile(pristine / "C/KOVA.CTL", kControlFile);
  std::string expected = "IN/\n";
  std::vector<std::string> names;
  for (int i = 1; i <= 12; ++i) names.push_back(std::string("Monthly Report ") + std::to_string(i) + ".txt");
  // Makes thirteen names that begin with Monthly, more than the one-digit tails ~1 to ~9 can tell
  // apart. Quarterly.txt shares its stem with none of them.
  names.push_back("Monthly summary.txt");
  names.push_back("Quarterly.txt");
  // The expected text has to list the names in the order of the tree listing. By bytes, "Report
  // 1.txt" comes before "Report 10.txt", and that before "Report 2.txt".
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    // The content is the file's own name, so two files that swapped names on the way would show in
    // the tree.
    vt::WriteFile(pristine / ("C/MAIL/IN/" + name), name);
    expected += "IN/" + name + " <- " + name + "\n";
  }
  vt::TempDir copy;
  std::string output;
  // The old copy is removed first, because cp would merge into it and keep what a stopped run left
  // behind, such as an IN.BAK.
  auto restore = [&] {
    ASSERT_EQ(vt::RunShell("rm -rf '" + copy / "C" + "' && cp -a '" + pristine / "C" + "' '" + copy.path() + "/'",
                           &output),
              0)
        << output;
  };
  restore();
  auto whole = std::make_shared<FaultRecord>();
  // An undisturbed run only counts the writes, which gives the range of stopping points for the
  // loop.
  RunOnFolder(copy / "C", {"30"}, -1, whole);
  // Fourteen files have to be moved back and the directories changed too, so a lower count would
  // mean the loop misses part of the work.
  ASSERT_GT(whole->writes, 14);
  // If the whole run makes 20 writes, n goes from 1 to 19; stopping after the 20th would be no
  // interruption.
  for (int n = 1; n < whole->writes; ++n) {
    restore();
    // The result of the stopped run is ignored; what counts is that the next run, started on
    // whatever it left, ends with code 0 and the full tree.
    RunOnFolder(copy / "C", {"30"}, n);
    const vt::RunResult again = RunOnFolder(copy / "C", {"30"});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_EQ(again.out.find("Unable"), std::string::npos) << "stopped after " << n << "\n" << again.out;
    EXPECT_EQ(vt::TreeOf(copy / "C/MAIL"), expected) << "stopped after " << n << "\n" << again.out;
    // Ends at the first stopping point that fails, so its message is not buried under those of
    // later ones.
    if (HasFailure()) break;
  }
}

}  // namespace
}  // namespace veltramo
