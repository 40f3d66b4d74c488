// A DOS drive on a FAT12/16/32 disk image (a file or a block device, whole
// or one MBR partition). The image is the disk: its names, attributes, dates,
// directory order and geometry are what the drive reports.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/drive.h"
#include "platform/host_names.h"
#include "drives/fat/fat_directory.h"
#include "drives/fat/fat_table.h"
#include "drives/fat/fat_volume.h"
#include "drives/fat/image_file.h"
#include "drives/fat/sector_cache.h"

namespace veltramo {

struct ImageOpenResult {
  std::unique_ptr<Drive> drive;
  std::string error;  // one line for standard error, no newline
};

struct FatImageOptions {
  // The time that new directories are dated with (local time); the system clock when empty.
  std::function<std::chrono::system_clock::time_point()> clock;
  // Called before each write with its number (from 1). Returning false stops
  // the drive there, as if the run were killed: that write and every later
  // one are not made, and every operation fails with kDosWriteFault.
  WriteSeam beforeWrite;
  // Makes host reads, writes and syncs of the image fail, as a failing or
  // full host disk does (for tests).
  HostFault hostFault;
  WriteLog log;
  // A dry run reads the image read-only and keeps every write in memory.
  ImageAccess access = ImageAccess::kWrite;
  // Room for a whole directory of the largest size DOS allows (65536 slots,
  // 2 MB) with the FAT sectors in use beside it: a listing restarted after
  // every entry then never reads a directory from the image twice.
  size_t cacheBytes = size_t{4} << 20;
  size_t cachedDirectories = 16;
};

// Opens the image for the run (locked), or says in one line why it cannot be
// used; a refused image is left untouched. `partition` 0 takes a superfloppy
// or the first FAT partition of an MBR; 1-4 take that MBR entry.
ImageOpenResult OpenFatImage(const std::string& hostPath, int partition, const FatImageOptions& options = {});

class FatImageDrive : public Drive, public PlainNames {
 public:
  ~FatImageDrive() override;

  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override;
  DosResult<FindData> Lookup(const DosPath& path) override;
  DosError MakeDirectory(const DosPath& path) override;
  // The long name (VFAT slots and lower-case flags) and attribute byte of
  // the directory replaced.
  DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) override;
  DosError RemoveDirectory(const DosPath& path) override;
  DosError DeleteFile(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  DosError RemoveDuplicate(const DosPath& duplicate, const DosPath& original) override;
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override;
  DiskSpace FreeSpace() override;
  DosError Flush() override;
  StorageCondition Condition() const override;
  bool StorageFailed() const override { return image_->hostError() != 0; }
  bool ReadHiddenAndSystem(bool) override { return true; }  // the entry's own byte
  // False beside a long name: the 8.3 name may be one generated for it.
  // DOS bars no one from a directory, and an image has no host names: the
  // rest of the answers are the plain ones.
  bool HasOwnName(const DosPath& path) override;

  const FatGeometry& geometry() const { return geometry_; }
  uint32_t freeClusters() const { return fat_->freeClusters(); }  // unclamped, unlike FreeSpace
  bool stopped() const { return image_->stopped(); }
  // The number of clusters a directory occupies (0 for the fixed root).
  DosResult<uint32_t> DirectoryClusters(const DosPath& dir);

 private:
  friend ImageOpenResult OpenFatImage(const std::string&, int, const FatImageOptions&);

  // A directory entry found by path.
  struct Located {
    Directory* parent = nullptr;
    uint32_t slot = 0;
    RawEntry raw{};
  };

  FatImageDrive(std::unique_ptr<ImageFile> image, const FatGeometry& geometry, const FatImageOptions& options);
  DosError Open();
  // An entry seen by the census at open.
  struct Reference {
    uint32_t parentKey = 0;
    uint32_t slot = 0;
    uint32_t cluster = 0;
  };
  DosError TakeCensus();
  DosError RepairDirectoryAliases(const std::vector<Reference>& directories);
  // After a run of ours cut short, on a sound volume: frees the chains that
  // nothing reaches.
  DosError ReclaimLost();

  DosError Ready();
  // Before the first write of the run: the volume is marked in use.
  DosError BeginChange();
  uint32_t WorkingFlags() const;
  uint32_t FinishedFlags() const;
  // The writes so far reach the disk before any later one.
  DosError Barrier();
  // The directory named by the first `depth` parts of `path`.
  DosResult<Directory*> OpenDirectory(const DosPath& path, size_t depth);
  DosResult<Located> Locate(const DosPath& path);
  DosError CheckChain(const RawEntry& raw);
  DosError Release(uint32_t firstCluster);
  DosError RenameInPlace(const Located& source, const std::vector<uint32_t>& longName, const RawEntry& renamed);
  DosError MoveEntry(const Located& source, Directory& target, const std::vector<uint32_t>& longName,
                     const RawEntry& renamed);
  DosError PointParentAt(uint32_t directory, uint32_t parentKey);
  DosError EraseThenRelease(Directory& parent, uint32_t slot, uint32_t firstCluster);
  RawEntry NewDirectoryEntry(const std::string& fcbName, uint32_t cluster) const;
  // What a directory made anew takes from the one it replaces.
  struct InheritedTraits {
    std::vector<RawEntry> longName;  // VFAT slots in disk order, for the same short name
    uint8_t attribute = kAttrDirectory;
    uint8_t caseFlags = 0;
  };
  DosError Create(const DosPath& path, const InheritedTraits& inherited);

  std::unique_ptr<ImageFile> image_;
  FatGeometry geometry_;
  std::function<std::chrono::system_clock::time_point()> clock_;
  std::unique_ptr<SectorCache> cache_;
  std::unique_ptr<FatTable> fat_;
  std::unique_ptr<DirectoryStore> directories_;
  // The directories found by path last, while no change since may have led
  // their paths elsewhere.
  struct Opened {
    DosPath path;
    uint32_t key = 0;
    uint64_t changes = UINT64_MAX;
  };
  std::array<Opened, 2> lastOpened_;
  size_t nextOpened_ = 0;
  // First clusters that more than one entry points at (a move cut short
  // leaves two), with the number of such entries: freeing the chain through
  // one would destroy the other.
  std::unordered_map<uint32_t, uint32_t> shared_;
  bool opened_ = false;
  bool changing_ = false;       // marked in use by this run
  bool changed_ = false;        // anything written by this run
  uint32_t flagsAtOpen_ = 0;    // FAT entry 1 as the run found it
  bool ownMarkAtOpen_ = false;  // the mark of a run of this program that did not finish
  bool damageFound_ = false;  // the walk at open met a directory it cannot trust
  bool trusted_ = false;      // marked clean at open: nothing repaired, FAT copies taken as equal
  std::string refusal_;       // why the volume is not used, when Open says so
  // Directories that cannot be read, or hold one below them, by first
  // cluster: they are never moved, so that the program leaves them alone.
  std::unordered_set<uint32_t> untrusted_;
  // The long name a directory had before a rename gave it a new short name,
  // by first cluster: the directory made anew in its place under the old
  // name takes it back (the mail directory that compaction moved aside).
  struct FormerName {
    uint32_t parentKey = 0;
    std::string fcbName;
    std::vector<RawEntry> longName;
    uint8_t caseFlags = 0;
  };
  std::unordered_map<uint32_t, FormerName> formerNames_;
};

}  // namespace veltramo
