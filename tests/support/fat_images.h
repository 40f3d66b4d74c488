// FAT disk images made at test time with mkfs.fat and filled with mtools,
// and checked with fsck.fat -n.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "drives/fat/fat_image_drive.h"
#include "support/drive_factories.h"

namespace veltramo::testing {

// True when mkfs.fat, fsck.fat and mtools can be run.
bool FatToolsAvailable();

// True under a CI service (CI set to anything but "", "0" or "false"), where
// a missing tool must fail the tests that need it rather than skip them.
bool UnderCi();

// True when VELTRAMO_FULL_SWEEP=1 asks the sweeps to try every point,
// not a spread of them.
bool FullSweep();

// In a fixture's SetUp: skips the test when the FAT tools are missing, and
// fails it under CI.
#define VELTRAMO_REQUIRE_FAT_TOOLS()                                                              \
  do {                                                                                            \
    if (!::veltramo::testing::FatToolsAvailable()) {                                              \
      if (::veltramo::testing::UnderCi()) GTEST_FAIL() << "mkfs.fat, fsck.fat or mtools missing"; \
      GTEST_SKIP() << "mkfs.fat, fsck.fat or mtools missing (scripts/setup.sh installs them)";    \
    }                                                                                             \
  } while (false)

struct ImageLayout {
  int fatBits = 16;
  uint32_t kilobytes = 4096;
  uint32_t sectorSize = 512;
  uint32_t sectorsPerCluster = 1;  // 0: mkfs.fat's choice
  uint32_t fatCount = 2;
  uint32_t rootEntries = 0;       // 0: mkfs.fat's choice
  uint32_t reservedSectors = 0;   // 0: mkfs.fat's choice
  uint32_t partitionSector = 0;   // not 0: the volume is MBR entry 1, starting at this 512-byte sector
  uint8_t partitionType = 0x06;
  std::string label{};            // volume label, if any
};

// One image; every step throws std::runtime_error when its tool fails.
class FatImage {
 public:
  FatImage(std::string path, const ImageLayout& layout);

  const std::string& path() const { return path_; }
  uint64_t volumeOffset() const { return uint64_t{layout_.partitionSector} * 512; }

  // Paths use "/" between names, as in "MAIL/SUB".
  void MakeDirectory(const std::string& path);
  // `daysOld` dates the file that many days back (noon, local time).
  void AddFile(const std::string& path, const std::string& content, int daysOld = 0);
  void SetAttributes(const std::string& path, const std::string& flags);  // "+r +h"
  void Add(const std::vector<FixtureEntry>& entries);
  // Files below `dir`, copied in this order in one go, each holding its own
  // name and dated noon `daysOld` days back. A long name gets mtools' 8.3 alias.
  void AddFiles(const std::string& dir, const std::vector<std::string>& names, int daysOld);
  // Fills `dir` with `names` empty files and deletes them again: the
  // directory keeps the clusters it grew to.
  void GrowDirectory(const std::string& dir, int names);
  // An mtools command on the volume, as in Mtool("mdir -a", "::/MAIL"); its
  // exit status, standard output and error in `output`.
  int Mtool(const std::string& tool, const std::string& arguments, std::string* output) const;

  // fsck.fat -n on the volume. `clean` is true when it exits 0 and reports
  // nothing beyond its banner and summary.
  std::string Check(bool* clean) const;
  // mdir -a of a directory, for failure messages.
  std::string Listing(const std::string& dir) const;

  // Damage done by hand. An entry is found by its 11-byte stored name
  // ("LOOP    TXT"), the first one the image holds.
  uint64_t EntryOffset(const std::string& fcbName) const;  // in the image file
  uint32_t FirstCluster(const std::string& fcbName) const;
  void SetFirstCluster(const std::string& fcbName, uint32_t cluster);
  void SetSize(const std::string& fcbName, uint32_t size);
  uint32_t FatEntry(uint32_t cluster) const;           // from the first FAT
  void SetFatEntry(uint32_t cluster, uint32_t value);  // in every FAT
  // Clears the clean-shutdown bit (FAT16, FAT32), as a system that found the
  // volume damaged, or a run killed, leaves it: then the whole volume is walked.
  void MarkInUse();
  // The byte offset in the image file of a data cluster.
  uint64_t ClusterOffset(uint32_t cluster) const;
  // Makes the volume exactly `count` data clusters long in its boot sector
  // (the FAT keeps its size; the file grows when it must), before anything
  // is added to it.
  void SetClusterCount(uint32_t count);
  // Puts bytes into the boot sector, at an offset within it.
  void PatchBoot(size_t offset, const std::string& bytes);

 private:
  std::string Target(const std::string& path) const;
  struct Boot {
    uint32_t bytesPerSector, sectorsPerCluster, reservedSectors, fatCount, sectorsPerFat, rootEntries;
  };
  Boot ReadBoot() const;

  std::string path_;
  ImageLayout layout_;
  int files_ = 0;
};

// The clusters fsck.fat -n counts as used and in all; the check must find the image clean.
struct ClusterCount {
  unsigned used = 0;
  unsigned total = 0;
};
ClusterCount CleanClusterCount(const FatImage& image);

// Moves `from` to `to` (paths with "/") on the image and stops the drive at
// the first write after which the file stands in both places, as a run
// killed between the two entry writes of a move leaves it; false when no
// write does.
bool MoveCutShort(const std::string& image, const std::string& from, const std::string& to);

// The whole program in this process with drive C: on the image, opened with
// `options`; its clock, when set, is the clock of the whole run.
RunResult RunOnImage(const std::string& image, const std::vector<std::string>& arguments,
                     FatImageOptions options = {});

// Runs a shell command; its exit status, and standard output and error in `output`.
int RunShell(const std::string& command, std::string* output);

void PatchBytes(const std::string& path, uint64_t offset, const std::string& bytes);
std::string ReadBytes(const std::string& path, uint64_t offset, size_t count);

}  // namespace veltramo::testing
