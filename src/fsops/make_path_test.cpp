// Path creation on a host directory: which levels come into being, the
// verbose lines and the result.
#include "fsops/make_path.h"

#include <gtest/gtest.h>

#include "support/fsops_fixture.h"

namespace veltramo {
namespace {

using testing::Dir;
using testing::DosTree;
using testing::File;
using testing::FsopsDrive;
using testing::VerboseLines;

// These texts are compared as part of the whole output, so they must match MakePath's log lines to
// the character, leading spaces included.
const std::string kRootMessage = "  - Unable to create root path.";
// Logged when nothing is left after trailing backslashes are trimmed, so a lone "\" gets it too.
const std::string kMalformed = "  - Path does not contain any slash marks. Malformed?";

TEST(MakePath, CreatesTheMissingLevelsFromTheTopDown) {
  const std::vector<testing::FixtureEntry> kova = {Dir("KOVA")};
  // MakePath sets its result only after trying to create a level, so an existing C:\KOVA gives
  // false with nothing changed. In C:\KOVA\FILE.TXT\SUB\DEEP the file passes as an existing level,
  // then SUB and DEEP fail in turn. For D:\KOVA the missing "D:" is skipped as a root and only
  // KOVA is tried.
  const struct {
    std::vector<testing::FixtureEntry> entries;
    std::string currentDirectory;
    std::string path;
    bool result;
    std::string output;
    std::string tree;
  } cases[] = {
      {kova, "C:\\", "C:\\KOVA\\MAIL\\IN", true, VerboseLines({"  Make directory C:\\KOVA\\MAIL\\IN"}),
       "D C:\\KOVA\nD C:\\KOVA\\MAIL\nD C:\\KOVA\\MAIL\\IN\n"},
      {{}, "C:\\", "C:\\KOVA\\MAIL\\IN", true, VerboseLines({"  Make directory C:\\KOVA\\MAIL\\IN"}),
       "D C:\\KOVA\nD C:\\KOVA\\MAIL\nD C:\\KOVA\\MAIL\\IN\n"},
      {kova, "C:\\", "C:\\KOVA\\MAIL\\", true, VerboseLines({"  Make directory C:\\KOVA\\MAIL"}),
       "D C:\\KOVA\nD C:\\KOVA\\MAIL\n"},
      {{}, "C:\\", "\\KOVA\\MAIL", true, VerboseLines({"  Make directory \\KOVA\\MAIL"}),
       "D C:\\KOVA\nD C:\\KOVA\\MAIL\n"},
      {kova, "C:\\KOVA", "MAIL\\IN", true, VerboseLines({"  Make directory MAIL\\IN"}),
       "D C:\\KOVA\nD C:\\KOVA\\MAIL\nD C:\\KOVA\\MAIL\\IN\n"},
      {kova, "C:\\", "c:\\kova\\new", true, VerboseLines({"  Make directory c:\\kova\\new"}),
       "D C:\\KOVA\nD C:\\KOVA\\NEW\n"},
      // A single relative name is one level below the current directory.
      {kova, "C:\\KOVA", "MAILIN", true, VerboseLines({"  Make directory MAILIN"}),
       "D C:\\KOVA\nD C:\\KOVA\\MAILIN\n"},
      {kova, "C:\\", "C:\\", true, VerboseLines({"  Make directory C:", kRootMessage}), "D C:\\KOVA\n"},
      {kova, "C:\\", "C:", true, VerboseLines({"  Make directory C:", kRootMessage}), "D C:\\KOVA\n"},
      {kova, "C:\\", "", false, VerboseLines({"  Make directory ", kMalformed}), "D C:\\KOVA\n"},
      {kova, "C:\\", "\\", false, VerboseLines({"  Make directory ", kMalformed}), "D C:\\KOVA\n"},
      {kova, "C:\\", "C:\\KOVA", false, VerboseLines({"  Make directory C:\\KOVA"}), "D C:\\KOVA\n"},
      {kova, "C:\\", "KOVA", false, VerboseLines({"  Make directory KOVA"}), "D C:\\KOVA\n"},
      {{Dir("KOVA"), File("KOVA/FILE.TXT")}, "C:\\", "C:\\KOVA\\FILE.TXT\\SUB\\DEEP", false,
       VerboseLines({"  Make directory C:\\KOVA\\FILE.TXT\\SUB\\DEEP"}), "D C:\\KOVA\nF C:\\KOVA\\FILE.TXT 1\n"},
      {kova, "C:\\", "D:\\KOVA", false, VerboseLines({"  Make directory D:\\KOVA"}), "D C:\\KOVA\n"},
  };
  for (const auto& c : cases) {
    FsopsDrive dos(testing::HostDirectoryFactory(), c.entries, c.currentDirectory);
    EXPECT_EQ(MakePath(c.path), c.result) << c.path;
    EXPECT_EQ(dos.output(), c.output) << c.path;
    // The tree shows which levels were really created, and in what letter case: c:\kova\new ends
    // up as NEW.
    EXPECT_EQ(DosTree(), c.tree) << c.path;
    EXPECT_EQ(Settings().internalErrorCount, 0) << c.path;
  }
}

TEST(MakePath, PrintsNothingOutsideVerboseMode) {
  // One path for each way through: creating levels, the drive root, a single relative name and the
  // empty path. Each would log at least one line in verbose mode.
  for (const std::string path : {"C:\\KOVA\\MAIL", "C:\\", "MAILIN", ""}) {
    FsopsDrive dos(testing::HostDirectoryFactory(), {});
    // Set after the fixture is built, since the cases above rely on it starting in verbose mode.
    Settings().verbose = false;
    MakePath(path);
    EXPECT_EQ(dos.output(), "") << path;
  }
}

}  // namespace
}  // namespace veltramo
