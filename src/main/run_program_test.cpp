// Host options, the drive table and the current directory they set up.
#include <gtest/gtest.h>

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
  };
  for (const auto& arguments : cases) {
    const testing::RunResult run = RunInProcess(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments[0];
    EXPECT_EQ(run.out, "") << arguments[0];
    ASSERT_FALSE(run.err.empty()) << arguments[0];
    EXPECT_EQ(run.err.find('\n'), run.err.size() - 1) << run.err;
    EXPECT_EQ(run.err.rfind("veltramo: ", 0), 0u) << run.err;
  }
}

TEST(HostOptions, HelpAndVersionExitWithZero) {
  const testing::RunResult help = RunInProcess({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out, testing::HostHelpText());
  const testing::RunResult version = RunInProcess({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "veltramo 1.0.0\n");
}

TEST(HostOptions, TheRealBinaryReportsBadOptionsTheSameWay) {
  TempDir here;
  const testing::RunResult run = testing::RunBinary({"--drive", "C=" + here / "nowhere", "30"}, here.path());
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err, "veltramo: " + here / "nowhere" + ": No such file or directory\n");
}

// The current drive and directory a run starts with.
std::string StartingDirectory(const std::vector<std::string>& arguments, const std::string& workingDirectory) {
  std::string current;
  RunOptions options;
  options.workingDirectory = workingDirectory;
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
  EXPECT_EQ(StartingDirectory({"--drive", drive}, root / "Long Directory Name"), "C:\\LONGDI~1");
  EXPECT_EQ(StartingDirectory({"--drive", drive}, elsewhere.path()), "C:\\");
  EXPECT_EQ(StartingDirectory({"--drive", "D=" + root.path()}, root / "kova"), "D:\\KOVA");
  EXPECT_EQ(StartingDirectory({"--drive", drive, "--cd", "c:\\kova"}, elsewhere.path()), "C:\\KOVA");
  EXPECT_EQ(StartingDirectory({}, root / "kova"), "C:\\");
}

TEST(HostOptions, DoubleDashEndsTheHostOptions) {
  std::string tail;
  RunOptions options;
  options.configure = [&tail](DosServices& services) { tail = services.CommandTail(); };
  RunInProcess({"--", "--drive", "30", "/v"}, options);
  EXPECT_EQ(tail, "--drive 30 /v");
  RunInProcess({"  30", "/V"}, options);
  EXPECT_EQ(tail, "30 /V");
}

}  // namespace
}  // namespace veltramo
