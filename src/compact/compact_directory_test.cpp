#include "compact/compact_directory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <utility>
#include <vector>

#include "support/compaction_runs.h"
#include "platform/dos_services.h"
#include "drives/host_directory_drive.h"
#include "support/forwarding_drive.h"
#include "support/memory_drive.h"
#include "support/test_support.h"
#include "text/text_ops.h"

namespace veltramo {
namespace {

namespace fs = std::filesystem;
namespace vt = veltramo::testing;
using vt::Compaction;
using vt::CompactOn;
using vt::LocalTime;
using vt::Tree;
using vt::TreeOf;

// One entry of a spool fixture below the drive root. A path ending in "/"
// is a directory; a file holds its own path below MAIL as its content, so the
// resulting tree shows where each file came from.
struct Entry {
  Entry(std::string path_, int daysAgo_ = 0, bool readOnly_ = false, std::string dosAttrib_ = "")
      : path(std::move(path_)), daysAgo(daysAgo_), readOnly(readOnly_), dosAttrib(std::move(dosAttrib_)) {}
  std::string path;
  int daysAgo;
  bool readOnly;
  std::string dosAttrib;  // user.DOSATTRIB, e.g. "0x22" for hidden
};

void Build(const vt::TempDir& root, const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    const std::string host = root / entry.path;
    if (entry.path.back() == '/') {
      vt::MakeDirs(host);
    } else {
      vt::WriteFile(host, entry.path.substr(entry.path.find('/') + 1));
      vt::SetModifiedDaysAgo(host, entry.daysAgo);
    }
    if (!entry.dosAttrib.empty()) vt::SetDosAttributes(host, entry.dosAttrib);
    if (entry.readOnly) vt::SetReadOnly(host);
  }
}

std::string V(const std::string& text) { return "[V] " + text; }

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The compaction of one directory on drive C: = `root`, as the run makes it
// after its "* Compacting " line; what it printed.
std::string Compact(const vt::TempDir& root, const Compaction& run) {
  std::string error;
  std::unique_ptr<Drive> drive = HostDirectoryDrive::Open(root.path(), &error);
  EXPECT_EQ(error, "");
  return CompactOn(std::move(drive), run);
}

// The verbose lines of rebuilding C:\MAIL\IN from C:\MAIL\IN.BAK.
std::vector<std::string> Rebuilt(const std::vector<std::string>& entryLines) {
  std::vector<std::string> lines = {V(R"(  Processing directory C:\MAIL\IN.BAK)"),
                                    V(R"(  Make directory C:\MAIL\IN)")};
  lines.insert(lines.end(), entryLines.begin(), entryLines.end());
  lines.push_back(V(R"(  Removing directory C:\MAIL\IN.BAK)"));
  return lines;
}

const std::string kTook = R"(  It took 0 second(s) to compact C:\MAIL\IN)";

// The lines of compacting C:\MAIL\IN in verbose mode when nothing goes wrong.
std::vector<std::string> Framed(const std::string& ageLine, const std::vector<std::string>& entryLines) {
  std::vector<std::string> lines = {V(R"(  Unextending directory C:\MAIL\IN)")};
  if (!ageLine.empty()) lines.push_back(ageLine);
  const std::vector<std::string> rebuilt = Rebuilt(entryLines);
  lines.insert(lines.end(), rebuilt.begin(), rebuilt.end());
  lines.push_back(kTook);
  return lines;
}

const std::string kAge30 = "  Files older than 30 days will be erased.";

std::string Moving(const std::string& name) {
  return V(R"(  Moving C:\MAIL\IN.BAK\)" + name + R"( C:\MAIL\IN\)" + name);
}
std::string Unlocking(const std::string& name) {
  return V(R"(  Unlocking C:\MAIL\IN\)" + name + " (CMD)");
}
std::string Removing(const std::string& name, int daysAgo) {
  return "* Removing old file " + name + " (" + vt::DateDaysAgo(daysAgo) + ")";
}
std::string Erasing(const std::string& name) {
  return V(R"(  Erasing file C:\MAIL\IN.BAK\)" + name);
}
std::string UnableToErase(const std::string& name) {
  return R"(* Unable to erase C:\MAIL\IN.BAK\)" + name;
}

// --- one entry in the mail directory ------------------------------------------

struct EntryCase {
  std::string title;
  Entry entry;
  int16_t age;
  std::string ageLine;
  std::vector<std::string> entryLines;
  std::string tree;  // of C:\MAIL afterwards
};

std::ostream& operator<<(std::ostream& out, const EntryCase& c) { return out << c.title; }

template <class Case>
std::string TitleOf(const ::testing::TestParamInfo<Case>& param) {
  return param.param.title;
}

class OneEntry : public ::testing::TestWithParam<EntryCase> {};

TEST_P(OneEntry, IsMovedErasedOrUnlocked) {
  const EntryCase& c = GetParam();
  vt::TempDir root;
  Build(root, {c.entry});
  const Compaction run{.age = c.age};
  EXPECT_EQ(Compact(root, run), Join(Framed(c.ageLine, c.entryLines)));
  EXPECT_EQ(TreeOf(root / "MAIL"), c.tree);
}

const std::string kOneDay = "  Files older than 1 day will be erased.";

INSTANTIATE_TEST_SUITE_P(Files, OneEntry, ::testing::Values(
    EntryCase{"NewFileIsMoved", {"MAIL/IN/00000001.CMD", 0}, 30, kAge30,
              {Moving("00000001.CMD")}, Tree({"IN/", "IN/00000001.CMD <- IN/00000001.CMD"})},
    EntryCase{"FileADayShortOfTheLimitIsMoved", {"MAIL/IN/00000004.CMD", 29}, 30, kAge30,
              {Moving("00000004.CMD")}, Tree({"IN/", "IN/00000004.CMD <- IN/00000004.CMD"})},
    EntryCase{"FileAsOldAsTheLimitIsErased", {"MAIL/IN/00000003.CMD", 30}, 30, kAge30,
              {Removing("00000003.CMD", 30), Erasing("00000003.CMD")}, Tree({"IN/"})},
    EntryCase{"YesterdaysFileIsOldForOneDay", {"MAIL/IN/00000002.CMD", 1}, 1, kOneDay,
              {Removing("00000002.CMD", 1), Erasing("00000002.CMD")}, Tree({"IN/"})},
    EntryCase{"TodaysFileIsNotOldForOneDay", {"MAIL/IN/00000002.CMD", 0}, 1, kOneDay,
              {Moving("00000002.CMD")}, Tree({"IN/", "IN/00000002.CMD <- IN/00000002.CMD"})},
    EntryCase{"AgeZeroErasesNothing", {"MAIL/IN/00000002.CMD", 4000}, 0, "",
              {Moving("00000002.CMD")}, Tree({"IN/", "IN/00000002.CMD <- IN/00000002.CMD"})},
    EntryCase{"HiddenFileIsMoved", {"MAIL/IN/HIDDEN.CMD", 0, false, "0x22"}, 30, kAge30,
              {Moving("HIDDEN.CMD")}, Tree({"IN/", "IN/HIDDEN.CMD <- IN/HIDDEN.CMD"})},
    EntryCase{"SystemFileIsMoved", {"MAIL/IN/SYSTEM.CMD", 0, false, "0x24"}, 30, kAge30,
              {Moving("SYSTEM.CMD")}, Tree({"IN/", "IN/SYSTEM.CMD <- IN/SYSTEM.CMD"})}),
    TitleOf<EntryCase>);

INSTANTIATE_TEST_SUITE_P(LockFiles, OneEntry, ::testing::Values(
    EntryCase{"BsyIsUnlocked", {"MAIL/IN/00000005.BSY", 0}, 30, kAge30,
              {Moving("00000005.BSY"), Unlocking("00000005.BSY")},
              Tree({"IN/", "IN/00000005.CMD <- IN/00000005.BSY"})},
    EntryCase{"CmzIsUnlocked", {"MAIL/IN/00000005.CMZ", 3}, 30, kAge30,
              {Moving("00000005.CMZ"), Unlocking("00000005.CMZ")},
              Tree({"IN/", "IN/00000005.CMD <- IN/00000005.CMZ"})},
    EntryCase{"NameWithoutExtensionIsUnlocked", {"MAIL/IN/ABSY", 0}, 30, kAge30,
              {Moving("ABSY"), Unlocking("ABSY")}, Tree({"IN/", "IN/ACMD <- IN/ABSY"})},
    EntryCase{"OldLockFileIsErasedNotUnlocked", {"MAIL/IN/00000006.BSY", 45}, 30, kAge30,
              {Removing("00000006.BSY", 45), Erasing("00000006.BSY")}, Tree({"IN/"})}),
    TitleOf<EntryCase>);

// A file DOS will not erase must not stay in the temporary directory, where
// it would block every later run: after its two lines it is moved like any.
INSTANTIATE_TEST_SUITE_P(OldFilesThatCannotBeErased, OneEntry, ::testing::Values(
    EntryCase{"KovalangIdx", {"MAIL/IN/KOVALANG.IDX", 100}, 30, kAge30,
              {Removing("KOVALANG.IDX", 100), UnableToErase("KOVALANG.IDX"), Moving("KOVALANG.IDX")},
              Tree({"IN/", "IN/KOVALANG.IDX <- IN/KOVALANG.IDX"})},
    EntryCase{"ReadOnly", {"MAIL/IN/00000007.CMD", 50, true}, 30, kAge30,
              {Removing("00000007.CMD", 50), Erasing("00000007.CMD"), UnableToErase("00000007.CMD"),
               Moving("00000007.CMD")},
              Tree({"IN/", "IN/00000007.CMD <- IN/00000007.CMD"})},
    EntryCase{"Hidden", {"MAIL/IN/00000007.CMD", 50, false, "0x22"}, 30, kAge30,
              {Removing("00000007.CMD", 50), Erasing("00000007.CMD"), UnableToErase("00000007.CMD"),
               Moving("00000007.CMD")},
              Tree({"IN/", "IN/00000007.CMD <- IN/00000007.CMD"})},
    EntryCase{"ReadOnlyLockFileIsStillUnlocked", {"MAIL/IN/00000008.BSY", 50, true}, 30, kAge30,
              {Removing("00000008.BSY", 50), Erasing("00000008.BSY"), UnableToErase("00000008.BSY"),
               Moving("00000008.BSY"), Unlocking("00000008.BSY")},
              Tree({"IN/", "IN/00000008.CMD <- IN/00000008.BSY"})}),
    TitleOf<EntryCase>);

INSTANTIATE_TEST_SUITE_P(Subdirectories, OneEntry, ::testing::Values(
    EntryCase{"EmptySubdirectoryIsRebuilt", {"MAIL/IN/SUB/", 0}, 30, kAge30,
              {V("  Found subdirectory (SUB)"), V(R"(  Processing directory C:\MAIL\IN.BAK\SUB)"),
               V(R"(  Make directory C:\MAIL\IN\SUB)"), V(R"(  Removing directory C:\MAIL\IN.BAK\SUB)")},
              Tree({"IN/", "IN/SUB/"})},
    EntryCase{"NestedLockFileIsUnlockedInItsOwnDirectory", {"MAIL/IN/SUB/DEEP/00000008.BSY", 2}, 30, kAge30,
              {V("  Found subdirectory (SUB)"), V(R"(  Processing directory C:\MAIL\IN.BAK\SUB)"),
               V(R"(  Make directory C:\MAIL\IN\SUB)"), V("  Found subdirectory (DEEP)"),
               V(R"(  Processing directory C:\MAIL\IN.BAK\SUB\DEEP)"),
               V(R"(  Make directory C:\MAIL\IN\SUB\DEEP)"),
               V(R"(  Moving C:\MAIL\IN.BAK\SUB\DEEP\00000008.BSY C:\MAIL\IN\SUB\DEEP\00000008.BSY)"),
               V(R"(  Unlocking C:\MAIL\IN\SUB\DEEP\00000008.BSY (CMD))"),
               V(R"(  Removing directory C:\MAIL\IN.BAK\SUB\DEEP)"),
               V(R"(  Removing directory C:\MAIL\IN.BAK\SUB)")},
              Tree({"IN/", "IN/SUB/", "IN/SUB/DEEP/", "IN/SUB/DEEP/00000008.CMD <- IN/SUB/DEEP/00000008.BSY"})},
    EntryCase{"NestedOldFileIsErased", {"MAIL/IN/SUB/00000009.CMD", 31}, 30, kAge30,
              {V("  Found subdirectory (SUB)"), V(R"(  Processing directory C:\MAIL\IN.BAK\SUB)"),
               V(R"(  Make directory C:\MAIL\IN\SUB)"), "* Removing old file 00000009.CMD (" + vt::DateDaysAgo(31) + ")",
               V(R"(  Erasing file C:\MAIL\IN.BAK\SUB\00000009.CMD)"),
               V(R"(  Removing directory C:\MAIL\IN.BAK\SUB)")},
              Tree({"IN/", "IN/SUB/"})}),
    TitleOf<EntryCase>);

// --- several entries: the listing order is the drive's own ----------------------

// The blocks of lines, in the order in which their first lines stand in
// `actual` at or after `from`.
std::vector<std::string> InOrderOf(const std::string& actual, std::vector<std::vector<std::string>> blocks,
                                   size_t from = 0) {
  const auto at = [&](const std::vector<std::string>& block) {
    return actual.find("\n" + block.front() + "\r\n", from);
  };
  std::stable_sort(blocks.begin(), blocks.end(),
                   [&](const auto& a, const auto& b) { return at(a) < at(b); });
  std::vector<std::string> lines;
  for (const auto& block : blocks) lines.insert(lines.end(), block.begin(), block.end());
  return lines;
}

std::vector<std::string> Concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> lines;
  for (const auto& part : parts) lines.insert(lines.end(), part.begin(), part.end());
  return lines;
}

TEST(Compaction, HandlesEveryKindOfEntryOnce) {
  vt::TempDir root;
  Build(root, {{"MAIL/IN/00000001.CMD", 0}, {"MAIL/IN/00000002.CMD", 30}, {"MAIL/IN/00000003.BSY", 1},
               {"MAIL/IN/00000004.CMZ", 60}, {"MAIL/IN/KOVALANG.IDX", 0}, {"MAIL/IN/00000005.CMD", 90, true},
               {"MAIL/IN/SUB/00000006.CMD", 5}});
  const std::string out = Compact(root, {});
  const std::vector<std::vector<std::string>> blocks = {
      {Moving("00000001.CMD")},
      {Removing("00000002.CMD", 30), Erasing("00000002.CMD")},
      {Moving("00000003.BSY"), Unlocking("00000003.BSY")},
      {Removing("00000004.CMZ", 60), Erasing("00000004.CMZ")},
      {Moving("KOVALANG.IDX")},
      {Removing("00000005.CMD", 90), Erasing("00000005.CMD"), UnableToErase("00000005.CMD"),
       Moving("00000005.CMD")},
      {V("  Found subdirectory (SUB)"), V(R"(  Processing directory C:\MAIL\IN.BAK\SUB)"),
       V(R"(  Make directory C:\MAIL\IN\SUB)"), Moving(R"(SUB\00000006.CMD)"),
       V(R"(  Removing directory C:\MAIL\IN.BAK\SUB)")}};
  EXPECT_EQ(out, Join(Framed(kAge30, InOrderOf(out, blocks))));
  EXPECT_EQ(TreeOf(root / "MAIL"),
            Tree({"IN/", "IN/00000001.CMD <- IN/00000001.CMD", "IN/00000003.CMD <- IN/00000003.BSY",
                  "IN/00000005.CMD <- IN/00000005.CMD", "IN/KOVALANG.IDX <- IN/KOVALANG.IDX", "IN/SUB/",
                  "IN/SUB/00000006.CMD <- IN/SUB/00000006.CMD"}));
}

// Counts the listings of the temporary directory that start at its first entry.
class CountsFreshListings : public ForwardingDrive {
 public:
  CountsFreshListings(std::unique_ptr<Drive> inner, int* fresh) : ForwardingDrive(std::move(inner)), fresh_(fresh) {}
  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override {
    if (position == 0 && dir.Text() == R"(\MAIL\IN.BAK)") ++*fresh_;
    return ForwardingDrive::EntryAtOrAfter(dir, position);
  }

 private:
  int* fresh_;
};

// The fresh listings of the temporary directory in compacting MAIL\IN with
// `files` files beside a subdirectory: every tenth old, every tenth a lock
// file, and an old read-only file. What it hands over is what fresh listings
// per entry would: every file moved, erased or unlocked once, the read-only
// one moved.
int FreshListingsOfAFolderWith(int files) {
  vt::TempDir root;
  std::vector<Entry> entries = {{"MAIL/IN/SUB/00000001.CMD", 0}, {"MAIL/IN/99999999.CMD", 40, true}};
  std::vector<std::string> expected = {"IN/", "IN/SUB/", "IN/SUB/00000001.CMD <- IN/SUB/00000001.CMD",
                                       "IN/99999999.CMD <- IN/99999999.CMD"};
  for (int i = 0; i < files; ++i) {
    const std::string stem = std::to_string(10000000 + i);
    const bool old = i % 10 == 0;
    const std::string name = stem + (i % 10 == 3 ? ".BSY" : ".CMD");
    entries.push_back({"MAIL/IN/" + name, old ? 40 : 0});
    if (!old) expected.push_back("IN/" + stem + ".CMD <- IN/" + name);
  }
  Build(root, entries);
  std::sort(expected.begin(), expected.end());
  std::string tree;
  for (const std::string& line : expected) tree += line + "\n";
  std::string error;
  std::unique_ptr<Drive> drive = HostDirectoryDrive::Open(root.path(), &error);
  EXPECT_EQ(error, "");
  int fresh = 0;
  const std::string out = CompactOn(std::make_unique<CountsFreshListings>(std::move(drive), &fresh), {});
  EXPECT_EQ(TreeOf(root / "MAIL"), tree) << out;
  EXPECT_NE(out.find(UnableToErase("99999999.CMD")), std::string::npos) << out;
  return fresh;
}

// A level goes on through its own listing while nothing else lists: a fresh
// listing per entry would cost the square of the directory's size. It starts
// afresh after the subdirectory's listings, and fresh ones end it.
TEST(Compaction, ALevelListsItsSourceAfreshOnlyAfterAnotherListing) {
  const int fresh = FreshListingsOfAFolderWith(60);
  EXPECT_EQ(FreshListingsOfAFolderWith(120), fresh);
  // The count before the transfer, its first listing, one after the
  // subdirectory, the two that find the end, the removal's walk and the
  // check that the directory removed is empty.
  EXPECT_LE(fresh, 7);
}

struct PairCase {
  std::string first;  // listed first
  std::string second;
  std::vector<std::string> entryLines;
  std::string remains;  // the content of 00000001.CMD afterwards
};

// A lock file beside its unlocked twin: whichever of the two reaches
// 00000001.CMD last is the one that remains. The memory drive keeps the
// directory order as the files were made, so both orders are met.
TEST(Compaction, LockFileBesideItsUnlockedTwinLeavesTheLaterOne) {
  const std::string replaced = V(R"(  Erasing file C:\MAIL\IN\00000001.CMD)");
  const PairCase cases[] = {
      {"00000001.BSY", "00000001.CMD",
       {Moving("00000001.BSY"), Unlocking("00000001.BSY"), replaced, Moving("00000001.CMD")}, "CMD"},
      {"00000001.CMD", "00000001.BSY",
       {Moving("00000001.CMD"), Moving("00000001.BSY"), Unlocking("00000001.BSY"), replaced}, "BSY"},
  };
  for (const PairCase& c : cases) {
    auto owned = std::make_unique<MemoryDrive>(4096);
    MemoryDrive& disk = *owned;
    disk.AddDirectory("MAIL");
    disk.AddDirectory("MAIL/IN");
    disk.AddFile("MAIL/IN/" + c.first, c.first.substr(9));
    disk.AddFile("MAIL/IN/" + c.second, c.second.substr(9));
    std::string remains = "(none)";
    bool lockFileLeft = true;
    const std::string out = CompactOn(std::move(owned), {.age = 0}, [&] {
      if (const std::string* content = disk.Content("MAIL/IN/00000001.CMD")) remains = *content;
      lockFileLeft = disk.Content("MAIL/IN/00000001.BSY") != nullptr;
    });
    EXPECT_EQ(out, Join(Framed("", c.entryLines))) << c.first << " first";
    EXPECT_EQ(remains, c.remains) << c.first << " first";
    EXPECT_FALSE(lockFileLeft) << c.first << " first";
  }
}

// A directory of `count` files: an old one, a lock file and ordinary ones.
std::vector<Entry> BigDirectory(int count) {
  std::vector<Entry> entries = {{"MAIL/IN/BIG/00000000.CMD", 400}, {"MAIL/IN/BIG/00000001.BSY", 0}};
  for (int i = 2; i < count; ++i) entries.push_back({"MAIL/IN/BIG/" + std::to_string(10000000 + i) + ".CMD", 0});
  return entries;
}

// Three clusters of a host folder (65,024 bytes, 63 whole kilobytes) hold
// 6,048 entries.
constexpr int16_t kHostFolderEntriesPerCluster = 2016;

TEST(Compaction, DirectoryAboveTheLimitIsMovedWholeAsItIs) {
  vt::TempDir root;
  Build(root, BigDirectory(6049));
  const std::string before = TreeOf(root / "MAIL");
  EXPECT_EQ(Compact(root, {.entriesPerCluster = kHostFolderEntriesPerCluster}),
            Join(Framed(kAge30, {V("  Found subdirectory (BIG)"), V(R"(  Processing directory C:\MAIL\IN.BAK\BIG)")})));
  EXPECT_EQ(TreeOf(root / "MAIL"), before);
}

TEST(Compaction, DirectoryAtTheLimitIsRebuilt) {
  vt::TempDir root;
  Build(root, BigDirectory(6048));
  const std::string out = Compact(root, {.entriesPerCluster = kHostFolderEntriesPerCluster});
  std::vector<std::vector<std::string>> blocks = {
      {R"(* Removing old file 00000000.CMD ()" + vt::DateDaysAgo(400) + ")",
       V(R"(  Erasing file C:\MAIL\IN.BAK\BIG\00000000.CMD)")},
      {Moving(R"(BIG\00000001.BSY)"), V(R"(  Unlocking C:\MAIL\IN\BIG\00000001.BSY (CMD))")}};
  for (int i = 2; i < 6048; ++i) blocks.push_back({Moving("BIG\\" + std::to_string(10000000 + i) + ".CMD")});
  EXPECT_EQ(out, Join(Framed(kAge30, Concat({{V("  Found subdirectory (BIG)"),
                                              V(R"(  Processing directory C:\MAIL\IN.BAK\BIG)"),
                                              V(R"(  Make directory C:\MAIL\IN\BIG)")},
                                             InOrderOf(out, blocks),
                                             {V(R"(  Removing directory C:\MAIL\IN.BAK\BIG)")}}))));
  EXPECT_TRUE(vt::Exists(root / "MAIL/IN/BIG/00000001.CMD"));
  EXPECT_FALSE(vt::Exists(root / "MAIL/IN/BIG/00000000.CMD"));
}

// 512-byte clusters hold no whole kilobyte: the limit is 0 and every
// directory that holds anything is moved whole, so nothing is rebuilt.
TEST(Compaction, WithoutAnEntryLimitEveryFilledDirectoryStaysAsItIs) {
  vt::TempDir root;
  Build(root, {{"MAIL/IN/00000001.CMD", 400}, {"MAIL/IN/00000002.BSY", 0}, {"MAIL/IN/SUB/X.CMD", 0}});
  const std::string before = TreeOf(root / "MAIL");
  const Compaction run{.entriesPerCluster = 0};
  EXPECT_EQ(Compact(root, run), Join({V(R"(  Unextending directory C:\MAIL\IN)"), kAge30,
                                      V(R"(  Processing directory C:\MAIL\IN.BAK)"), kTook}));
  EXPECT_EQ(TreeOf(root / "MAIL"), before);
}

// --- a temporary directory left by an interrupted run --------------------------

TEST(Compaction, LeftoverTemporaryDirectoryIsMergedBackFirst) {
  vt::TempDir root;
  Build(root, {{"MAIL/IN/A.CMD", 0}, {"MAIL/IN/SUB/D.CMD", 0}, {"MAIL/IN.BAK/B.BSY", 0},
               {"MAIL/IN.BAK/SUB/C.CMD", 0}});
  const std::string out = Compact(root, {});
  const std::vector<std::string> recovery = InOrderOf(
      out, {{Moving("B.BSY"), Unlocking("B.BSY")},
            {V("  Found subdirectory (SUB)"), V(R"(  Processing directory C:\MAIL\IN.BAK\SUB)"),
             Moving(R"(SUB\C.CMD)"), V(R"(  Removing directory C:\MAIL\IN.BAK\SUB)")}});
  const size_t rebuild = out.find(V(R"(  Make directory C:\MAIL\IN)"));
  const std::vector<std::string> subdirectory = Concat(
      {{V("  Found subdirectory (SUB)"), V(R"(  Processing directory C:\MAIL\IN.BAK\SUB)"),
        V(R"(  Make directory C:\MAIL\IN\SUB)")},
       InOrderOf(out, {{Moving(R"(SUB\C.CMD)")}, {Moving(R"(SUB\D.CMD)")}}, rebuild),
       {V(R"(  Removing directory C:\MAIL\IN.BAK\SUB)")}});
  EXPECT_EQ(out, Join(Concat({{V(R"(  Unextending directory C:\MAIL\IN)"), kAge30,
                               V(R"(  Processing directory C:\MAIL\IN.BAK)")},
                              recovery,
                              {V(R"(  Removing directory C:\MAIL\IN.BAK)")},
                              Rebuilt(InOrderOf(out, {{Moving("A.CMD")}, {Moving("B.CMD")}, subdirectory}, rebuild)),
                              {kTook}})));
  EXPECT_EQ(TreeOf(root / "MAIL"), Tree({"IN/", "IN/A.CMD <- IN/A.CMD", "IN/B.CMD <- IN.BAK/B.BSY", "IN/SUB/",
                                         "IN/SUB/C.CMD <- IN.BAK/SUB/C.CMD", "IN/SUB/D.CMD <- IN/SUB/D.CMD"}));
}


// A leftover too large to be handled entry by entry still must not be renamed
// onto the mail directory: that rename would erase the directory first.
TEST(Compaction, LargeLeftoverIsHandedOverEntryByEntryIntoTheExistingDirectory) {
  vt::TempDir root;
  Build(root, {{"MAIL/IN/A.CMD", 0}, {"MAIL/IN.BAK/B.CMD", 0}});
  const Compaction run{.entriesPerCluster = 0};
  EXPECT_EQ(Compact(root, run),
            Join({V(R"(  Unextending directory C:\MAIL\IN)"), kAge30, V(R"(  Processing directory C:\MAIL\IN.BAK)"),
                  Moving("B.CMD"), V(R"(  Removing directory C:\MAIL\IN.BAK)"),
                  V(R"(  Processing directory C:\MAIL\IN.BAK)"), kTook}));
  EXPECT_EQ(TreeOf(root / "MAIL"), Tree({"IN/", "IN/A.CMD <- IN/A.CMD", "IN/B.CMD <- IN.BAK/B.CMD"}));
}

// Two hard links are one file, not a newer one of the same name: the link in
// the leftover goes as a move would take it, and the mail stays once.
TEST(Compaction, LeftoverLinkOfAMailFileIsMovedAsADuplicate) {
  vt::TempDir root;
  Build(root, {{"MAIL/IN/A.CMD", 0}, {"MAIL/IN.BAK/", 0}});
  ASSERT_EQ(::link((root / "MAIL/IN/A.CMD").c_str(), (root / "MAIL/IN.BAK/A.CMD").c_str()), 0);
  const std::string out = Compact(root, {});
  EXPECT_EQ(out, Join(Concat({{V(R"(  Unextending directory C:\MAIL\IN)"), kAge30,
                               V(R"(  Processing directory C:\MAIL\IN.BAK)"), Moving("A.CMD"),
                               V(R"(  Removing directory C:\MAIL\IN.BAK)")},
                              Rebuilt({Moving("A.CMD")}),
                              {kTook}})));
  EXPECT_EQ(TreeOf(root / "MAIL"), Tree({"IN/", "IN/A.CMD <- IN/A.CMD"}));
}

struct BlockedCase {
  std::string title;
  std::vector<Entry> entries;
  std::vector<std::string> lines;
  std::string tree;  // of C:\MAIL afterwards
};

std::ostream& operator<<(std::ostream& out, const BlockedCase& c) { return out << c.title; }

class BlockedLeftover : public ::testing::TestWithParam<BlockedCase> {};

// What can be moved is merged back; the mail directory is not moved aside
// while the leftover stays.
TEST_P(BlockedLeftover, KeepsTheMailDirectoryInPlace) {
  const BlockedCase& c = GetParam();
  vt::TempDir root;
  Build(root, c.entries);
  const Compaction run{.verbose = false};
  EXPECT_EQ(Compact(root, run), Join(c.lines));
  EXPECT_EQ(TreeOf(root / "MAIL"), c.tree);
}

INSTANTIATE_TEST_SUITE_P(Leftovers, BlockedLeftover, ::testing::Values(
    BlockedCase{"FileInTheWayOfTheTemporaryDirectory", {{"MAIL/IN/A.CMD", 0}, {"MAIL/IN.BAK", 0}},
                {kAge30, R"(* Unable to remove old temporary directory (C:\MAIL\IN.BAK))"},
                Tree({"IN.BAK <- IN.BAK", "IN/", "IN/A.CMD <- IN/A.CMD"})},
    // Neither of two files of one name is erased for the other.
    BlockedCase{"NameTakenInTheMailDirectory",
                {{"MAIL/IN/X.CMD", 0}, {"MAIL/IN.BAK/X.CMD", 0}, {"MAIL/IN.BAK/SUB/", 0}},
                {kAge30, R"(* Unable to move C:\MAIL\IN.BAK\X.CMD)",
                 R"(* Unable to remove old temporary directory (C:\MAIL\IN.BAK))"},
                Tree({"IN.BAK/", "IN.BAK/X.CMD <- IN.BAK/X.CMD", "IN/", "IN/SUB/", "IN/X.CMD <- IN/X.CMD"})},
    // A shared alias alone no longer blocks a move; the same long host name does.
    BlockedCase{"FileOfTheSameLongNameInTheMailDirectory",
                {{"MAIL/IN/long mail name.txt", 0}, {"MAIL/IN.BAK/long mail name.txt", 0}},
                {kAge30, R"(* Unable to move C:\MAIL\IN.BAK\LONGMA~1.TXT)",
                 R"(* Unable to remove old temporary directory (C:\MAIL\IN.BAK))"},
                Tree({"IN.BAK/", "IN.BAK/long mail name.txt <- IN.BAK/long mail name.txt", "IN/",
                      "IN/long mail name.txt <- IN/long mail name.txt"})}),
    TitleOf<BlockedCase>);

// A drive that will not remove C:\MAIL\IN.BAK, as a FAT drive will not remove
// a directory whose dot entry is damaged.
class KeepsTheLeftover : public ForwardingDrive {
 public:
  using ForwardingDrive::ForwardingDrive;
  DosError RemoveDirectory(const DosPath& path) override {
    return path.Text() == R"(\MAIL\IN.BAK)" ? kDosAccessDenied : ForwardingDrive::RemoveDirectory(path);
  }
};

// A temporary directory left in place holds mail only with an entry other
// than the dot entries; a name that begins with a dot is a damaged dot entry.
TEST(Compaction, ALeftoverThatCannotBeRemovedHoldsMailOnlyWithAnEntryButTheDots) {
  const struct {
    std::string title;
    std::vector<std::string> leftover;  // files in IN.BAK, "NAME/" a directory
    std::string mailLeftIn;
  } cases[] = {
      {"Empty", {}, ""},
      {"ADamagedDotEntry", {".X/"}, ""},
      {"AHiddenMailFileAlsoInTheMailDirectory", {"A.CMD"}, R"(C:\MAIL\IN.BAK)"},
  };
  for (const auto& c : cases) {
    auto disk = std::make_unique<MemoryDrive>(4096);
    const MemoryDrive& held = *disk;
    ASSERT_TRUE(disk->AddDirectory("MAIL") && disk->AddDirectory("MAIL/IN") && disk->AddDirectory("MAIL/IN.BAK"));
    ASSERT_TRUE(disk->AddFile("MAIL/IN/A.CMD", "newer"));
    for (const std::string& name : c.leftover) {
      const bool added = name.back() == '/' ? disk->AddDirectory("MAIL/IN.BAK/" + name.substr(0, name.size() - 1))
                                            : disk->AddFile("MAIL/IN.BAK/" + name, "older", kAttrHidden);
      ASSERT_TRUE(added) << c.title;
    }
    DosServices services;
    services.MapDrive('C', std::make_unique<KeepsTheLeftover>(std::move(disk)));
    services.SetCurrent('C', "C:\\");
    services.SetClock(vt::Noon());
    services.SetOutput([](std::string_view) { return kDosOk; });
    ScopedDosServices installed(services);
    Settings() = RunSettings{};
    Settings().entriesPerCluster = 128;
    EXPECT_EQ(CompactDirectory(R"(C:\MAIL\IN)", 30).mailLeftIn, c.mailLeftIn) << c.title;
    // What the leftover held stays in it.
    for (const std::string& name : c.leftover) {
      const std::string entry = "MAIL/IN.BAK/" + name.substr(0, name.find('/'));
      EXPECT_NE(held.Describe().find(entry + (name.back() == '/' ? "\n" : " ")), std::string::npos)
          << c.title << "\n" << held.Describe();
    }
  }
}

// --- the directory named ---------------------------------------------------------

struct NamedCase {
  std::string directory;
  std::string currentDirectory;
  std::vector<std::string> lines;
};

TEST(Compaction, RefusesOnlyTheExactSpellingsOfTheCurrentDirectory) {
  const NamedCase cases[] = {
      {".", R"(C:\KOVA)", {"  * Can not unextend local directory."}},
      {R"(.\)", R"(C:\KOVA)", {"  * Can not unextend local directory."}},
      {R"(C:\KOVA\)", R"(C:\KOVA)", {"  * Can not unextend local directory."}},
      {R"(C:\)", R"(C:\)", {"  * Can not unextend local directory."}},
      // Not refused, but the current directory cannot be moved aside.
      {R"(C:\KOVA)", R"(C:\KOVA)",
       {"* Unable to rename source directory to temporary directory.", R"(  (Source: C:\KOVA Temp: C:\KOVA.BAK))"}},
      {R"(c:\kova\)", R"(C:\KOVA)",
       {"* Unable to rename source directory to temporary directory.", R"(  (Source: C:\KOVA Temp: C:\KOVA.BAK))"}},
  };
  for (const NamedCase& c : cases) {
    vt::TempDir root;
    Build(root, {{"KOVA/MAIL/A.CMD", 0}});
    const Compaction run{.directory = c.directory, .age = 0, .verbose = false, .currentDirectory = c.currentDirectory};
    EXPECT_EQ(Compact(root, run), Join(c.lines)) << c.directory;
    EXPECT_EQ(TreeOf(root.path()), Tree({"KOVA/", "KOVA/MAIL/", "KOVA/MAIL/A.CMD <- MAIL/A.CMD"})) << c.directory;
  }
}

TEST(Compaction, MissingDirectoryIsCreatedAndCompacted) {
  vt::TempDir root;
  const Compaction run{.directory = R"(c:\mail\new\)"};
  EXPECT_EQ(Compact(root, run),
            Join({V(R"(  Unextending directory C:\MAIL\NEW\)"), kAge30, V(R"(  Make directory C:\MAIL\NEW)"),
                  V(R"(  Processing directory C:\MAIL\NEW.BAK)"), V(R"(  Make directory C:\MAIL\NEW)"),
                  V(R"(  Removing directory C:\MAIL\NEW.BAK)"), R"(  It took 0 second(s) to compact C:\MAIL\NEW)"}));
  EXPECT_EQ(TreeOf(root.path()), Tree({"MAIL/", "MAIL/NEW/"}));
}

TEST(Compaction, DirectoryThatCannotBeMadeOrIsAFileIsLeftAlone) {
  const NamedCase cases[] = {
      {R"(c:\mail\in)", "", {R"(* C:\MAIL\IN is a file, not a directory.)"}},
      {R"(c:\mail\in\\)", "", {R"(* C:\MAIL\IN is a file, not a directory.)"}},
      {R"(c:\mail\in\sub)", "", {R"(* Fatal error: Source directory (c:\mail\in\sub) does not exist after creation)"}},
  };
  for (const NamedCase& c : cases) {
    vt::TempDir root;
    Build(root, {{"MAIL/IN", 0}});
    const Compaction run{.directory = c.directory, .verbose = false};
    EXPECT_EQ(Compact(root, run), Join(Concat({{kAge30}, c.lines}))) << c.directory;
    EXPECT_EQ(TreeOf(root.path()), Tree({"MAIL/", "MAIL/IN <- IN"})) << c.directory;
  }
}

// A single relative name lies in the current directory and keeps its name.
TEST(Compaction, RelativeSingleNameIsRebuiltUnderItsOwnName) {
  vt::TempDir root;
  Build(root, {{"KOVA/MAILIN/SUB/X.BSY", 0}});
  const Compaction run{.directory = "mailin", .currentDirectory = R"(C:\KOVA)"};
  EXPECT_EQ(Compact(root, run),
            Join({V("  Unextending directory MAILIN"), kAge30, V("  Processing directory MAILIN.BAK"),
                  V("  Make directory MAILIN"), V("  Found subdirectory (SUB)"),
                  V(R"(  Processing directory MAILIN.BAK\SUB)"), V(R"(  Make directory MAILIN\SUB)"),
                  V(R"(  Moving MAILIN.BAK\SUB\X.BSY MAILIN\SUB\X.BSY)"), V(R"(  Unlocking MAILIN\SUB\X.BSY (CMD))"),
                  V(R"(  Removing directory MAILIN.BAK\SUB)"), V("  Removing directory MAILIN.BAK"),
                  "  It took 0 second(s) to compact MAILIN"}));
  EXPECT_EQ(TreeOf(root / "KOVA"), Tree({"MAILIN/", "MAILIN/SUB/", "MAILIN/SUB/X.CMD <- MAILIN/SUB/X.BSY"}));
}

TEST(Compaction, MissingRelativeSingleNameIsCreated) {
  vt::TempDir root;
  Build(root, {{"KOVA/", 0}});
  const Compaction run{.directory = "MAILIN", .verbose = false, .currentDirectory = R"(C:\KOVA)"};
  EXPECT_EQ(Compact(root, run), Join({kAge30, "  It took 0 second(s) to compact MAILIN"}));
  EXPECT_EQ(TreeOf(root / "KOVA"), Tree({"MAILIN/"}));
}

struct TemporaryCase {
  std::string directory;  // as named
  std::string host;       // the directory below the drive root
  std::string source;
  std::string temporary;
};

TEST(Compaction, TemporaryDirectoryNameFollowsTheExtensionRule) {
  const TemporaryCase cases[] = {
      {R"(c:\kova\mail_out)", "KOVA/MAIL_OUT", R"(C:\KOVA\MAIL_OUT)", R"(C:\KOVA\MAIL_OUT.BAK)"},
      {R"(C:\KOVA\MAIL.IN)", "KOVA/MAIL.IN", R"(C:\KOVA\MAIL.IN)", R"(C:\KOVA\MAIL.BAK)"},
      {R"(C:\KOVA\MAIL.B)", "KOVA/MAIL.B", R"(C:\KOVA\MAIL.B)", R"(C:\KOVA\MAIL.BAK)"},
      {R"(C:\KOVA\OUT.BAK)", "KOVA/OUT.BAK", R"(C:\KOVA\OUT.BAK)", R"(C:\KOVA\OUT.$$$)"},
      {R"(c:\kova\out.bak)", "KOVA/OUT.BAK", R"(C:\KOVA\OUT.BAK)", R"(C:\KOVA\OUT.$$$)"},
      {R"(C:\KOVA\OUT.$$$)", "KOVA/OUT.$$$", R"(C:\KOVA\OUT.$$$)", R"(C:\KOVA\OUT.BAK)"},
      {"MAILIN", "MAILIN", "MAILIN", "MAILIN.BAK"},
      {R"(C:\A.B\C)", "A.B/C", R"(C:\A.B\C)", R"(C:\A.BAK)"},  // the dot of the parent
  };
  for (const TemporaryCase& c : cases) {
    vt::TempDir root;
    Build(root, {{c.host + "/", 0}});
    const Compaction run{.directory = c.directory, .age = 0};
    EXPECT_EQ(Compact(root, run),
              Join({V("  Unextending directory " + UpperCase(c.directory)), V("  Processing directory " + c.temporary),
                    V("  Make directory " + c.source), V("  Removing directory " + c.temporary),
                    "  It took 0 second(s) to compact " + c.source}))
        << c.directory;
    std::string tree;  // the directory and its parents, nothing beside them
    for (size_t slash = c.host.find('/'); slash != std::string::npos; slash = c.host.find('/', slash + 1)) {
      tree += c.host.substr(0, slash) + "/\n";
    }
    EXPECT_EQ(TreeOf(root.path()), tree + c.host + "/\n") << c.directory;
  }
}

// The point of it all: a directory file that grew keeps its clusters until it
// is made anew.
TEST(Compaction, GrownDirectoryShrinks) {
  vt::TempDir root;
  Build(root, {{"MAIL/IN/00000001.CMD", 0}, {"MAIL/IN/00000002.CMD", 0}});
  for (int i = 0; i < 3000; ++i) vt::WriteFile(root / ("MAIL/IN/" + std::to_string(i) + ".TMP"), "");
  for (int i = 0; i < 3000; ++i) fs::remove(root / ("MAIL/IN/" + std::to_string(i) + ".TMP"));
  struct stat grown{};
  ASSERT_EQ(::stat((root / "MAIL/IN").c_str(), &grown), 0);
  const Compaction run{.verbose = false};
  EXPECT_EQ(Compact(root, run), Join({kAge30, kTook}));
  struct stat rebuilt{};
  ASSERT_EQ(::stat((root / "MAIL/IN").c_str(), &rebuilt), 0);
  EXPECT_LT(rebuilt.st_blocks, grown.st_blocks);
  EXPECT_EQ(TreeOf(root / "MAIL"),
            Tree({"IN/", "IN/00000001.CMD <- IN/00000001.CMD", "IN/00000002.CMD <- IN/00000002.CMD"}));
}

// --- the timing line --------------------------------------------------------------

struct TimingCase {
  int startDay;
  double start;  // seconds after midnight
  int endDay;
  double end;
  std::string count;
};

TEST(Compaction, TimingLineRoundsTheReadingsAndIgnoresMidnight) {
  const TimingCase cases[] = {
      {0, 100.4, 0, 104.6, "5"},  // start 100.35 rounds to 100; 4.58 rounds to 5
      {0, 100.4, 0, 105.6, "6"},
      {0, 100.0, 0, 100.2, "0"},
      {0, 86390.0, 1, 5.0, "-86385"},  // 23:59:50 to 00:00:05
  };
  for (const TimingCase& c : cases) {
    vt::TempDir root;
    Build(root, {{"MAIL/IN/", 0}});
    int readings = 0;
    const auto start = LocalTime(c.startDay, c.start);
    const auto end = LocalTime(c.endDay, c.end);
    const Compaction run{.age = 0, .verbose = false, .clock = [&] { return readings++ == 0 ? start : end; }};
    EXPECT_EQ(Compact(root, run), Join({"  It took " + c.count + R"( second(s) to compact C:\MAIL\IN)"}))
        << c.start << " to " << c.end;
    EXPECT_EQ(readings, 2);
  }
}

// --- interrupted and failing runs ---------------------------------------------------

const std::vector<Entry> kSweepSpool = {
    {"MAIL/IN/00000001.CMD"}, {"MAIL/IN/00000002.BSY"},     {"MAIL/IN/KOVALANG.IDX"},
    {"MAIL/IN/SUB/00000003.CMD"}, {"MAIL/IN/SUB/00000004.CMZ"}, {"MAIL/IN/SUB/DEEP/00000005.CMD"}};

const std::string kSweepCompacted =
    Tree({"IN/", "IN/00000001.CMD <- IN/00000001.CMD", "IN/00000002.CMD <- IN/00000002.BSY",
          "IN/KOVALANG.IDX <- IN/KOVALANG.IDX", "IN/SUB/", "IN/SUB/00000003.CMD <- IN/SUB/00000003.CMD",
          "IN/SUB/00000004.CMD <- IN/SUB/00000004.CMZ", "IN/SUB/DEEP/",
          "IN/SUB/DEEP/00000005.CMD <- IN/SUB/DEEP/00000005.CMD"});

const std::string kLeftoverCompacted =
    Tree({"IN/", "IN/00000001.CMD <- IN/00000001.CMD", "IN/00000002.CMD <- IN.BAK/00000002.BSY",
          "IN/KOVALANG.IDX <- IN.BAK/KOVALANG.IDX", "IN/SUB/", "IN/SUB/00000003.CMD <- IN/SUB/00000003.CMD",
          "IN/SUB/00000004.CMD <- IN.BAK/SUB/00000004.CMZ", "IN/SUB/DEEP/",
          "IN/SUB/DEEP/00000005.CMD <- IN.BAK/SUB/DEEP/00000005.CMD"});

struct SweepCase {
  std::string title;
  std::vector<Entry> spool;
  int16_t entriesPerCluster;
  std::string compacted;  // C:\MAIL once compacted
  // Without an entry limit the second run moves the mail directory whole, so
  // a lock file the first run moved but did not unlock keeps its name.
  bool lockNamesMayStay;
};

// The tree with every lock file under its unlocked name.
std::string Unlocked(std::string tree) {
  for (const std::string lock : {".BSY <- ", ".CMZ <- "}) {
    for (size_t at = tree.find(lock); at != std::string::npos; at = tree.find(lock, at)) {
      tree.replace(at, 4, ".CMD");
    }
  }
  return tree;
}

std::ostream& operator<<(std::ostream& out, const SweepCase& c) { return out << c.title; }

// The same mail, all in the mail directory or partly in a leftover.
const SweepCase kSweeps[] = {
    {"Spool", kSweepSpool, 128, kSweepCompacted, false},
    {"SpoolWithLeftover",
     {{"MAIL/IN/00000001.CMD"}, {"MAIL/IN.BAK/00000002.BSY"}, {"MAIL/IN.BAK/KOVALANG.IDX"},
      {"MAIL/IN/SUB/00000003.CMD"}, {"MAIL/IN.BAK/SUB/00000004.CMZ"}, {"MAIL/IN.BAK/SUB/DEEP/00000005.CMD"}},
     128, kLeftoverCompacted, false},
    {"SpoolWithLeftoverAndNoEntryLimit",
     {{"MAIL/IN/00000001.CMD"}, {"MAIL/IN.BAK/00000002.BSY"}, {"MAIL/IN.BAK/KOVALANG.IDX"},
      {"MAIL/IN/SUB/00000003.CMD"}, {"MAIL/IN.BAK/SUB/00000004.CMZ"}, {"MAIL/IN.BAK/SUB/DEEP/00000005.CMD"}},
     0, kLeftoverCompacted, true},
};

// Runs the compaction with drive C: failing as `plan` says, then once more on a
// sound drive; true when a fault fired in the first run.
bool FailThenCompactAgain(const vt::TempDir& root, const SweepCase& sweep, FaultPlan plan) {
  Build(root, sweep.spool);
  Compaction failing;
  failing.age = 0;
  failing.verbose = false;
  failing.entriesPerCluster = sweep.entriesPerCluster;
  failing.faults = std::make_shared<FaultRecord>();
  failing.plan = plan;
  Compact(root, failing);
  Compaction again = failing;
  again.faults = nullptr;
  Compact(root, again);
  return failing.faults->fired;
}

std::string Compacted(const vt::TempDir& root, const SweepCase& sweep) {
  const std::string tree = TreeOf(root / "MAIL");
  return sweep.lockNamesMayStay ? Unlocked(tree) : tree;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {};

// A run killed after any write leaves the disk as these writes made it.
TEST_P(FaultSweep, RunStoppedAfterAnyWriteLosesNoMailAndTheNextRunFinishesIt) {
  for (int writes = 0;; ++writes) {
    vt::TempDir root;
    const bool fired = FailThenCompactAgain(root, GetParam(), FaultPlan{0, kDosAccessDenied, writes});
    EXPECT_EQ(Compacted(root, GetParam()), GetParam().compacted) << "stopped after " << writes << " writes";
    if (!fired) break;
  }
}

TEST_P(FaultSweep, AnySingleFailingCallLosesNoMailAndTheNextRunFinishesIt) {
  for (int call = 1;; ++call) {
    vt::TempDir root;
    const bool fired = FailThenCompactAgain(root, GetParam(), FaultPlan{call, kDosDriveNotReady, -1});
    EXPECT_EQ(Compacted(root, GetParam()), GetParam().compacted) << "call " << call << " failed";
    if (!fired) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Spools, FaultSweep, ::testing::ValuesIn(kSweeps), TitleOf<SweepCase>);

}  // namespace
}  // namespace veltramo
