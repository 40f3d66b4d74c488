// Erasing entries and removing trees on every kind of drive: the verbose
// lines byte for byte, the result, and what is left on the drive.
#include "fsops/remove_entry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>

#include "support/fsops_fixture.h"
#include "support/memory_drive.h"

namespace veltramo {
namespace {

using testing::DosTree;
using testing::Dir;
using testing::File;
using testing::FixtureEntry;
using testing::FsopsDrive;
using testing::Listed;
using testing::VerboseLines;

// Runs EraseEntry and RemoveTree against small prepared drives and checks three things: the value
// returned, the text printed and the entries left. Tests on the RemoveEntry fixture repeat for
// each drive factory, and since drives may list a directory in different orders, those that depend
// on the order read it with Listed() before anything is removed and build their expectation from
// it. The two tests at the end need one particular drive each: an in-memory one for names a
// damaged disk can hold, and a host directory for symbolic links.
enum class Operation { kErase, kRemoveTree };

// Carries no state of its own; GetParam() gives each test the factory from which FsopsDrive makes
// its drive.
class RemoveEntry : public ::testing::TestWithParam<testing::DriveFactory> {};

// The lines the walk of C:\T prints for each of its entries, and the output
// for T's own listing order (T's subdirectories hold one entry each, so only
// T's order varies between drives).
std::string WalkOutput(const std::map<std::string, std::vector<std::string>>& linesFor,
                       const std::vector<std::string>& order, const std::string& stopAfter = "") {
  // RemoveTree prints this line before it reads the directory's names, so it leads whatever the
  // order is.
  std::string output = VerboseLines({"  Removing directory C:\\T"});
  for (const std::string& name : order) {
    const auto lines = linesFor.find(name);
    // A name without lines is one the walk passes in silence, and it adds nothing here.
    if (lines != linesFor.end()) {
      for (const std::string& line : lines->second) output += VerboseLines({line});
    }
    // The check follows the entry's own lines because a refused file is still announced with
    // "Erasing file" before the walk gives up on it.
    if (name == stopAfter) break;
  }
  return output;
}

TEST_P(RemoveEntry, ErasesOrRemovesAsTheEntryAsks) {
  // Three nested directories make RemoveTree call itself twice, and A.TXT stands beside the tree
  // to show that nothing outside it is touched.
  const std::vector<FixtureEntry> deep = {Dir("T"), Dir("T/S"), Dir("T/S/U"), File("T/S/U/D.TXT", "d"),
                                          File("A.TXT", "a")};
  // Some results come from where the functions return. For a path where nothing stands, EraseEntry
  // gives true but RemoveTree false. The root loses its backslash, "C:" matches no entry, and
  // RemoveTree leaves before it prints. A file given to RemoveTree is announced as a directory
  // first, since that line comes before the check of its kind. The language index is refused
  // before any "Erasing file" line.
  const struct {
    const char* name;
    std::vector<FixtureEntry> entries;
    // Matters for the relative path: "A.TXT" is found in C:\X, yet the log shows it as it was
    // given.
    std::string currentDirectory;
    Operation operation;
    std::string path;
    bool result;
    std::string output;
    // One line for each remaining entry: D and the path for a directory, F, the path and the size
    // in bytes for a file.
    std::string tree;
  } cases[] = {
      {"nothing to erase", {File("A.TXT", "a")}, "C:\\", Operation::kErase, "C:\\NONE.TXT", true, "",
       "F C:\\A.TXT 1\n"},
      {"no tree to remove", {File("A.TXT", "a")}, "C:\\", Operation::kRemoveTree, "C:\\NONE", false, "",
       "F C:\\A.TXT 1\n"},
      {"the root stays", {File("A.TXT", "a")}, "C:\\", Operation::kRemoveTree, "C:\\", false, "",
       "F C:\\A.TXT 1\n"},
      {"an ordinary file", {File("A.TXT", "a"), File("B.TXT", "b")}, "C:\\", Operation::kErase, "C:\\A.TXT",
       true, VerboseLines({"  Erasing file C:\\A.TXT"}), "F C:\\B.TXT 1\n"},
      {"a relative file", {Dir("X"), File("X/A.TXT", "a")}, "C:\\X", Operation::kErase, "A.TXT", true,
       VerboseLines({"  Erasing file A.TXT"}), "D C:\\X\n"},
      {"a read-only file", {File("RO.TXT", "r", kAttrReadOnly)}, "C:\\", Operation::kErase, "C:\\RO.TXT", false,
       VerboseLines({"  Erasing file C:\\RO.TXT"}), "F C:\\RO.TXT 1\n"},
      {"a hidden file", {File("HID.TXT", "h", kAttrHidden)}, "C:\\", Operation::kErase, "C:\\HID.TXT", false,
       VerboseLines({"  Erasing file C:\\HID.TXT"}), "F C:\\HID.TXT 1\n"},
      {"a system file", {File("SYS.TXT", "s", kAttrSystem)}, "C:\\", Operation::kErase, "C:\\SYS.TXT", false,
       VerboseLines({"  Erasing file C:\\SYS.TXT"}), "F C:\\SYS.TXT 1\n"},
      {"a directory at any depth", deep, "C:\\", Operation::kErase, "C:\\T", true,
       VerboseLines({"  C:\\T looks like a directory, using DELTREE.", "  Removing directory C:\\T",
                     "  Removing directory C:\\T\\S", "  Removing directory C:\\T\\S\\U",
                     "  Erasing file C:\\T\\S\\U\\D.TXT"}),
       "F C:\\A.TXT 1\n"},
      {"trailing backslashes", deep, "C:\\", Operation::kRemoveTree, "C:\\T\\\\", true,
       VerboseLines({"  Removing directory C:\\T", "  Removing directory C:\\T\\S", "  Removing directory C:\\T\\S\\U",
                     "  Erasing file C:\\T\\S\\U\\D.TXT"}),
       "F C:\\A.TXT 1\n"},
      {"a file as a tree", {File("F.TXT", "f")}, "C:\\", Operation::kRemoveTree, "C:\\F.TXT", true,
       VerboseLines({"  Removing directory C:\\F.TXT", "  Erasing file C:\\F.TXT"}), ""},
      {"a read-only file as a tree", {File("F.TXT", "f", kAttrReadOnly)}, "C:\\", Operation::kRemoveTree,
       "C:\\F.TXT", false, VerboseLines({"  Removing directory C:\\F.TXT", "  Erasing file C:\\F.TXT"}),
       "F C:\\F.TXT 1\n"},
      {"a tree holding only a hidden file", {Dir("T"), File("T/HID.TXT", "h", kAttrHidden)}, "C:\\",
       Operation::kRemoveTree, "C:\\T", false, VerboseLines({"  Removing directory C:\\T"}),
       "D C:\\T\nF C:\\T\\HID.TXT 1\n"},
      {"a tree holding the language index", {Dir("T"), File("T/KOVALANG.IDX", "i")}, "C:\\",
       Operation::kRemoveTree, "C:\\T", false, VerboseLines({"  Removing directory C:\\T"}),
       "D C:\\T\nF C:\\T\\KOVALANG.IDX 1\n"},
  };
  for (const auto& c : cases) {
    // Each case gets a new drive, so neither entries nor output carry over from the case before.
    FsopsDrive dos(GetParam(), c.entries, c.currentDirectory);
    const bool result = c.operation == Operation::kErase ? EraseEntry(c.path) : RemoveTree(c.path);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(dos.output(), c.output) << c.name;
    EXPECT_EQ(DosTree(), c.tree) << c.name;
    EXPECT_EQ(Settings().internalErrorCount, 0) << c.name;
  }
}

// Most of these spellings are caught by comparing the upper-cased last element of the path, which
// also starts after a drive colon. "KOVALANG.IDXX" is not equal to the protected name there; it is
// caught because the search finds the entry KOVALANG.IDX and the record holds that name.
TEST_P(RemoveEntry, TheLanguageIndexIsNeverErasedUnderAnySpelling) {
  for (const std::string path : {"C:\\X\\KOVALANG.IDX", "c:\\x\\kovalang.idx", "KOVALANG.IDX", "KovaLang.Idx",
                                 "C:KOVALANG.IDX", "C:\\X\\KOVALANG.IDXX", "\\X\\..\\X\\KOVALANG.IDX"}) {
    FsopsDrive dos(GetParam(), {Dir("X"), File("X/KOVALANG.IDX", "index")}, "C:\\X");
    EXPECT_FALSE(EraseEntry(path)) << path;
    // The refusal comes before the log line, so the output stays empty.
    EXPECT_EQ(dos.output(), "") << path;
    EXPECT_EQ(DosTree(), "D C:\\X\nF C:\\X\\KOVALANG.IDX 5\n") << path;
  }
}

TEST_P(RemoveEntry, EachLevelWalksItsOwnListingToTheEnd) {
  // S1 holds a further level, so listings are made while T is still being worked through. The
  // program has a single listing: if T's were still open at that moment, the names after S1 would
  // be lost and their files would stay.
  FsopsDrive dos(GetParam(), {Dir("T"),
                              File("T/A.TXT", "a"),
                              Dir("T/S1"),
                              Dir("T/S1/S3"),
                              File("T/S1/S3/C.TXT", "c"),
                              Dir("T/S2"),
                              File("T/S2/D.TXT", "d"),
                              File("T/Z.TXT", "z"),
                              File("KEEP.TXT", "k")});
  // Must be read before RemoveTree, which leaves nothing to list.
  const std::vector<std::string> order = Listed("C:\\T");
  // Keyed by T's direct entries only. The lines of a subdirectory include all that is below it, in
  // the order of the descent: S1, then S3, then C.TXT.
  const std::map<std::string, std::vector<std::string>> linesFor = {
      {"A.TXT", {"  Erasing file C:\\T\\A.TXT"}},
      {"S1", {"  Removing directory C:\\T\\S1", "  Removing directory C:\\T\\S1\\S3",
              "  Erasing file C:\\T\\S1\\S3\\C.TXT"}},
      {"S2", {"  Removing directory C:\\T\\S2", "  Erasing file C:\\T\\S2\\D.TXT"}},
      {"Z.TXT", {"  Erasing file C:\\T\\Z.TXT"}},
  };
  EXPECT_TRUE(RemoveTree("C:\\T"));
  EXPECT_EQ(dos.output(), WalkOutput(linesFor, order));
  EXPECT_EQ(DosTree(), "F C:\\KEEP.TXT 1\n");
}

TEST_P(RemoveEntry, AReadOnlyFileStopsTheWalkAndKeepsWhatFollows) {
  FsopsDrive dos(GetParam(), {Dir("T"),
                              File("T/A.TXT", "a"),
                              File("T/R.TXT", "r", kAttrReadOnly),
                              File("T/C.TXT", "c")});
  const std::vector<std::string> order = Listed("C:\\T");
  const std::map<std::string, std::vector<std::string>> linesFor = {
      {"A.TXT", {"  Erasing file C:\\T\\A.TXT"}},
      {"R.TXT", {"  Erasing file C:\\T\\R.TXT"}},
      {"C.TXT", {"  Erasing file C:\\T\\C.TXT"}},
  };
  // Works out what must stay from this drive's own order. The walk ends at R.TXT, so that file and
  // all names listed after it are kept: the order A, R, C leaves R.TXT and C.TXT, while A, C, R
  // leaves only R.TXT.
  std::vector<std::string> kept = {"D C:\\T\n"};
  for (auto name = std::find(order.begin(), order.end(), "R.TXT"); name != order.end(); ++name) {
    kept.push_back("F C:\\T\\" + *name + " 1\n");
  }
  // The names were gathered in listing order, but the tree text is expected sorted; the D line
  // stays first because D sorts before F.
  std::sort(kept.begin(), kept.end());
  std::string remaining;
  for (const std::string& line : kept) remaining += line;
  EXPECT_FALSE(RemoveTree("C:\\T"));
  EXPECT_EQ(dos.output(), WalkOutput(linesFor, order, "R.TXT"));
  EXPECT_EQ(DosTree(), remaining);
}

TEST_P(RemoveEntry, AHiddenFileKeepsOnlyTheDirectoriesAboveIt) {
  // Hidden and system files are left out of the names RemoveTree reads, so unlike a read-only file
  // they do not stop the walk. They show only when the directory around them cannot be removed:
  // SYS.TXT keeps S2, and HID.TXT and S2 keep T, while A.TXT, Z.TXT and the whole of S go.
  FsopsDrive dos(GetParam(), {Dir("T"),
                              File("T/A.TXT", "a"),
                              File("T/HID.TXT", "h", kAttrHidden),
                              Dir("T/S"),
                              File("T/S/B.TXT", "b"),
                              Dir("T/S2"),
                              File("T/S2/SYS.TXT", "s", kAttrSystem),
                              File("T/Z.TXT", "z")});
  const std::vector<std::string> order = Listed("C:\\T");
  // HID.TXT has no lines, and S2 has only its heading, because the files in them are never tried.
  const std::map<std::string, std::vector<std::string>> linesFor = {
      {"A.TXT", {"  Erasing file C:\\T\\A.TXT"}},
      {"S", {"  Removing directory C:\\T\\S", "  Erasing file C:\\T\\S\\B.TXT"}},
      {"S2", {"  Removing directory C:\\T\\S2"}},
      {"Z.TXT", {"  Erasing file C:\\T\\Z.TXT"}},
  };
  EXPECT_FALSE(RemoveTree("C:\\T"));
  EXPECT_EQ(dos.output(), WalkOutput(linesFor, order));
  EXPECT_EQ(DosTree(), "D C:\\T\nD C:\\T\\S2\nF C:\\T\\HID.TXT 1\nF C:\\T\\S2\\SYS.TXT 1\n");
}

// The factory's name becomes the end of the test name, so a failure tells which drive it happened
// on.
INSTANTIATE_TEST_SUITE_P(AllDrives, RemoveEntry, ::testing::ValuesIn(testing::AllDriveFactories()),
                         [](const ::testing::TestParamInfo<testing::DriveFactory>& factory) { return factory.param.name; });

// Names with ":<>|" on a damaged disk are listed with "?" in their place; as
// a pattern such a path fits every name that differs there, and only a
// pattern that fits one entry alone may reach the DOS delete.
TEST(EraseEntry, AWildcardNameIsErasedOnlyWhenItFitsOneEntry) {
  struct Named {
    std::string name;
    // An entry given by name alone is an ordinary file, which the DOS delete may remove.
    uint8_t attributes = kAttrArchive;
  };
  // The count of fitting entries decides. One fit is deleted and counted again: none left gives
  // true, and the read-only file still being there gives false. With two fits the delete is never
  // called, so even the ordinary A:1.TXT stays beside the hidden A|1.TXT, because hidden entries
  // are counted too. "*.TXT" also fits KEEP.TXT, which must survive.
  const struct {
    const char* title;
    std::vector<Named> files;  // in T, after KEEP.TXT
    std::string path;
    bool result;
    std::string left;  // the files of T afterwards, in directory order
  } cases[] = {
      {"alone", {{"A:1.TXT"}}, "C:\\T\\A?1.TXT", true, "KEEP.TXT"},
      {"alone and read-only", {{"A:1.TXT", kAttrReadOnly}}, "C:\\T\\A?1.TXT", false, "KEEP.TXT A:1.TXT"},
      {"beside a name it fits", {{"A:1.TXT"}, {"AB1.TXT"}}, "C:\\T\\A?1.TXT", false, "KEEP.TXT A:1.TXT AB1.TXT"},
      {"beside a hidden name it fits", {{"A:1.TXT"}, {"A|1.TXT", kAttrHidden}}, "C:\\T\\A?1.TXT", false,
       "KEEP.TXT A:1.TXT A|1.TXT"},
      {"a star fitting all", {{"*.TXT"}}, "C:\\T\\*.TXT", false, "KEEP.TXT *.TXT"},
  };
  for (const auto& c : cases) {
    auto memory = std::make_unique<MemoryDrive>();
    ASSERT_TRUE(memory->AddDirectory("T"));
    ASSERT_TRUE(memory->AddFile("T/KEEP.TXT", "k"));
    for (const Named& file : c.files) ASSERT_TRUE(memory->AddFile("T/" + file.name, file.name, file.attributes));
    // The move below hands over the pointer, not the object, so this reference stays good for as
    // long as dos owns the drive.
    const MemoryDrive& disk = *memory;
    FsopsDrive dos(std::move(memory));
    EXPECT_EQ(EraseEntry(c.path), c.result) << c.title;
    std::string left;
    // Read from the drive itself, because a DOS listing would show "?" where the stored name has
    // ":" or "|".
    std::istringstream lines(disk.Describe());
    for (std::string line; std::getline(lines, line);) {
      // Takes the name out of a line such as "F T/KEEP.TXT 1": it starts at position 4, the next
      // space is at 12, and the 8 characters between them are KEEP.TXT.
      if (line.rfind("F T/", 0) == 0) left.append(left.empty() ? "" : " ").append(line.substr(4, line.find(' ', 4) - 4));
    }
    EXPECT_EQ(left, c.left) << c.title;
    // Printed in every case, even where no delete follows, since the line is logged before the
    // fitting entries are counted.
    EXPECT_EQ(dos.output(), VerboseLines({"  Erasing file " + c.path})) << c.title;
  }
}

TEST(RemoveTree, ErasesALinkItselfAndNeverWhatItPointsTo) {
  testing::TempDir outside;
  testing::WriteFile(outside / "MAIL/PRECIOUS.MSG", "keep me");
  FsopsDrive dos(testing::HostDirectoryFactory(), {Dir("T"), Dir("KEEP"), File("KEEP/INSIDE.MSG", "in")});
  // Three kinds of link are tried: to a directory outside the drive, to a directory elsewhere on
  // the same drive, and to a single file. Following any of them would erase a file that the checks
  // below expect to find.
  ASSERT_EQ(::symlink((outside / "MAIL").c_str(), (dos.scratch() / "T/OUTDIR").c_str()), 0);
  ASSERT_EQ(::symlink((dos.scratch() / "KEEP").c_str(), (dos.scratch() / "T/INDIR").c_str()), 0);
  ASSERT_EQ(::symlink((outside / "MAIL/PRECIOUS.MSG").c_str(), (dos.scratch() / "T/FILE").c_str()), 0);
  // True means T itself is gone, so the links in it had to be removed as well.
  EXPECT_TRUE(RemoveTree("C:\\T"));
  EXPECT_EQ(testing::DescribeTree(outside.path()), "D MAIL\nF MAIL/PRECIOUS.MSG 7\n");
  EXPECT_EQ(DosTree(), "D C:\\KEEP\nF C:\\KEEP\\INSIDE.MSG 2\n");
}

}  // namespace
}  // namespace veltramo
