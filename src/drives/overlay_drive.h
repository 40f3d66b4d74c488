// A dry run's drive over a host directory: the drive below is only read,
// and every change lives in memory, so the run sees its own changes as a
// real run would and the host tree stays as it was. Directories are read
// from the drive below when first used and kept; positions follow the drive
// below for what it lists and continue after it for what the run adds, as a
// host directory drive appends. Each entry keeps its host name, which the
// rules of host names (host_name_rules.h) change as the folder drive's
// renames would, so that a move the host would refuse is refused here too.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "drives/host_directory_drive.h"
#include "drives/host_name_rules.h"
#include "platform/drive.h"
#include "platform/host_names.h"

namespace veltramo {

class OverlayDrive : public Drive, public HostNames {
 public:
  explicit OverlayDrive(std::unique_ptr<HostDirectoryDrive> base);

  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override;
  DosResult<FindData> Lookup(const DosPath& path) override;
  DosError MakeDirectory(const DosPath& path) override;
  DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) override;
  DosError RemoveDirectory(const DosPath& path) override;
  DosError DeleteFile(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  // Two entries the drive below holds as hard links of one file, as it
  // would remove them.
  DosError RemoveDuplicate(const DosPath& duplicate, const DosPath& original) override;
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override;
  DiskSpace FreeSpace() override { return base_->FreeSpace(); }
  DosError Flush() override { return kDosOk; }  // nothing is written
  StorageCondition Condition() const override { return base_->Condition(); }
  bool StorageFailed() const override { return base_->StorageFailed(); }
  // The copies it keeps of the entries below are taken whole, once.
  bool ReadHiddenAndSystem(bool) override { return true; }
  bool HasOwnName(const DosPath& path) override;
  bool CanEmpty(const DosPath& dir) override;
  bool MayBar() const override { return base_->MayBar(); }
  DosResult<std::string> MoveUnderHostName(const DosPath& from, const DosPath& toDir) override;

 private:
  struct Directory;
  struct Entry {
    FindData data;
    DosPath origin;  // where the drive below holds it
    std::shared_ptr<Directory> directory;  // a subdirectory's contents
    std::string hostName;
    std::optional<FormerName> former;  // a directory's, once a rename gave it a new DOS name
  };
  struct Directory {
    bool inBase = true;  // false: made by this run, so nothing below to read
    DosPath origin;
    bool loaded = false;
    std::map<uint32_t, Entry> entries;  // by position, "." and ".." included
    std::unordered_map<std::string, uint32_t> byName;  // "." and ".." left out
    std::unordered_set<std::string> hostNames;         // "." and ".." left out
    uint32_t nextPosition = 0;
  };
  struct Found {
    Directory* parent = nullptr;
    uint32_t position = 0;
    Entry* entry = nullptr;
  };

  // Makes directory `path` under `hostName`, or under its DOS name where the
  // host holds that one already, as the folder drive does.
  DosError Make(const DosPath& path, uint8_t attribute, std::string hostName);
  DosError Load(Directory& directory);
  DosResult<Directory*> OpenDirectory(const DosPath& dir);
  DosResult<Found> Find(const DosPath& path);
  static void Add(Directory& directory, Entry entry);
  static void Erase(Directory& directory, const Found& found);

  std::unique_ptr<HostDirectoryDrive> base_;
  std::shared_ptr<Directory> root_;
};

}  // namespace veltramo
