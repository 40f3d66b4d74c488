// What one entry query reports: the five texts, exactly, and nothing after a miss.
#include "fsops/read_entry_info.h"

#include <gtest/gtest.h>

#include <map>

#include "support/fsops_fixture.h"
#include "support/memory_drive.h"

namespace veltramo {
namespace {

using testing::FsopsDrive;

// Puts ReadEntryInfo to work on a prepared drive and compares the record it leaves behind with
// exact texts. The two packing helpers make DOS stamps for the in-memory drive that WordsDrive
// fills and FsopsDrive mounts; the last test mounts a host directory instead. There is one record,
// reached through EntryRecord(), and each query replaces it, so a test must read it before it asks
// again.
constexpr uint16_t DosTime(unsigned hours, unsigned minutes, unsigned halfSeconds) {
  return static_cast<uint16_t>(hours << 11 | minutes << 5 | halfSeconds);
}
// The year offset starts at bit 9, the month at bit 5 and the day at bit 0: DosDate(32, 1, 17) is
// 16384 + 32 + 17 = 16433 and reads back as 01/17/2012. No range is checked, so month 13 and day 0
// can be packed as well.
constexpr uint16_t DosDate(unsigned yearsSince1980, unsigned month, unsigned day) {
  return static_cast<uint16_t>(yearsSince1980 << 9 | month << 5 | day);
}

// Sizes no test wants to store: the named files report these instead.
class LargeFileDrive : public MemoryDrive {
 public:
  std::map<std::string, uint32_t> sizes;
  DosResult<FindData> Lookup(const DosPath& path) override {
    DosResult<FindData> found = MemoryDrive::Lookup(path);
    // The key is the name the drive found, not the path asked for, so a size applies in whatever
    // directory that name stands. The count() test comes first because operator[] would add a zero
    // size for an unlisted name.
    if (found.error == kDosOk && sizes.count(found.value.name) != 0) found.value.size = sizes[found.value.name];
    return found;
  }
};

std::unique_ptr<Drive> WordsDrive() {
  auto drive = std::make_unique<LargeFileDrive>();
  drive->AddDirectory("MAIL", 0, DosDate(32, 1, 17), DosTime(9, 5, 3));
  drive->AddFile("MAIL/B.DOC", "b");
  drive->AddFile("MAIL/C.TXT", "cc");
  drive->AddFile("MAIL/D.TXT", "ddd");
  drive->AddDirectory("RODIR", kAttrReadOnly);
  drive->AddFile("A.TXT", "hello");
  drive->AddFile("HID.TXT", "", kAttrHidden | kAttrArchive);
  drive->AddFile("SYS.TXT", "", kAttrSystem);
  // 0xE7 leaves only bits 0x08 and 0x10 clear. The two top bits have no letter, so the expected
  // text is R, H, S, two dots and A.
  drive->AddFile("ALL.TXT", "", 0xE7);
  drive->AddFile("ZERO.TXT", "", kAttrArchive, 0, 0);
  drive->AddFile("LATE.TXT", "", kAttrArchive, DosDate(127, 12, 31), DosTime(23, 59, 29));
  // Impossible stamps must come out as their plain fields, neither corrected nor refused: 0xBFBD
  // splits into 23 hours, 61 minutes and 29 half-seconds, shown as 23:61:58.
  drive->AddFile("ODD.TXT", "", kAttrArchive, DosDate(0, 13, 0), 0xBFBD);
  drive->AddFile("BIG.DAT", "");
  drive->AddFile("HUGE.DAT", "");
  drive->AddFile("MOST.DAT", "");
  // The size text is that of a signed 32-bit number, and these values stand on both sides of the
  // sign change: 0x7FFFFFFF stays 2147483647, while 0x80000000 becomes -2147483648 and 0xFFFFFFFF
  // becomes -1.
  drive->sizes = {{"BIG.DAT", 0x80000000u}, {"HUGE.DAT", 0xFFFFFFFFu}, {"MOST.DAT", 0x7FFFFFFFu}};
  return drive;
}

// Fills the place of each attribute that is not set. It is joined with + because a hex escape
// takes in the hex digits after it: "\xF9D" would not be this byte and a D.
const std::string kDot = "\xF9";

TEST(ReadEntryInfo, FillsTheFiveTextsExactly) {
  FsopsDrive dos(WordsDrive());
  const struct {
    std::string path;
    EntryInfo expected;
  } cases[] = {
      {"C:\\MAIL", {"MAIL", kDot + kDot + kDot + kDot + "D" + kDot, "01/17/2012", "09:05:06", "0"}},
      {"C:\\RODIR", {"RODIR", "R" + kDot + kDot + kDot + "D" + kDot, "01/01/1980", "00:00:00", "0"}},
      {"C:\\A.TXT", {"A.TXT", kDot + kDot + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "5"}},
      {"C:\\HID.TXT", {"HID.TXT", kDot + "H" + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "0"}},
      {"C:\\SYS.TXT", {"SYS.TXT", kDot + kDot + "S" + kDot + kDot + kDot, "01/01/1980", "00:00:00", "0"}},
      {"C:\\ALL.TXT", {"ALL.TXT", "RHS" + kDot + kDot + "A", "01/01/1980", "00:00:00", "0"}},
      {"C:\\ZERO.TXT", {"ZERO.TXT", kDot + kDot + kDot + kDot + kDot + "A", "00/00/1980", "00:00:00", "0"}},
      {"C:\\LATE.TXT", {"LATE.TXT", kDot + kDot + kDot + kDot + kDot + "A", "12/31/2107", "23:59:58", "0"}},
      {"C:\\ODD.TXT", {"ODD.TXT", kDot + kDot + kDot + kDot + kDot + "A", "13/00/1980", "23:61:58", "0"}},
      {"C:\\BIG.DAT", {"BIG.DAT", kDot + kDot + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "-2147483648"}},
      {"C:\\HUGE.DAT", {"HUGE.DAT", kDot + kDot + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "-1"}},
      {"C:\\MOST.DAT", {"MOST.DAT", kDot + kDot + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "2147483647"}},
      {"c:\\mail\\c.txt", {"C.TXT", kDot + kDot + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "2"}},
      {"C:\\MAIL\\*.TXT", {"C.TXT", kDot + kDot + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "2"}},
      {"MAIL\\D.TXT", {"D.TXT", kDot + kDot + kDot + kDot + kDot + "A", "01/01/1980", "00:00:00", "3"}},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(ReadEntryInfo(c.path)) << c.path;
    const EntryInfo& got = EntryRecord();
    EXPECT_EQ(got.name, c.expected.name) << c.path;
    EXPECT_EQ(got.attributes, c.expected.attributes) << c.path;
    EXPECT_EQ(got.date, c.expected.date) << c.path;
    EXPECT_EQ(got.time, c.expected.time) << c.path;
    EXPECT_EQ(got.size, c.expected.size) << c.path;
  }
  EXPECT_EQ(dos.output(), "");
}

TEST(ReadEntryInfo, AMissLeavesFiveEmptyTextsEvenAfterAHit) {
  FsopsDrive dos(WordsDrive());
  for (const std::string path : {"C:\\NOPE.TXT", "C:\\NOPE\\A.TXT", "C:\\A.TXT\\X", "Q:\\A.TXT", "C:\\MAIL\\",
                                 "C:", "C:\\", "", "C:\\MAIL\\*.XYZ", "C:\\BAD<NAME"}) {
    // A hit before each miss fills the record, so texts left over from it would show below.
    ASSERT_TRUE(ReadEntryInfo("C:\\A.TXT"));
    EXPECT_FALSE(ReadEntryInfo(path)) << path;
    const EntryInfo& got = EntryRecord();
    EXPECT_EQ(got.name + got.attributes + got.date + got.time + got.size, "") << path;
  }
  EXPECT_EQ(dos.output(), "");
  // A path that finds nothing, even a malformed one, is an ordinary answer and not an internal
  // error.
  EXPECT_EQ(Settings().internalErrorCount, 0);
}

TEST(ReadEntryInfo, AQueryInTheMiddleOfAListingLeavesItWhereItWas) {
  FsopsDrive dos(WordsDrive());
  std::vector<std::string> names;
  for (Outcome<std::string> name = NextName("C:\\MAIL\\*.*", 0x37); !name.value.empty(); name = NextName()) {
    names.push_back(name.value);
    ReadEntryInfo("C:\\A.TXT");
    // This pattern search finds C.TXT. If it shared the listing's find block, the next NextName()
    // would carry on from there and B.DOC could be missed.
    ReadEntryInfo("C:\\MAIL\\*.TXT");
  }
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "B.DOC", "C.TXT", "D.TXT"}));
}

TEST(ReadEntryInfo, ReportsAHostDirectoryAndAReadOnlyHostFile) {
  FsopsDrive dos(testing::HostDirectoryFactory(),
                 {testing::Dir("MAIL"), testing::File("MAIL/OLD.MSG", "twelve bytes", kAttrReadOnly)});
  testing::SetModifiedDaysAgo(dos.scratch() / "MAIL/OLD.MSG", 40);
  testing::SetModifiedDaysAgo(dos.scratch() / "MAIL", 3);
  ASSERT_TRUE(ReadEntryInfo("C:\\MAIL"));
  EXPECT_EQ(EntryRecord().attributes, kDot + kDot + kDot + kDot + "D" + kDot);
  EXPECT_EQ(EntryRecord().date, testing::DateDaysAgo(3));
  EXPECT_EQ(EntryRecord().time, "12:00:00");
  // A directory reports 0, whatever size the host gives it.
  EXPECT_EQ(EntryRecord().size, "0");
  ASSERT_TRUE(ReadEntryInfo("C:\\MAIL\\OLD.MSG"));
  EXPECT_EQ(EntryRecord().attributes, "R" + kDot + kDot + kDot + kDot + "A");
  EXPECT_EQ(EntryRecord().date, testing::DateDaysAgo(40));
  EXPECT_EQ(EntryRecord().size, "12");
}

}  // namespace
}  // namespace veltramo
