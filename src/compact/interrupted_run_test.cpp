// Whole runs killed after any one of their writes, then run again to the
// end: on FAT images stopped at each sector write, on host directories at
// each DOS call that changes the disk. Afterwards no mail is lost or changed
// but by the age rule and the unlocking, no temporary directory is left,
// and fsck.fat finds nothing but clusters that no entry reaches.
//
// Every stopping point is tried on a host directory and on FAT12, FAT16 and
// FAT32 images; on the other layouts a spread of them, or every one with
// VELTRAMO_FULL_SWEEP=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "support/compaction_runs.h"
#include "platform/fat/fat_image_drive.h"
#include "support/faulty_drive.h"
#include "platform/host_directory_drive.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

struct SpoolFile {
  std::string path;  // below C:\, as the host or mtools makes it
  std::string content;
  int daysOld = 0;
  std::string flags;         // of "rhs"
  std::string after;         // its DOS path once compacted; "" when the age rule erases it
  std::string dosPath = {};  // its DOS path before, when `path` is no 8.3 name
};

std::string Bytes(size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
  return bytes;
}

// Files of every kind in C:\MAIL\IN (a subdirectory two deep, a large one
// that is moved whole) and C:\MAIL\OUT, compacted with the age 30. No lock
// file stands beside its unlocked twin: stopped between the unlocking of the
// one and the move of the other, the next run cannot tell the unlocked file
// from newer mail of that name, keeps both and reports the leftover.
const std::vector<SpoolFile> kSpool = {
    {"MAIL/IN/00000001.CMD", "new mail", 0, "", "MAIL/IN/00000001.CMD"},
    {"MAIL/IN/00000002.CMD", "old mail", 40, "", ""},
    {"MAIL/IN/00000003.BSY", "locked", 0, "", "MAIL/IN/00000003.CMD"},
    {"MAIL/IN/00000004.CMZ", "locked too", 5, "", "MAIL/IN/00000004.CMD"},
    {"MAIL/IN/00000005.BSY", "old and locked", 45, "", ""},
    {"MAIL/IN/ABSY", "locked without extension", 0, "", "MAIL/IN/ACMD"},
    {"MAIL/IN/KOVALANG.IDX", "language index", 100, "", "MAIL/IN/KOVALANG.IDX"},
    {"MAIL/IN/READONLY.CMD", "old and read-only", 50, "r", "MAIL/IN/READONLY.CMD"},
    {"MAIL/IN/HIDDEN.CMD", "hidden", 0, "h", "MAIL/IN/HIDDEN.CMD"},
    {"MAIL/IN/SYSTEM.CMD", "old system file", 60, "s", "MAIL/IN/SYSTEM.CMD"},
    {"MAIL/IN/EMPTY.CMD", "", 0, "", "MAIL/IN/EMPTY.CMD"},
    {"MAIL/IN/BIGMAIL.CMD", Bytes(5000), 0, "", "MAIL/IN/BIGMAIL.CMD"},
    {"MAIL/IN/Long mail name.txt", "long name", 0, "", "MAIL/IN/LONGMA~1.TXT", "MAIL/IN/LONGMA~1.TXT"},
    {"MAIL/IN/SUB/00000006.CMD", "below", 0, "", "MAIL/IN/SUB/00000006.CMD"},
    {"MAIL/IN/SUB/00000007.BSY", "locked below", 0, "", "MAIL/IN/SUB/00000007.CMD"},
    {"MAIL/IN/SUB/OLD.CMD", "old below", 31, "", ""},
    {"MAIL/IN/SUB/DEEP/00000008.CMD", "deep below", 0, "", "MAIL/IN/SUB/DEEP/00000008.CMD"},
    {"MAIL/IN/BIG/OLD.CMD", "old, moved whole", 90, "", "MAIL/IN/BIG/OLD.CMD"},
    {"MAIL/IN/BIG/LOCK.BSY", "locked, moved whole", 0, "", "MAIL/IN/BIG/LOCK.BSY"},
    {"MAIL/OUT/00000009.CMD", "outgoing", 0, "", "MAIL/OUT/00000009.CMD"},
    {"MAIL/OUT/00000010.CMD", "old outgoing", 30, "", ""},
    {"MAIL/OUT/00000011.BSY", "locked outgoing", 0, "", "MAIL/OUT/00000011.CMD"},
};

const std::string kControlFile = "MAIL_IN C:\\MAIL\\IN\r\nMAIL_OUT C:\\MAIL\\OUT\r\n";

// The directory C:\MAIL\IN\BIG holds one entry more than a directory of
// `clusterSize` bytes per cluster may hold and still be rebuilt entry by entry.
int FillerFiles(uint32_t clusterSize) { return 3 * static_cast<int>(clusterSize / 1024 * 32) + 1 - 2; }

std::string FillerName(int i) { return "MAIL/IN/BIG/F" + std::to_string(1000 + i) + ".CMD"; }

DosResult<std::string> Content(Drive& drive, const DosPath& path) {
  DosResult<std::unique_ptr<InputFile>> file = drive.OpenForInput(path);
  if (file.error != kDosOk) return {"", file.error};
  std::string content;
  char buffer[4096];
  for (;;) {
    const DosResult<size_t> got = file.value->Read(buffer, sizeof buffer);
    if (got.error != kDosOk) return {content, got.error};
    if (got.value == 0) return {content, kDosOk};
    content.append(buffer, got.value);
  }
}

// Every entry below `dir` by path: "" for a directory, the attribute byte,
// date and time words and content for a file.
void Collect(Drive& drive, const DosPath& dir, std::map<std::string, std::string>* entries) {
  for (DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, 0); slot.error == kDosOk;
       slot = drive.EntryAtOrAfter(dir, slot.value.position + 1)) {
    const FindData& entry = slot.value.entry;
    if (entry.name == "." || entry.name == ".." || (entry.attribute & kAttrVolume)) continue;
    const DosPath path = dir.Child(entry.name);
    std::string key = path.Text().substr(1);
    std::replace(key.begin(), key.end(), '\\', '/');
    if (entry.attribute & kAttrDirectory) {
      (*entries)[key + "/"] = "";
      Collect(drive, path, entries);
      continue;
    }
    const DosResult<std::string> content = Content(drive, path);
    (*entries)[key] = std::to_string(entry.attribute) + " " + std::to_string(entry.date) + " " +
                      std::to_string(entry.time) + " <- " + (content.error == kDosOk ? content.value : "(unreadable)");
  }
}

std::string Lines(const std::map<std::string, std::string>& entries) {
  std::string text;
  for (const auto& [path, rest] : entries) text += rest.empty() ? path + "\n" : path + " " + rest + "\n";
  return text;
}

// The drive as the compaction should leave it: the spool files where the
// table puts them, with their attributes, dates and contents as they were.
std::map<std::string, std::string> Compacted(std::map<std::string, std::string> entries) {
  for (const SpoolFile& file : kSpool) {
    const std::string before = file.dosPath.empty() ? file.path : file.dosPath;
    const auto found = entries.find(before);
    if (found == entries.end()) continue;  // the test then fails on the first state
    const std::string rest = found->second;
    entries.erase(found);
    if (!file.after.empty()) entries[file.after] = rest;
  }
  return entries;
}

// One kind of drive C: holding the spool, rebuilt fresh for every run pair.
class SpoolDrive {
 public:
  virtual ~SpoolDrive() = default;
  // Makes a fresh copy of the spool as it was first built.
  virtual void Restore() = 0;
  // The whole program on the copy with the command tail "30". `stopAfter`
  // writes reach the disk, and none after them (-1: all); `writes` gets the
  // number that did, `stopped` whether any was held back.
  virtual vt::RunResult Run(int64_t stopAfter, uint64_t* writes, bool* stopped) = 0;
  virtual std::unique_ptr<Drive> Inspect() = 0;
  // fsck.fat's word on the copy; "" on a host directory.
  virtual std::string Check(bool* passes) = 0;
};

class ImageSpool : public SpoolDrive {
 public:
  explicit ImageSpool(const vt::ImageLayout& layout) : image_(scratch_ / "spool.img", layout) {
    image_.AddFile("KOVA.CTL", kControlFile);
    for (const std::string dir : {"MAIL", "MAIL/IN", "MAIL/IN/SUB", "MAIL/IN/SUB/DEEP", "MAIL/IN/BIG", "MAIL/OUT"}) {
      image_.MakeDirectory(dir);
    }
    for (const SpoolFile& file : kSpool) {
      image_.AddFile(file.path, file.content, file.daysOld);
      std::string flags;
      for (const char flag : file.flags) flags += std::string(" +") + flag;
      if (!flags.empty()) image_.SetAttributes(file.path, flags);
    }
    std::vector<std::string> fillers;
    for (int i = 0; i < FillerFiles(layout.sectorSize * layout.sectorsPerCluster); ++i) {
      fillers.push_back(FillerName(i).substr(FillerName(i).rfind('/') + 1));
    }
    image_.AddFiles("MAIL/IN/BIG", fillers, 0);
    std::string output;
    if (vt::RunShell("cp --sparse=always '" + image_.path() + "' '" + saved_ + "'", &output) != 0) {
      throw std::runtime_error("cp failed: " + output);
    }
  }

  void Restore() override {
    std::string output;
    if (vt::RunShell("cp --sparse=always '" + saved_ + "' '" + image_.path() + "'", &output) != 0) {
      throw std::runtime_error("cp failed: " + output);
    }
  }

  vt::RunResult Run(int64_t stopAfter, uint64_t* writes, bool* stopped) override {
    *writes = 0;
    *stopped = false;
    vt::RunOptions options;
    options.clock = vt::Noon();
    std::string error;
    options.configure = [&](DosServices& services) {
      FatImageOptions image;
      image.clock = options.clock;
      image.beforeWrite = [&, stopAfter](uint64_t number) {
        const bool made = stopAfter < 0 || number <= static_cast<uint64_t>(stopAfter);
        if (made) *writes = number;
        *stopped = *stopped || !made;
        return made;
      };
      ImageOpenResult opened = OpenFatImage(image_.path(), 0, image);
      error = opened.error;
      if (opened.drive) services.MapDrive('C', std::move(opened.drive));
    };
    vt::RunResult run = vt::RunInProcess({"30"}, options);
    if (!error.empty()) throw std::runtime_error(error);
    return run;
  }

  std::unique_ptr<Drive> Inspect() override {
    ImageOpenResult opened = OpenFatImage(image_.path(), 0);
    if (!opened.drive) throw std::runtime_error(opened.error);
    return std::move(opened.drive);
  }

  std::string Check(bool* passes) override {
    bool clean = false;
    const std::string report = image_.Check(&clean);
    *passes = clean || vt::OnlyLostClusters(report);
    return report;
  }

 private:
  vt::TempDir scratch_;
  vt::FatImage image_;                                  // the runs work on it
  const std::string saved_ = scratch_ / "spool.saved";  // the spool as first built
};

class HostSpool : public SpoolDrive {
 public:
  HostSpool() {
    const std::string root = pristine_ / "C";
    vt::WriteFile(root + "/KOVA.CTL", kControlFile);
    for (const SpoolFile& file : kSpool) {
      const std::string path = root + "/" + file.path;
      vt::WriteFile(path, file.content);
      vt::SetModifiedDaysAgo(path, file.daysOld);
      const bool hidden = file.flags.find('h') != std::string::npos;
      const bool system = file.flags.find('s') != std::string::npos;
      if (hidden || system) vt::SetDosAttributes(path, hidden ? "0x22" : "0x24");
      if (file.flags.find('r') != std::string::npos) vt::SetReadOnly(path);
    }
    std::string error;
    const DiskSpace space = HostDirectoryDrive::Open(root, &error)->FreeSpace();
    const uint32_t clusterSize = uint32_t{space.sectorsPerCluster} * space.bytesPerSector;
    for (int i = 0; i < FillerFiles(clusterSize); ++i) vt::WriteFile(root + "/" + FillerName(i), "");
  }

  void Restore() override {
    std::string output;
    if (vt::RunShell("rm -rf '" + copy_.path() + "/C' && cp -a '" + pristine_.path() + "/C' '" + copy_.path() + "/'",
                     &output) != 0) {
      throw std::runtime_error("cp failed: " + output);
    }
  }

  vt::RunResult Run(int64_t stopAfter, uint64_t* writes, bool* stopped) override {
    std::shared_ptr<FaultRecord> record;
    vt::RunOptions options;
    options.clock = vt::Noon();
    options.configure = [&](DosServices& services) {
      record = vt::InjectFaults(services, 'C', FaultPlan{0, kDosAccessDenied, static_cast<int>(stopAfter)});
    };
    vt::RunResult run = vt::RunInProcess({"--drive", "C=" + copy_ / "C", "30"}, options);
    *writes = static_cast<uint64_t>(record->writes);
    *stopped = record->fired;
    return run;
  }

  std::unique_ptr<Drive> Inspect() override {
    std::string error;
    std::unique_ptr<Drive> drive = HostDirectoryDrive::Open(copy_ / "C", &error);
    if (!drive) throw std::runtime_error(error);
    return drive;
  }

  std::string Check(bool* passes) override {
    *passes = true;
    return "";
  }

 private:
  vt::TempDir pristine_;
  vt::TempDir copy_;
};

struct SweepCase {
  std::string name;
  int fatBits;  // 0: a host directory
  uint32_t kilobytes = 0;
  uint32_t sectorSize = 512;
  uint32_t sectorsPerCluster = 2;  // 1024-byte clusters: small directories are rebuilt entry by entry
  uint32_t fatCount = 2;
  uint32_t partitionSector = 0;
  bool sampled = false;  // only a spread of the stopping points, but in the full sweep
};

std::ostream& operator<<(std::ostream& out, const SweepCase& c) { return out << c.name; }

std::unique_ptr<SpoolDrive> MakeSpool(const SweepCase& c) {
  if (c.fatBits == 0) return std::make_unique<HostSpool>();
  vt::ImageLayout layout;
  layout.fatBits = c.fatBits;
  layout.kilobytes = c.kilobytes;
  layout.sectorSize = c.sectorSize;
  layout.sectorsPerCluster = c.sectorsPerCluster;
  layout.fatCount = c.fatCount;
  layout.partitionSector = c.partitionSector;
  layout.partitionType = c.fatBits == 32 ? 0x0C : 0x06;
  return std::make_unique<ImageSpool>(layout);
}

bool FullSweep() {
  const char* full = std::getenv("VELTRAMO_FULL_SWEEP");
  return full != nullptr && std::string(full) == "1";
}

// The stopping points tried among `writes`: every one, or for a sampled
// case about 40, spread so that neighbouring writes (the two entries of one
// move) are met as well as far ones.
std::vector<uint64_t> StoppingPoints(uint64_t writes, bool sampled) {
  std::vector<uint64_t> points;
  const uint64_t step = sampled && !FullSweep() ? std::max<uint64_t>(1, writes / 20) : 1;
  for (uint64_t n = 1; n <= writes; n += step) {
    points.push_back(n);
    if (step > 1 && n + 1 <= writes) points.push_back(n + 1);
  }
  if (points.back() != writes) points.push_back(writes);
  return points;
}

class InterruptedRun : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    if (GetParam().fatBits != 0) VELTRAMO_REQUIRE_FAT_TOOLS();
  }
};

TEST_P(InterruptedRun, StoppedAfterAnyWriteLosesNoMailAndTheNextRunFinishesTheCompaction) {
  std::unique_ptr<SpoolDrive> spool = MakeSpool(GetParam());
  spool->Restore();
  std::map<std::string, std::string> first;
  Collect(*spool->Inspect(), DosPath{}, &first);
  ASSERT_EQ(first.count("MAIL/IN/LONGMA~1.TXT"), 1u) << Lines(first);
  const std::string expected = Lines(Compacted(first));
  uint64_t writes = 0;
  bool stopped = false;
  spool->Run(-1, &writes, &stopped);
  ASSERT_GT(writes, 10u);
  const std::vector<uint64_t> points = StoppingPoints(writes, GetParam().sampled);
  for (const uint64_t n : points) {
    spool->Restore();
    uint64_t made = 0;
    spool->Run(static_cast<int64_t>(n), &made, &stopped);
    EXPECT_EQ(made, n);
    EXPECT_EQ(stopped, n < writes) << "stopped after " << n << " of " << writes << " writes";
    const vt::RunResult again = spool->Run(-1, &made, &stopped);
    EXPECT_EQ(again.exitCode, 0) << "stopped after " << n << " writes\n" << again.out;
    std::map<std::string, std::string> after;
    Collect(*spool->Inspect(), DosPath{}, &after);
    EXPECT_EQ(Lines(after), expected) << "stopped after " << n << " writes\n" << again.out;
    bool passes = false;
    const std::string report = spool->Check(&passes);
    EXPECT_TRUE(passes) << "stopped after " << n << " writes\n" << report;
    if (HasFailure()) break;
  }
  std::cout << "[ sweep    ] " << GetParam().name << ": " << points.size() << " stopping points tried of " << writes
            << " writes" << (HasFailure() ? ", failed" : ", all passed") << "\n";
}

const SweepCase kSweeps[] = {
    {.name = "HostDirectory", .fatBits = 0},
    {.name = "Fat12", .fatBits = 12, .kilobytes = 1440},
    {.name = "Fat16", .fatBits = 16, .kilobytes = 8192},
    {.name = "Fat32", .fatBits = 32, .kilobytes = 70000},
    {.name = "Fat12OneFat", .fatBits = 12, .kilobytes = 1440, .fatCount = 1, .sampled = true},
    {.name = "Fat16Sectors4096",
     .fatBits = 16,
     .kilobytes = 20480,
     .sectorSize = 4096,
     .sectorsPerCluster = 1,
     .sampled = true},
    {.name = "Fat16Clusters2048", .fatBits = 16, .kilobytes = 16384, .sectorsPerCluster = 4, .sampled = true},
    {.name = "Fat32Partition", .fatBits = 32, .kilobytes = 70000, .partitionSector = 2048, .sampled = true},
};

INSTANTIATE_TEST_SUITE_P(Drives, InterruptedRun, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo
