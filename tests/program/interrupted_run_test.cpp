// Whole runs killed after any one of their writes, then run again to the
// end: on FAT images stopped at each sector write, on host directories at
// each DOS call that changes the disk. Before the next run fsck.fat finds
// only what an interrupted run may leave; afterwards no mail is lost or
// changed but by the age rule and the unlocking, no temporary directory is
// left, and fsck.fat finds nothing at all.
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
#include "support/spool_drive.h"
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

// Old mail on an image, placed where freeing it writes more than one
// 512-byte piece of the FAT (see PlaceOldMail); the run erases it.
const std::vector<std::string> kPlacedOldMail = {"MAIL/IN/OFRAG.CMD", "MAIL/IN/OPOINTED.CMD", "MAIL/IN/OSTRADDL.CMD"};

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
  for (const std::string& path : kPlacedOldMail) entries.erase(path);
  return entries;
}

// On an image that has had nothing deleted yet, old mail whose chains a
// power cut may leave half freed: OFRAG.CMD, one cluster in one 512-byte
// piece of the FAT and five in a later one (FAT16: clusters 324 to 328 when
// the first is below 256); on FAT12 OSTRADDL.CMD at clusters 340 to 342,
// whose entry 341 straddles two pieces and with only its low piece freed
// would point at OPOINTED.CMD at cluster 336.
void PlaceOldMail(vt::FatImage& image, int fatBits, uint32_t clusterBytes) {
  const uint32_t next = vt::CleanClusterCount(image).used + 2;  // the first free cluster
  const uint32_t perPiece = 512 * 8 / static_cast<uint32_t>(fatBits);
  const uint32_t tailAt = fatBits == 12 ? 343 : (next / perPiece + 1) * perPiece + 68;
  const uint32_t pointedAt = tailAt - 7;
  if (next >= pointedAt || next / perPiece == tailAt / perPiece) {
    throw std::runtime_error("no room for the old mail before cluster " + std::to_string(pointedAt));
  }
  auto add = [&](const std::string& path, uint32_t clusters, int daysOld, uint32_t at) {
    image.AddFile(path, Bytes(size_t{clusters} * clusterBytes), daysOld);
    const std::string name = path.substr(path.rfind('/') + 1);
    std::string fcb = name.substr(0, name.find('.'));
    fcb = fcb + std::string(8 - fcb.size(), ' ') + name.substr(name.find('.') + 1);
    if (image.FirstCluster(fcb) != at) throw std::runtime_error(path + " is not at cluster " + std::to_string(at));
    return fcb;
  };
  const std::string head = add("MAIL/IN/OFRAG.CMD", 1, 40, next);
  std::vector<std::string> pads = {"::/PAD2.BIN", "::/OFRAGEND.BIN"};
  if (next + 1 < pointedAt) {
    add("PAD1.BIN", pointedAt - next - 1, 0, next + 1);
    pads.push_back("::/PAD1.BIN");
  }
  add("MAIL/IN/OPOINTED.CMD", 1, 40, pointedAt);
  add("PAD2.BIN", 3, 0, pointedAt + 1);
  add("MAIL/IN/OSTRADDL.CMD", 3, 40, pointedAt + 4);
  const std::string tail = add("OFRAGEND.BIN", 5, 0, tailAt);
  image.SetFatEntry(next, tailAt);
  image.SetSize(head, 6 * clusterBytes);
  image.SetFirstCluster(tail, 0);
  image.SetSize(tail, 0);
  std::string output;
  for (const std::string& path : pads) {
    if (image.Mtool("mdel", path, &output) != 0) throw std::runtime_error("mdel failed: " + output);
  }
  vt::CleanClusterCount(image);
}

// The spool on a fresh image of `layout`.
void BuildImageSpool(vt::FatImage& image, const vt::ImageLayout& layout) {
  image.AddFile("KOVA.CTL", kControlFile);
  for (const std::string dir : {"MAIL", "MAIL/IN", "MAIL/IN/SUB", "MAIL/IN/SUB/DEEP", "MAIL/IN/BIG", "MAIL/OUT"}) {
    image.MakeDirectory(dir);
  }
  for (const SpoolFile& file : kSpool) {
    image.AddFile(file.path, file.content, file.daysOld);
    std::string flags;
    for (const char flag : file.flags) flags += std::string(" +") + flag;
    if (!flags.empty()) image.SetAttributes(file.path, flags);
  }
  std::vector<std::string> fillers;
  for (int i = 0; i < FillerFiles(layout.sectorSize * layout.sectorsPerCluster); ++i) {
    fillers.push_back(FillerName(i).substr(FillerName(i).rfind('/') + 1));
  }
  image.AddFiles("MAIL/IN/BIG", fillers, 0);
  PlaceOldMail(image, layout.fatBits, layout.sectorSize * layout.sectorsPerCluster);
  // Free clusters that hold old data, as on any used disk: a new
  // directory cluster is then zeroed by a write that a power cut can tear.
  image.AddFile("JUNK.BIN", Bytes(64 * 1024));
  std::string output;
  if (image.Mtool("mdel", "::/JUNK.BIN", &output) != 0) throw std::runtime_error("mdel failed: " + output);
}

// The same spool in a host folder.
void BuildHostSpool(const std::string& root) {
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

std::unique_ptr<vt::SpoolDrive> MakeSpool(const SweepCase& c) {
  if (c.fatBits == 0) return std::make_unique<vt::HostSpool>(BuildHostSpool);
  vt::ImageLayout layout;
  layout.fatBits = c.fatBits;
  layout.kilobytes = c.kilobytes;
  layout.sectorSize = c.sectorSize;
  layout.sectorsPerCluster = c.sectorsPerCluster;
  layout.fatCount = c.fatCount;
  layout.partitionSector = c.partitionSector;
  layout.partitionType = c.fatBits == 32 ? 0x0C : 0x06;
  return std::make_unique<vt::ImageSpool>(
      layout, [&layout](vt::FatImage& image) { BuildImageSpool(image, layout); }, c.format);
}

// The stopping points tried among `writes`: every one, or for a sampled
// case about 40, spread so that neighbouring writes (the two entries of one
// move) are met as well as far ones.
std::vector<uint64_t> StoppingPoints(uint64_t writes, bool sampled) {
  std::vector<uint64_t> points;
  const uint64_t step = sampled && !vt::FullSweep() ? std::max<uint64_t>(1, writes / 20) : 1;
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
  std::unique_ptr<vt::SpoolDrive> spool = MakeSpool(GetParam());
  spool->Restore();
  std::map<std::string, std::string> first;
  Collect(*spool->Inspect(), DosPath{}, &first);
  ASSERT_EQ(first.count("MAIL/IN/LONGMA~1.TXT"), 1u) << Lines(first);
  const std::string expected = Lines(Compacted(first));
  const uint64_t writes = spool->Run({}).writes;
  ASSERT_GT(writes, 10u);
  const std::vector<uint64_t> points = StoppingPoints(writes, GetParam().sampled);
  int failures = 0;
  for (const uint64_t n : points) {
    spool->Restore();
    const vt::SpoolRun killed = spool->Run({.stopAfter = static_cast<int64_t>(n)});
    const bool stoppedThere = killed.writes == n && killed.stopped == (n < writes);
    bool leftovers = false;
    const std::string before = spool->Check(&leftovers, vt::OnlyCrashLeftovers);
    const vt::RunResult again = spool->Run({}).result;
    std::map<std::string, std::string> after;
    Collect(*spool->Inspect(), DosPath{}, &after);
    bool passes = false;
    const std::string report = spool->Check(&passes);
    if ((stoppedThere && leftovers && again.exitCode == 0 && Lines(after) == expected && passes) || ++failures > 3) {
      continue;
    }
    const std::string where = "stopped after " + std::to_string(n) + " of " + std::to_string(writes) + " writes";
    EXPECT_TRUE(stoppedThere) << where;
    EXPECT_TRUE(leftovers) << where << ", before the next run\n" << before;
    EXPECT_EQ(again.exitCode, 0) << where << "\n" << again.out;
    EXPECT_EQ(Lines(after), expected) << where << "\n" << again.out;
    EXPECT_TRUE(passes) << where << "\n" << report;
  }
  std::cout << "[ sweep    ] " << GetParam().name << ": " << points.size() << " stopping points tried of " << writes
            << " writes, " << failures << " failed\n";
  EXPECT_EQ(failures, 0);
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
    {.name = "Fat16Partition", .fatBits = 16, .kilobytes = 8192, .partitionSector = 63, .sampled = true},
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
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }
};

// About `count` of `states`, every kind among them, chosen with a seed.
std::vector<vt::CrashState> Spread(std::vector<vt::CrashState> states, size_t count) {
  if (vt::FullSweep() || states.size() <= count) return states;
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
  std::unique_ptr<vt::SpoolDrive> made = MakeSpool(layout);
  auto& spool = static_cast<vt::ImageSpool&>(*made);
  spool.Restore();
  std::map<std::string, std::string> first;
  Collect(*spool.Inspect(), DosPath{}, &first);
  const std::string expected = Lines(Compacted(first));
  vt::WriteRecording recording;
  ASSERT_EQ(spool.Run({.recording = &recording}).result.exitCode, 0);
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
    const std::string before = spool.Check(&leftovers, vt::OnlyCrashLeftovers);
    const vt::RunResult again = spool.Run({}).result;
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
