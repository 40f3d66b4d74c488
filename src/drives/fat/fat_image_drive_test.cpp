// The FAT image drive on images made by mkfs.fat and mtools, each test that
// writes ending with fsck.fat -n finding nothing.
#include "drives/fat/fat_image_drive.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>

#include "support/crash_states.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::FatImage;
using testing::ImageLayout;

struct Layout {
  std::string name;
  ImageLayout image;
};

void PrintTo(const Layout& layout, std::ostream* out) { *out << layout.name; }

ImageLayout Image(int fatBits, uint32_t kilobytes, uint32_t sectorSize = 512, uint32_t sectorsPerCluster = 1,
                  uint32_t fatCount = 2, uint32_t partitionSector = 0, uint8_t partitionType = 0x06) {
  ImageLayout layout;
  layout.fatBits = fatBits;
  layout.kilobytes = kilobytes;
  layout.sectorSize = sectorSize;
  layout.sectorsPerCluster = sectorsPerCluster;
  layout.fatCount = fatCount;
  layout.partitionSector = partitionSector;
  layout.partitionType = partitionType;
  return layout;
}

const Layout kLayouts[] = {
    {"Fat12", Image(12, 1440)},
    {"Fat12OneFat", Image(12, 1440, 512, 2, 1)},
    {"Fat16", Image(16, 4096)},
    {"Fat16Sectors4096", Image(16, 20480, 4096)},
    {"Fat16Partition", Image(16, 4096, 512, 1, 2, 63)},
    {"Fat32", Image(32, 34000)},
    {"Fat32Partition", Image(32, 34000, 512, 1, 2, 2048, 0x0C)},
};

DosPath P(const std::string& text) {
  DosPath path;
  std::stringstream parts(text);
  for (std::string part; std::getline(parts, part, '/');) {
    if (!part.empty()) path.parts.push_back(part);
  }
  return path;
}

std::vector<std::string> Names(Drive& drive, const std::string& dir) {
  std::vector<std::string> names;
  uint32_t previous = 0;
  for (DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(P(dir), 0); slot.error == kDosOk;
       slot = drive.EntryAtOrAfter(P(dir), slot.value.position + 1)) {
    EXPECT_TRUE(names.empty() || slot.value.position > previous) << "positions must rise";
    previous = slot.value.position;
    names.push_back(slot.value.entry.name);
  }
  return names;
}

DosResult<std::string> ReadAll(Drive& drive, const std::string& path, size_t chunk = 4096) {
  DosResult<std::unique_ptr<InputFile>> file = drive.OpenForInput(P(path));
  if (file.error != kDosOk) return {"", file.error};
  std::string content;
  std::vector<char> buffer(chunk);
  for (;;) {
    const DosResult<size_t> got = file.value->Read(buffer.data(), buffer.size());
    if (got.error != kDosOk) return {content, got.error};
    if (got.value == 0) return {content, kDosOk};
    content.append(buffer.data(), got.value);
  }
}

uint16_t DosDate(const std::tm& local) {
  return static_cast<uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
}

std::tm LocalDaysAgo(int days) {
  std::time_t now = std::time(nullptr) - std::time_t{days} * 86400;
  std::tm local{};
  localtime_r(&now, &local);
  return local;
}

std::string Bytes(size_t count, unsigned seed) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>((i * 131 + seed * 7 + i / 509) & 0xFF);
  return bytes;
}

class FatImageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }

  void Make(const ImageLayout& layout, const std::string& name = "disk.img") {
    layout_ = layout;
    image_ = std::make_unique<FatImage>(scratch_ / name, layout);
  }

  std::unique_ptr<FatImageDrive> Open(const FatImageOptions& options = {}) {
    ImageOpenResult opened = OpenFatImage(image_->path(), 0, options);
    EXPECT_EQ(opened.error, "");
    return std::unique_ptr<FatImageDrive>(dynamic_cast<FatImageDrive*>(opened.drive.release()));
  }

  void ExpectClean() {
    bool clean = false;
    const std::string report = image_->Check(&clean);
    EXPECT_TRUE(clean) << report;
  }

  // The figures fsck.fat gives: used and total clusters.
  std::pair<uint32_t, uint32_t> FsckClusters() {
    bool clean = false;
    const std::string report = image_->Check(&clean);
    const size_t at = report.rfind("files, ");
    unsigned used = 0, total = 0;
    if (at != std::string::npos) std::sscanf(report.c_str() + at, "files, %u/%u", &used, &total);
    return {used, total};
  }

  // The clean-shutdown bit of FAT entry 1 in the first FAT is clear (FAT16, FAT32).
  bool MarkedInUse() const {
    const std::string boot = testing::ReadBytes(image_->path(), image_->volumeOffset(), 512);
    const auto byte = [&](size_t at) { return static_cast<uint32_t>(static_cast<uint8_t>(boot[at])); };
    const uint64_t fat = image_->volumeOffset() + uint64_t{byte(14) | byte(15) << 8} * (byte(11) | byte(12) << 8);
    if (layout_.fatBits == 12) return false;
    const std::string entry = testing::ReadBytes(image_->path(), fat + layout_.fatBits / 8, layout_.fatBits / 8);
    const auto last = static_cast<uint8_t>(entry.back());
    return (last & (layout_.fatBits == 16 ? 0x80 : 0x08)) == 0;
  }

  uint32_t ClusterBytes() const { return layout_.sectorSize * layout_.sectorsPerCluster; }
  uint32_t SlotsPerCluster() const { return ClusterBytes() / 32; }

  testing::TempDir scratch_;
  ImageLayout layout_;
  std::unique_ptr<FatImage> image_;
};

class FatDriveTest : public FatImageFixture, public ::testing::WithParamInterface<Layout> {
 protected:
  void SetUp() override {
    FatImageFixture::SetUp();
    if (!IsSkipped()) Make(GetParam().image);
  }
};

TEST_P(FatDriveTest, ListsEntriesInSlotOrderAsTheDiskHoldsThem) {
  ImageLayout labelled = GetParam().image;
  labelled.label = "SPOOLDISK";
  Make(labelled, "label.img");
  image_->MakeDirectory("MAIL");
  image_->AddFile("MAIL/B.TXT", "bb", 40);
  image_->AddFile("MAIL/Long file name.txt", "long");
  image_->AddFile("MAIL/A.TXT", "a");
  image_->MakeDirectory("MAIL/SUB");
  image_->SetAttributes("MAIL/A.TXT", "+h");
  auto drive = Open();

  EXPECT_EQ(Names(*drive, ""), (std::vector<std::string>{"SPOOLDIS.K", "MAIL"}));
  EXPECT_EQ(drive->EntryAtOrAfter(P(""), 0).value.entry.attribute, kAttrVolume);
  EXPECT_EQ(Names(*drive, "MAIL"), (std::vector<std::string>{".", "..", "B.TXT", "LONGFI~1.TXT", "A.TXT", "SUB"}));
  EXPECT_EQ(Names(*drive, "MAIL/SUB"), (std::vector<std::string>{".", ".."}));

  const DosResult<FindData> old = drive->Lookup(P("MAIL/B.TXT"));
  ASSERT_EQ(old.error, kDosOk);
  EXPECT_EQ(old.value.size, 2u);
  EXPECT_EQ(old.value.date, DosDate(LocalDaysAgo(40)));
  EXPECT_EQ(old.value.time, 12 << 11);  // noon, as the file was dated
  EXPECT_EQ(drive->Lookup(P("MAIL/A.TXT")).value.attribute, kAttrHidden | kAttrArchive);
  EXPECT_EQ(drive->Lookup(P("MAIL/SUB")).value.attribute & kAttrDirectory, kAttrDirectory);

  struct Case {
    std::string path;
    DosError error;
  };
  const Case lookups[] = {
      {"MAIL/LONGFI~1.TXT", kDosOk},   {"MAIL/NONE.TXT", kDosFileNotFound}, {"NOPE/A.TXT", kDosPathNotFound},
      {"MAIL/B.TXT/X", kDosPathNotFound}, {"SPOOLDIS.K", kDosFileNotFound},
  };
  for (const Case& c : lookups) EXPECT_EQ(drive->Lookup(P(c.path)).error, c.error) << c.path;
  EXPECT_EQ(drive->EntryAtOrAfter(P("NOPE"), 0).error, kDosPathNotFound);
  EXPECT_EQ(drive->EntryAtOrAfter(P("MAIL/B.TXT"), 0).error, kDosPathNotFound);
  EXPECT_EQ(drive->EntryAtOrAfter(P("MAIL"), 1000).error, kDosNoMoreFiles);
}

TEST_P(FatDriveTest, NamesReadAsDosStoresThem) {
  image_->AddFile("XABC.TXT", "x");
  image_->AddFile("lower.txt", "l");  // a short name with the lower-case flags set
  const std::string image = testing::ReadFile(image_->path());
  const size_t at = image.find("XABC    TXT");
  ASSERT_NE(at, std::string::npos);
  testing::PatchBytes(image_->path(), at, "\x05");
  auto drive = Open();
  EXPECT_EQ(Names(*drive, ""), (std::vector<std::string>{"\xE5" "ABC.TXT", "LOWER.TXT"}));
  EXPECT_EQ(drive->Lookup(P("\xE5" "ABC.TXT")).error, kDosOk);
  EXPECT_EQ(drive->Rename(P("LOWER.TXT"), P("\xE5" "Q.TXT")), kDosOk);
  drive.reset();
  EXPECT_NE(testing::ReadFile(image_->path()).find("\x05Q      TXT"), std::string::npos);
  ExpectClean();
}

TEST_P(FatDriveTest, NewDirectoryHasDotEntriesAndTheClockDate) {
  image_->MakeDirectory("MAIL");
  image_->AddFile("MAIL/A.TXT", "a");
  std::tm when{};
  when.tm_year = 123, when.tm_mon = 4, when.tm_mday = 17, when.tm_hour = 13, when.tm_min = 45, when.tm_sec = 22;
  when.tm_isdst = -1;
  const std::time_t moment = std::mktime(&when);
  FatImageOptions options;
  options.clock = [moment] { return std::chrono::system_clock::from_time_t(moment); };
  auto drive = Open(options);

  EXPECT_EQ(drive->MakeDirectory(P("NEW")), kDosOk);
  EXPECT_EQ(drive->MakeDirectory(P("NEW/SUB")), kDosOk);
  EXPECT_EQ(drive->MakeDirectory(P("MAIL/IN.BAK")), kDosOk);
  EXPECT_EQ(Names(*drive, "NEW"), (std::vector<std::string>{".", "..", "SUB"}));
  EXPECT_EQ(Names(*drive, "NEW/SUB"), (std::vector<std::string>{".", ".."}));
  const FindData made = drive->Lookup(P("NEW/SUB")).value;
  EXPECT_EQ(made.attribute, kAttrDirectory);
  EXPECT_EQ(made.date, (43 << 9) | (5 << 5) | 17);
  EXPECT_EQ(made.time, (13 << 11) | (45 << 5) | 11);

  struct Case {
    std::string path;
    DosError error;
  };
  const Case refused[] = {
      {"NEW", kDosAccessDenied}, {"MAIL/A.TXT", kDosAccessDenied}, {"NOPE/X", kDosPathNotFound},
      {"MAIL/A.TXT/X", kDosPathNotFound}, {"", kDosAccessDenied},
  };
  for (const Case& c : refused) EXPECT_EQ(drive->MakeDirectory(P(c.path)), c.error) << c.path;
  drive.reset();
  // Creation and access stamps too, on FAT12 and FAT16 as on FAT32: a DOS 7
  // listing shows them, and zero reads as 1980-01-01.
  const std::string bytes = testing::ReadFile(image_->path());
  const size_t at = bytes.find(std::string("SUB        ") + static_cast<char>(kAttrDirectory));
  ASSERT_NE(at, std::string::npos);
  const auto word = [&](size_t offset) {
    return static_cast<int>(static_cast<uint8_t>(bytes[at + offset]) | static_cast<uint8_t>(bytes[at + offset + 1]) << 8);
  };
  EXPECT_EQ(static_cast<uint8_t>(bytes[at + kEntryCreateTenths]), 0);  // 22 s: an even second
  EXPECT_EQ(word(kEntryCreateTime), made.time);
  EXPECT_EQ(word(kEntryCreateDate), made.date);
  EXPECT_EQ(word(kEntryAccessDate), made.date);
  ExpectClean();
}

TEST_P(FatDriveTest, DirectoriesGrowOneZeroedClusterAtATime) {
  auto drive = Open();
  ASSERT_EQ(drive->MakeDirectory(P("BIG")), kDosOk);
  const uint32_t count = 2 * SlotsPerCluster();  // with "." and ".." a third cluster is needed
  std::vector<std::string> expected = {".", ".."};
  for (uint32_t i = 0; i < count; ++i) {
    const std::string name = 'D' + std::to_string(1000 + i);
    ASSERT_EQ(drive->MakeDirectory(P("BIG/" + name)), kDosOk) << name;
    expected.push_back(name);
  }
  EXPECT_EQ(drive->DirectoryClusters(P("BIG")).value, 3u);
  EXPECT_EQ(Names(*drive, "BIG"), expected);
  drive.reset();
  ExpectClean();
  EXPECT_EQ(Names(*Open(), "BIG"), expected);
}

TEST_P(FatDriveTest, DeletingAFileTakesItsLongNameAndFreesItsChain) {
  const uint32_t clusterBytes = ClusterBytes();
  image_->AddFile("A Long Name.txt", Bytes(clusterBytes * 3 - 1, 1));
  image_->AddFile("KEEP.TXT", "k");
  image_->AddFile("RO.TXT", "r");
  image_->SetAttributes("RO.TXT", "+r");
  image_->MakeDirectory("DIR");
  auto drive = Open();
  const uint32_t freeBefore = drive->freeClusters();

  EXPECT_EQ(drive->DeleteFile(P("ALONGN~1.TXT")), kDosOk);
  EXPECT_EQ(drive->freeClusters(), freeBefore + 3);
  EXPECT_EQ(drive->Lookup(P("ALONGN~1.TXT")).error, kDosFileNotFound);
  EXPECT_EQ(drive->DeleteFile(P("RO.TXT")), kDosAccessDenied);
  EXPECT_EQ(drive->DeleteFile(P("DIR")), kDosAccessDenied);
  EXPECT_EQ(drive->DeleteFile(P("NONE.TXT")), kDosFileNotFound);
  EXPECT_EQ(Names(*drive, ""), (std::vector<std::string>{"KEEP.TXT", "RO.TXT", "DIR"}));
  drive.reset();
  EXPECT_EQ(image_->Listing("").find("A Long Name"), std::string::npos);
  ExpectClean();
}

TEST_P(FatDriveTest, OnlyEmptyDirectoriesAreRemoved) {
  image_->MakeDirectory("FULL");
  image_->AddFile("FULL/A.TXT", "a");
  image_->MakeDirectory("EMPTY");
  image_->MakeDirectory("HIDDEN");
  image_->AddFile("HIDDEN/H.TXT", "h");
  image_->SetAttributes("HIDDEN/H.TXT", "+h");
  auto drive = Open();
  const uint32_t freeBefore = drive->freeClusters();
  EXPECT_EQ(drive->RemoveDirectory(P("EMPTY")), kDosOk);
  EXPECT_EQ(drive->freeClusters(), freeBefore + 1);
  EXPECT_EQ(drive->RemoveDirectory(P("FULL")), kDosAccessDenied);
  EXPECT_EQ(drive->RemoveDirectory(P("HIDDEN")), kDosAccessDenied);
  EXPECT_EQ(drive->RemoveDirectory(P("FULL/A.TXT")), kDosPathNotFound);
  EXPECT_EQ(drive->RemoveDirectory(P("GONE")), kDosPathNotFound);
  EXPECT_EQ(Names(*drive, ""), (std::vector<std::string>{"FULL", "HIDDEN"}));
  drive.reset();
  ExpectClean();
}

TEST_P(FatDriveTest, RenamingInPlaceDropsTheOldLongName) {
  image_->AddFile("Long file name.txt", "content");
  image_->AddFile("OTHER.TXT", "o");
  auto drive = Open();
  EXPECT_EQ(drive->Rename(P("LONGFI~1.TXT"), P("OTHER.TXT")), kDosAccessDenied);
  EXPECT_EQ(drive->Rename(P("LONGFI~1.TXT"), P("SHORT.CMD")), kDosOk);
  EXPECT_EQ(Names(*drive, ""), (std::vector<std::string>{"SHORT.CMD", "OTHER.TXT"}));
  EXPECT_EQ(ReadAll(*drive, "SHORT.CMD").value, "content");
  EXPECT_EQ(ReadAll(*drive, "OTHER.TXT").value, "o");
  drive.reset();
  EXPECT_EQ(image_->Listing("").find("Long file name"), std::string::npos);
  ExpectClean();
}

TEST_P(FatDriveTest, MovingCarriesTheLongNameAndRepointsDotDot) {
  image_->MakeDirectory("MAIL");
  image_->AddFile("MAIL/Long file name.txt", "long");
  image_->AddFile("MAIL/Another long one.txt", "another");
  image_->MakeDirectory("MAIL/SUB");
  image_->AddFile("MAIL/SUB/C.TXT", "c");
  image_->MakeDirectory("MAIL/SUB/DEEP");
  image_->MakeDirectory("EMPTY");
  auto drive = Open();

  EXPECT_EQ(drive->Rename(P("MAIL/LONGFI~1.TXT"), P("EMPTY/LONGFI~1.TXT")), kDosOk);
  EXPECT_EQ(drive->Rename(P("MAIL/ANOTHE~1.TXT"), P("EMPTY/RENAMED.TXT")), kDosOk);
  EXPECT_EQ(drive->Rename(P("MAIL/SUB"), P("EMPTY/SUB")), kDosOk);
  EXPECT_EQ(drive->Rename(P("EMPTY/SUB/DEEP"), P("DEEP")), kDosOk);
  EXPECT_EQ(drive->Rename(P("EMPTY"), P("EMPTY/SUB/EMPTY")), kDosAccessDenied);
  EXPECT_EQ(drive->Rename(P("MAIL"), P("NOPE/MAIL")), kDosPathNotFound);
  EXPECT_EQ(drive->Rename(P("MAIL/GONE"), P("EMPTY/GONE")), kDosFileNotFound);
  EXPECT_EQ(Names(*drive, "MAIL"), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(Names(*drive, "EMPTY"), (std::vector<std::string>{".", "..", "LONGFI~1.TXT", "RENAMED.TXT", "SUB"}));
  EXPECT_EQ(Names(*drive, "EMPTY/SUB"), (std::vector<std::string>{".", "..", "C.TXT"}));
  EXPECT_EQ(Names(*drive, ""), (std::vector<std::string>{"MAIL", "EMPTY", "DEEP"}));
  EXPECT_EQ(ReadAll(*drive, "EMPTY/RENAMED.TXT").value, "another");
  EXPECT_EQ(ReadAll(*drive, "EMPTY/SUB/C.TXT").value, "c");
  drive.reset();
  const std::string listing = image_->Listing("EMPTY");
  EXPECT_NE(listing.find("Long file name.txt"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("Another long one"), std::string::npos) << listing;
  ExpectClean();  // fsck.fat checks every ".."
}

// A directory found by path is found afresh after every change: a path
// that a rename, removal or new directory took elsewhere never leads to the
// directory it led to before.
TEST_P(FatDriveTest, APathLeadsWhereTheDirectoriesNowSay) {
  image_->MakeDirectory("MAIL");
  image_->MakeDirectory("MAIL/IN");
  image_->AddFile("MAIL/IN/A.TXT", "a");
  image_->MakeDirectory("MAIL/IN/SUB");
  auto drive = Open();
  const auto lookup = [&](const std::string& path) { return drive->Lookup(P(path)).error; };
  EXPECT_EQ(drive->EntryAtOrAfter(P("MAIL/IN/SUB"), 0).error, kDosOk);
  EXPECT_EQ(drive->RemoveDirectory(P("MAIL/IN/SUB")), kDosOk);
  EXPECT_EQ(drive->EntryAtOrAfter(P("MAIL/IN/SUB"), 0).error, kDosPathNotFound);
  EXPECT_EQ(lookup("MAIL/IN/A.TXT"), kDosOk);
  EXPECT_EQ(drive->Rename(P("MAIL/IN"), P("MAIL/IN.BAK")), kDosOk);
  EXPECT_EQ(lookup("MAIL/IN/A.TXT"), kDosPathNotFound);
  EXPECT_EQ(drive->MakeDirectory(P("MAIL/IN")), kDosOk);
  EXPECT_EQ(lookup("MAIL/IN/A.TXT"), kDosFileNotFound);
  EXPECT_EQ(Names(*drive, "MAIL/IN"), (std::vector<std::string>{".", ".."}));
  EXPECT_EQ(lookup("MAIL/IN.BAK/A.TXT"), kDosOk);
  EXPECT_EQ(drive->RemoveDirectory(P("MAIL/IN")), kDosOk);
  EXPECT_EQ(drive->EntryAtOrAfter(P("MAIL/IN"), 0).error, kDosPathNotFound);
  EXPECT_EQ(drive->Rename(P("MAIL/IN.BAK"), P("MAIL/IN")), kDosOk);
  EXPECT_EQ(lookup("MAIL/IN.BAK/A.TXT"), kDosPathNotFound);
  EXPECT_EQ(ReadAll(*drive, "MAIL/IN/A.TXT").value, "a");
  drive.reset();
  ExpectClean();
}

TEST_P(FatDriveTest, ReadsAFileAlongItsChainUpToItsSize) {
  const uint32_t clusterBytes = ClusterBytes();
  const std::string content = Bytes(clusterBytes * 3 + clusterBytes / 2, 3);
  image_->AddFile("DATA.BIN", content);
  image_->AddFile("EMPTY.TXT", "");
  image_->MakeDirectory("DIR");
  auto drive = Open();
  for (size_t chunk : {size_t{1}, size_t{7}, size_t{512}, size_t{clusterBytes}, size_t{100000}}) {
    const DosResult<std::string> read = ReadAll(*drive, "DATA.BIN", chunk);
    EXPECT_EQ(read.error, kDosOk);
    EXPECT_TRUE(read.value == content) << "chunk " << chunk << ": " << read.value.size() << " bytes";
  }
  EXPECT_EQ(ReadAll(*drive, "EMPTY.TXT").value, "");
  EXPECT_EQ(drive->OpenForInput(P("DIR")).error, kDosAccessDenied);
}

TEST_P(FatDriveTest, FreeSpaceIsTheImagesOwn) {
  image_->AddFile("A.TXT", Bytes(5000, 2));
  const auto [used, total] = FsckClusters();
  const DiskSpace space = Open()->FreeSpace();
  EXPECT_EQ(space.bytesPerSector, GetParam().image.sectorSize);
  EXPECT_EQ(space.sectorsPerCluster, GetParam().image.sectorsPerCluster);
  EXPECT_EQ(space.totalClusters, std::min<uint32_t>(total, 0xFFFF));
  EXPECT_EQ(space.freeClusters, std::min<uint32_t>(total - used, 0xFFFF));
}

// What the compaction does: a directory that once grew is rebuilt under a
// new name entry by entry, and takes only the clusters its entries need.
TEST_P(FatDriveTest, ARebuiltDirectoryOccupiesFewerClusters) {
  image_->MakeDirectory("MAIL");
  image_->AddFile("MAIL/Long kept name.txt", "kept");
  auto drive = Open();
  const uint32_t count = 3 * SlotsPerCluster();
  for (uint32_t i = 0; i < count; ++i) {
    ASSERT_EQ(drive->MakeDirectory(P("MAIL/M" + std::to_string(i))), kDosOk);
  }
  const uint32_t grown = drive->DirectoryClusters(P("MAIL")).value;
  EXPECT_EQ(grown, 4u);
  for (uint32_t i = 0; i < count; ++i) {
    if (i % 40 == 7) continue;
    ASSERT_EQ(drive->RemoveDirectory(P("MAIL/M" + std::to_string(i))), kDosOk);
  }
  const std::vector<std::string> kept = Names(*drive, "MAIL");
  ASSERT_EQ(drive->Rename(P("MAIL"), P("MAIL.BAK")), kDosOk);
  ASSERT_EQ(drive->MakeDirectory(P("MAIL")), kDosOk);
  // Each pass takes the first entry left, as the compaction's listing does.
  for (DosResult<DirectorySlot> slot = drive->EntryAtOrAfter(P("MAIL.BAK"), 2); slot.error == kDosOk;
       slot = drive->EntryAtOrAfter(P("MAIL.BAK"), 2)) {
    const std::string& name = slot.value.entry.name;
    ASSERT_EQ(drive->Rename(P("MAIL.BAK/" + name), P("MAIL/" + name)), kDosOk) << name;
  }
  ASSERT_EQ(drive->RemoveDirectory(P("MAIL.BAK")), kDosOk);
  EXPECT_EQ(Names(*drive, "MAIL"), kept);
  EXPECT_LT(drive->DirectoryClusters(P("MAIL")).value, grown);
  EXPECT_EQ(drive->DirectoryClusters(P("MAIL")).value, 1u);
  drive.reset();
  EXPECT_NE(image_->Listing("MAIL").find("Long kept name.txt"), std::string::npos);
  ExpectClean();
}

bool Exists(Drive& drive, const std::string& path) { return drive.Lookup(P(path)).error == kDosOk; }

// The steps of a compaction: a new directory, moves into it, removals.
void CompactionSteps(Drive& drive) {
  drive.MakeDirectory(P("NEW"));
  drive.Rename(P("MAIL/LONGFI~1.TXT"), P("NEW/LONGFI~1.TXT"));
  drive.Rename(P("MAIL/SUB"), P("NEW/SUB"));
  drive.DeleteFile(P("MAIL/OLD.TXT"));
  drive.RemoveDirectory(P("EMPTY"));
  drive.Flush();
}

// Completes the steps the way the next compaction does: an entry found in
// both places is erased at its destination, then moved again.
void CompleteCompaction(FatImageDrive& drive) {
  if (!Exists(drive, "NEW")) {
    EXPECT_EQ(drive.MakeDirectory(P("NEW")), kDosOk);
  }
  for (const std::string name : {"LONGFI~1.TXT", "SUB"}) {
    const bool moved = Exists(drive, "NEW/" + name);
    const bool left = Exists(drive, "MAIL/" + name);
    if (moved && left) {
      EXPECT_EQ(name, "LONGFI~1.TXT") << "a directory in two parents is repaired when the image is opened";
      const uint32_t free = drive.freeClusters();
      EXPECT_EQ(drive.DeleteFile(P("NEW/" + name)), kDosOk);
      EXPECT_EQ(drive.freeClusters(), free) << "a chain that another entry points at was freed";
    }
    if (left) {
      EXPECT_EQ(drive.Rename(P("MAIL/" + name), P("NEW/" + name)), kDosOk) << name;
    }
  }
  if (Exists(drive, "MAIL/OLD.TXT")) {
    EXPECT_EQ(drive.DeleteFile(P("MAIL/OLD.TXT")), kDosOk);
  }
  if (Exists(drive, "EMPTY")) {
    EXPECT_EQ(drive.RemoveDirectory(P("EMPTY")), kDosOk);
  }
}

TEST_P(FatDriveTest, AKilledRunLosesNothingAndTheNextRunLeavesTheImageClean) {
  std::vector<bool> markedInUse;  // by cut, from 1
  uint64_t cut = 1;
  for (;; ++cut) {
    if (image_) std::remove(image_->path().c_str());
    Make(GetParam().image, "cut" + std::to_string(cut) + ".img");
    image_->MakeDirectory("MAIL");
    image_->AddFile("MAIL/Long file name.txt", Bytes(ClusterBytes() + 10, 4));
    image_->AddFile("MAIL/OLD.TXT", "old");
    image_->MakeDirectory("MAIL/SUB");
    image_->AddFile("MAIL/SUB/C.TXT", "c");
    image_->MakeDirectory("EMPTY");
    bool killed = false;
    FatImageOptions options;
    options.beforeWrite = [&](uint64_t number) {
      killed = killed || number >= cut;
      return number < cut;
    };
    {
      auto drive = Open(options);
      CompactionSteps(*drive);
      EXPECT_EQ(drive->stopped(), killed);
      if (killed) {
        EXPECT_EQ(drive->Lookup(P("MAIL")).error, kDosWriteFault);
      }
    }
    if (killed) markedInUse.push_back(MarkedInUse());
    {
      auto drive = Open();
      ASSERT_NE(drive, nullptr);
      // Nothing lost: each entry stands in its old place or its new one.
      const std::string file = Exists(*drive, "NEW/LONGFI~1.TXT") ? "NEW/LONGFI~1.TXT" : "MAIL/LONGFI~1.TXT";
      EXPECT_TRUE(ReadAll(*drive, file).value == Bytes(ClusterBytes() + 10, 4)) << "cut at write " << cut;
      const std::string sub = Exists(*drive, "NEW/SUB") ? "NEW/SUB" : "MAIL/SUB";
      EXPECT_EQ(ReadAll(*drive, sub + "/C.TXT").value, "c") << "cut at write " << cut;
      CompleteCompaction(*drive);
      EXPECT_EQ(Names(*drive, "MAIL"), (std::vector<std::string>{".", ".."})) << "cut at write " << cut;
      EXPECT_EQ(Names(*drive, "NEW"), (std::vector<std::string>{".", "..", "LONGFI~1.TXT", "SUB"}));
      EXPECT_EQ(Names(*drive, "NEW/SUB"), (std::vector<std::string>{".", "..", "C.TXT"}));
      EXPECT_FALSE(Exists(*drive, "EMPTY"));
    }
    bool clean = false;
    const std::string report = image_->Check(&clean);
    EXPECT_TRUE(clean) << "cut at write " << cut << "\n" << report;
    EXPECT_NE(image_->Listing("NEW").find("Long file name.txt"), std::string::npos) << "cut at write " << cut;
    if (!killed) break;
  }
  // From the mark in the first FAT (after FSInfo's free count is marked
  // unknown and the mark in the other FATs) until the clean mark at its end
  // reaches the first FAT, its last write, a run leaves FAT16 and FAT32
  // volumes marked in use.
  const uint64_t writes = cut - 1;
  const bool hasMark = GetParam().image.fatBits != 12;
  const uint64_t marked = (GetParam().image.fatBits == 32 ? 1 : 0) + GetParam().image.fatCount;
  for (uint64_t at = 1; at <= markedInUse.size(); ++at) {
    const bool inUse = hasMark && at > marked && at <= writes;
    EXPECT_EQ(markedInUse[at - 1], inUse) << "cut at write " << at << " of " << writes;
  }
}

// Two entries on one chain: the one left behind goes, whatever its
// attributes, and the chain stays with the other; fsck.fat finds the
// cross-link gone. Entries that merely look alike are different files.
TEST_P(FatDriveTest, ADuplicateEntryGoesAndItsChainStaysWithTheOther) {
  const std::string data = Bytes(ClusterBytes() * 2 + 3, 7);
  image_->MakeDirectory("MAIL");
  image_->MakeDirectory("NEW");
  image_->AddFile("MAIL/A.TXT", data);
  image_->AddFile("MAIL/RO.TXT", "read-only");
  image_->SetAttributes("MAIL/RO.TXT", "+r +h");
  image_->AddFile("MAIL/EMPTY.TXT", "");
  image_->AddFile("MAIL/Long mail name.txt", "long");
  image_->AddFile("MAIL/OTHER.TXT", "other");
  image_->AddFile("NEW/OTHER.TXT", "other");
  image_->AddFile("MAIL/OLDER.TXT", "", 3);
  image_->AddFile("NEW/OLDER.TXT", "");
  for (const std::string name : {"A.TXT", "RO.TXT", "EMPTY.TXT", "LONGMA~1.TXT"}) {
    ASSERT_TRUE(testing::MoveCutShort(image_->path(), "MAIL/" + name, "NEW/" + name)) << name;
  }
  auto drive = Open();
  const uint32_t free = drive->freeClusters();
  struct Case {
    std::string duplicate;
    std::string original;
    DosError error;
  };
  const Case cases[] = {
      {"MAIL/OTHER.TXT", "NEW/OTHER.TXT", kDosAccessDenied},   // the same bytes, another chain
      {"MAIL/OLDER.TXT", "NEW/OLDER.TXT", kDosAccessDenied},   // empty both, another date
      {"MAIL", "NEW", kDosAccessDenied},
      {"MAIL/A.TXT", "MAIL/A.TXT", kDosAccessDenied},          // one entry named twice
      {"MAIL/NONE.TXT", "NEW/A.TXT", kDosFileNotFound},
      {"MAIL/A.TXT", "NEW/A.TXT", kDosOk},
      {"MAIL/RO.TXT", "NEW/RO.TXT", kDosOk},
      {"NEW/EMPTY.TXT", "MAIL/EMPTY.TXT", kDosOk},
      {"MAIL/LONGMA~1.TXT", "NEW/LONGMA~1.TXT", kDosOk},
  };
  for (const Case& c : cases) EXPECT_EQ(drive->RemoveDuplicate(P(c.duplicate), P(c.original)), c.error) << c.duplicate;
  EXPECT_EQ(drive->freeClusters(), free);
  EXPECT_EQ(Names(*drive, "MAIL"), (std::vector<std::string>{".", "..", "EMPTY.TXT", "OTHER.TXT", "OLDER.TXT"}));
  EXPECT_EQ(Names(*drive, "NEW"),
            (std::vector<std::string>{".", "..", "OTHER.TXT", "OLDER.TXT", "A.TXT", "RO.TXT", "LONGMA~1.TXT"}));
  EXPECT_TRUE(ReadAll(*drive, "NEW/A.TXT").value == data);
  EXPECT_EQ(ReadAll(*drive, "NEW/RO.TXT").value, "read-only");
  // With one entry left on it, the chain is freed when that entry goes.
  EXPECT_EQ(drive->DeleteFile(P("NEW/A.TXT")), kDosOk);
  EXPECT_EQ(drive->freeClusters(), free + 3);
  drive.reset();
  EXPECT_NE(image_->Listing("NEW").find("Long mail name.txt"), std::string::npos);
  ExpectClean();
}

class FatImageCases : public FatImageFixture {};

TEST_F(FatImageCases, AFullFixedRootFailsAndOverwritesNothing) {
  ImageLayout layout = Image(12, 1440);
  layout.rootEntries = 16;
  Make(layout);
  image_->AddFile("A.TXT", "a");
  image_->MakeDirectory("SUB");
  image_->AddFile("SUB/B.TXT", "b");
  auto drive = Open();
  const uint32_t free = drive->freeClusters();
  for (int i = 0; i < 14; ++i) ASSERT_EQ(drive->MakeDirectory(P('D' + std::to_string(i))), kDosOk) << i;
  EXPECT_EQ(drive->MakeDirectory(P("FULL")), kDosAccessDenied);
  EXPECT_EQ(drive->Rename(P("SUB/B.TXT"), P("B.TXT")), kDosAccessDenied);
  EXPECT_EQ(drive->freeClusters(), free - 14);  // the refused directory took no cluster
  EXPECT_EQ(Names(*drive, "").size(), 16u);
  EXPECT_EQ(ReadAll(*drive, "A.TXT").value, "a");
  EXPECT_EQ(ReadAll(*drive, "SUB/B.TXT").value, "b");
  // A deleted slot is free again.
  EXPECT_EQ(drive->DeleteFile(P("A.TXT")), kDosOk);
  EXPECT_EQ(drive->Rename(P("SUB/B.TXT"), P("B.TXT")), kDosOk);
  EXPECT_EQ(Names(*drive, "")[0], "B.TXT");
  drive.reset();
  ExpectClean();
}

// A run marks the volume in use while it changes it, with FAT entry 1's
// lowest bit cleared as its own mark. At its end the volume gets back the
// mark it came with: one that another system left dirty stays dirty (this
// program is no disk check), and only its own mark goes, when the walk at
// open found nothing wrong; found damage leaves the volume dirty, and a
// chain that two entries still share keeps its own mark, for the next run
// to walk the volume whole.
TEST_F(FatImageCases, TheVolumeKeepsTheMarkItCameWithButForThisProgramsOwn) {
  const struct {
    const char* name;
    uint32_t atOpen;  // FAT entry 1
    bool damaged;
    bool change;
    uint32_t whileChanging;
    uint32_t after;
    bool shared = false;  // two files on one chain, which the run leaves as they are
  } cases[] = {
      {"clean", 0xFFFF, false, true, 0x7FFE, 0xFFFF},
      {"clean and damaged", 0xFFFF, true, true, 0x7FFE, 0xFFFF},
      {"dirty", 0x7FFF, false, true, 0x7FFF, 0x7FFF},
      {"dirty, nothing changed", 0x7FFF, false, false, 0, 0x7FFF},
      {"left by this program", 0x7FFE, false, true, 0x7FFE, 0xFFFF},
      {"left by this program, nothing changed", 0x7FFE, false, false, 0, 0xFFFF},
      {"left by this program and damaged", 0x7FFE, true, true, 0x7FFE, 0x7FFF},
      {"left by this program after a disk error", 0x3FFE, false, true, 0x3FFE, 0xBFFF},
      {"left by this program with a chain two files share", 0x7FFE, false, true, 0x7FFE, 0x7FFE, true},
  };
  for (const auto& c : cases) {
    Make(Image(16, 4096), std::string(c.name) + ".img");
    image_->MakeDirectory("MAIL");
    image_->MakeDirectory("LOOPDIR");
    if (c.damaged) image_->SetFatEntry(image_->FirstCluster("LOOPDIR    "), image_->FirstCluster("LOOPDIR    "));
    image_->AddFile("A.TXT", "a");
    image_->AddFile("B.TXT", "b");
    if (c.shared) image_->SetFirstCluster("B       TXT", image_->FirstCluster("A       TXT"));
    image_->SetFatEntry(1, c.atOpen);
    auto drive = Open();
    if (c.change) {
      EXPECT_EQ(drive->MakeDirectory(P("MAIL/NEW")), kDosOk) << c.name;
      EXPECT_EQ(image_->FatEntry(1), c.whileChanging) << c.name;
    }
    EXPECT_EQ(drive->Flush(), kDosOk);
    EXPECT_EQ(image_->FatEntry(1), c.after) << c.name;
  }
}

// Clusters that no entry reaches are this program's to reclaim only where
// its own mark says that a run of it was cut short, and the walk at open
// found every directory sound and no cluster with two owners.
TEST_F(FatImageCases, LostChainsGoOnlyAfterThisProgramsOwnRunOnASoundVolume) {
  const struct {
    const char* name;
    int fatBits;
    uint32_t atOpen;  // FAT entry 1
    bool unreadable;  // a directory whose chain loops
    bool intoFile;    // the lost chain's last cluster points into a file's chain
    bool reclaimed;
    // The entry that lost the chain still says it has data: a size without
    // a first cluster, or a first cluster outside the data area.
    bool sizeKept = false;
    bool startsOutside = false;
    bool intoFree = false;  // another file's chain runs on into the free clusters after it
  } cases[] = {
      {"left by this program", 16, 0x7FFE, false, false, true},
      {"left by this program, FAT32", 32, 0x07FFFFFE, false, false, true},
      {"left by this program, FAT12", 12, 0xFFE, false, false, true},
      {"left dirty by another system", 16, 0x7FFF, false, false, false},
      {"marked clean", 16, 0xFFFF, false, false, false},
      {"left by this program with an unreadable directory", 16, 0x7FFE, true, false, false},
      {"left by this program, running into a file", 16, 0x7FFE, false, true, false},
      {"left by this program beside a file with data and no chain", 16, 0x7FFE, false, false, false, true},
      {"left by this program beside a file starting outside the data area", 32, 0x07FFFFFE, false, false, false,
       true, true},
      {"left by this program, a chain running on into free clusters", 16, 0x7FFE, false, false, false, false, false,
       true},
      {"left by this program, a chain running on into free clusters, FAT32", 32, 0x07FFFFFE, false, false, false,
       false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.fatBits == 12 ? Image(12, 1440) : c.fatBits == 16 ? Image(16, 4096) : Image(32, 34000),
         std::string(c.name) + ".img");
    image_->MakeDirectory("LOOPDIR");
    image_->AddFile("A.TXT", Bytes(3 * 512, 1));
    image_->AddFile("LOST.TXT", Bytes(3 * 512, 2));
    if (c.intoFree) image_->AddFile("C.TXT", "c");  // the last cluster in use; many free ones follow
    const uint32_t lost = image_->FirstCluster("LOST    TXT");
    image_->SetFirstCluster("LOST    TXT", c.startsOutside ? 0x0FFFFFF0 : 0);
    if (c.intoFree) image_->SetFatEntry(image_->FirstCluster("C       TXT"), image_->FirstCluster("C       TXT") + 1);
    if (!c.sizeKept) image_->SetSize("LOST    TXT", 0);
    if (c.unreadable) image_->SetFatEntry(image_->FirstCluster("LOOPDIR    "), image_->FirstCluster("LOOPDIR    "));
    if (c.intoFile) image_->SetFatEntry(lost + 2, image_->FirstCluster("A       TXT") + 1);
    image_->SetFatEntry(1, c.atOpen);
    uint32_t freeAtOpen = 0;
    {
      auto drive = Open();
      freeAtOpen = drive->freeClusters();
      EXPECT_EQ(drive->Flush(), kDosOk);
    }
    for (uint32_t cluster = lost; cluster < lost + 3; ++cluster) {
      EXPECT_EQ(image_->FatEntry(cluster) == 0, c.reclaimed) << cluster;
    }
    EXPECT_TRUE(ReadAll(*Open(), "A.TXT").value == Bytes(3 * 512, 1));
    bool clean = false;
    const std::string report = image_->Check(&clean);
    EXPECT_EQ(clean, c.reclaimed) << report;
    const auto [used, total] = FsckClusters();
    if (c.reclaimed) {
      EXPECT_EQ(used + freeAtOpen, total) << "the free count at open counts the reclaimed clusters";
    }
  }
}

// FSInfo's free count is a hint, not a fact: the FAT is counted whatever the
// volume's mark, and a change puts the real count into FSInfo.
TEST_F(FatImageCases, TheFreeCountIsCountedWhateverFsInfoSays) {
  const uint32_t unknown = 0xFFFFFFFF;
  const struct {
    const char* name;
    int32_t stored;  // relative to the real count, or `unknown`
    bool inUse;
    bool copiesApart;
  } cases[] = {
      {"clean", -5, false, false},
      {"clean, count unknown", 0, false, false},
      {"clean, count past the volume", 1, false, false},
      {"in use", -5, true, false},
      {"clean in the first copy only", -5, false, true},
  };
  for (const auto& c : cases) {
    Make(Image(32, 34000), std::string(c.name) + ".img");
    image_->MakeDirectory("MAIL");
    const std::string boot = testing::ReadBytes(image_->path(), 0, 512);
    const uint32_t bytesPerSector = static_cast<uint8_t>(boot[11]) | static_cast<uint8_t>(boot[12]) << 8;
    const uint32_t infoSector = static_cast<uint8_t>(boot[48]) | static_cast<uint8_t>(boot[49]) << 8;
    const uint64_t freeAt = uint64_t{infoSector} * bytesPerSector + 488;
    const uint32_t real = Open()->freeClusters();
    uint32_t stored = c.stored == 0 ? unknown : real + c.stored;
    if (c.stored == 1) stored = real + 0x100000;  // more clusters than the volume has
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(stored >> (8 * i));
    testing::PatchBytes(image_->path(), freeAt, bytes);
    if (c.inUse) image_->MarkInUse();
    if (c.copiesApart) {
      image_->MarkInUse();  // then the first copy is marked clean again
      const uint32_t reserved = static_cast<uint8_t>(boot[14]) | static_cast<uint8_t>(boot[15]) << 8;
      testing::PatchBytes(image_->path(), uint64_t{reserved} * bytesPerSector + 7, std::string(1, '\x0F'));
    }
    auto drive = Open();
    EXPECT_EQ(drive->freeClusters(), real) << c.name;
    // A change puts the count the drive keeps into FSInfo.
    ASSERT_EQ(drive->MakeDirectory(P("MAIL/NEW")), kDosOk) << c.name;
    drive.reset();
    const std::string after = testing::ReadBytes(image_->path(), freeAt, 4);
    uint32_t written = 0;
    for (int i = 3; i >= 0; --i) written = written << 8 | static_cast<uint8_t>(after[i]);
    EXPECT_EQ(written, real - 1) << c.name;
  }
}

// Entry 341 of a FAT12 table spans bytes 511 and 512: two sectors of every
// copy. New directories go past it, and the table stays right.
TEST_F(FatImageCases, TwelveBitEntriesAcrossASectorBoundary) {
  Make(Image(12, 1440));
  image_->AddFile("FILL.BIN", Bytes(339 * 512, 6));  // clusters 2 to 340
  auto drive = Open();
  const uint32_t free = drive->freeClusters();
  // 342 to 344: the straddling entry is not set from free to the end of a chain.
  for (const std::string name : {"A", "B", "C"}) ASSERT_EQ(drive->MakeDirectory(P(name)), kDosOk);
  drive.reset();
  ExpectClean();
  EXPECT_EQ(image_->FirstCluster("A          "), 342u);
  EXPECT_EQ(image_->FatEntry(341), 0u);
  drive = Open();
  EXPECT_EQ(drive->freeClusters(), free - 3);
  EXPECT_EQ(drive->DeleteFile(P("FILL.BIN")), kDosOk);
  EXPECT_EQ(drive->RemoveDirectory(P("A")), kDosOk);
  EXPECT_EQ(drive->freeClusters(), free + 339 - 2);
  EXPECT_EQ(Names(*drive, ""), (std::vector<std::string>{"B", "C"}));
  drive.reset();
  ExpectClean();
}

// A power cut while a long name across two sectors is erased or written
// can leave a part of it that belongs to no entry. The run after one of
// this program's own erases such parts in every directory at open; any run
// erases them in a directory it changes, and leaves them where it changes
// nothing.
TEST_F(FatImageCases, LongNamePartsThatBelongToNoEntryGoWithTheNextChange) {
  const struct {
    const char* name;
    uint32_t atOpen;  // FAT entry 1
    bool change;
    bool partsGo;
  } cases[] = {
      {"after a run of this program", 0x7FFE, false, true},
      {"in a directory that changes", 0xFFFF, true, true},
      {"where nothing changes", 0xFFFF, false, false},
  };
  for (const auto& c : cases) {
    Make(Image(16, 8192, 512, 2), std::string(c.name) + ".img");
    image_->MakeDirectory("MAIL");
    std::vector<std::string> names;
    for (char i = 'A'; i < 'A' + 13; ++i) names.push_back(std::string(1, i) + ".TXT");
    image_->AddFiles("MAIL", names, 0);                  // slots 2 to 14
    image_->AddFile("MAIL/Long file name one.txt", "x");  // 15 and 16, the entry at 17
    // The part in the first sector was erased, the second not yet.
    const uint64_t start = image_->EntryOffset("LONGFI~1TXT") - 64;
    ASSERT_EQ(start % 512, 480u);
    testing::PatchBytes(image_->path(), start, "\xE5");
    image_->SetFatEntry(1, c.atOpen);
    bool clean = false;
    ASSERT_NE(image_->Check(&clean).find("found outside a LFN sequence"), std::string::npos);
    const std::string before = testing::ReadFile(image_->path());
    {
      auto drive = Open();
      if (c.change) {
        EXPECT_EQ(drive->MakeDirectory(P("MAIL/NEW")), kDosOk);
      }
      EXPECT_EQ(drive->Lookup(P("MAIL/LONGFI~1.TXT")).error, kDosOk);
    }
    const std::string report = image_->Check(&clean);
    EXPECT_EQ(clean, c.partsGo) << c.name << "\n" << report;
    if (!c.partsGo) {
      EXPECT_TRUE(testing::ReadFile(image_->path()) == before) << c.name;
    }
  }
}

// Every state a power cut may leave of a few changes reads as sound or with
// what a crash may leave (lost clusters, never a value out of range or a
// wrong free count), the directory D and those in it stay readable, and a
// drive opened on it leaves nothing for fsck.fat:
// FAT12 entry 341, which straddles two sectors, as D's cluster growing and
// in a chain freed; on FAT32, a run whose first change frees a chain.
TEST_F(FatImageCases, SmallChangesSurvivePowerCuts) {
  const struct {
    const char* name;
    int fatBits;
    size_t filled;  // clusters of FILL.BIN from 2; D takes the next one
    std::function<void(FatImageDrive&)> change;
  } cases[] = {
      {"a directory at the straddling cluster grows", 12, 339,
       [](FatImageDrive& drive) {
         for (int i = 0; i < 15; ++i) EXPECT_EQ(drive.MakeDirectory(P("D/SUB" + std::to_string(i))), kDosOk);
         EXPECT_EQ(drive.DirectoryClusters(P("D")).value, 2u);
       }},
      {"a chain through it is freed", 12, 345,
       [](FatImageDrive& drive) { EXPECT_EQ(drive.DeleteFile(P("FILL.BIN")), kDosOk); }},
      {"a chain freed, then a cluster allocated", 32, 20,
       [](FatImageDrive& drive) {
         EXPECT_EQ(drive.DeleteFile(P("FILL.BIN")), kDosOk);
         EXPECT_EQ(drive.MakeDirectory(P("D/NEW")), kDosOk);
       }},
  };
  for (const auto& c : cases) {
    Make(c.fatBits == 12 ? Image(12, 1440) : Image(32, 70000), std::string(c.name) + ".img");
    image_->AddFile("FILL.BIN", Bytes(c.filled * 512, 6));
    image_->MakeDirectory("D");
    const std::string base = image_->path() + ".base";
    testing::WriteFile(base, testing::ReadFile(image_->path()));
    const uint32_t flagsBefore = image_->FatEntry(1);
    testing::WriteRecording recording;
    {
      FatImageOptions options;
      options.log = recording.Log();
      auto drive = Open(options);
      c.change(*drive);
    }
    ExpectClean();
    int checked = 0;
    for (const testing::CrashState& state : testing::CrashStates(recording, base, testing::CrashPlan{})) {
      testing::WriteFile(image_->path(), testing::ReadFile(base));
      testing::ApplyCrashState(image_->path(), recording, state);
      const bool marked = image_->FatEntry(1) != flagsBefore;
      bool clean = false;
      const std::string report = image_->Check(&clean);
      EXPECT_TRUE(clean || testing::OnlyCrashLeftovers(report)) << c.name << ": " << state.Describe(recording) << "\n"
                                                                << report;
      auto drive = Open();
      ASSERT_NE(drive, nullptr);
      const DosResult<uint32_t> clusters = drive->DirectoryClusters(P("D"));
      EXPECT_EQ(clusters.error, kDosOk) << c.name << ": " << state.Describe(recording);
      for (DosResult<DirectorySlot> slot = drive->EntryAtOrAfter(P("D"), 0); slot.error == kDosOk;
           slot = drive->EntryAtOrAfter(P("D"), slot.value.position + 1)) {
        if (slot.value.entry.name == "." || slot.value.entry.name == "..") continue;
        EXPECT_EQ(drive->DirectoryClusters(P("D/" + slot.value.entry.name)).error, kDosOk) << c.name;
      }
      // Once the first FAT holds the run's mark, a drive opened on the state
      // reclaims what the cut left and takes the mark away (before that,
      // what differs is the next changing run's to set right).
      drive.reset();
      if (marked) {
        const std::string after = image_->Check(&clean);
        EXPECT_TRUE(clean) << c.name << ": " << state.Describe(recording) << "\n" << after;
      }
      ++checked;
    }
    EXPECT_GT(checked, 10) << c.name;
  }
}

// A loop or a cluster outside the data area fails the operation that meets
// it, at once, and nothing is written.
TEST_F(FatImageCases, DamagedChainsFailWithoutHangingOrWriting) {
  Make(Image(16, 4096));
  image_->AddFile("LOOP.TXT", Bytes(700, 5));  // two clusters
  image_->AddFile("FAR.TXT", "far");
  image_->MakeDirectory("LOOPDIR");
  image_->MakeDirectory("GOOD");
  const std::string path = image_->path();
  const std::string boot = testing::ReadBytes(path, 0, 512);
  auto word = [](const std::string& bytes, size_t at) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8);
  };
  const uint32_t reserved = word(boot, 14), fatSectors = word(boot, 22);
  auto setFat = [&](uint32_t cluster, uint32_t value) {
    for (uint32_t copy = 0; copy < 2; ++copy) {
      testing::PatchBytes(path, (reserved + copy * fatSectors) * 512 + cluster * 2,
                          {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
    }
  };
  auto firstCluster = [&](const std::string& name) {
    const std::string bytes = testing::ReadFile(path);
    const size_t at = bytes.find(name);
    EXPECT_NE(at, std::string::npos) << name;
    return std::pair<size_t, uint32_t>{at, word(bytes, at + 26)};
  };
  const uint32_t loop = firstCluster("LOOP    TXT").second;
  setFat(loop + 1, loop);
  setFat(firstCluster("LOOPDIR    ").second, firstCluster("LOOPDIR    ").second);
  testing::PatchBytes(path, firstCluster("FAR     TXT").first + 26, "\xF0\xFF");
  const std::string before = testing::ReadFile(path);

  auto drive = Open();
  ASSERT_NE(drive, nullptr);
  EXPECT_EQ(drive->DeleteFile(P("LOOP.TXT")), kDosGeneralFailure);
  EXPECT_TRUE(ReadAll(*drive, "LOOP.TXT").value.size() == 700);  // reading stops at the size
  EXPECT_EQ(drive->EntryAtOrAfter(P("LOOPDIR"), 0).error, kDosGeneralFailure);
  EXPECT_EQ(drive->Lookup(P("LOOPDIR/X")).error, kDosGeneralFailure);
  EXPECT_EQ(drive->MakeDirectory(P("LOOPDIR/X")), kDosGeneralFailure);
  EXPECT_EQ(drive->RemoveDirectory(P("LOOPDIR")), kDosGeneralFailure);
  EXPECT_EQ(drive->Rename(P("GOOD"), P("LOOPDIR/GOOD")), kDosGeneralFailure);
  EXPECT_EQ(drive->DeleteFile(P("FAR.TXT")), kDosGeneralFailure);
  EXPECT_EQ(drive->OpenForInput(P("FAR.TXT")).error, kDosGeneralFailure);
  drive.reset();
  EXPECT_TRUE(testing::ReadFile(path) == before) << "a failed operation wrote to the image";
  EXPECT_EQ(Open()->MakeDirectory(P("GOOD/NEW")), kDosOk);  // the rest of the disk still works
}

// A directory entry of a damaged disk that leads back to a directory on its
// own path (its parent here, with a ".." that no longer says so; the root on
// FAT32) would make an endless tree: every path through it fails at once,
// and nothing is written.
TEST_F(FatImageCases, ADirectoryLeadingBackUpItsPathFails) {
  struct Case {
    const char* name;
    ImageLayout layout;
    bool toRoot;
    const char* through;  // an entry that the loop would reach
  };
  const Case cases[] = {{"Fat16ToParent", Image(16, 4096), false, "MAIL/SUB/A.TXT"},
                        {"Fat32ToRoot", Image(32, 34000), true, "MAIL/SUB/GOOD"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Make(c.layout, std::string(c.name) + ".img");
    image_->MakeDirectory("MAIL");
    image_->AddFile("MAIL/A.TXT", "a");
    image_->MakeDirectory("MAIL/SUB");
    image_->MakeDirectory("GOOD");
    const std::string path = image_->path();
    const std::string bytes = testing::ReadFile(path);
    const size_t mail = bytes.find("MAIL       ");
    const size_t sub = bytes.find("SUB        ");
    ASSERT_NE(mail, std::string::npos);
    ASSERT_NE(sub, std::string::npos);
    if (c.toRoot) {
      const std::string boot = testing::ReadBytes(path, 0, 512);
      testing::PatchBytes(path, sub + 20, boot.substr(46, 2));  // the root cluster, high word
      testing::PatchBytes(path, sub + 26, boot.substr(44, 2));
    } else {
      testing::PatchBytes(path, sub + 20, bytes.substr(mail + 20, 2));
      testing::PatchBytes(path, sub + 26, bytes.substr(mail + 26, 2));
      // MAIL's own "." entry names its cluster; ".." follows it.
      size_t dot = bytes.find(".          \x10");
      while (dot != std::string::npos && bytes.compare(dot + 26, 2, bytes, mail + 26, 2) != 0) {
        dot = bytes.find(".          \x10", dot + 1);
      }
      ASSERT_NE(dot, std::string::npos);
      testing::PatchBytes(path, dot + 32, "XX");
    }
    const std::string before = testing::ReadFile(path);

    auto drive = Open();
    ASSERT_NE(drive, nullptr);
    // The walk at open already finds the damage and leaves that part of the
    // tree alone; whichever way it is met, nothing goes through the loop.
    EXPECT_NE(drive->EntryAtOrAfter(P("MAIL/SUB"), 0).error, kDosOk);
    EXPECT_NE(drive->Lookup(P(c.through)).error, kDosOk);
    EXPECT_NE(drive->MakeDirectory(P("MAIL/SUB/NEW")), kDosOk);
    EXPECT_NE(drive->Rename(P("GOOD"), P("MAIL/SUB/GOOD")), kDosOk);
    EXPECT_NE(drive->RemoveDirectory(P("MAIL/SUB")), kDosOk);
    drive.reset();
    EXPECT_TRUE(testing::ReadFile(path) == before) << "a failed operation wrote to the image";
  }
}

// What fsck.fat -n finds wrong, without its banner and figures.
std::set<std::string> Problems(const std::string& report) {
  std::set<std::string> problems;
  std::stringstream lines(report);
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line)) {
    if (!line.empty() && line != "Leaving filesystem unchanged." && line.find(" files, ") == std::string::npos) {
      problems.insert(line);
    }
  }
  return problems;
}

// Chains that run into one another, an entry that starts inside a chain, a
// chain that runs into a free cluster: no chain through such a cluster is
// freed, the free one is never given to a new directory, and fsck.fat finds
// nothing it did not find before.
TEST_F(FatImageCases, ClustersTiedToTwoOwnersAreNeitherFreedNorAllocated) {
  Make(Image(16, 4096));
  const std::string a = Bytes(1024, 1);
  image_->AddFile("A.TXT", a);
  for (const std::string name : {"B", "C", "D", "E"}) image_->AddFile(name + ".TXT", Bytes(1024, 2));
  image_->MakeDirectory("MAIL");
  const uint32_t firstFree = image_->FirstCluster("MAIL       ") + 1;
  ASSERT_EQ(image_->FatEntry(firstFree), 0u);
  image_->SetFatEntry(image_->FirstCluster("B       TXT"), image_->FatEntry(image_->FirstCluster("A       TXT")));
  image_->SetFirstCluster("C       TXT", image_->FatEntry(image_->FirstCluster("D       TXT")));
  image_->SetFatEntry(image_->FirstCluster("E       TXT"), firstFree);
  image_->MarkInUse();
  bool clean = false;
  const std::set<std::string> before = Problems(image_->Check(&clean));
  ASSERT_FALSE(clean);
  auto drive = Open();
  const uint32_t free = drive->freeClusters();
  for (const std::string name : {"A.TXT", "B.TXT", "C.TXT", "D.TXT", "E.TXT"}) {
    EXPECT_EQ(drive->DeleteFile(P(name)), kDosGeneralFailure) << name;
  }
  EXPECT_EQ(drive->freeClusters(), free);
  EXPECT_EQ(drive->MakeDirectory(P("MAIL/NEW")), kDosOk);
  EXPECT_TRUE(ReadAll(*drive, "A.TXT").value == a);
  drive.reset();
  EXPECT_EQ(image_->FatEntry(firstFree), 0u) << "a cluster that damage points at was allocated";
  EXPECT_EQ(Problems(image_->Check(&clean)), before);
}

// A directory that cannot be read, or holds one below it, is never moved:
// moved aside, its mail would be handed over into the damage. Files move.
TEST_F(FatImageCases, DirectoriesAboveDamageStayWhereTheyAre) {
  Make(Image(16, 4096));
  for (const std::string dir : {"MAIL", "MAIL/IN", "MAIL/IN/SUB", "MAIL/BAD", "MAIL/OUT", "MAIL/OUT/D", "OTHER"}) {
    image_->MakeDirectory(dir);
  }
  image_->AddFile("MAIL/IN/A.TXT", "a");
  image_->AddFile("MAIL/OUT/F.TXT", "f");
  image_->SetFatEntry(image_->FirstCluster("SUB        "), image_->FirstCluster("SUB        "));  // endless
  image_->SetFirstCluster("BAD        ", 1);
  image_->SetFirstCluster("F       TXT", image_->FirstCluster("D          "));  // a directory on a file's chain
  auto drive = Open();
  struct Case {
    std::string from;
    std::string to;
    DosError error;
  };
  const Case cases[] = {
      {"MAIL", "MAIL.BAK", kDosGeneralFailure},          {"MAIL/IN", "MAIL/IN.BAK", kDosGeneralFailure},
      {"MAIL/IN/SUB", "MAIL/SUB", kDosGeneralFailure},   {"MAIL/BAD", "MAIL/BAD.BAK", kDosGeneralFailure},
      {"MAIL/OUT", "MAIL/OUT.BAK", kDosGeneralFailure},  {"MAIL/OUT/D", "OTHER/D", kDosGeneralFailure},
      {"MAIL/IN/A.TXT", "OTHER/A.TXT", kDosOk},          {"OTHER", "OTHER.BAK", kDosOk},
  };
  for (const Case& c : cases) EXPECT_EQ(drive->Rename(P(c.from), P(c.to)), c.error) << c.from;
  EXPECT_EQ(drive->EntryAtOrAfter(P("MAIL/OUT/D"), 0).error, kDosGeneralFailure);
  EXPECT_EQ(drive->EntryAtOrAfter(P("MAIL/IN/SUB"), 0).error, kDosGeneralFailure);
  EXPECT_EQ(Names(*drive, "MAIL/IN"), (std::vector<std::string>{".", "..", "SUB"}));
}

INSTANTIATE_TEST_SUITE_P(Layouts, FatDriveTest, ::testing::ValuesIn(kLayouts),
                         [](const ::testing::TestParamInfo<Layout>& layout) { return layout.param.name; });

}  // namespace
}  // namespace veltramo
