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
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <vector>

#include "support/compaction_runs.h"
#include "support/crash_states.h"
#include "drives/fat/fat_image_drive.h"
#include "support/faulty_drive.h"
#include "drives/host_directory_drive.h"
#include "support/fat_images.h"
#include "support/test_support.h"
#include "support/vm_disks.h"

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
// A long name of 16 slots and its short entry never fit in one sector.
std::string SixteenSlotName() {
  std::string name = "Minutes";
  while (name.size() < 200) name += " of the weekly meeting";
  return name.substr(0, 200) + ".txt";
}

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
    {"MAIL/IN/" + SixteenSlotName(), "long name", 0, "", "MAIL/IN/MINUTE~1.TXT", "MAIL/IN/MINUTE~1.TXT"},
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
  // `format` other than "" keeps the spool as a virtual machine's disk in
  // that format, which every run and inspection goes through.
  ImageSpool(const vt::ImageLayout& layout, const std::string& format)
      : image_(scratch_ / "spool.img", layout),
        format_(format),
        disk_(format.empty() ? image_.path() : scratch_ / ("spool." + format)) {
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
    // Free clusters that hold old data, as on any used disk: a new
    // directory cluster is then zeroed by a write that a power cut can tear.
    image_.AddFile("JUNK.BIN", Bytes(64 * 1024));
    std::string output;
    if (image_.Mtool("mdel", "::/JUNK.BIN", &output) != 0) throw std::runtime_error("mdel failed: " + output);
    if (!format_.empty()) vt::ConvertImage(image_.path(), disk_, format_);
    if (vt::RunShell("cp --sparse=always '" + disk_ + "' '" + saved_ + "'", &output) != 0) {
      throw std::runtime_error("cp failed: " + output);
    }
  }

  void Restore() override {
    std::string output;
    if (vt::RunShell("cp --sparse=always '" + saved_ + "' '" + disk_ + "'", &output) != 0) {
      throw std::runtime_error("cp failed: " + output);
    }
  }

  vt::RunResult Run(int64_t stopAfter, uint64_t* writes, bool* stopped) override {
    return Run(stopAfter, writes, stopped, nullptr);
  }

  // As above; every write and barrier of the run goes to `recording`.
  vt::RunResult Run(int64_t stopAfter, uint64_t* writes, bool* stopped, vt::WriteRecording* recording) {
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
      if (recording != nullptr) image.log = recording->Log();
      ImageOpenResult opened = OpenFatImage(disk_, 0, image);
      error = opened.error;
      if (opened.drive) services.MapDrive('C', std::move(opened.drive));
    };
    vt::RunResult run = vt::RunInProcess({"30"}, options);
    if (!error.empty()) throw std::runtime_error(error);
    return run;
  }

  std::unique_ptr<Drive> Inspect() override {
    ImageOpenResult opened = OpenFatImage(disk_, 0);
    if (!opened.drive) throw std::runtime_error(opened.error);
    return std::move(opened.drive);
  }

  std::string Check(bool* passes) override {
    if (!format_.empty()) {
      // QEMU finds the disk sound, and its contents pass as a raw image's.
      std::string report;
      if (vt::CheckImage(disk_, &report) != 0) {
        *passes = false;
        return report;
      }
      vt::ConvertImage(disk_, image_.path(), "raw");
    }
    bool clean = false;
    const std::string report = image_.Check(&clean);
    *passes = clean || vt::OnlyLostClusters(report);
    return report;
  }

  // fsck.fat's word on a state that no completed run has tidied.
  std::string CheckLeftovers(bool* passes) {
    bool clean = false;
    const std::string report = image_.Check(&clean);
    *passes = clean || vt::OnlyCrashLeftovers(report);
    return report;
  }

  // Every path on the volume with its long name where it has one, sorted.
  std::string LongNames() {
    std::string output;
    if (image_.Mtool("mdir", "-/ -a -b ::", &output) != 0) throw std::runtime_error("mdir failed: " + output);
    std::vector<std::string> lines;
    std::stringstream text(output);
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    std::string sorted;
    for (const std::string& line : lines) sorted += line + "\n";
    return sorted;
  }

  const std::string& path() const { return disk_; }
  const std::string& saved() const { return saved_; }

 private:
  vt::TempDir scratch_;
  vt::FatImage image_;                                  // the runs work on it, or on disk_
  std::string format_;
  std::string disk_;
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
  std::string format{};  // a virtual machine's disk format (qemu-img's name); "" for raw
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
  return std::make_unique<ImageSpool>(layout, c.format);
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
    if (!GetParam().format.empty()) VELTRAMO_REQUIRE_QEMU_TOOLS();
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
    {.name = "Fat16Qcow2", .fatBits = 16, .kilobytes = 8192, .sampled = true, .format = "qcow2"},
};

INSTANTIATE_TEST_SUITE_P(Drives, InterruptedRun, ::testing::ValuesIn(kSweeps),
                         [](const ::testing::TestParamInfo<SweepCase>& param) { return param.param.name; });

// The power-cut model: from a recording of a whole run, the states of the
// image a power cut may leave (see support/crash_states.h). Each is checked
// as it stands, then run again to the end. A spread of the states, or every
// one with VELTRAMO_FULL_SWEEP=1.
class PowerCut : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    if (!vt::FatToolsAvailable()) GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing";
  }
};

// About `count` of `states`, every kind among them, chosen with a seed.
std::vector<vt::CrashState> Spread(std::vector<vt::CrashState> states, size_t count) {
  if (FullSweep() || states.size() <= count) return states;
  std::mt19937 random(7);
  std::shuffle(states.begin(), states.end(), random);
  std::stable_partition(states.begin(), states.end(), [&, seen = std::set<vt::CrashKind>()](const vt::CrashState& state) mutable {
    return seen.insert(state.kind).second;
  });
  states.resize(count);
  return states;
}

TEST_P(PowerCut, EveryStateAPowerCutMayLeaveIsCompletedByTheNextRun) {
  const SweepCase& layout = GetParam();
  std::unique_ptr<SpoolDrive> made = MakeSpool(layout);
  auto& spool = static_cast<ImageSpool&>(*made);
  spool.Restore();
  std::map<std::string, std::string> first;
  Collect(*spool.Inspect(), DosPath{}, &first);
  const std::string expected = Lines(Compacted(first));
  vt::WriteRecording recording;
  uint64_t writes = 0;
  bool stopped = false;
  ASSERT_EQ(spool.Run(-1, &writes, &stopped, &recording).exitCode, 0);
  const std::string longNames = spool.LongNames();
  ASSERT_NE(longNames.find("::/MAIL/IN/" + SixteenSlotName() + "\n"), std::string::npos) << longNames;
  const std::vector<vt::CrashState> all = vt::CrashStates(recording, spool.saved(), vt::CrashPlan{});
  const std::vector<vt::CrashState> states = Spread(all, 60);
  std::map<vt::CrashKind, std::pair<int, int>> tally;  // checked, passed
  int failures = 0;
  for (const vt::CrashState& state : states) {
    spool.Restore();
    vt::ApplyCrashState(spool.path(), recording, state);
    const std::string where = state.Describe(recording);
    bool leftovers = false;
    const std::string before = spool.CheckLeftovers(&leftovers);
    const vt::RunResult again = spool.Run(-1, &writes, &stopped);
    std::map<std::string, std::string> after;
    Collect(*spool.Inspect(), DosPath{}, &after);
    bool passes = false;
    const std::string report = spool.Check(&passes);
    const bool whole = leftovers && again.exitCode == 0 && Lines(after) == expected &&
                       spool.LongNames() == longNames && passes;
    ++tally[state.kind].first;
    tally[state.kind].second += whole ? 1 : 0;
    if (whole || ++failures > 3) continue;
    EXPECT_TRUE(leftovers) << where << "\nbefore the next run:\n" << before;
    EXPECT_EQ(again.exitCode, 0) << where << "\n" << again.out << again.err;
    EXPECT_EQ(Lines(after), expected) << where << "\n" << again.out;
    EXPECT_EQ(spool.LongNames(), longNames) << where;
    EXPECT_TRUE(passes) << where << "\n" << report;
  }
  std::cout << "[ power cut] " << layout.name << ": " << states.size() << " of " << all.size() << " states of "
            << recording.writes().size() << " writes in " << recording.epochs() << " epochs;";
  for (const auto& [kind, counts] : tally) {
    std::cout << " " << vt::KindName(kind) << " " << counts.second << "/" << counts.first << " passed";
  }
  std::cout << "\n";
  EXPECT_EQ(failures, 0);
}

// The raw images: a power cut under another disk format is that format's
// to survive, and the recording is of the disk the FAT volume sees.
std::vector<SweepCase> RawImages() {
  std::vector<SweepCase> raw;
  std::copy_if(std::begin(kSweeps), std::end(kSweeps), std::back_inserter(raw),
               [](const SweepCase& c) { return c.fatBits != 0 && c.format.empty(); });
  return raw;
}

INSTANTIATE_TEST_SUITE_P(Images, PowerCut, ::testing::ValuesIn(RawImages()),
                         [](const ::testing::TestParamInfo<SweepCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo
