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
#include <vector>

#include <sys/stat.h>

#include "platform/drive.h"
#include "platform/host_names.h"
#include "drives/directory_reader.h"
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
  bool StorageFailed() const override { return *hostError_ != 0; }
  // Off, an entry described for the first time is not asked for its DOS
  // attribute (one host call per entry); it is, once a caller reads it.
  bool ReadHiddenAndSystem(bool read) override;

  // HostNames: host names, and the host's permissions for the running user.
  bool HasOwnName(const DosPath& path) override;
  bool CanEmpty(const DosPath& dir) override;
  bool MayBar() const override { return true; }
  // Every directory's DOS names are unique (aliases are made so), and a
  // search by name finds the very slot the listing described.
  bool ListingShowsFound() const override { return true; }
  bool RenameRefusesAsDosDoes() const override { return true; }
  std::optional<size_t> EntriesAtMost(const DosPath& dir) override;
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
    bool hiddenAndSystemRead = true;  // data.attribute has them (a link has none to read)
  };
  // The live slots of a directory by DOS name: open addressing over the
  // slots' own names, so an entry costs no allocation and no copy of its name.
  class NameIndex {
   public:
    // The position of the live slot named `name`; SIZE_MAX when none is.
    size_t Find(const std::vector<Slot>& slots, const std::string& name) const;
    // Enters slots[position] under its name, which no live slot has.
    void Insert(const std::vector<Slot>& slots, size_t position);
    // Takes out slots[position], entered before.
    void Erase(const std::vector<Slot>& slots, size_t position);
    // Room for `count` names in all without a rebuild.
    void Reserve(const std::vector<Slot>& slots, size_t count);

   private:
    void Rebuild(const std::vector<Slot>& slots, size_t count);
    static constexpr uint32_t kEmpty = 0;
    static constexpr uint32_t kErased = 1;
    std::vector<uint32_t> table_;  // a power of two long; else position + 2
    size_t used_ = 0;              // positions and erased marks in the table
    size_t live_ = 0;
  };
  // An open directory descriptor, closed when its last holder lets go.
  struct DirectoryHandle {
    explicit DirectoryHandle(int descriptor) : fd(descriptor) {}
    ~DirectoryHandle();
    DirectoryHandle(const DirectoryHandle&) = delete;
    DirectoryHandle& operator=(const DirectoryHandle&) = delete;
    int fd;
    // Whether a listing has moved the descriptor on from the directory's start.
    mutable bool listed = false;
  };
  using Handle = std::shared_ptr<const DirectoryHandle>;
  // A host listing read from the directory's own descriptor, from its
  // start: no second descriptor and no stream of its own to set up.
  class Listing {
   public:
    explicit Listing(Handle handle) : handle_(std::move(handle)), reader_(handle_->fd) {}
    // The next name ("." and ".." among them); null at the end, with errno
    // left 0, or when the host fails, with its errno.
    const char* Next();

   private:
    Handle handle_;
    DirectoryReader reader_;
    bool started_ = false;
  };
  struct Held;
  // What the drive knows of one host directory; slots keep their position
  // for the run, so a listing can resume after entries were removed.
  struct Directory {
    FindData self;  // the directory's own entry ("." and ".." report it)
    std::vector<Slot> slots;
    NameIndex byDosName;
    size_t firstLive = 0;  // no live slot before this one
    // The slot found or listed last: a run lists an entry, looks it up and
    // moves it, and the calls after the first need no search.
    size_t lastFound = SIZE_MAX;
    // Its descriptor among those kept open, while it is one: found there
    // without a search by path.
    std::list<Held>::iterator held;
    bool isHeld = false;
    // The position of the live slot named `name`; SIZE_MAX when none is.
    size_t Position(const std::string& name);
    bool Has(const std::string& name) const { return byDosName.Find(slots, name) != SIZE_MAX; }
    // The host listing still to read: while every name read so far is its
    // own DOS name, no later name can change theirs, and a listing that
    // only counts a few thousand entries reads no further. Null once read.
    std::unique_ptr<Listing> rest;
  };

  HostDirectoryDrive(std::string root, int rootFd, HostFault fault);

  // The DOS error of a failed host call; a failing or full disk is kept as
  // the drive's storage failure.
  DosError Failed(int error);

  // The directory at `dir` as the drive knows it already, nullptr when it is
  // not yet read.
  Directory* Cached(const DosPath& dir);
  // The directory at `dir`, with at least its first `want` entries read
  // (all of them unless a listing asks for fewer).
  DosResult<Directory*> Load(const DosPath& dir, size_t want = SIZE_MAX);
  // The directory that holds the entry the first `depth` parts of `path`
  // name (all of them unless said), read whole. A directory on the way to an
  // entry is named so, by its entry's path, without a copy of its own.
  DosResult<Directory*> LoadParent(const DosPath& path, size_t depth);
  DosResult<Directory*> LoadParent(const DosPath& path) { return LoadParent(path, path.parts.size()); }
  // A directory used lately that the first `depth` parts of `path` name;
  // null when none is at hand.
  Directory* Recent(const DosPath& path, size_t depth);
  void Remember(const DosPath& dir, Directory* directory);
  // Reads on in `directory`'s host listing, up to `want` entries (a batch
  // more where a listing asks for fewer).
  DosError ReadOn(Directory& directory, size_t want);
  // The entry the first `depth` parts of `path` name; `holder`, when given,
  // is set to the directory that holds it.
  DosResult<Slot*> Find(const DosPath& path, size_t depth, Directory** holder = nullptr);
  DosResult<Slot*> Find(const DosPath& path, Directory** holder = nullptr) {
    return Find(path, path.parts.size(), holder);
  }

  // The host directory the first `depth` parts of `path` name, opened; the
  // drive keeps the last few open. `known`, when given, is what the drive
  // knows of that directory.
  DosResult<Handle> OpenDirectory(const DosPath& path, size_t depth, Directory* known = nullptr);
  DosResult<Handle> OpenDirectory(const DosPath& dir) { return OpenDirectory(dir, dir.parts.size()); }
  DosResult<Handle> OpenParent(const DosPath& path, Directory* known = nullptr) {
    return OpenDirectory(path, path.parts.size() - 1, known);
  }
  // Keeps `handle` open as the most recently used directory at `dir`.
  void KeepOpen(const DosPath& dir, const Handle& handle, Directory* known);
  void Link(Directory& directory, std::list<Held>::iterator held);
  // `*hiddenAndSystem` in: whether to read the DOS attribute; out: whether
  // the answer carries it.
  FindData Describe(int dirFd, const std::string& hostName, bool* ok, bool* hiddenAndSystem);
  // Names the slots read last, from `first` on; `ownNames`: each host name
  // is its own DOS name.
  void AssignNames(Directory& directory, size_t first, bool ownNames);
  // The slot at `index` of `directory` (the one the first `depth` parts of
  // `path` name), described from the host on first use; kDosFileNotFound
  // when it has vanished since.
  DosError Describe(const DosPath& path, size_t depth, Directory& directory, size_t index);
  // Renames the host entry at `from` (slot `movedAt` of `sourceDir`) into
  // the directory of `to`, where the drive then knows it as to.Last(); its
  // host name is the one a rename gives, or with `underHostName` its own.
  DosError RenameOnHost(const DosPath& from, Directory& sourceDir, size_t movedAt, const DosPath& to,
                        Directory& targetDir, bool underHostName);
  void Append(Directory& directory, Slot&& slot);
  void Remove(Directory& directory, const std::string& dosName);
  DosError Refused(int error);  // a full disk said no: DOS sees access denied
  // Makes directory `path` under `hostName`; with `modelFd` (an open
  // directory, `model` its status) it takes that one's owner and permissions.
  DosError Create(const DosPath& path, std::string hostName, int modelFd, const struct stat* model);
  // Gives the directory just made as `hostName` the owner, extended
  // attributes and mode of `model` (open as `modelFd`); its descriptor, or
  // null when it could not be opened.
  Handle TakeIdentity(int parentFd, const std::string& hostName, int modelFd, const struct stat& model,
                      const DosPath& path);
  void NoticeOwner(const DosPath& path, const std::string& hostName, const struct stat& now, const struct stat& model);
  std::string HostPathOf(const DosPath& path);
  void MoveCachedTree(const DosPath& from, const DosPath& to);
  // Closes the kept descriptors of `dir` and of what is below it.
  void ReleaseHeld(const DosPath& dir);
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
    Directory* directory = nullptr;  // the one at `path`, once a caller named it
  };
  std::list<Held> held_;
  Handle rootHandle_;
  HostFaultSeam fault_;
  std::shared_ptr<int> hostError_ = std::make_shared<int>(0);  // shared with open input files
  // The names a directory had before a rename gave it a new DOS name, by
  // host device and inode.
  std::map<std::pair<uint64_t, uint64_t>, FormerName> formerNames_;
  std::function<void(const std::string&)> notices_;
  bool readHiddenAndSystem_ = true;
};

}  // namespace veltramo
