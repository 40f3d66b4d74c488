// Host options, the drive table and the current directory they set up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/held_open.h"
#include "support/help_text.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::RunInProcess;
using testing::RunOptions;
using testing::TempDir;

TEST(HostOptions, ErrorsWriteOneLineToStandardErrorAndExitWithTwo) {
  TempDir root;
  testing::MakeDirs(root / "KOVA");
  testing::WriteFile(root / "plain.txt", "not a disk image");
  // The cases fail at different stages. getopt accepts "--dri" as a short form of "--drive", and
  // the check for the whole spelling then refuses it. "--help=x" and "--dry-run=yes" give a value
  // to options that take none. For the folder with "@2", no file of that longer name exists, so
  // the suffix is read as partition 2 and refused because a folder has no partitions.
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--drive"},
      {"--drive", "1=" + root.path()},
      {"--drive", "C"},
      {"--drive", "C="},
      {"--drive", "C=" + root / "missing"},
      {"--drive", "C=" + root.path(), "--drive", "c=" + root.path()},
      {"--drive", "D=" + root.path() + "@2"},
      {"--cd", "KOVA"},
      {"--cd"},
      {"--drive", "C=" + root.path(), "--cd", "C:\\MISSING"},
      {"--drive", "C=" + root.path(), "--cd", "Q:\\"},
      {"--help=x"},
      {"--drive", "C=" + root / "plain.txt"},
      {"--drive", "C=" + root / "plain.txt@1"},
      {"--dri", "C=" + root.path()},
      {"--dry-run=yes"},
  };
  for (const auto& arguments : cases) {
    const testing::RunResult run = RunInProcess(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
    // An empty text has to stop the test here: find would return npos, size() - 1 would wrap to
    // the same value, and the next check would pass.
    ASSERT_FALSE(run.err.empty()) << arguments[0];
    // The first line feed must also be the last character, which makes the text exactly one
    // finished line.
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.rfind("veltramo: ", 0), 0u) << run.err;
  }
}

// Both options are answered before the drives are set up, so neither call needs a --drive.
TEST(HostOptions, HelpAndVersionExitWithZero) {
  const testing::RunResult help = RunInProcess({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, testing::HostHelpText());
  const testing::RunResult version = RunInProcess({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "veltramo 1.0.0\n");
}

// Starts the built program as a process of its own, which takes main and ProcessContext into the
// test as well. The message is the path as typed followed by the system's text for the failed
// stat.
TEST(HostOptions, TheRealBinaryReportsBadOptionsTheSameWay) {
  TempDir here;
  const testing::RunResult run = testing::RunBinary({"--drive", "C=" + here / "nowhere", "30"}, here.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltramo: " + here / "nowhere" + ": No such file or directory\n");
}

// A second run on the same folder, on one above it or on one inside it.
TEST(HostOptions, ASecondRunOnAFolderInUseIsRefusedAndTheFirstOneCompletes) {
  TempDir top;
  const std::string spool = top / "kova";
  const struct {
    std::string second;
    std::string error;
  } cases[] = {
      {spool, spool + ": the folder is in use by another run of this program"},
      {top.path(), top.path() + ": the folder is in use by another run of this program"},
      {spool + "/MAIL", spool + "/MAIL: the folder is in use by another run of this program (one that runs on " +
                            spool + ")"},
  };
  for (const auto& c : cases) {
    testing::WriteFile(spool + "/KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
    for (int i = 0; i < 20; ++i) {
      testing::WriteFile(spool + "/MAIL/IN/" + std::to_string(10000000 + i) + ".CMD", "mail");
    }
    TempDir elsewhere;
    testing::RunResult second;
    std::string before;
    std::string during;
    RunOptions options;
    options.clock = testing::Noon();
    // The hook is called when the first run has mapped and locked its folder but has not started
    // its DOS part. The second program therefore meets the lock while the tree is still untouched,
    // and the two descriptions around it show whether it changed anything.
    options.configure = [&](DosServices&) {
      before = testing::DescribeTree(top.path());
      second = testing::RunBinary({"--drive", "C=" + c.second, "30"}, elsewhere.path());
      during = testing::DescribeTree(top.path());
    };
    const testing::RunResult first = RunInProcess({"--drive", "C=" + spool, "30"}, options);
    EXPECT_EQ(second.exitCode, 2) << c.second;
    EXPECT_EQ(second.out, "");
    EXPECT_EQ(second.err, "veltramo: " + c.error + "\n");
    EXPECT_EQ(during, before);
    EXPECT_EQ(first.exitCode, 0);
    EXPECT_NE(first.out.find("  It took 0 second(s) to compact C:\\MAIL\\IN\r\n"), std::string::npos) << first.out;
    // Compaction must end with the tree it began with: the twenty mail files are back under their
    // names and none was erased for its age.
    EXPECT_EQ(testing::DescribeTree(top.path()), before);
  }
  // The locks end with the run.
  EXPECT_EQ(RunInProcess({"--drive", "C=" + top.path(), "30"}).exitCode, 0);
}

// A folder bind-mounted elsewhere is still inside the folder it lies in: a
// run on either refuses a run on the other, whichever starts first.
TEST(HostOptions, ARunOnABindMountOfAFolderInsideAFolderInUseIsRefused) {
  TempDir top;
  const std::string spool = top / "kova";
  const std::string view = top / "elsewhere/view";
  testing::WriteFile(spool + "/KOVA.CTL", "MAIL_IN C:\\IN\r\n");
  testing::WriteFile(spool + "/MAIL/IN/00000001.CMD", "mail");
  testing::MakeDirs(view);
  std::string output;
  // The mount is tried only as root, and it can still be refused there; both cases leave `mounted`
  // false.
  const bool mounted =
      ::geteuid() == 0 && testing::RunShell("mount --bind '" + spool + "/MAIL' '" + view + "'", &output) == 0;
  if (!mounted) {
    // A skip is easily overlooked in an automated run, so under CI the missing mount counts as a
    // failure.
    if (testing::UnderCi()) GTEST_FAIL() << "a bind mount needs root: " << output;
    GTEST_SKIP() << "a bind mount needs root";
  }
  // The wording depends on the direction. A second run inside the locked folder is told which
  // folder the first one runs on, here through a path that does not show the relation; a second
  // run on the outer folder is just told that it is in use.
  const struct {
    std::string first;
    std::string second;
    std::string error;
  } cases[] = {
      {spool, view, view + ": the folder is in use by another run of this program (one that runs on " + spool + ")"},
      {view, spool, spool + ": the folder is in use by another run of this program"},
  };
  for (const auto& c : cases) {
    testing::RunResult second;
    RunOptions options;
    options.configure = [&](DosServices&) {
      second = testing::RunBinary({"--drive", "C=" + c.second, "30"}, top.path());
    };
    // The result of the first run is not checked: seen through the view, drive C: holds just the
    // mail directory and no KOVA.CTL.
    RunInProcess({"--drive", "C=" + c.first, "30"}, options);
    EXPECT_EQ(second.exitCode, 2) << c.first;
    EXPECT_EQ(second.err, "veltramo: " + c.error + "\n");
  }
  // A bind mount stays until it is undone. The checks in the loop are EXPECTs, which do not leave
  // the test, so this line is reached even when one of them fails.
  EXPECT_EQ(testing::RunShell("umount '" + view + "'", &output), 0) << output;
}

// Emulators take no lock: a disk image or a folder that another process
// holds open is refused, naming it, and nothing changes. A process whose
// only tie is its working directory (the shell the run started from) and a
// dry run beside a reader of an image hold nothing back.
TEST(HostOptions, ADriveAnotherProcessHoldsOpenIsRefused) {
  VELTRAMO_REQUIRE_FAT_TOOLS();
  TempDir root;
  const std::string spool = root / "kova";
  testing::WriteFile(spool + "/KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  testing::WriteFile(spool + "/MAIL/IN/00000001.CMD", "mail");
  testing::FatImage image(root / "disk.img", {.fatBits = 16, .kilobytes = 4096});
  image.AddFile("KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  image.MakeDirectory("MAIL");
  image.MakeDirectory("MAIL/IN");
  image.AddFile("MAIL/IN/00000001.CMD", "mail");
  const std::string imageBefore = testing::ReadFile(image.path());
  const std::string treeBefore = testing::DescribeTree(spool);
  const std::string stop = "; stop the emulator or virtual machine first\n";
  {
    const testing::HeldOpen emulator(image.path(), O_RDWR);
    const std::string holder = "process " + std::to_string(emulator.pid()) + " (sleep)";
    // A process that may write to the image rules out the dry run too, since the image could
    // change while the dry run reads it.
    for (const bool dryRun : {false, true}) {
      std::vector<std::string> arguments = {"--drive", "C=" + image.path(), "30", "/v"};
      // The option has to go in front: placed after "30" it would be refused as a late host
      // option, with a different message.
      if (dryRun) arguments.insert(arguments.begin(), "--dry-run");
      const testing::RunResult run = RunInProcess(arguments);
      EXPECT_EQ(run.exitCode, 2);
      EXPECT_EQ(run.out, "");
      EXPECT_EQ(run.err, "veltramo: " + image.path() + ": the image is open in " + holder + stop);
    }
  }
  {
    // A reader does not disturb a dry run, which leaves the image as it is. A real run would
    // change the image under the reader, so that one is refused.
    const testing::HeldOpen reader(image.path(), O_RDONLY);
    EXPECT_EQ(RunInProcess({"--dry-run", "--drive", "C=" + image.path(), "30"}).exitCode, 0);
    EXPECT_EQ(RunInProcess({"--drive", "C=" + image.path(), "30"}).exitCode, 2);
  }
  // Of the runs so far one was dry and the others were refused, so the image must still be the
  // same byte for byte.
  EXPECT_EQ(testing::ReadFile(image.path()), imageBefore);
  for (const bool dryRun : {false, true}) {
    // Folders are treated more strictly than images: one mail file held open for reading is enough
    // to refuse both the real run and the dry run, and the message names that file.
    const testing::HeldOpen emulator(spool + "/MAIL/IN/00000001.CMD", O_RDONLY);
    std::vector<std::string> arguments = {"--drive", "C=" + spool, "30"};
    if (dryRun) arguments.insert(arguments.begin(), "--dry-run");
    const testing::RunResult run = RunInProcess(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltramo: " + spool + ": the folder is in use by process " + std::to_string(emulator.pid()) +
                           " (sleep), which holds " + spool + "/MAIL/IN/00000001.CMD open" + stop);
  }
  EXPECT_EQ(testing::DescribeTree(spool), treeBefore);
  // The process sits in MAIL\IN, the very directory the run is to compact, and the run must still
  // complete.
  const testing::HeldOpen shell(spool + "/MAIL/IN", 0, testing::Tie::kWorkingDirectory);
  RunOptions options;
  options.clock = testing::Noon();
  const testing::RunResult run = RunInProcess({"--drive", "C=" + spool, "30"}, options);
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("  It took 0 second(s) to compact C:\\MAIL\\IN\r\n"), std::string::npos) << run.out;
}

// The current drive and directory a run starts with.
std::string StartingDirectory(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  std::string current;
  RunOptions options;
  options.workingDirectory = workingDirectory;
  // The hook runs after SetUpDrives has chosen the current directory and before the DOS run can
  // change it. If the run is refused, the hook is not called and the text stays empty, which
  // matches none of the expected directories.
  options.configure = [&current](DosServices& services) { current = services.CurrentDirectory("").value; };
  RunInProcess(arguments, options);
  return current;
}

TEST(HostOptions, CurrentDirectoryFollowsTheHostWorkingDirectory) {
  TempDir root;
  testing::MakeDirs(root / "kova/mail");
  testing::MakeDirs(root / "Long Directory Name");
  TempDir elsewhere;
  const std::string drive = "C=" + root.path();
  EXPECT_EQ(StartingDirectory({"--drive", drive}, root / "kova/mail"), "C:\\KOVA\\MAIL");
  // A DOS path carries the short name: the blanks are dropped, the first six letters are put in
  // upper case and "~1" is added.
  EXPECT_EQ(StartingDirectory({"--drive", drive}, root / "Long Directory Name"), "C:\\LONGDI~1");
  EXPECT_EQ(StartingDirectory({"--drive", drive}, elsewhere.path()), "C:\\");
  // With no C: among the options, SetUpDrives appends the working directory, root/kova, as drive
  // C:. That directory now lies on both drives, as D:\KOVA and as C:\, and D: wins because the
  // drives are tried in the order of the list.
  EXPECT_EQ(StartingDirectory({"--drive", "D=" + root.path()}, root / "kova"), "D:\\KOVA");
  EXPECT_EQ(StartingDirectory({"--drive", drive, "--cd", "c:\\kova"}, elsewhere.path()), "C:\\KOVA");
  // Here the working directory is itself the default drive C:, so the run starts in the root of
  // that drive.
  EXPECT_EQ(StartingDirectory({}, root / "kova"), "C:\\");
}

TEST(HostOptions, DoubleDashEndsTheHostOptions) {
  std::string tail;
  RunOptions options;
  options.configure = [&tail](DosServices& services) { tail = services.CommandTail(); };
  // The host part ends with the lone "--", so the "--drive" after it is not shown to getopt and
  // does not take "30" as its value. The remaining words are joined with single blanks.
  RunInProcess({"--", "--drive", "30", "/v"}, options);
  EXPECT_EQ(tail, "--drive 30 /v");
  // The blanks inside the first argument become the leading blanks of the tail, and those are
  // removed.
  RunInProcess({"  30", "/V"}, options);
  EXPECT_EQ(tail, "30 /V");
}


// Refusals that tell the user what went wrong in their own terms.
TEST(HostOptions, ImageMistakesAreNamed) {
  VELTRAMO_REQUIRE_FAT_TOOLS();
  TempDir root;
  const testing::FatImage image(root / "disk.img", {.fatBits = 12, .kilobytes = 1440});
  // A hard link gives the image a second path with the same device and inode numbers, the pair
  // SetUpDrives compares. Comparing path texts would miss it, as it would miss the folder written
  // with "/." below.
  ASSERT_EQ(::link(image.path().c_str(), (root / "same.img").c_str()), 0);
  // In the "@5" case no file of that full name exists, so 5 is taken as a partition number and
  // falls outside 1 to 4. In the other cases the path shown is that of the later mapping, and the
  // letters follow the order of the options.
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } cases[] = {
      {{"--drive", "C=" + image.path() + "@5"},
       image.path() + "@5: only the four primary partitions of an MBR, @1 to @4, can be chosen"},
      {{"--drive", "C=" + image.path(), "--drive", "D=" + image.path()},
       image.path() + ": the image is mapped twice, as C: and D: (map each image once)"},
      {{"--drive", "E=" + image.path(), "--drive", "C=" + root / "same.img"},
       root / "same.img" + ": the image is mapped twice, as E: and C: (map each image once)"},
      {{"--drive", "C=" + root.path(), "--drive", "D=" + root.path() + "/."},
       root.path() + "/.: the folder is mapped twice, as C: and D: (map each folder once)"},
  };
  for (const auto& c : cases) {
    const testing::RunResult run = RunInProcess(c.arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltramo: " + c.error + "\n");
  }
}

// Only what comes before the first DOS argument is a host option: "-1" is
// an age; a host option after the DOS arguments stops the run before it
// starts (a late --dry-run must not become a real run); any other word
// beginning with "--" is DOS text, with a warning, unless "--" said so.
TEST(HostOptions, TheDosArgumentsAreNeverHostOptions) {
  TempDir root;
  std::string tail;
  RunOptions options;
  options.configure = [&tail](DosServices& services) { tail = services.CommandTail(); };
  const testing::RunResult age = RunInProcess({"--drive", "C=" + root.path(), "-1", "/v"}, options);
  EXPECT_EQ(tail, "-1 /v");
  EXPECT_EQ(age.err, "");
  // "--quiet" is not the name of a host option, so it brings a warning and the run goes on, as the
  // report on standard output shows.
  const testing::RunResult odd = RunInProcess({"--drive", "C=" + root.path(), "30", "--quiet"}, options);
  EXPECT_EQ(tail, "30 --quiet");
  EXPECT_EQ(odd.err,
            "veltramo: warning: '--quiet' comes after the DOS arguments and is taken as DOS text; host options go "
            "first\n");
  EXPECT_NE(odd.out, "");
  // The lone "--" clears the note of a misplaced option. The same "--dry-run" that is refused
  // below therefore passes as plain text without a warning, and it does not make the run a dry
  // one.
  const testing::RunResult said = RunInProcess({"--drive", "C=" + root.path(), "--", "30", "--dry-run"}, options);
  EXPECT_EQ(tail, "30 --dry-run");
  EXPECT_EQ(said.err, "");
  for (const std::vector<std::string>& late :
       {std::vector<std::string>{"--drive", "C=" + root.path(), "30", "--dry-run"},
        std::vector<std::string>{"30", "/v", "--drive=C=" + root.path()}}) {
    // The hook would overwrite this marker, so finding it unchanged afterwards shows that the
    // program stopped before the hook.
    tail = "untouched";
    const testing::RunResult refused = RunInProcess(late, options);
    // The second case begins with "30" and holds "--drive=C=..."; the message names the option up
    // to its equals sign.
    const std::string option = late[0] == "30" ? "--drive" : "--dry-run";
    EXPECT_EQ(refused.exitCode, 2);
    EXPECT_EQ(refused.out, "");
    EXPECT_EQ(refused.err, "veltramo: '" + option + "' comes after the DOS arguments; host options go first (veltramo " +
                               option + " ... 30 /v), or write -- before DOS text that begins with --. Nothing was done\n");
    EXPECT_EQ(tail, "untouched");  // the run never started
  }
}

// A word of a dash and a letter, before or after the DOS arguments, stops the
// program before it starts, with a hint at what was meant; a dash and a digit
// is an age, and after a lone "--" everything is DOS text.
TEST(HostOptions, ADashAndALetterIsRefusedWithAHint) {
  TempDir root;
  testing::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  testing::WriteFile(root / "MAIL/IN/OLD.CMD", "mail");
  const std::string drive = "C=" + root.path();
  const std::string generic =
      "host options begin with -- (see --help), the DOS switches with / (/v, /?), and an age is a number";
  // The rows follow the branches of DashWordHint. A single letter is compared in lower case, so
  // "-N" gets the hint for "-n". "-nv" is longer than two characters and matches no host option,
  // so it gets the general text. "-dry-run" and "-drive=..." become host options once a second
  // dash is put in front and the value is cut off.
  const struct {
    std::vector<std::string> arguments;
    std::string hint;
  } refused[] = {
      {{"--drive", drive, "-n", "30"}, "'-n' is no option: a dry run is --dry-run"},
      {{"--drive", drive, "30", "-n"}, "'-n' is no option: a dry run is --dry-run"},
      {{"--drive", drive, "-N"}, "'-N' is no option: a dry run is --dry-run"},
      {{"--drive", drive, "-h"}, "'-h' is no option: the help is --help (the DOS help text /?)"},
      {{"--drive", drive, "30", "-v"}, "'-v' is no option: verbose mode is /v"},
      {{"--drive", drive, "/v", "-q", "30"}, "'-q' is no option: " + generic},
      {{"--drive", drive, "-nv"}, "'-nv' is no option: " + generic},
      {{"--drive", drive, "30", "-dry-run"}, "'-dry-run' is no option: the host option is --dry-run"},
      {{"-drive=" + drive}, "'-drive=" + drive + "' is no option: the host option is --drive"},
  };
  const std::string before = testing::DescribeTree(root.path());
  for (const auto& c : refused) {
    std::string tail = "untouched";
    RunOptions options;
    options.configure = [&tail](DosServices& services) { tail = services.CommandTail(); };
    const testing::RunResult run = RunInProcess(c.arguments, options);
    EXPECT_EQ(run.exitCode, 2) << c.hint;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "veltramo: " + c.hint + ". Nothing was done\n");
    EXPECT_EQ(tail, "untouched");  // the run never started
  }
  // One comparison covers all the refused runs. It has to stand before the next loop, whose runs
  // are real ones on the same folder.
  EXPECT_EQ(testing::DescribeTree(root.path()), before);
  // A hint needs a letter right after the first dash. "-" is too short, and "-.5", "-0.5" and
  // "-/v" have another character in that place, so they pass as DOS text.
  const struct {
    std::vector<std::string> arguments;
    std::string tail;
  } dosText[] = {
      {{"--drive", drive, "-1", "/v"}, "-1 /v"},
      {{"--drive", drive, "-0.5"}, "-0.5"},
      {{"--drive", drive, "-.5"}, "-.5"},
      {{"--drive", drive, "-"}, "-"},
      {{"--drive", drive, "30", "-/v"}, "30 -/v"},
      {{"--drive", drive, "--", "-n", "30"}, "-n 30"},
      {{"--drive", drive, "--", "30", "-v"}, "30 -v"},
      {{"--drive", drive, "/V -n 30"}, "/V -n 30"},  // a word the shell kept whole is the user's DOS text
  };
  for (const auto& c : dosText) {
    std::string tail;
    RunOptions options;
    options.clock = testing::Noon();
    options.configure = [&tail](DosServices& services) { tail = services.CommandTail(); };
    const testing::RunResult run = RunInProcess(c.arguments, options);
    // Code 0 and an empty standard error together show that the word was accepted without a
    // refusal or a warning.
    EXPECT_EQ(run.exitCode, 0) << c.tail << run.err;
    EXPECT_EQ(run.err, "") << c.tail;
    EXPECT_EQ(tail, c.tail);
  }
}

}  // namespace
}  // namespace veltramo
