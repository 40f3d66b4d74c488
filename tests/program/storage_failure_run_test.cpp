// Whole runs on a host disk that fails or fills up: a write, sync or read of
// the image (or a host-folder call) fails with EIO, ENOSPC or EDQUOT at
// chosen points. The run must end at once with exit code 3 and one line on
// standard error, print no success line for a directory it did not finish,
// and a second run on the sound disk must leave exactly what an undisturbed
// run leaves, with nothing for fsck.fat to repair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "drives/fat/fat_image_drive.h"
#include "drives/host_directory_drive.h"
#include "drives/host_fault.h"
#include "support/compaction_runs.h"
#include "support/fat_images.h"
#include "support/spool_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

const std::string kControlFile = "MAIL_IN C:\\MAIL\\IN\r\nMAIL_OUT C:\\MAIL\\OUT\r\n";

// Mail files named N0000000.CMD and on; every fifth one locked, every
// seventh one old enough for the age 30 to erase.
std::vector<std::string> MailNames(int first, int count, bool old) {
  std::vector<std::string> names;
  for (int i = first; i < first + count; ++i) {
    if ((i % 7 == 0) != old) continue;
    names.push_back(std::string("N") + std::to_string(1000000 + i) + (i % 5 == 0 ? ".BSY" : ".CMD"));
  }
  return names;
}

struct SpoolPart {
  std::string dir;
  int first;
  int count;
};
const SpoolPart kSpool[] = {{"MAIL/IN", 0, 45}, {"MAIL/IN/SUB", 100, 8}, {"MAIL/OUT", 200, 50}};

// Every entry below `dir`: its path, attribute byte, and for a file its date and time words and content.
void Describe(Drive& drive, const DosPath& dir, std::string* text) {
  for (DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, 0); slot.error == kDosOk;
       slot = drive.EntryAtOrAfter(dir, slot.value.position + 1)) {
    const FindData& entry = slot.value.entry;
    if (entry.name == "." || entry.name == ".." || (entry.attribute & kAttrVolume)) continue;
    const DosPath path = dir.Child(entry.name);
    *text += path.Text() + " " + std::to_string(entry.attribute);
    // A directory made anew is dated by the host when it is made.
    if (entry.attribute & kAttrDirectory) {
      *text += "\n";
      Describe(drive, path, text);
      continue;
    }
    *text += std::string(" ") + std::to_string(entry.date) + " " + std::to_string(entry.time);
    DosResult<std::unique_ptr<InputFile>> file = drive.OpenForInput(path);
    std::string content;
    char buffer[512];
    for (DosResult<size_t> got{1, kDosOk}; file.error == kDosOk && got.error == kDosOk && got.value > 0;) {
      got = file.value->Read(buffer, sizeof buffer);
      content.append(buffer, got.value);
    }
    *text += " <- " + content + "\n";
  }
}

// Fails the host calls of one kind numbered `first` to `last` with `error`.
struct FaultCase {
  std::string name;
  HostCall call;
  uint64_t first;
  uint64_t last;
  int error;
  bool fromEnd = false;  // first and last count back from the last call of the kind (0: the last one)
};

constexpr uint64_t kEvery = UINT64_MAX;

struct CallCounts {
  uint64_t calls[3] = {0, 0, 0};
};

// The spool on a fresh image, and the same in a host folder.
void BuildImageSpool(vt::FatImage& image) {
  image.AddFile("KOVA.CTL", kControlFile);
  for (const std::string dir : {"MAIL", "MAIL/IN", "MAIL/IN/SUB", "MAIL/OUT"}) image.MakeDirectory(dir);
  for (const SpoolPart& part : kSpool) {
    image.AddFiles(part.dir, MailNames(part.first, part.count, false), 1);
    image.AddFiles(part.dir, MailNames(part.first, part.count, true), 40);
  }
}

void BuildHostSpool(const std::string& root) {
  vt::WriteFile(root + "/KOVA.CTL", kControlFile);
  for (const SpoolPart& part : kSpool) {
    for (const bool old : {false, true}) {
      for (const std::string& name : MailNames(part.first, part.count, old)) {
        const std::string path = root + "/" + part.dir + "/" + name;
        vt::WriteFile(path, name);
        vt::SetModifiedDaysAgo(path, old ? 40 : 1);
      }
    }
  }
}

vt::ImageLayout Layout(int fatBits) {
  vt::ImageLayout layout;
  layout.fatBits = fatBits;
  layout.kilobytes = fatBits == 12 ? 1440 : fatBits == 16 ? 8192 : 70000;
  layout.sectorsPerCluster = 2;
  layout.partitionType = fatBits == 32 ? 0x0C : 0x06;
  return layout;
}

struct SpoolCase {
  std::string name;
  int fatBits;  // 0: a host directory
};

std::ostream& operator<<(std::ostream& out, const SpoolCase& c) { return out << c.name; }

class FailingHostDisk : public ::testing::TestWithParam<SpoolCase> {
 protected:
  void SetUp() override {
    if (GetParam().fatBits != 0) VELTRAMO_REQUIRE_FAT_TOOLS();
    if (GetParam().fatBits == 0) {
      spool_ = std::make_unique<vt::HostSpool>(BuildHostSpool);
    } else {
      // A cache of a few sectors: the run reads the image as it goes, not all at open.
      FatImageOptions options;
      options.cacheBytes = 16 * 1024;
      spool_ = std::make_unique<vt::ImageSpool>(Layout(GetParam().fatBits), BuildImageSpool, "", options);
    }
  }
  // Sorted: a run that recovers a leftover may put entries in another order.
  std::string Tree() {
    std::string text;
    Describe(*spool_->Inspect(), DosPath{}, &text);
    return vt::SortedLines(text);
  }
  // The whole program with the host calls of the drive failing as `fault` says.
  vt::RunResult Run(HostFault fault) { return spool_->Run({.hostFault = std::move(fault)}).result; }
  std::unique_ptr<vt::SpoolDrive> spool_;
};

const char* KindName(HostCall call) {
  return call == HostCall::kRead ? "read" : call == HostCall::kWrite ? "write" : "sync";
}

TEST_P(FailingHostDisk, EndsTheRunWithCodeThreeAndTheNextRunCompletesIt) {
  // The undisturbed run: what every failed run followed by a sound one must leave.
  spool_->Restore();
  auto counts = std::make_shared<CallCounts>();
  uint64_t readsBeforeWriting = 0;  // the drive's reads at open among them
  const vt::RunResult reference = Run([counts, &readsBeforeWriting](HostCall call, uint64_t) {
    if (call == HostCall::kWrite && counts->calls[static_cast<int>(HostCall::kWrite)] == 0) {
      readsBeforeWriting = counts->calls[static_cast<int>(HostCall::kRead)];
    }
    ++counts->calls[static_cast<int>(call)];
    return 0;
  });
  ASSERT_EQ(reference.exitCode, 0) << reference.out << reference.err;
  ASSERT_NE(reference.out.find("to compact C:\\MAIL\\OUT\r\n"), std::string::npos) << reference.out;
  const std::string expected = Tree();
  const uint64_t writes = counts->calls[static_cast<int>(HostCall::kWrite)];
  const uint64_t syncs = counts->calls[static_cast<int>(HostCall::kSync)];
  const uint64_t reads = counts->calls[static_cast<int>(HostCall::kRead)];
  // Writes between two barriers go out together: the run makes a few dozen.
  ASSERT_GT(writes, 20u);
  std::vector<FaultCase> cases = {
      {"a write a quarter into the run", HostCall::kWrite, writes / 4, writes / 4, EIO},
      {"a write half-way", HostCall::kWrite, writes / 2, writes / 2, ENOSPC},
      {"a write two thirds into the run and every later one", HostCall::kWrite, 2 * writes / 3, kEvery, EDQUOT},
      {"the last write but one", HostCall::kWrite, 1, 1, EIO, true},
      {"the last write", HostCall::kWrite, 0, 0, ENOSPC, true},
  };
  if (GetParam().fatBits != 0) {
    ASSERT_GE(syncs, 3u);
    cases.push_back({"the 1st sync and every later one", HostCall::kSync, 1, kEvery, EIO});
    cases.push_back({"the 3rd sync", HostCall::kSync, 3, 3, ENOSPC});
    cases.push_back({"the last sync", HostCall::kSync, 0, 0, EIO, true});
  }
  if (GetParam().fatBits == 16) {
    // Any write of a run may be the one the disk fails: every one in the
    // full sweep, a spread of them otherwise.
    const uint64_t step = vt::FullSweep() ? 1 : 10;
    for (uint64_t n = 5; n < writes; n += step) {
      cases.push_back({"write " + std::to_string(n), HostCall::kWrite, n, n, EIO});
    }
  }
  ASSERT_GT(reads, readsBeforeWriting + 1);
  const uint64_t midRun = (readsBeforeWriting + 1 + reads) / 2;
  cases.push_back({"a read after the first change", HostCall::kRead, midRun, midRun, EIO});
  cases.push_back({"the last read", HostCall::kRead, 0, 0, EIO, true});
  int failures = 0;  // cases that the next run did not complete
  for (FaultCase c : cases) {
    if (c.fromEnd) {
      const uint64_t total = counts->calls[static_cast<int>(c.call)];
      c.first = total - c.first;
      c.last = total - c.last;
    }
    SCOPED_TRACE(c.name);
    spool_->Restore();
    bool fired = false;
    int writesAfter = 0;  // host writes tried once the disk had failed
    const vt::RunResult failed = Run([&](HostCall call, uint64_t number) {
      const bool fails = call == c.call && number >= c.first && number <= c.last;
      if (fired && call == HostCall::kWrite) ++writesAfter;
      fired = fired || fails;
      return fails ? c.error : 0;
    });
    ASSERT_TRUE(fired);
    EXPECT_EQ(writesAfter, 0);
    EXPECT_EQ(failed.exitCode, 3) << failed.out;
    EXPECT_EQ(failed.err, "veltramo: drive C: the host storage failed (" + std::string(std::strerror(c.error)) +
                              "); the run stopped there. Run it again once the disk is sound and has room: it "
                              "completes the work.\n");
    EXPECT_EQ(failed.out.find("Internal Error"), std::string::npos) << failed.out;
    EXPECT_EQ(failed.out.find("Fatal error"), std::string::npos) << failed.out;
    // A success line only for a directory whose temporary directory is gone from the disk.
    for (const std::string dir : {"IN", "OUT"}) {
      const bool reported = failed.out.find("to compact C:\\MAIL\\" + dir + "\r\n") != std::string::npos;
      const bool finished = spool_->Inspect()->Lookup(DosPath{{"MAIL", dir + ".BAK"}}).error == kDosFileNotFound;
      EXPECT_TRUE(finished || !reported) << dir << "\n" << failed.out;
    }
    const vt::RunResult again = Run({});
    bool consistent = false;
    const std::string report = spool_->Check(&consistent);
    const std::string tree = Tree();
    const bool completed = again.exitCode == 0 && again.err.empty() && tree == expected && consistent;
    if (!completed && ++failures <= 3) {
      EXPECT_EQ(again.exitCode, 0) << again.out << again.err;
      EXPECT_EQ(again.err, "");
      EXPECT_EQ(tree, expected) << again.out;
      EXPECT_TRUE(consistent) << report;
    }
    std::cout << "[ storage  ] " << GetParam().name << ", " << c.name << " (" << KindName(c.call) << " "
              << c.first << ", " << std::strerror(c.error) << "): exit " << failed.exitCode
              << (completed ? ", completed by the next run" : ", NOT completed by the next run") << "\n";
  }
  std::cout << "[ storage  ] " << GetParam().name << ": " << cases.size() << " failures injected, " << failures
            << " not completed by the next run\n";
  EXPECT_EQ(failures, 0);
}

INSTANTIATE_TEST_SUITE_P(Drives, FailingHostDisk,
                         ::testing::Values(SpoolCase{"HostDirectory", 0}, SpoolCase{"Fat12", 12},
                                           SpoolCase{"Fat16", 16}, SpoolCase{"Fat32", 32}),
                         [](const ::testing::TestParamInfo<SpoolCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo

namespace veltramo {
namespace {

// A run whose last directory stops short has not flushed the drive when it
// ends: the flush at the end is the last chance to notice a failing disk.
TEST(FailingHostDiskAtTheEnd, AFailedFinalFlushEndsTheRunWithCodeThree) {
  VELTRAMO_REQUIRE_FAT_TOOLS();
  vt::TempDir scratch;
  vt::FatImage image(scratch / "c.img", vt::ImageLayout{.fatBits = 16, .kilobytes = 8192, .sectorsPerCluster = 2});
  image.AddFile("KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  image.MakeDirectory("MAIL");
  image.MakeDirectory("MAIL/IN");
  image.MakeDirectory("MAIL/IN.BAK");
  image.AddFile("MAIL/IN/X.CMD", "newer");
  image.AddFile("MAIL/IN.BAK/X.CMD", "older, stays behind");
  image.AddFile("MAIL/IN.BAK/Y.CMD", "handed back");
  const std::string before = vt::ReadFile(image.path());
  FatImageOptions options;
  options.clock = vt::Noon();
  uint64_t syncs = 0;
  options.hostFault = [&syncs](HostCall call, uint64_t) {
    syncs += call == HostCall::kSync;
    return 0;
  };
  const std::string ending = vt::Lines({"* Unable to move C:\\MAIL\\IN.BAK\\X.CMD",
                                        "* Unable to remove old temporary directory (C:\\MAIL\\IN.BAK)"});
  const vt::RunResult reference = vt::RunOnImage(image.path(), {"30"}, options);
  ASSERT_TRUE(reference.out.ends_with(ending)) << reference.out;
  ASSERT_EQ(reference.exitCode, 4);  // X.CMD stays where the server does not look
  vt::WriteFile(image.path(), before);
  const uint64_t last = syncs;
  options.hostFault = [last](HostCall call, uint64_t number) {
    return call == HostCall::kSync && number == last ? EIO : 0;
  };
  const vt::RunResult failed = vt::RunOnImage(image.path(), {"30"}, options);
  EXPECT_EQ(failed.exitCode, 3);
  EXPECT_TRUE(failed.out.ends_with(ending)) << failed.out;
  EXPECT_EQ(failed.err,
            "veltramo: drive C: the host storage failed (Input/output error); the run stopped there. Run it again "
            "once the disk is sound and has room: it completes the work.\n");
}

// A folder on a read-only mount cannot be changed by any user: that is the
// host storage, not a permission, and the run stops before it moves
// anything (a dry run says the same); mounted read-write, it completes.
TEST(ReadOnlyHostFolder, EndsTheRunWithCodeThreeBeforeAnythingMoves) {
  vt::TempDir mountPoint;
  std::string output;
  const bool mounted = ::geteuid() == 0 &&
                       vt::RunShell("mount -t tmpfs -o size=4m tmpfs '" + mountPoint.path() + "'", &output) == 0;
  if (!mounted) {
    if (vt::UnderCi()) GTEST_FAIL() << "mounting a tmpfs needs root: " << output;
    GTEST_SKIP() << "mounting a tmpfs needs root";
  }
  vt::WriteFile(mountPoint / "KOVA.CTL", "MAIL_IN C:\\MAIL\\IN\r\n");
  vt::WriteFile(mountPoint / "MAIL/IN/00000001.CMD", "mail");
  vt::SetModifiedDaysAgo(mountPoint / "MAIL/IN/00000001.CMD", 40);
  vt::WriteFile(mountPoint / "MAIL/IN/00000002.BSY", "locked");
  ASSERT_EQ(vt::RunShell("mount -o remount,ro '" + mountPoint.path() + "'", &output), 0) << output;
  const std::string before = vt::DescribeTree(mountPoint.path());
  const std::string opening = vt::Lines({"VELTRAMO: KOVA Mail Directory Compact version 20120117",
                                         "* Locating mail processing directories in C:\\KOVA.CTL",
                                         "* Compacting C:\\MAIL\\IN", "  Files older than 30 days will be erased."});
  vt::RunOptions options;
  options.clock = vt::Noon();
  for (const std::string dryRun : {"", "--dry-run"}) {
    std::vector<std::string> arguments = {"--drive", "C=" + mountPoint.path(), "30"};
    if (!dryRun.empty()) arguments.insert(arguments.begin(), dryRun);
    const vt::RunResult run = vt::RunInProcess(arguments, options);
    EXPECT_EQ(run.exitCode, 3) << dryRun;
    EXPECT_EQ(run.out, opening) << dryRun;
    EXPECT_EQ(run.err,
              "veltramo: drive C: the host storage failed (Read-only file system: the folder is on a read-only "
              "mount); the run stopped there. Run it again once the disk is sound and has room: it completes the "
              "work.\n")
        << dryRun;
    EXPECT_EQ(vt::DescribeTree(mountPoint.path()), before);
  }
  ASSERT_EQ(vt::RunShell("mount -o remount,rw '" + mountPoint.path() + "'", &output), 0) << output;
  const vt::RunResult sound = vt::RunInProcess({"--drive", "C=" + mountPoint.path(), "30"}, options);
  EXPECT_EQ(sound.exitCode, 0) << sound.err;
  EXPECT_EQ(vt::DescribeTree(mountPoint.path()), "D MAIL\nD MAIL/IN\nF KOVA.CTL 20\nF MAIL/IN/00000002.CMD 6\n");
  EXPECT_EQ(vt::RunShell("umount '" + mountPoint.path() + "'", &output), 0) << output;
}

}  // namespace
}  // namespace veltramo
