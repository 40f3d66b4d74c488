// Whether something is at a path, and renames that clear their destination.
#include "fsops/rename_entry.h"

#include <gtest/gtest.h>

#include "support/fsops_fixture.h"
#include "fsops/read_entry_info.h"
#include "drives/host_directory_drive.h"

namespace veltramo {
namespace {

using testing::Dir;
using testing::DosTree;
using testing::File;
using testing::FixtureEntry;
using testing::FsopsDrive;
using testing::VerboseLines;

// Exercises PathExists and RenameEntry on each kind of drive, with one more test at the end that
// needs two host directories mapped as drives. RenameEntry compares the drive letters, asks what
// stands at the destination, clears it through EraseEntry if that is allowed, and only then
// renames. The cases stop it at each of those steps, and the printed text together with the
// remaining tree shows how far it got.
class EntryRename : public ::testing::TestWithParam<testing::DriveFactory> {};

TEST_P(EntryRename, PathExistsSeesEveryEntryAndLeavesTheRecordAlone) {
  FsopsDrive dos(GetParam(), {Dir("MAIL"), File("MAIL/A.TXT", "abc"), File("HID.TXT", "h", kAttrHidden),
                              File("SYS.TXT", "s", kAttrSystem), File("RO.TXT", "r", kAttrReadOnly)});
  ASSERT_TRUE(ReadEntryInfo("C:\\MAIL\\A.TXT"));
  // A copy, not a reference: a reference to the shared record would be compared with itself and
  // could never differ.
  const EntryInfo before = EntryRecord();
  // A wildcard gives false even where it fits a file, as "A.TX?" fits A.TXT here. ReadEntryInfo
  // differs in this, since it accepts a pattern and reports a match.
  const struct {
    std::string path;
    bool expected;
  } cases[] = {
      {"C:\\HID.TXT", true},      {"C:\\SYS.TXT", true},       {"C:\\RO.TXT", true},
      {"C:\\MAIL", true},         {"c:\\mail\\a.txt", true},   {"MAIL\\A.TXT", true},
      {"C:\\NONE", false},        {"C:\\NONE\\A.TXT", false},  {"C:\\MAIL\\A.TXT\\X", false},
      {"C:\\MAIL\\*.TXT", false}, {"C:\\MAIL\\A.TX?", false},  {"Q:\\A.TXT", false},
      {"", false},                {"C:", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathExists(c.path), c.expected) << c.path;
    const EntryInfo& after = EntryRecord();
    EXPECT_EQ(after.name + after.attributes + after.date + after.time + after.size,
              before.name + before.attributes + before.date + before.time + before.size)
        << c.path;
  }
  EXPECT_EQ(dos.output(), "");
  EXPECT_EQ(Settings().internalErrorCount, 0);
}

TEST_P(EntryRename, ClearsTheDestinationOrSaysWhyItCannot) {
  const std::string kUnable = "* Unable to overwrite/erase ";
  // Where the output is empty, nothing was erased. A missing source does not count as a directory,
  // so "nothing onto a directory" is refused before the rename is tried. A destination tree that
  // can only partly go has already lost A.MSG when the refusal is printed, and the file does not
  // come back. For the wildcard destination the attribute query fails, so AXB is not cleared away
  // and the rename itself fails.
  const struct {
    const char* name;
    std::vector<FixtureEntry> entries;
    std::string from;
    std::string to;
    bool result;
    std::string output;
    // The sizes tell which file is there now: after A.TXT with 3 bytes replaces B.TXT with 1 byte,
    // the line for B.TXT ends in 3.
    std::string tree;
  } cases[] = {
      {"a file onto a file", {File("A.TXT", "aaa"), File("B.TXT", "b")}, "C:\\A.TXT", "C:\\B.TXT", true,
       VerboseLines({"  Erasing file C:\\B.TXT"}), "F C:\\B.TXT 3\n"},
      {"a file into another directory", {Dir("IN"), Dir("OUT"), File("IN/A.MSG", "aa")}, "C:\\IN\\A.MSG",
       "C:\\OUT\\A.MSG", true, "", "D C:\\IN\nD C:\\OUT\nF C:\\OUT\\A.MSG 2\n"},
      {"a directory aside", {Dir("MAIL"), Dir("MAIL/IN"), File("MAIL/IN/A.MSG", "aa")}, "C:\\MAIL\\IN",
       "C:\\MAIL\\IN.BAK", true, "", "D C:\\MAIL\nD C:\\MAIL\\IN.BAK\nF C:\\MAIL\\IN.BAK\\A.MSG 2\n"},
      {"a directory onto a directory tree",
       {Dir("NEW"), File("NEW/N.MSG", "nnnn"), Dir("OLD"), Dir("OLD/S"), File("OLD/S/O.MSG", "o")}, "C:\\NEW",
       "C:\\OLD", true,
       VerboseLines({"  C:\\OLD looks like a directory, using DELTREE.", "  Removing directory C:\\OLD",
                     "  Removing directory C:\\OLD\\S", "  Erasing file C:\\OLD\\S\\O.MSG"}),
       "D C:\\OLD\nF C:\\OLD\\N.MSG 4\n"},
      {"a directory onto a file", {Dir("NEW"), File("OLD", "o")}, "C:\\NEW", "C:\\OLD", true,
       VerboseLines({"  Erasing file C:\\OLD"}), "D C:\\OLD\n"},
      {"a file onto a read-only file", {File("A.TXT", "aaa"), File("RO.TXT", "r", kAttrReadOnly)}, "C:\\A.TXT",
       "C:\\RO.TXT", false, VerboseLines({"  Erasing file C:\\RO.TXT"}) + kUnable + "C:\\RO.TXT\r\n",
       "F C:\\A.TXT 3\nF C:\\RO.TXT 1\n"},
      {"a file onto a hidden file", {File("A.TXT", "aaa"), File("HID.TXT", "h", kAttrHidden)}, "C:\\A.TXT",
       "C:\\HID.TXT", false, VerboseLines({"  Erasing file C:\\HID.TXT"}) + kUnable + "C:\\HID.TXT\r\n",
       "F C:\\A.TXT 3\nF C:\\HID.TXT 1\n"},
      {"a file onto the language index", {File("A.TXT", "aaa"), File("KOVALANG.IDX", "i")}, "C:\\A.TXT",
       "C:\\KOVALANG.IDX", false, kUnable + "C:\\KOVALANG.IDX\r\n", "F C:\\A.TXT 3\nF C:\\KOVALANG.IDX 1\n"},
      // Moving or unlocking mail must never remove a directory of mail.
      {"a file onto a directory", {Dir("IN"), File("IN/X", "xx"), Dir("IN.BAK"), Dir("X"), File("X/MAIL.MSG", "m")},
       "C:\\IN\\X", "C:\\X", false, kUnable + "C:\\X\r\n",
       "D C:\\IN\nD C:\\IN.BAK\nD C:\\X\nF C:\\IN\\X 2\nF C:\\X\\MAIL.MSG 1\n"},
      {"nothing onto a directory", {Dir("X"), File("X/MAIL.MSG", "m")}, "C:\\NONE", "C:\\X", false,
       kUnable + "C:\\X\r\n", "D C:\\X\nF C:\\X\\MAIL.MSG 1\n"},
      {"a directory onto a tree that cannot go",
       {Dir("NEW"), Dir("OLD"), File("OLD/A.MSG", "a"), File("OLD/HID.MSG", "h", kAttrHidden)}, "C:\\NEW",
       "C:\\OLD", false,
       VerboseLines({"  C:\\OLD looks like a directory, using DELTREE.", "  Removing directory C:\\OLD",
                     "  Erasing file C:\\OLD\\A.MSG"}) +
           kUnable + "C:\\OLD\r\n",
       "D C:\\NEW\nD C:\\OLD\nF C:\\OLD\\HID.MSG 1\n"},
      {"nothing to rename", {File("A.TXT", "a")}, "C:\\NONE", "C:\\B.TXT", false, "", "F C:\\A.TXT 1\n"},
      {"into a missing directory", {File("A.TXT", "a")}, "C:\\A.TXT", "C:\\NONE\\A.TXT", false, "",
       "F C:\\A.TXT 1\n"},
      {"onto a wildcard name", {File("A.TXT", "a"), File("AXB", "x")}, "C:\\A.TXT", "C:\\A?B", false, "",
       "F C:\\A.TXT 1\nF C:\\AXB 1\n"},
      // Drive letters are compared as given: callers pass upper case.
      {"two spellings of one drive", {File("A.TXT", "a")}, "c:\\A.TXT", "C:\\B.TXT", false, "", "F C:\\A.TXT 1\n"},
      {"to a drive without a letter in the source", {File("A.TXT", "a")}, "A.TXT", "D:\\A.TXT", false, "",
       "F C:\\A.TXT 1\n"},
  };
  for (const auto& c : cases) {
    // A new drive for each case, because a successful rename or a half-erased tree changes the
    // entries.
    FsopsDrive dos(GetParam(), c.entries);
    EXPECT_EQ(RenameEntry(c.from, c.to), c.result) << c.name;
    EXPECT_EQ(dos.output(), c.output) << c.name;
    EXPECT_EQ(DosTree(), c.tree) << c.name;
    // Refusals and failed renames are expected outcomes and must not be counted as internal
    // errors.
    EXPECT_EQ(Settings().internalErrorCount, 0) << c.name;
  }
}

TEST_P(EntryRename, TheRefusalIsPrintedOutsideVerboseModeToo) {
  FsopsDrive dos(GetParam(), {File("A.TXT", "a"), File("RO.TXT", "r", kAttrReadOnly), Dir("D")});
  // Set after the drive is mounted and before the first call. It silences the "Erasing file" line
  // for RO.TXT, so only the two refusals remain in the output.
  Settings().verbose = false;
  EXPECT_FALSE(RenameEntry("C:\\A.TXT", "C:\\RO.TXT"));
  // Reaches the refusal by the other route: RO.TXT is tried and stays, while the directory is
  // never handed to EraseEntry, even though it is empty.
  EXPECT_FALSE(RenameEntry("C:\\A.TXT", "C:\\D"));
  EXPECT_EQ(dos.output(), "* Unable to overwrite/erase C:\\RO.TXT\r\n* Unable to overwrite/erase C:\\D\r\n");
}

INSTANTIATE_TEST_SUITE_P(AllDrives, EntryRename, ::testing::ValuesIn(testing::AllDriveFactories()),
                         [](const ::testing::TestParamInfo<testing::DriveFactory>& factory) {
                           // Used as the end of the test name, so GoogleTest needs it to be unique
                           // among the factories.
                           return factory.param.name;
                         });

TEST(RenameEntry, TwoDriveLettersThatDifferGiveFalseAndEraseNothing) {
  FsopsDrive dos(testing::HostDirectoryFactory(), {File("A.TXT", "aaa")});
  testing::TempDir other;
  // A file really stands at the destination, so clearing it before comparing the letters would
  // show as a loss on D:.
  testing::WriteFile(other / "A.TXT", "d");
  std::string error;
  dos.services().MapDrive('D', HostDirectoryDrive::Open(other.path(), &error));
  EXPECT_FALSE(RenameEntry("C:\\A.TXT", "D:\\A.TXT"));
  // Neither an "Erasing file" line nor the refusal message appears, because the letters are
  // compared before the destination is looked at.
  EXPECT_EQ(dos.output(), "");
  // The sizes differ, 3 bytes on C: and 1 on D:, so the two checks also show that neither file
  // took the other's place.
  EXPECT_EQ(DosTree("C:"), "F C:\\A.TXT 3\n");
  EXPECT_EQ(DosTree("D:"), "F D:\\A.TXT 1\n");
}

}  // namespace
}  // namespace veltramo
