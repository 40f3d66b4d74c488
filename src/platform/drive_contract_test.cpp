// The DOS service rules, run against every kind of drive.
#include <gtest/gtest.h>

#include <set>

#include "platform/dos_services.h"
#include "support/drive_factories.h"

namespace veltramo {
namespace {

using testing::DriveFactory;
using testing::FixtureEntry;

// The parents stand before their children. MAIL holds six files and SUB, one file each with the
// hidden, system and read-only bit, so that a mask shows in a listing by what it adds. With "."
// and ".." a full listing of MAIL has nine names; the counts and sets in the tests below depend on
// this tree.
std::vector<FixtureEntry> MailTree() {
  return {
      {"KOVA", true, "", 0},
      {"KOVA/KOVA.CTL", false, "MAIL_IN C:\\MAIL\r\n", 0},
      {"MAIL", true, "", 0},
      {"MAIL/A.TXT", false, "a", 0},
      {"MAIL/B.CMD", false, "bb", 0},
      {"MAIL/NOEXT", false, "n", 0},
      {"MAIL/HIDDEN.TXT", false, "h", kAttrHidden},
      {"MAIL/SYSTEM.TXT", false, "s", kAttrSystem},
      {"MAIL/RO.TXT", false, "r", kAttrReadOnly},
      {"MAIL/SUB", true, "", 0},
      {"MAIL/SUB/C.TXT", false, "c", 0},
      {"EMPTY", true, "", 0},
  };
}

// Each test runs once per drive factory on a freshly built tree mapped as C:. The tests mostly
// call the free DOS functions, which take no services argument and so work on the installed
// services; a few go straight to the drive for what lies below DOS.
class DriveContract : public ::testing::TestWithParam<DriveFactory> {
 protected:
  void SetUp() override { Build(MailTree()); }

  // Can be called again within a test to replace the whole tree. The old parts go in order: first
  // the installation that refers to the services, then the services with their drive, and only
  // then the scratch directory the drive was made on. The new services are installed last, once C:
  // is mapped and current at its root. A failing ASSERT leaves this function only, with nothing
  // installed.
  void Build(const std::vector<FixtureEntry>& entries) {
    installed_.reset();
    services_ = std::make_unique<DosServices>();
    scratch_ = std::make_unique<testing::TempDir>();
    services_->MapDrive('C', GetParam().make(entries, *scratch_));
    ASSERT_EQ(services_->SetCurrent('C', "C:\\"), kDosOk);
    installed_ = std::make_unique<ScopedDosServices>(*services_);
  }

  // Runs one search to its end: the call with a pattern starts it, the calls without arguments go
  // on, and an empty name ends it. The result is a set because directory order differs between
  // drives; a name that comes twice is reported here, since the set alone would hide it.
  static std::set<std::string> Listing(const std::string& pattern, uint8_t mask) {
    std::set<std::string> names;
    Outcome<std::string> name = NextName(pattern, mask);
    EXPECT_FALSE(name.failure) << pattern;
    while (!name.value.empty()) {
      EXPECT_TRUE(names.insert(name.value).second) << "listed twice: " << name.value;
      name = NextName();
    }
    return names;
  }

  // The order of these members matters: they are destroyed from the last to the first, so the
  // services are uninstalled before they go, and the drive goes before its scratch directory.
  std::unique_ptr<testing::TempDir> scratch_;
  std::unique_ptr<DosServices> services_;
  std::unique_ptr<ScopedDosServices> installed_;
};

// Without mask bits a search gives the ordinary files, read-only ones among them; each mask bit
// adds entries to these and takes none away.
TEST_P(DriveContract, PatternsAndMasksSelectEntriesAsDosDoes) {
  const std::set<std::string> ordinary = {"A.TXT", "B.CMD", "NOEXT", "RO.TXT"};
  struct Case {
    std::string pattern;
    uint8_t mask;
    std::set<std::string> expected;
  };
  // Some cases are easy to misread: a trailing backslash means "*.*", while "*" alone matches only
  // names without an extension. HIDDEN.TXT asked for by its exact name still needs its mask bit.
  // The root lists no dot entries, ".." stops at the root, and "MAIL\A.TXT" and "C:MAIL\NOEXT"
  // start from the current directory, here the root. No match is an empty listing, not a failure.
  const Case cases[] = {
      {"C:\\MAIL\\*.*", 0x00, ordinary},
      {"C:\\MAIL\\", 0x00, ordinary},
      {"C:\\MAIL\\*.*", kAttrHidden, {"A.TXT", "B.CMD", "NOEXT", "RO.TXT", "HIDDEN.TXT"}},
      {"C:\\MAIL\\*.*", kAttrSystem, {"A.TXT", "B.CMD", "NOEXT", "RO.TXT", "SYSTEM.TXT"}},
      {"C:\\MAIL\\*.*", kAttrDirectory, {"A.TXT", "B.CMD", "NOEXT", "RO.TXT", ".", "..", "SUB"}},
      {"C:\\MAIL\\*.*", 0x37,
       {"A.TXT", "B.CMD", "NOEXT", "RO.TXT", "HIDDEN.TXT", "SYSTEM.TXT", ".", "..", "SUB"}},
      {"C:\\MAIL\\*", 0x00, {"NOEXT"}},
      {"C:\\MAIL\\?.TXT", 0x00, {"A.TXT"}},
      {"C:\\MAIL\\*.C?D", 0x00, {"B.CMD"}},
      {"c:\\mail\\a.txt", 0x00, {"A.TXT"}},
      {"C:\\MAIL\\HIDDEN.TXT", 0x00, {}},
      {"C:\\*.*", kAttrDirectory, {"KOVA", "MAIL", "EMPTY"}},
      {"C:\\MAIL\\SUB\\..\\A.TXT", 0x00, {"A.TXT"}},
      {"C:\\..\\..\\MAIL\\A.TXT", 0x00, {"A.TXT"}},
      {"MAIL\\A.TXT", 0x00, {"A.TXT"}},
      {"C:MAIL\\NOEXT", 0x00, {"NOEXT"}},
      {"C:\\MAIL\\Z*.*", 0x37, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Listing(c.pattern, c.mask), c.expected) << c.pattern << " mask " << int(c.mask);
  }
}

// Here the order counts, so the names are read one by one instead of through Listing. FirstMatch
// on the same pattern must therefore describe ".", which carries the directory bit.
TEST_P(DriveContract, SubdirectoryListsDotEntriesFirst) {
  EXPECT_EQ(NextName("C:\\MAIL\\SUB\\*.*", 0x10).value, ".");
  EXPECT_EQ(NextName().value, "..");
  EXPECT_EQ(NextName().value, "C.TXT");
  EXPECT_EQ(NextName().value, "");
  const Outcome<FindData> dot = FirstMatch("C:\\MAIL\\SUB\\*.*", 0x10);
  EXPECT_EQ(dot.value.attribute & kAttrDirectory, kAttrDirectory);
}

// There is one listing at a time: the search in SUB replaces the one in MAIL, whose remaining
// names never come. Mask 0 leaves out the dot entries, so C.TXT is the only name, and an ended
// search keeps answering with the empty name.
TEST_P(DriveContract, StartingASearchAbandonsThePreviousOne) {
  EXPECT_NE(NextName("C:\\MAIL\\*.*", 0x37).value, "");
  EXPECT_EQ(NextName("C:\\MAIL\\SUB\\*.*", 0).value, "C.TXT");
  EXPECT_EQ(NextName().value, "");
  EXPECT_EQ(NextName().value, "");
}

// Callers query entries while they walk a listing, so FirstMatch and EntryAttributes must not
// touch the search behind NextName. If they did, the loop would lose names or go on in KOVA; all
// nine entries of MAIL must come.
TEST_P(DriveContract, EntryQueriesDoNotDisturbTheListing) {
  std::set<std::string> names;
  for (Outcome<std::string> name = NextName("C:\\MAIL\\*.*", 0x37); !name.value.empty(); name = NextName()) {
    names.insert(name.value);
    EXPECT_FALSE(FirstMatch("C:\\KOVA\\KOVA.CTL", 0x37).failure);
    EXPECT_FALSE(EntryAttributes("C:\\MAIL\\SUB").failure);
  }
  EXPECT_EQ(names.size(), 9u);
}

// The codes follow from where a path breaks. A missing directory on the way, or a file used as
// one, gives 76; a missing last name gives 53; an entry that exists but does not allow the
// operation gives 75; a letter without a drive gives 68; a wildcard where one entry is wanted
// gives 64. RemoveDirectory differs: a missing last name, or one that is a file, gives 76.
TEST_P(DriveContract, FailuresCarryTheDosCodes) {
  EXPECT_EQ(FirstMatch("C:\\NOPE\\A.TXT", 0x37).failure.code, 76);
  EXPECT_EQ(FirstMatch("C:\\MAIL\\NONE.TXT", 0x37).failure.code, 53);
  EXPECT_EQ(FirstMatch("C:\\MAIL\\A.TXT\\X", 0x37).failure.code, 76);
  EXPECT_EQ(EntryAttributes("C:\\MAIL\\*.TXT").failure.code, 64);
  EXPECT_EQ(EntryAttributes("C:\\NOPE\\X").failure.code, 76);
  EXPECT_EQ(EntryAttributes("C:\\MAIL\\X").failure.code, 53);
  EXPECT_EQ(NextName("C:\\NOPE\\*.*", 0x37).failure.code, 76);
  EXPECT_EQ(MakeDirectory("C:\\MAIL").code, 75);
  EXPECT_EQ(MakeDirectory("C:\\MAIL\\A.TXT").code, 75);
  EXPECT_EQ(MakeDirectory("C:\\NOPE\\X").code, 76);
  EXPECT_EQ(RemoveDirectory("C:\\MAIL").code, 75);
  EXPECT_EQ(RemoveDirectory("C:\\NOPE").code, 76);
  // A hidden file and a directory are no match for a delete, so both give 53 as if nothing were
  // there; compare the read-only file, which is found and refused with 75.
  EXPECT_EQ(DeleteMatching("C:\\MAIL\\NONE.*").code, 53);
  EXPECT_EQ(DeleteMatching("C:\\MAIL\\HIDDEN.TXT").code, 53);
  EXPECT_EQ(DeleteMatching("C:\\MAIL\\SUB").code, 53);
  EXPECT_EQ(OpenForInput("C:\\MAIL").failure.code, 75);
  EXPECT_EQ(OpenForInput("C:\\MAIL\\NONE").failure.code, 53);
  EXPECT_EQ(FirstMatch("Q:\\A.TXT", 0x37).failure.code, 68);
  EXPECT_EQ(CurrentDirectory("Q:").failure.code, 68);
  // Drive numbers count from 1 for A, so 17 is Q, which is not mapped. The free space call reports
  // this in its figures, not as a failure.
  EXPECT_EQ(DiskFreeSpace(17).sectorsPerCluster, 0xFFFF);
  EXPECT_EQ(RemoveDirectory("C:\\MAIL\\HIDDEN.TXT").code, 76);
  // A drive or a trailing backslash names no entry, even inside a directory.
  ASSERT_EQ(services_->SetCurrent('C', "C:\\MAIL"), kDosOk);
  EXPECT_EQ(FirstMatch("C:", 0x37).failure.code, 53);
  EXPECT_EQ(EntryAttributes("C:\\MAIL\\").failure.code, 53);
  EXPECT_EQ(FirstMatch("C:A.TXT", 0x37).value.name, "A.TXT");
}

TEST_P(DriveContract, ReadOnlyFileIsNeverDeleted) {
  // The tests run as root in CI: the drive must refuse, not the host.
  EXPECT_EQ(DeleteMatching("C:\\MAIL\\RO.TXT").code, 75);
  // The refusal must leave the entry in place with its read-only bit still set.
  EXPECT_FALSE(EntryAttributes("C:\\MAIL\\RO.TXT").failure);
  EXPECT_EQ(EntryAttributes("C:\\MAIL\\RO.TXT").value & kAttrReadOnly, kAttrReadOnly);
}

TEST_P(DriveContract, DeleteMatchingRemovesEveryOrdinaryMatch) {
  EXPECT_FALSE(DeleteMatching("C:\\MAIL\\?.*"));
  EXPECT_EQ(Listing("C:\\MAIL\\*.*", 0), (std::set<std::string>{"NOEXT", "RO.TXT"}));
  EXPECT_FALSE(DeleteMatching("C:\\MAIL\\SUB\\"));
  EXPECT_EQ(Listing("C:\\MAIL\\SUB\\*.*", 0x37), (std::set<std::string>{".", ".."}));
}

// The current directory can be neither removed nor renamed. Going back to the root lifts this, and
// the same removal then succeeds, which shows that nothing but the current directory stood in its
// way.
TEST_P(DriveContract, CurrentDirectoryCannotBeRemoved) {
  ASSERT_EQ(services_->SetCurrent('C', "C:\\EMPTY"), kDosOk);
  EXPECT_EQ(CurrentDirectory("").value, "C:\\EMPTY");
  EXPECT_EQ(RemoveDirectory("C:\\EMPTY").code, 75);
  EXPECT_FALSE(RenamePath("C:\\EMPTY", "C:\\GONE"));
  ASSERT_EQ(services_->SetCurrent('C', "C:\\"), kDosOk);
  EXPECT_EQ(CurrentDirectory("C:").value, "C:\\");
  EXPECT_FALSE(RemoveDirectory("C:\\EMPTY"));
  EXPECT_EQ(EntryAttributes("C:\\EMPTY").failure.code, 53);
}

TEST_P(DriveContract, DirectoriesAreMadeAndRemoved) {
  EXPECT_FALSE(MakeDirectory("C:\\MAIL\\NEW.BAK"));
  EXPECT_EQ(EntryAttributes("C:\\MAIL\\NEW.BAK").value & kAttrDirectory, kAttrDirectory);
  EXPECT_EQ(Listing("C:\\MAIL\\NEW.BAK\\*.*", 0x37), (std::set<std::string>{".", ".."}));
  EXPECT_FALSE(RemoveDirectory("C:\\MAIL\\NEW.BAK"));
  EXPECT_EQ(EntryAttributes("C:\\MAIL\\NEW.BAK").failure.code, 53);
}

// Made in place of another directory, of a file or of nothing, a new
// directory is empty and leaves the old entry alone; the rules of Create
// Directory hold.
TEST_P(DriveContract, DirectoryMadeInPlaceOfAnotherIsNewAndEmpty) {
  // The replaced path may be a directory, a file, missing, on an unmapped drive or empty; none of
  // these may make the call fail. Each round removes C:\EMPTY\SUB again, because the next one
  // needs the name free.
  for (const std::string replaced : {"C:\\MAIL\\SUB", "C:\\MAIL\\A.TXT", "C:\\NOPE", "Q:\\MAIL\\SUB", ""}) {
    EXPECT_FALSE(MakeDirectoryInPlaceOf("C:\\EMPTY\\SUB", replaced)) << replaced;
    EXPECT_EQ(Listing("C:\\EMPTY\\SUB\\*.*", 0x37), (std::set<std::string>{".", ".."})) << replaced;
    EXPECT_FALSE(RemoveDirectory("C:\\EMPTY\\SUB")) << replaced;
  }
  // The replaced directory keeps its own content. An existing target is still refused, even when
  // it is the replaced directory itself, and so is a missing parent.
  EXPECT_EQ(Listing("C:\\MAIL\\SUB\\*.*", 0x37), (std::set<std::string>{".", "..", "C.TXT"}));
  EXPECT_EQ(MakeDirectoryInPlaceOf("C:\\MAIL\\SUB", "C:\\MAIL\\SUB").code, 75);
  EXPECT_EQ(MakeDirectoryInPlaceOf("C:\\NOPE\\SUB", "C:\\MAIL\\SUB").code, 76);
}

// RenamePath gives true for success, unlike the calls that return a failure. The refusals come
// first and must change nothing, since the moves after them need A.TXT and SUB in their old
// places: an existing target, a missing source, another drive, a missing target directory, and a
// directory moved below itself.
TEST_P(DriveContract, RenameMovesEntriesWithinTheDriveOnly) {
  EXPECT_FALSE(RenamePath("C:\\MAIL\\A.TXT", "C:\\MAIL\\B.CMD"));
  EXPECT_FALSE(RenamePath("C:\\MAIL\\NONE", "C:\\MAIL\\X"));
  EXPECT_FALSE(RenamePath("C:\\MAIL\\A.TXT", "D:\\A.TXT"));
  EXPECT_FALSE(RenamePath("C:\\MAIL\\A.TXT", "C:\\NOPE\\A.TXT"));
  EXPECT_FALSE(RenamePath("C:\\MAIL", "C:\\MAIL\\SUB\\MAIL"));
  EXPECT_TRUE(RenamePath("C:\\MAIL\\A.TXT", "C:\\EMPTY\\A.TXT"));
  EXPECT_EQ(EntryAttributes("C:\\MAIL\\A.TXT").failure.code, 53);
  EXPECT_TRUE(RenamePath("C:\\EMPTY\\A.TXT", "C:\\EMPTY\\A.CMD"));
  EXPECT_TRUE(RenamePath("C:\\MAIL\\SUB", "C:\\EMPTY\\SUB"));
  EXPECT_EQ(Listing("C:\\EMPTY\\*.*", 0x37), (std::set<std::string>{".", "..", "A.CMD", "SUB"}));
  // A moved directory takes its content along.
  EXPECT_EQ(Listing("C:\\EMPTY\\SUB\\*.*", 0x37), (std::set<std::string>{".", "..", "C.TXT"}));
  EXPECT_EQ(NextName("C:\\EMPTY\\SUB\\..\\A.CMD", 0).value, "A.CMD");
}

// A carriage return ends a line and a line feed right after it is swallowed; a line feed alone is
// part of the text. The byte 1Ah ends the file wherever it stands, and a file that stops just
// after a line end yields no extra empty line.
TEST_P(DriveContract, TextFileLinesEndAtCarriageReturn) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;
  };
  // 200000 bytes take more than three reads of 65536 bytes, so the line has to be put together
  // from several. The boundary line of 65535 bytes and its CR fill exactly 65536.
  const std::string longLine(200000, 'x');
  const std::string boundary(65535, 'y');  // CR as the last byte of a read, LF as the first of the next
  // The case with a zero byte gives its lengths, 5 and 3, because a string built from the bare
  // literal would stop at that byte.
  const Case cases[] = {
      {"A\r\nB\x1a", {"A", "B"}},
      {"A\rB", {"A", "B"}},
      {"A\nB\r\n", {"A\nB"}},
      {"A\r\n\r\nB", {"A", "", "B"}},
      {"", {}},
      {"\x1aIGNORED\r\n", {}},
      {"A\r\x1a", {"A"}},
      {std::string("N\0L\r\n", 5), {std::string("N\0L", 3)}},
      {longLine + "\r\nB", {longLine, "B"}},
      {boundary + "\r\nB", {boundary, "B"}},
  };
  // Every case rebuilds the drive with T.TXT as its only entry, in place of the mail tree from
  // SetUp.
  for (const Case& c : cases) {
    Build({{"T.TXT", false, c.content, 0}});
    const Outcome<int> file = OpenForInput("C:\\T.TXT");
    ASSERT_FALSE(file.failure);
    std::vector<std::string> lines;
    // AtEnd is asked before each line, so an empty file gives no line at all. Reading on after the
    // end is a failure, 62, and not an empty line.
    while (!AtEnd(file.value).value) {
      const Outcome<std::string> line = ReadLine(file.value);
      ASSERT_FALSE(line.failure);
      lines.push_back(line.value);
    }
    EXPECT_EQ(lines, c.lines) << c.content.substr(0, 20);
    EXPECT_EQ(ReadLine(file.value).failure.code, 62);
    EXPECT_FALSE(Close(file.value));
  }
}

// Both files are open at once, and they may be the same file. Closing number 1 frees it for the
// next open although 2 is still in use: the lowest free number is given out. The path without a
// drive letter goes to the current drive, C.
TEST_P(DriveContract, FileNumbersStartAtOne) {
  const Outcome<int> first = OpenForInput("C:\\KOVA\\KOVA.CTL");
  const Outcome<int> second = OpenForInput("\\KOVA\\KOVA.CTL");
  EXPECT_EQ(first.value, 1);
  EXPECT_EQ(second.value, 2);
  EXPECT_FALSE(Close(first.value));
  EXPECT_EQ(OpenForInput("C:\\KOVA\\KOVA.CTL").value, 1);
  EXPECT_EQ(Close(9).code, kFailureBadFileNumber);
}

// The size is that of the content "bb". Only the directory and hidden bits are checked for the
// plain file, which leaves a drive free to set others, such as the archive bit.
TEST_P(DriveContract, FindDataDescribesTheEntry) {
  const Outcome<FindData> file = FirstMatch("C:\\MAIL\\B.CMD", 0x37);
  ASSERT_FALSE(file.failure);
  EXPECT_EQ(file.value.name, "B.CMD");
  EXPECT_EQ(file.value.size, 2u);
  EXPECT_EQ(file.value.attribute & (kAttrDirectory | kAttrHidden), 0);
  EXPECT_NE(file.value.date, 0);
  EXPECT_EQ(FirstMatch("C:\\MAIL\\HIDDEN.TXT", 0x37).value.attribute & kAttrHidden, kAttrHidden);
  EXPECT_EQ(FirstMatch("C:\\MAIL\\SYSTEM.TXT", 0x37).value.attribute & kAttrSystem, kAttrSystem);
  EXPECT_EQ(FirstMatch("C:\\MAIL\\SUB", 0x37).value.attribute & kAttrDirectory, kAttrDirectory);
  // Drive number 3 is C.
  const DiskSpace space = DiskFreeSpace(3);
  EXPECT_NE(space.sectorsPerCluster, 0xFFFF);
  // Widened first: two 16-bit factors would be multiplied as int, which their largest values
  // overflow.
  EXPECT_GE(uint32_t{space.sectorsPerCluster} * space.bytesPerSector, 512u);
}

// Two different files, a file and itself, a directory or a missing entry
// are never two entries of one file: the drive refuses and keeps both.
TEST_P(DriveContract, RemoveDuplicateRefusesAnythingButASecondEntryOfOneFile) {
  // RemoveDuplicate is no DOS service, so the test calls the drive itself. The services own it;
  // the reference holds while C: stays mapped.
  Drive& drive = *services_->DriveFor('C');
  const DosPath a{{"MAIL", "A.TXT"}};
  const DosPath b{{"MAIL", "B.CMD"}};
  const DosPath sub{{"MAIL", "SUB"}};
  const DosPath readOnly{{"MAIL", "RO.TXT"}};
  struct Case {
    DosPath duplicate;
    DosPath original;
  };
  const Case refused[] = {{a, b}, {b, a}, {a, a}, {readOnly, a}, {sub, a}, {a, sub}};
  for (const Case& c : refused) {
    EXPECT_EQ(drive.RemoveDuplicate(c.duplicate, c.original), kDosAccessDenied)
        << c.duplicate.Text() << " of " << c.original.Text();
  }
  // For missing entries only a refusal is required, not a particular code. In the last case a
  // C.TXT exists at the original but not at the duplicate's place.
  EXPECT_NE(drive.RemoveDuplicate(DosPath{{"MAIL", "NONE.TXT"}}, a), kDosOk);
  EXPECT_NE(drive.RemoveDuplicate(a, DosPath{{"NOPE", "A.TXT"}}), kDosOk);
  EXPECT_NE(drive.RemoveDuplicate(DosPath{{"MAIL", "C.TXT"}}, sub.Child("C.TXT")), kDosOk);
  // Every refusal must have left both directories whole, and a refusal is no storage trouble: the
  // condition stays sound.
  EXPECT_EQ(Listing("C:\\MAIL\\*.*", 0x37), (std::set<std::string>{".", "..", "A.TXT", "B.CMD", "NOEXT", "HIDDEN.TXT",
                                                                    "SYSTEM.TXT", "RO.TXT", "SUB"}));
  EXPECT_EQ(Listing("C:\\MAIL\\SUB\\*.*", 0x37), (std::set<std::string>{".", "..", "C.TXT"}));
  EXPECT_EQ(drive.Condition().kind, StorageCondition::Kind::kSound);
}

// Sound storage stays sound through changes and a flush, and what was
// changed is what the drive shows afterwards.
TEST_P(DriveContract, ChangesFlushedOnSoundStorageStayAsMade) {
  // Covers one change of each kind: a new directory, a move, a delete and a directory made in
  // place of another. The second flush has nothing new to write and must succeed as well.
  Drive& drive = *services_->DriveFor('C');
  EXPECT_EQ(drive.Condition().kind, StorageCondition::Kind::kSound);
  EXPECT_EQ(drive.Condition().text, "");
  EXPECT_FALSE(MakeDirectory("C:\\EMPTY\\NEW"));
  EXPECT_TRUE(RenamePath("C:\\MAIL\\A.TXT", "C:\\EMPTY\\NEW\\A.TXT"));
  EXPECT_FALSE(DeleteMatching("C:\\MAIL\\B.CMD"));
  EXPECT_FALSE(MakeDirectoryInPlaceOf("C:\\EMPTY\\SUB", "C:\\MAIL\\SUB"));
  EXPECT_EQ(drive.Flush(), kDosOk);
  EXPECT_EQ(drive.Flush(), kDosOk);
  EXPECT_EQ(drive.Condition().kind, StorageCondition::Kind::kSound);
  EXPECT_EQ(drive.Condition().text, "");
  EXPECT_EQ(Listing("C:\\EMPTY\\*.*", 0x37), (std::set<std::string>{".", "..", "NEW", "SUB"}));
  EXPECT_EQ(Listing("C:\\EMPTY\\NEW\\*.*", 0x37), (std::set<std::string>{".", "..", "A.TXT"}));
  // A.TXT was moved and B.CMD deleted; mask 0 leaves out the hidden and system files and SUB,
  // which are still there.
  EXPECT_EQ(Listing("C:\\MAIL\\*.*", 0), (std::set<std::string>{"NOEXT", "RO.TXT"}));
  // The moved file must still have its content, not just its name.
  const Outcome<int> file = OpenForInput("C:\\EMPTY\\NEW\\A.TXT");
  ASSERT_FALSE(file.failure);
  EXPECT_EQ(ReadLine(file.value).value, "a");
  EXPECT_FALSE(Close(file.value));
}

// The figures of Get Disk Free Space describe a drive that exists: whole
// sectors, a cluster of at least one, and no more free clusters than there are.
TEST_P(DriveContract, FreeSpaceDescribesAValidDrive) {
  const DiskSpace space = services_->DriveFor('C')->FreeSpace();
  EXPECT_NE(space.sectorsPerCluster, 0xFFFF);
  EXPECT_GE(space.sectorsPerCluster, 1);
  EXPECT_GE(space.bytesPerSector, 512);
  EXPECT_EQ(space.bytesPerSector % 512, 0);
  EXPECT_GT(space.totalClusters, 0);
  EXPECT_LE(space.freeClusters, space.totalClusters);
  // Number 0 means the current drive, C here, so both ways must agree. The free clusters are not
  // compared, as they may change between two calls when the drive lies on host storage.
  const DiskSpace current = DiskFreeSpace(0);
  EXPECT_EQ(current.sectorsPerCluster, space.sectorsPerCluster);
  EXPECT_EQ(current.bytesPerSector, space.bytesPerSector);
  EXPECT_EQ(current.totalClusters, space.totalClusters);
}

// A drive that says it bars no one is never asked, so it must let every
// directory be emptied.
TEST_P(DriveContract, ADriveThatBarsNoOneLetsEveryDirectoryBeEmptied) {
  // The free MayBar must pass on the drive's own answer. A drive that may bar someone is asked for
  // each directory, so the rest of the test applies only to the others; the empty DosPath in the
  // list is the root.
  HostNames& names = HostNamesOf(*services_->DriveFor('C'));
  EXPECT_EQ(MayBar("C:\\MAIL"), names.MayBar());
  if (names.MayBar()) return;
  for (const DosPath& dir : {DosPath{}, DosPath{{"MAIL"}}, DosPath{{"MAIL", "SUB"}}, DosPath{{"EMPTY"}}}) {
    EXPECT_TRUE(names.CanEmpty(dir)) << dir.Text();
  }
}

// The answers beyond DOS, whichever drive gives them (its own or the plain
// ones): an 8.3 name is its entry's own, a directory this user may change
// may be emptied, and a file under its own name never moves under a host name.
TEST_P(DriveContract, EightThreeNamesAreTheirOwnAndNeverMoveUnderAHostName) {
  for (const std::string path : {"C:\\MAIL\\A.TXT", "C:\\MAIL\\NOEXT", "C:\\MAIL\\HIDDEN.TXT", "C:\\MAIL\\SUB",
                                 "C:\\MAIL\\SUB\\C.TXT", "C:\\KOVA\\KOVA.CTL"}) {
    EXPECT_TRUE(HasOwnName(path)) << path;
  }
  // A missing entry, a missing directory, a wildcard, the root and an unmapped drive name no
  // entry, so the answer is no for each.
  for (const std::string path : {"C:\\MAIL\\NONE.TXT", "C:\\NOPE\\A.TXT", "C:\\MAIL\\*.TXT", "C:\\", "Q:\\A.TXT"}) {
    EXPECT_FALSE(HasOwnName(path)) << path;
  }
  EXPECT_TRUE(CanEmpty("C:\\MAIL"));
  EXPECT_TRUE(CanEmpty("C:\\MAIL\\SUB"));
  // Puts a different file at the target under the same name, so that a move of MAIL\A.TXT there
  // would have to find another name.
  ASSERT_FALSE(MakeDirectory("C:\\EMPTY\\SUB"));
  ASSERT_TRUE(RenamePath("C:\\MAIL\\SUB\\C.TXT", "C:\\EMPTY\\SUB\\A.TXT"));
  // The empty answer says that nothing was moved; the listings confirm that both files are where
  // they were.
  EXPECT_EQ(MoveUnderHostName("C:\\MAIL\\A.TXT", "C:\\EMPTY\\SUB\\A.TXT"), "");
  EXPECT_EQ(Listing("C:\\MAIL\\*.*", 0), (std::set<std::string>{"A.TXT", "B.CMD", "NOEXT", "RO.TXT"}));
  EXPECT_EQ(Listing("C:\\EMPTY\\SUB\\*.*", 0), (std::set<std::string>{"A.TXT"}));
}

// Runs every test above for each factory in the list, so a new kind of drive is covered once it is
// added there. The factory name becomes part of the test name, for which GoogleTest wants unique
// names of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(AllDrives, DriveContract, ::testing::ValuesIn(testing::AllDriveFactories()),
                         [](const ::testing::TestParamInfo<DriveFactory>& factory) { return factory.param.name; });

}  // namespace
}  // namespace veltramo
