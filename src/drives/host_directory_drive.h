// A DOS drive whose root is a host directory. Host names appear under their
// 8.3 form (upper case) or a generated alias that stays fixed for the run;
// symbolic links are entries, never followed. Each change is one host call
// (mkdir, rmdir, unlink, a rename that never replaces), which the host makes
// whole or not at all: a run killed at any moment leaves every entry in one
// place, and the next run's recovery finds it there.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <sys/stat.h>

#include "platform/drive.h"
#include "platform/host_names.h"
#include "drives/folder_lock.h"
#include "drives/host_name_rules.h"
#include "drives/host_fault.h"

namespace veltramo {

class HostDirectoryDrive : public Drive, public HostNames {
 public:
  // The drive rooted at `root`; nullptr and a message when it is no directory.
  // `fault` makes host calls fail, as a failing or full host disk does (for tests).
  static std::unique_ptr<HostDirectoryDrive> Open(const std::string& root, std::string* error,
                                                  HostFault fault = {});
  ~HostDirectoryDrive() override;

  // The DOS path of a host directory inside the drive (nullopt outside it).
  std::optional<DosPath> DosPathOf(const std::string& hostPath);
  // The host name of the entry at `path` (the dry run's overlay keeps it).
  DosResult<std::string> HostNameOf(const DosPath& path);
  // What RemoveDuplicate would answer, changing nothing: kDosOk when the
  // file `duplicate` is another hard link of the one at `original`.
  DosError CheckDuplicate(const DosPath& duplicate, const DosPath& original);
  // The size the host file system gives the directory at `dir` itself
  // (what its entries occupy; ext4 never gives back what it grew to).
  std::optional<uint64_t> DirectoryBytes(const DosPath& dir);

  DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) override;
  DosResult<FindData> Lookup(const DosPath& path) override;
  DosError MakeDirectory(const DosPath& path) override;
  // The host name, owner, group, mode, extended attributes and access-control
  // list of the directory replaced; what cannot be given is noticed.
  DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) override;
  DosError RemoveDirectory(const DosPath& path) override;
  DosError DeleteFile(const DosPath& path) override;
  DosError Rename(const DosPath& from, const DosPath& to) override;
  DosError RemoveDuplicate(const DosPath& duplicate, const DosPath& original) override;
  DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) override;
  DiskSpace FreeSpace() override;
  // Each change was a host call of its own; the host keeps it from there.
  DosError Flush() override { return kDosOk; }
  // Failed on the first failing or full host call but one: a full disk that
  // only refused a new directory leaves the drive full, not failed.
  StorageCondition Condition() const override;
  bool ReadHiddenAndSystem(bool) override { return true; }

  // HostNames: host names, and the host's permissions for the running user.
  bool HasOwnName(const DosPath& path) override;
  bool CanEmpty(const DosPath& dir) override;
  bool MayBar() const override { return true; }
  DosResult<std::string> MoveUnderHostName(const DosPath& from, const DosPath& toDir) override;

  // For a dry run, which makes no directory: says what making one at `path`
  // in place of the one at `model` would not keep (its owner).
  void ForeseeIdentity(const DosPath& path, const DosPath& model);

  // Where the drive says what it could not keep of a directory made anew (a
  // line without end, beginning with the DOS path).
  void SetNotices(std::function<void(const std::string&)> notices) { notices_ = std::move(notices); }

 private:
  struct Slot {
    std::string hostName;
    FindData data;  // data.name is the DOS name
    bool live = true;
    bool described = true;  // data holds more than the name only once the entry is used
  };
  // What the drive knows of one host directory; slots keep their position
  // for the run, so a listing can resume after entries were removed.
  struct Directory {
    FindData self;  // the directory's own entry ("." and ".." report it)
    std::vector<Slot> slots;
    std::unordered_map<std::string, size_t> byDosName;
    size_t firstLive = 0;  // no live slot before this one
    // The host listing still to read: while every name read so far is its
    // own DOS name, no later name can change theirs, and a listing that
    // only counts a few thousand entries reads no further. Null once read.
    std::shared_ptr<DIR> rest;
  };

  HostDirectoryDrive(std::string root, int rootFd, HostFault fault);

  // The DOS error of a failed host call; a failing or full disk is kept as
  // the drive's storage failure.
  DosError Failed(int error);

  // The directory at `dir`, with at least its first `want` entries read
  // (all of them unless a listing asks for fewer).
  DosResult<Directory*> Load(const DosPath& dir, size_t want = SIZE_MAX);
  // The directory that holds `path`, read whole.
  DosResult<Directory*> LoadParent(const DosPath& path);
  // A directory used lately, read whole, that the first `depth` parts of
  // `path` name; null when none is at hand.
  Directory* Recent(const DosPath& path, size_t depth);
  void Remember(const DosPath& dir, Directory* directory);
  // Reads on in `directory`'s host listing, up to `want` entries (a batch
  // more where a listing asks for fewer).
  DosError ReadOn(Directory& directory, size_t want);
  DosResult<Slot*> Find(const DosPath& path);
  // An open directory descriptor, closed when its last holder lets go.
  struct DirectoryHandle {
    explicit DirectoryHandle(int descriptor) : fd(descriptor) {}
    ~DirectoryHandle();
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int fd;
  };
  using Handle = std::shared_ptr<const DirectoryHandle>;

  // The host directory, opened; the drive keeps the last few open.
  DosResult<Handle> OpenDirectory(const DosPath& dir);
  // Keeps `handle` open as the most recently used directory at `key`.
  void KeepOpen(const DosPath& dir, const Handle& handle);
  FindData Describe(int dirFd, const std::string& hostName, bool* ok);
  // Names the host entries read last; `ownNames`: each is its own DOS name.
  void AssignNames(Directory& directory, std::vector<std::string>& hostNames, bool ownNames);
  // The slot at `index` of `directory` (the one at `dir`), described from
  // the host on first use; kDosFileNotFound when it has vanished since.
  DosError Describe(const DosPath& dir, Directory& directory, size_t index);
  // Renames the host entry of `moved` (at `from`) into the directory of
  // `to`, where the drive then knows it as to.Last(); its host name is the
  // one a rename gives, or with `underHostName` its own.
  DosError RenameOnHost(const DosPath& from, const Slot& moved, const DosPath& to, Directory& targetDir,
                        bool underHostName);
  void Append(Directory& directory, Slot slot);
  void Remove(Directory& directory, const std::string& dosName);
  DosError Refused(int error);  // a full disk said no: DOS sees access denied
  // Makes directory `path` under `hostName`; with `modelFd` (an open
  // directory) it takes that one's owner and permissions.
  DosError Create(const DosPath& path, std::string hostName, int modelFd);
  void TakeIdentity(int parentFd, const std::string& hostName, int modelFd, const DosPath& path);
  void NoticeOwner(const DosPath& path, const std::string& hostName, const struct stat& now, const struct stat& model);
  std::string HostPathOf(const DosPath& path);
  void MoveCachedTree(const DosPath& from, const DosPath& to);
  void DropCachedTree(const DosPath& dir);

  std::string root_;
  int rootFd_ = -1;
  int fullError_ = 0;
  FolderLock lock_;
  std::map<std::string, Directory> cache_;  // by DosPath::Text()
  // The directories loaded last, while the cache keeps them under those
  // paths: a move between two directories looks neither up by its text.
  struct Loaded {
    DosPath path;
    Directory* directory = nullptr;
  };
  static constexpr size_t kRecentDirectories = 4;
  Loaded recent_[kRecentDirectories];  // the most recent first; empty ones last
  void ForgetRecent();
  // Descriptors of the directories used last, most recent first: an
  // operation opens no directory on the way again. A descriptor follows its
  // directory through a rename.
  struct Held {
    DosPath path;
    Handle handle;
  };
  std::list<Held> held_;
  Handle rootHandle_;
  HostFaultSeam fault_;
  std::shared_ptr<int> hostError_ = std::make_shared<int>(0);  // shared with open input files
  // The names a directory had before a rename gave it a new DOS name, by
  // host device and inode.
  std::map<std::pair<uint64_t, uint64_t>, FormerName> formerNames_;
  std::function<void(const std::string&)> notices_;
};

}  // namespace veltramo
