// Listing names, counting a directory against the cluster limit, the
// current directory prefix and the two-way text choice.
#include "fsops/entry_listing.h"

#include <gtest/gtest.h>

#include "support/fsops_fixture.h"
#include "support/memory_drive.h"

namespace veltramo {
namespace {

using testing::Dir;
using testing::File;
using testing::FixtureEntry;
using testing::FsopsDrive;

// An empty pattern reaches NextEntryName unchanged and so continues the listing in progress:
// AllNames(0, "") gives whatever an earlier caller left unread. The first "" ends the loop.
std::vector<std::string> AllNames(uint8_t mask, const std::string& pattern) {
  std::vector<std::string> names;
  for (std::string name = NextEntryName(mask, pattern); !name.empty(); name = NextEntryName()) {
    names.push_back(name);
  }
  return names;
}

// Names DOS never gives a file, as a damaged or foreign directory may hold
// them; the memory drive stores any name.
TEST(NextEntryName, LeavesOutTheDotsAndMasksForbiddenCharacters) {
  auto drive = std::make_unique<MemoryDrive>();
  drive->AddDirectory("MAIL");
  for (const std::string name : {"A:B", "X<Y", "P|Q", "<X>|", "PLAIN.TXT", "Z>.C:D"}) {
    drive->AddFile("MAIL/" + name, "");
  }
  drive->AddDirectory("MAIL/SUB");
  drive->AddDirectory("EMPTY");
  FsopsDrive dos(std::move(drive));
  EXPECT_EQ(AllNames(kMaskAllButVolume, "C:\\MAIL\\*.*"),
            (std::vector<std::string>{"A?B", "X?Y", "P?Q", "?X??", "PLAIN.TXT", "Z?.C?D", "SUB"}));
  EXPECT_EQ(AllNames(kMaskAllButVolume, "C:\\EMPTY\\*.*"), std::vector<std::string>{});
  // A step past the end gives "" again, and ending a listing does not count as an internal error.
  EXPECT_EQ(NextEntryName(), "");
  EXPECT_EQ(dos.output(), "");
  EXPECT_EQ(Settings().internalErrorCount, 0);
}

// BIG itself is the first entry, so a fixture holds size() - 1 entries inside the directory.
// Counting up from 10000000 gives distinct names of eight digits, which fit the DOS 8.3 form.
std::vector<FixtureEntry> Directory(int files, const std::vector<FixtureEntry>& extra = {}) {
  std::vector<FixtureEntry> entries = {Dir("BIG")};
  for (int i = 0; i < files; ++i) entries.push_back(File("BIG/" + std::to_string(10000000 + i) + ".MSG"));
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

TEST(HasManyEntries, CountsEveryListedEntryAgainstThreeClusters) {
  const std::vector<FixtureEntry> special = {File("BIG/HID.MSG", "h", kAttrHidden),
                                             File("BIG/SYS.MSG", "s", kAttrSystem), Dir("BIG/SUB")};
  // The limit is 3 * entriesPerCluster and must be exceeded: with 64 it is 192, so 189 files plus
  // the three special entries stay within it and 190 plus three go over. With -1 the limit is -3,
  // which the first entry already exceeds.
  const struct {
    int16_t entriesPerCluster;
    std::vector<FixtureEntry> entries;
    bool expected;
  } cases[] = {
      {64, Directory(192), false}, {64, Directory(193), true}, {64, Directory(189, special), false},
      {64, Directory(190, special), true}, {0, Directory(1), true}, {0, Directory(0), false},
      {1, Directory(3), false}, {1, Directory(4), true}, {-1, Directory(1), true},
  };
  for (const auto& c : cases) {
    FsopsDrive dos(testing::HostDirectoryFactory(), c.entries);
    Settings().entriesPerCluster = c.entriesPerCluster;
    EXPECT_EQ(HasManyEntries("C:\\BIG"), c.expected)
        << c.entries.size() - 1 << " entries, " << c.entriesPerCluster << " per cluster";
  }
}

TEST(HasManyEntries, ReadsNoFurtherThanTheFirstEntryBeyondTheLimit) {
  // The limit is 192, so reading stops at entry 193 of 195.
  FsopsDrive dos(testing::HostDirectoryFactory(), Directory(195));
  Settings().entriesPerCluster = 64;
  ASSERT_TRUE(HasManyEntries("C:\\BIG"));
  // The listing it leaves behind still holds the two entries it did not read.
  EXPECT_EQ(AllNames(0, "").size(), 2u);
}

TEST(CurrentDirectoryPrefix, EndsInExactlyOneBackslash) {
  // The root already ends in a backslash and the other directories do not; trimming first and then
  // adding one gives both the same ending.
  for (const auto& [current, expected] : {std::pair{"C:\\", "C:\\"}, std::pair{"C:\\KOVA", "C:\\KOVA\\"},
                                          std::pair{"C:\\KOVA\\MAIL", "C:\\KOVA\\MAIL\\"}}) {
    FsopsDrive dos(testing::HostDirectoryFactory(), {Dir("KOVA"), Dir("KOVA/MAIL")}, current);
    EXPECT_EQ(CurrentDirectoryPrefix(), expected);
  }
}

TEST(ChooseText, TheFirstTextForAnyNonZeroFlag) {
  // The flag is compared with zero, not tested for its sign or a particular bit, so -1 and -32768
  // choose the first text just as 1 does.
  for (const auto& [flag, expected] : {std::pair<int16_t, const char*>{0, " day"}, {1, " days"}, {-1, " days"},
                                       {32767, " days"}, {-32768, " days"}}) {
    EXPECT_EQ(ChooseText(flag, " days", " day"), expected) << flag;
  }
}

}  // namespace
}  // namespace veltramo
