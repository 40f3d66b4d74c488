#include "drives/host_directory_drive.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <utility>

#include "platform/dos_time.h"
#include "drives/folder_lock.h"
#include "drives/host_name_rules.h"

namespace veltramo {

namespace {

constexpr char kDosAttributeName[] = "user.DOSATTRIB";

DosError FromErrno(int error) {
  switch (error) {
    case ENOENT: case ENOTDIR: case ENAMETOOLONG: return kDosPathNotFound;
    case EEXIST: case ENOTEMPTY: case EACCES: case EPERM: case ELOOP: case EISDIR:
    case ENOSPC: case EDQUOT: case EMLINK:
      return kDosAccessDenied;
    case EROFS: return kDosWriteProtected;
    case EXDEV: return kDosNotSameDevice;
    case EBUSY: case ETXTBSY: return kDosSharingViolation;
    case EMFILE: case ENFILE: return kDosTooManyOpenFiles;
    case ENOMEM: return kDosInsufficientMemory;
    default: return kDosGeneralFailure;
  }
}

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

class HostInputFile : public InputFile {
 public:
  HostInputFile(int fd, std::shared_ptr<int> hostError) : fd_(fd), hostError_(std::move(hostError)) {}
  DosResult<size_t> Read(char* buffer, size_t size) override {
    for (;;) {
      const ssize_t got = ::read(fd_.get(), buffer, size);
      if (got >= 0) return {static_cast<size_t>(got), kDosOk};
      if (errno == EINTR) continue;
      if (IsStorageError(errno) && *hostError_ == 0) *hostError_ = errno;
      return {0, kDosReadFault};
    }
  }

 private:
  FileDescriptor fd_;
  std::shared_ptr<int> hostError_;
};

// The DOS attribute of an entry of `dirFd`, never through a link: by the
// directory descriptor where the kernel can (getxattrat, Linux 6.13; the
// same number on every architecture), else by its /proc path.
ssize_t ReadDosAttribute(int dirFd, const std::string& hostName, char* value, size_t size) {
  constexpr long kGetXattrAt = 464;
  struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
  };
  static bool byDescriptor = true;
  if (byDescriptor) {
    XattrArgs args{reinterpret_cast<uintptr_t>(value), static_cast<uint32_t>(size), 0};
    const long length = ::syscall(kGetXattrAt, dirFd, hostName.c_str(), AT_SYMLINK_NOFOLLOW, kDosAttributeName,
                                  &args, sizeof args);
    if (length >= 0 || (errno != ENOSYS && errno != EINVAL && errno != E2BIG)) return length;
    byDescriptor = false;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + hostName;
  return ::lgetxattr(path.c_str(), kDosAttributeName, value, size);
}

// Hidden and system bits from the "0x22" text that DOS emulators, Wine and
// older Samba store (a trailing NUL allowed). Newer Samba's binary form is
// not interpreted: guessing there could hide a file from the removal walk.
uint8_t HiddenAndSystemBits(const char* value, ssize_t length) {
  if (length < 3 || value[0] != '0' || (value[1] != 'x' && value[1] != 'X')) return 0;
  const std::string text(value + 2, static_cast<size_t>(length - 2));
  const unsigned long bits = std::strtoul(text.c_str(), nullptr, 16);
  return static_cast<uint8_t>(bits & (kAttrHidden | kAttrSystem));
}

// The hidden and system bits the DOS attribute of an entry of `dirFd` gives.
uint8_t HiddenAndSystemOf(int dirFd, const std::string& hostName) {
  char value[256];
  return HiddenAndSystemBits(value, ReadDosAttribute(dirFd, hostName, value, sizeof value));
}

// Whether the DosPath::Text() `key` names `top` or a path below it.
bool IsSameOrBelow(const std::string& key, const std::string& top) {
  return key == top || key.rfind(top + "\\", 0) == 0;
}

template <class Word>
Word Load(const char* bytes) {
  Word word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// Two path parts, compared in words: a DOS name is at most 12 bytes, so a
// first and a last word (overlapping) cover it without a call to memcmp.
inline bool SameName(const std::string& a, const std::string& b) {
  const size_t size = a.size();
  if (size != b.size()) return false;
  const char* x = a.data();
  const char* y = b.data();
  if (size >= 8) {
    if (size > 16) return std::memcmp(x, y, size) == 0;
    return Load<uint64_t>(x) == Load<uint64_t>(y) && Load<uint64_t>(x + size - 8) == Load<uint64_t>(y + size - 8);
  }
  if (size >= 4) {
    return Load<uint32_t>(x) == Load<uint32_t>(y) && Load<uint32_t>(x + size - 4) == Load<uint32_t>(y + size - 4);
  }
  // One to three bytes: the first, the middle and the last cover them.
  return size == 0 || (x[0] == y[0] && x[size / 2] == y[size / 2] && x[size - 1] == y[size - 1]);
}

// A hash of a DOS name, a word at a time.
uint64_t Mix(uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

uint64_t NameHash(const std::string& name) {
  const char* x = name.data();
  const size_t size = name.size();
  uint64_t h = size * 0x9e3779b97f4a7c15ULL;
  if (size >= 8) {
    for (size_t i = 0; i + 8 < size; i += 8) h = Mix(h ^ Load<uint64_t>(x + i));
    return Mix(h ^ Load<uint64_t>(x + size - 8));
  }
  if (size >= 4) return Mix(h ^ Load<uint32_t>(x) ^ (uint64_t{Load<uint32_t>(x + size - 4)} << 32));
  uint64_t word = 0;
  for (size_t i = 0; i < size; ++i) word = word << 8 | static_cast<unsigned char>(x[i]);
  return Mix(h ^ word);
}

// Whether the first `depth` parts of `path` are `dir`; compared from the
// deepest part, where neighbouring directories differ.
bool StartsWith(const DosPath& path, size_t depth, const DosPath& dir) {
  if (dir.parts.size() != depth || depth > path.parts.size()) return false;
  for (size_t i = depth; i-- > 0;) {
    if (!SameName(dir.parts[i], path.parts[i])) return false;
  }
  return true;
}

// The first `depth` parts of `path`.
DosPath Prefix(const DosPath& path, size_t depth) {
  DosPath prefix;
  prefix.parts.assign(path.parts.begin(), path.parts.begin() + static_cast<std::ptrdiff_t>(depth));
  return prefix;
}

bool IsSameOrBelow(const DosPath& path, const DosPath& top) {
  return StartsWith(path, top.parts.size(), top);
}

// `path` with its first parts, `from`, replaced by `to`.
DosPath Rebased(const DosPath& path, const DosPath& from, const DosPath& to) {
  DosPath moved = to;
  moved.parts.insert(moved.parts.end(), path.parts.begin() + static_cast<std::ptrdiff_t>(from.parts.size()),
                     path.parts.end());
  return moved;
}

// The names of the extended attributes of an open file.
std::vector<std::string> AttributeNames(int fd) {
  for (size_t size = 1024;; size *= 4) {
    std::string buffer(size, '\0');
    const ssize_t length = ::flistxattr(fd, buffer.data(), size);
    if (length < 0 && errno == ERANGE) continue;
    std::vector<std::string> names;
    for (size_t start = 0; length > 0 && start < static_cast<size_t>(length);) {
      const size_t end = buffer.find('\0', start);
      names.push_back(buffer.substr(start, end - start));
      start = end + 1;
    }
    return names;
  }
}

// Every extended attribute of `from` onto `to`, byte for byte: the DOS
// attributes, the access-control lists (system.posix_acl_access and
// _default) and whatever else the host keeps. One that `from` lacks (a
// default list inherited from the parent) is removed. What the host refuses
// is left as it is.
void CopyExtendedAttributes(int from, int to) {
  const std::vector<std::string> wanted = AttributeNames(from);
  for (const std::string& name : AttributeNames(to)) {
    if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) ::fremovexattr(to, name.c_str());
  }
  for (const std::string& name : wanted) {
    std::vector<char> value(256);
    ssize_t length = 0;
    while ((length = ::fgetxattr(from, name.c_str(), value.data(), value.size())) < 0 && errno == ERANGE) {
      value.resize(value.size() * 4);
    }
    if (length >= 0) ::fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(length), 0);
  }
}

std::string OwnerText(const struct stat& st) {
  return std::to_string(st.st_uid) + ":" + std::to_string(st.st_gid);
}

}  // namespace

HostDirectoryDrive::HostDirectoryDrive(std::string root, int rootFd, HostFault fault)
    : root_(std::move(root)),
      rootFd_(rootFd),
      rootHandle_(std::make_shared<DirectoryHandle>(rootFd)),
      fault_(std::move(fault)) {}

DosError HostDirectoryDrive::Failed(int error) {
  if (IsStorageError(error) && *hostError_ == 0) *hostError_ = error;
  return FromErrno(error);
}

DosError HostDirectoryDrive::Refused(int error) {
  if (fullError_ == 0) fullError_ = error;
  return kDosAccessDenied;
}

StorageCondition HostDirectoryDrive::Condition() const {
  if (*hostError_ == EROFS) {
    const std::string why = std::string(std::strerror(EROFS)) + ": the folder is on a read-only mount";
    return {StorageCondition::Kind::kFailed, why};
  }
  if (*hostError_ != 0) return {StorageCondition::Kind::kFailed, std::strerror(*hostError_)};
  if (fullError_ != 0) return {StorageCondition::Kind::kFull, std::strerror(fullError_)};
  return {};
}

HostDirectoryDrive::~HostDirectoryDrive() = default;

HostDirectoryDrive::DirectoryHandle::~DirectoryHandle() {
  if (fd >= 0) ::close(fd);
}

const char* HostDirectoryDrive::Listing::Next() {
  if (!started_) {
    // An earlier listing of the same descriptor may have left it at the end.
    if (handle_->listed && ::lseek(handle_->fd, 0, SEEK_SET) != 0) return nullptr;
    handle_->listed = true;
    started_ = true;
  }
  return reader_.Next();
}

std::unique_ptr<HostDirectoryDrive> HostDirectoryDrive::Open(const std::string& root,
                                                             std::string* error, HostFault fault) {
  const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    *error = root + ": " + std::strerror(errno);
    return nullptr;
  }
  // One run at a time per folder, and none on a folder above or inside it.
  FolderLock lock;
  if (!lock.Take(root, error)) {
    ::close(fd);
    return nullptr;
  }
  std::unique_ptr<HostDirectoryDrive> drive(new HostDirectoryDrive(root, fd, std::move(fault)));
  drive->lock_ = std::move(lock);
  return drive;
}

FindData HostDirectoryDrive::Describe(int dirFd, const std::string& hostName, bool* ok, bool* hiddenAndSystem) {
  FindData data;
  struct stat st{};
  *ok = !fault_.Injected(HostCall::kRead) && ::fstatat(dirFd, hostName.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (!*ok) {
    if (errno != ENOENT) Failed(errno);  // an entry gone meanwhile is no failure
    return data;
  }
  if (S_ISDIR(st.st_mode)) {
    data.attribute = kAttrDirectory;
  } else {
    data.attribute = kAttrArchive;
    data.size = st.st_size > static_cast<off_t>(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(st.st_size);
  }
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) data.attribute |= kAttrReadOnly;
  if (S_ISLNK(st.st_mode)) {
    *hiddenAndSystem = true;
  } else if (*hiddenAndSystem) {
    data.attribute |= HiddenAndSystemOf(dirFd, hostName);
  }
  const DosStamp stamp = DosStampOf(st.st_mtim.tv_sec);
  data.date = stamp.date;
  data.time = stamp.time;
  return data;
}

void HostDirectoryDrive::AssignNames(Directory& directory, size_t first, bool ownNames) {
  std::vector<Slot>& slots = directory.slots;
  if (ownNames) {
    // Names read before were all their own too (a name that needs an alias
    // reads the listing to its end), and no two host names are one.
    for (size_t i = first; i < slots.size(); ++i) slots[i].data.name = slots[i].hostName;
  } else {
    // Names read before, all their own, stand in the way of aliases and of
    // names in another letter case only.
    std::vector<std::string> before;
    for (size_t i = 0; i < first; ++i) {
      if (slots[i].live) before.push_back(slots[i].data.name);
    }
    std::vector<std::string> hostNames;
    hostNames.reserve(slots.size() - first);
    for (size_t i = first; i < slots.size(); ++i) hostNames.push_back(slots[i].hostName);
    std::vector<std::string> dosNames = DosNamesOf(hostNames, before);
    for (size_t i = first; i < slots.size(); ++i) slots[i].data.name = std::move(dosNames[i - first]);
  }
  directory.byDosName.Reserve(slots, slots.size());
  for (size_t i = first; i < slots.size(); ++i) directory.byDosName.Insert(slots, i);
}

bool HostDirectoryDrive::ReadHiddenAndSystem(bool read) {
  const bool before = readHiddenAndSystem_;
  readHiddenAndSystem_ = read;
  return before;
}

DosError HostDirectoryDrive::Describe(const DosPath& path, size_t depth, Directory& directory, size_t index) {
  const Slot& known = directory.slots[index];
  if (known.described && (known.hiddenAndSystemRead || !readHiddenAndSystem_)) return kDosOk;
  const DosResult<Handle> opened = OpenDirectory(path, depth, &directory);
  if (opened.error != kDosOk) return opened.error;
  Slot& slot = directory.slots[index];
  if (slot.described) {
    // Described before without them: the attribute alone is read now.
    slot.data.attribute |= HiddenAndSystemOf(opened.value->fd, slot.hostName);
    slot.hiddenAndSystemRead = true;
    return kDosOk;
  }
  bool ok = false;
  bool hiddenAndSystem = readHiddenAndSystem_;
  FindData data = Describe(opened.value->fd, slot.hostName, &ok, &hiddenAndSystem);
  if (!ok) {
    Remove(directory, slot.data.name);  // vanished since the directory was read
    return kDosFileNotFound;
  }
  data.name = std::move(slot.data.name);
  slot.data = std::move(data);
  slot.described = true;
  slot.hiddenAndSystemRead = hiddenAndSystem;
  return kDosOk;
}

size_t HostDirectoryDrive::NameIndex::Find(const std::vector<Slot>& slots, const std::string& name) const {
  if (table_.empty()) return SIZE_MAX;
  const size_t mask = table_.size() - 1;
  for (size_t i = NameHash(name) & mask;; i = (i + 1) & mask) {
    const uint32_t entry = table_[i];
    if (entry == kEmpty) return SIZE_MAX;
    if (entry != kErased && SameName(slots[entry - 2].data.name, name)) return entry - 2;
  }
}

void HostDirectoryDrive::NameIndex::Insert(const std::vector<Slot>& slots, size_t position) {
  // At most half full, so that a search meets an empty place soon.
  if (2 * (used_ + 1) > table_.size()) Rebuild(slots, 2 * (live_ + 1));
  const size_t mask = table_.size() - 1;
  size_t i = NameHash(slots[position].data.name) & mask;
  while (table_[i] != kEmpty && table_[i] != kErased) i = (i + 1) & mask;
  if (table_[i] == kEmpty) ++used_;
  table_[i] = static_cast<uint32_t>(position + 2);
  ++live_;
}

void HostDirectoryDrive::NameIndex::Erase(const std::vector<Slot>& slots, size_t position) {
  const size_t mask = table_.size() - 1;
  for (size_t i = NameHash(slots[position].data.name) & mask;; i = (i + 1) & mask) {
    if (table_[i] == position + 2) {
      table_[i] = kErased;  // searches for names entered after it go on past it
      --live_;
      return;
    }
  }
}

void HostDirectoryDrive::NameIndex::Reserve(const std::vector<Slot>& slots, size_t count) {
  if (2 * count > table_.size()) Rebuild(slots, count);
}

void HostDirectoryDrive::NameIndex::Rebuild(const std::vector<Slot>& slots, size_t count) {
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  std::vector<uint32_t> old(size, kEmpty);
  old.swap(table_);
  used_ = 0;
  live_ = 0;
  for (const uint32_t entry : old) {
    if (entry != kEmpty && entry != kErased) Insert(slots, entry - 2);
  }
}

size_t HostDirectoryDrive::Directory::Position(const std::string& name) {
  // A live slot under this name is the one the index gives.
  if (lastFound < slots.size() && slots[lastFound].live && SameName(slots[lastFound].data.name, name)) {
    return lastFound;
  }
  const size_t position = byDosName.Find(slots, name);
  if (position != SIZE_MAX) lastFound = position;
  return position;
}

void HostDirectoryDrive::Append(Directory& directory, Slot&& slot) {
  directory.slots.push_back(std::move(slot));
  directory.byDosName.Insert(directory.slots, directory.slots.size() - 1);
}

void HostDirectoryDrive::Remove(Directory& directory, const std::string& dosName) {
  const size_t position = directory.Position(dosName);
  if (position == SIZE_MAX) return;
  directory.byDosName.Erase(directory.slots, position);
  directory.slots[position].live = false;
  while (directory.firstLive < directory.slots.size() && !directory.slots[directory.firstLive].live) {
    ++directory.firstLive;
  }
}

DosResult<HostDirectoryDrive::Handle> HostDirectoryDrive::OpenDirectory(const DosPath& path, size_t depth,
                                                                         Directory* known) {
  if (depth == 0) return {rootHandle_, kDosOk};
  if (known != nullptr && known->isHeld) {
    if (known->held != held_.begin()) held_.splice(held_.begin(), held_, known->held);
    return {known->held->handle, kDosOk};
  }
  for (auto held = held_.begin(); held != held_.end(); ++held) {
    if (!StartsWith(path, depth, held->path)) continue;
    if (held != held_.begin()) held_.splice(held_.begin(), held_, held);
    if (known != nullptr) Link(*known, held);
    return {held->handle, kDosOk};
  }
  const DosResult<Slot*> slot = Find(path, depth);
  if (slot.error != kDosOk) return {nullptr, slot.error == kDosFileNotFound ? kDosPathNotFound : slot.error};
  if (!(slot.value->data.attribute & kAttrDirectory)) return {nullptr, kDosPathNotFound};
  const DosResult<Handle> parent = OpenDirectory(path, depth - 1);
  if (parent.error != kDosOk) return parent;
  const int fd = fault_.Injected(HostCall::kRead) ? -1
                                           : ::openat(parent.value->fd, slot.value->hostName.c_str(),
                                                      O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return {nullptr, Failed(errno)};
  const Handle handle = std::make_shared<DirectoryHandle>(fd);
  KeepOpen(Prefix(path, depth), handle, known);
  return {handle, kDosOk};
}

void HostDirectoryDrive::KeepOpen(const DosPath& dir, const Handle& handle, Directory* known) {
  // Enough for the paths of a few operations; each keeps what it still uses.
  constexpr size_t kHeldDirectories = 32;
  held_.push_front(Held{dir, handle});
  if (known != nullptr) Link(*known, held_.begin());
  if (held_.size() > kHeldDirectories) {
    if (held_.back().directory != nullptr) held_.back().directory->isHeld = false;
    held_.pop_back();
  }
}

void HostDirectoryDrive::Link(Directory& directory, std::list<Held>::iterator held) {
  if (held->directory != nullptr) held->directory->isHeld = false;
  held->directory = &directory;
  directory.held = held;
  directory.isHeld = true;
}

HostDirectoryDrive::Directory* HostDirectoryDrive::Recent(const DosPath& path, size_t depth) {
  for (size_t i = 0; i < kRecentDirectories && recent_[i].directory != nullptr; ++i) {
    if (!StartsWith(path, depth, recent_[i].path)) continue;
    // The most recent first: a run works in one or two directories at a time.
    if (i != 0) {
      Loaded hit = std::move(recent_[i]);
      std::move_backward(recent_, recent_ + i, recent_ + i + 1);
      recent_[0] = std::move(hit);
    }
    return recent_[0].directory;
  }
  return nullptr;
}

void HostDirectoryDrive::Remember(const DosPath& dir, Directory* directory) {
  std::move_backward(recent_, recent_ + kRecentDirectories - 1, recent_ + kRecentDirectories);
  recent_[0] = {dir, directory};
}

void HostDirectoryDrive::ForgetRecent() {
  for (Loaded& loaded : recent_) loaded = {};
}

DosResult<HostDirectoryDrive::Directory*> HostDirectoryDrive::LoadParent(const DosPath& path, size_t depth) {
  Directory* known = Recent(path, depth - 1);
  if (known != nullptr && known->rest == nullptr) return {known, kDosOk};
  return Load(Prefix(path, depth - 1));
}

HostDirectoryDrive::Directory* HostDirectoryDrive::Cached(const DosPath& dir) {
  if (Directory* known = Recent(dir, dir.parts.size()); known != nullptr) return known;
  const auto found = cache_.find(dir.Text());
  if (found == cache_.end()) return nullptr;
  Remember(dir, &found->second);
  return &found->second;
}

DosResult<HostDirectoryDrive::Directory*> HostDirectoryDrive::Load(const DosPath& dir, size_t want) {
  if (Directory* known = Cached(dir); known != nullptr) {
    if (known->rest != nullptr && known->slots.size() < want) {
      if (const DosError error = ReadOn(*known, want); error != kDosOk) {
        DropCachedTree(dir);  // read again from the start when next asked
        return {nullptr, error};
      }
    }
    return {known, kDosOk};
  }
  Directory directory;
  if (dir.IsRoot()) {
    struct stat st{};
    if (fault_.Injected(HostCall::kRead) || ::fstat(rootFd_, &st) != 0) return {nullptr, Failed(errno)};
    directory.self.attribute = kAttrDirectory;
    const DosStamp stamp = DosStampOf(st.st_mtim.tv_sec);
    directory.self.date = stamp.date;
    directory.self.time = stamp.time;
  } else {
    const DosResult<Slot*> slot = Find(dir);
    if (slot.error != kDosOk) return {nullptr, kDosPathNotFound};
    if (!(slot.value->data.attribute & kAttrDirectory)) return {nullptr, kDosPathNotFound};
    directory.self = slot.value->data;
  }
  const DosResult<Handle> opened = OpenDirectory(dir);
  if (opened.error != kDosOk) return {nullptr, opened.error};
  directory.rest = std::make_unique<Listing>(opened.value);
  Directory& placed = cache_.emplace(dir.Text(), std::move(directory)).first->second;
  if (const DosError error = ReadOn(placed, want); error != kDosOk) {
    DropCachedTree(dir);
    return {nullptr, error};
  }
  Remember(dir, &placed);
  return {&placed, kDosOk};
}

DosError HostDirectoryDrive::ReadOn(Directory& directory, size_t want) {
  // A listing that needs a few entries more reads a batch: each entry it
  // steps to costs no read of its own.
  constexpr size_t kReadBatch = 1024;
  std::vector<Slot>& slots = directory.slots;
  const size_t first = slots.size();
  const size_t until = want == SIZE_MAX ? want : std::max(want, first + kReadBatch);
  bool ownNames = true;  // every name read is its own DOS name
  errno = 0;
  // Once a name needs an alias, every name counts: the listing is read to its end.
  // Each name read goes straight into a slot, named once the batch is read.
  // Described when used: a directory that is only counted, or moved whole,
  // costs no call per entry.
  while (directory.rest != nullptr && (!ownNames || slots.size() < until)) {
    const char* name = directory.rest->Next();
    if (name == nullptr) break;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    Slot& slot = slots.emplace_back();
    slot.hostName = name;
    slot.described = false;
    ownNames = ownNames && IsOwnDosForm(slot.hostName);
  }
  int listError = errno;
  if (fault_.Injected(HostCall::kRead)) listError = errno;
  const bool ended = !ownNames || slots.size() < until;
  if (ended || listError != 0) directory.rest.reset();
  if (listError != 0) {
    // A listing cut short would pass for a directory with fewer entries.
    slots.erase(slots.begin() + static_cast<std::ptrdiff_t>(first), slots.end());
    return Failed(listError);
  }
  AssignNames(directory, first, ownNames);
  return kDosOk;
}

DosResult<HostDirectoryDrive::Slot*> HostDirectoryDrive::Find(const DosPath& path, size_t depth, Directory** holder) {
  if (depth == 0) return {nullptr, kDosFileNotFound};
  const DosResult<Directory*> parent = LoadParent(path, depth);
  if (parent.error != kDosOk) return {nullptr, kDosPathNotFound};
  Directory& directory = *parent.value;
  const size_t index = directory.Position(path.parts[depth - 1]);
  if (index == SIZE_MAX) return {nullptr, kDosFileNotFound};
  if (const DosError error = Describe(path, depth - 1, directory, index); error != kDosOk) return {nullptr, error};
  if (holder != nullptr) *holder = &directory;
  return {&directory.slots[index], kDosOk};
}

DosResult<DirectorySlot> HostDirectoryDrive::EntryAtOrAfter(const DosPath& dir, uint32_t position) {
  // A listing reads the host directory as far as it goes, a batch at a time.
  const uint32_t dots = dir.IsRoot() ? 0 : 2;
  DosResult<DirectorySlot> found;  // built in place: an entry is copied once
  const DosResult<Directory*> loaded = Load(dir, position < dots ? 0 : position - dots + 1);
  if (loaded.error != kDosOk) {
    found.error = kDosPathNotFound;
    return found;
  }
  Directory& directory = *loaded.value;
  // A subdirectory lists "." and ".." first, as DOS does.
  if (position < dots) {
    found.value.position = position;
    FindData& dot = found.value.entry;
    dot.attribute = kAttrDirectory;
    dot.time = directory.self.time;
    dot.date = directory.self.date;
    dot.name.assign("..", position + 1);
    return found;
  }
  for (size_t i = std::max<size_t>(position - dots, directory.firstLive);; ++i) {
    if (i >= directory.slots.size()) {
      if (directory.rest == nullptr) break;
      const DosResult<Directory*> more = Load(dir, i + 1);
      if (more.error != kDosOk) {
        found.error = more.error;
        return found;
      }
      --i;
      continue;
    }
    if (!directory.slots[i].live) continue;
    const DosError error = Describe(dir, dir.parts.size(), directory, i);
    if (error == kDosFileNotFound) continue;
    if (error != kDosOk) {
      found.error = error;
      return found;
    }
    directory.lastFound = i;
    found.value.position = static_cast<uint32_t>(i + dots);
    found.value.entry = directory.slots[i].data;
    return found;
  }
  found.error = kDosNoMoreFiles;
  return found;
}

DosResult<FindData> HostDirectoryDrive::Lookup(const DosPath& path) {
  const DosResult<Slot*> slot = Find(path);
  if (slot.error != kDosOk) return {{}, slot.error};
  return {slot.value->data, kDosOk};
}

DosError HostDirectoryDrive::MakeDirectory(const DosPath& path) { return Create(path, path.Last(), -1, nullptr); }

DosError HostDirectoryDrive::MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) {
  const DosResult<Slot*> old = Find(replaced);
  if (old.error != kDosOk || !(old.value->data.attribute & kAttrDirectory)) return MakeDirectory(path);
  const std::string oldHostName = old.value->hostName;
  const DosResult<Handle> oldParent = OpenParent(replaced);
  if (oldParent.error != kDosOk) return oldParent.error;
  const FileDescriptor model(
      ::openat(oldParent.value->fd, oldHostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat st{};
  if (model.get() < 0 || ::fstat(model.get(), &st) != 0) return MakeDirectory(path);
  const auto former = formerNames_.find({st.st_dev, st.st_ino});
  const std::string hostName =
      HostNameInPlaceOf(path, replaced, oldHostName, former != formerNames_.end() ? &former->second : nullptr);
  return Create(path, hostName, model.get(), &st);
}

DosError HostDirectoryDrive::Create(const DosPath& path, std::string hostName, int modelFd,
                                    const struct stat* model) {
  const DosResult<Directory*> parent = LoadParent(path);
  if (parent.error != kDosOk) return kDosPathNotFound;
  if (parent.value->Has(path.Last())) return kDosAccessDenied;
  const DosResult<Handle> opened = OpenParent(path);
  if (opened.error != kDosOk) return opened.error;
  const int fd = opened.value->fd;
  // Closed to others until it has the owner and permissions of its model.
  const mode_t mode = modelFd < 0 ? 0777 : 0700;
  if (fault_.Injected(HostCall::kWrite) || ::mkdirat(fd, hostName.c_str(), mode) != 0) {
    // A full disk refuses a new directory and changes nothing: the caller
    // can still move the old one whole instead, and the run ends as a failure.
    if (errno == ENOSPC || errno == EDQUOT) return Refused(errno);
    // The old host name taken by another host entry: the DOS name it is.
    if (errno != EEXIST || hostName == path.Last()) return Failed(errno);
    hostName = path.Last();
    if (::mkdirat(fd, hostName.c_str(), mode) != 0) {
      if (errno == ENOSPC || errno == EDQUOT) return Refused(errno);
      return Failed(errno);
    }
  }
  Handle made;
  if (modelFd >= 0) made = TakeIdentity(fd, hostName, modelFd, *model, path);
  bool ok = false;
  bool hiddenAndSystem = true;
  Slot slot{hostName, Describe(fd, hostName, &ok, &hiddenAndSystem), true};
  slot.data.name = path.Last();
  const FindData self = slot.data;
  Append(*parent.value, std::move(slot));
  // Made empty a moment ago and closed to others until now: known read to
  // its end, and kept open for the entries that come back into it.
  if (made && ok) {
    Directory empty;
    empty.self = self;
    const auto [placed, inserted] = cache_.try_emplace(path.Text(), std::move(empty));
    if (inserted) KeepOpen(path, made, &placed->second);
  }
  return kDosOk;
}

HostDirectoryDrive::Handle HostDirectoryDrive::TakeIdentity(int parentFd, const std::string& hostName, int modelFd,
                                                             const struct stat& model, const DosPath& path) {
  FileDescriptor made(::openat(parentFd, hostName.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  struct stat now{};
  if (made.get() < 0 || ::fstat(made.get(), &now) != 0) return nullptr;
  // A directory made by its old owner (or in a set-group-ID parent, with
  // its group) already has it.
  const bool ownerGiven = (now.st_uid == model.st_uid && now.st_gid == model.st_gid) ||
                          ::fchown(made.get(), model.st_uid, model.st_gid) == 0;
  bool ownerKnown = true;
  if (!ownerGiven) {
    // Unprivileged: the group can still be given where the user belongs to it.
    [[maybe_unused]] const int groupGiven = ::fchown(made.get(), static_cast<uid_t>(-1), model.st_gid);
    ownerKnown = ::fstat(made.get(), &now) == 0;
  }
  CopyExtendedAttributes(modelFd, made.get());
  // The mode last: an owner change may clear the set-group-ID bit, and the
  // mode sets the mask of a copied access-control list to the old one. A
  // directory left to the running user stays open to it, for the run to
  // fill it.
  const mode_t mode = (model.st_mode & 07777) | (ownerGiven ? 0 : S_IRWXU);
  [[maybe_unused]] const int moded = ::fchmod(made.get(), mode);
  // Given the owner, it has the model's; otherwise the host tells which it got.
  if (!ownerGiven && ownerKnown) NoticeOwner(path, hostName, now, model);
  return std::make_shared<DirectoryHandle>(made.release());
}

void HostDirectoryDrive::NoticeOwner(const DosPath& path, const std::string& hostName, const struct stat& now,
                                     const struct stat& model) {
  if ((now.st_uid == model.st_uid && now.st_gid == model.st_gid) || !notices_) return;
  notices_(path.Text() + ": the directory made anew (" + HostPathOf(path.Parent()) + "/" + hostName +
           ") belongs to " + OwnerText(now) + ", the one it replaces to " + OwnerText(model) +
           " (no permission to give that owner)");
}

void HostDirectoryDrive::ForeseeIdentity(const DosPath& path, const DosPath& model) {
  const DosResult<Slot*> slot = Find(model);
  const DosResult<Handle> modelDir = OpenDirectory(model);
  struct stat old{};
  if (slot.error != kDosOk || modelDir.error != kDosOk || ::fstat(modelDir.value->fd, &old) != 0) return;
  // The host's rules for the owner a new directory gets and for the owner
  // an unprivileged user may give one.
  const auto member = [](gid_t group) {
    if (group == ::getegid()) return true;
    std::vector<gid_t> groups(static_cast<size_t>(std::max(::getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(::getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
  };
  const bool privileged = ::geteuid() == 0;
  struct stat now = old;
  if (!privileged && !(old.st_uid == ::geteuid() && member(old.st_gid))) {
    const DosResult<Handle> parent = OpenParent(path);
    struct stat above{};
    const bool inherits = parent.error == kDosOk && ::fstat(parent.value->fd, &above) == 0 && (above.st_mode & S_ISGID);
    now.st_uid = ::geteuid();
    now.st_gid = member(old.st_gid) ? old.st_gid : inherits ? above.st_gid : ::getegid();
  }
  NoticeOwner(path, slot.value->hostName, now, old);
}

std::optional<uint64_t> HostDirectoryDrive::DirectoryBytes(const DosPath& dir) {
  struct stat st{};
  if (::lstat(HostPathOf(dir).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::string HostDirectoryDrive::HostPathOf(const DosPath& path) {
  std::string host = root_;
  DosPath walked;
  for (const std::string& part : path.parts) {
    walked.parts.push_back(part);
    const DosResult<Slot*> slot = Find(walked);
    host += "/" + (slot.error == kDosOk ? slot.value->hostName : part);
  }
  return host;
}

DosError HostDirectoryDrive::RemoveDirectory(const DosPath& path) {
  const DosResult<Slot*> slot = Find(path);
  if (slot.error != kDosOk) return slot.error;
  if (!(slot.value->data.attribute & kAttrDirectory)) return kDosPathNotFound;
  const DosResult<Handle> opened = OpenParent(path);
  if (opened.error != kDosOk) return opened.error;
  const int fd = opened.value->fd;
  // The names it left behind must not pass to a later directory that gets its inode.
  struct stat self{};
  const bool known = !formerNames_.empty() &&
                     ::fstatat(fd, slot.value->hostName.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0;
  // Its own descriptors go first: the kernel frees a removed directory's
  // blocks at its last close, and one removed while open first goes on the
  // file system's orphan list, which costs a large directory more.
  ReleaseHeld(path);
  if (fault_.Injected(HostCall::kWrite) || ::unlinkat(fd, slot.value->hostName.c_str(), AT_REMOVEDIR) != 0) {
    return Failed(errno);
  }
  if (known) formerNames_.erase({self.st_dev, self.st_ino});
  Remove(*LoadParent(path).value, path.Last());
  DropCachedTree(path);
  return kDosOk;
}

DosError HostDirectoryDrive::DeleteFile(const DosPath& path) {
  Directory* holder = nullptr;
  const DosResult<Slot*> slot = Find(path, &holder);
  if (slot.error != kDosOk) return slot.error;
  if (slot.value->data.attribute & kAttrDirectory) return kDosAccessDenied;
  const DosResult<Handle> opened = OpenParent(path, holder);
  if (opened.error != kDosOk) return opened.error;
  const int fd = opened.value->fd;
  if (fault_.Injected(HostCall::kWrite) || ::unlinkat(fd, slot.value->hostName.c_str(), 0) != 0) return Failed(errno);
  Remove(*holder, path.Last());
  return kDosOk;
}

DosError HostDirectoryDrive::Rename(const DosPath& from, const DosPath& to) {
  Directory* sourceDir = nullptr;
  const DosResult<Slot*> source = Find(from, &sourceDir);
  if (source.error != kDosOk) return source.error;
  const size_t movedAt = static_cast<size_t>(source.value - sourceDir->slots.data());
  const DosResult<Directory*> targetDir = LoadParent(to);
  if (targetDir.error != kDosOk) return kDosPathNotFound;
  if (targetDir.value->Has(to.Last())) return kDosAccessDenied;
  return RenameOnHost(from, *sourceDir, movedAt, to, *targetDir.value, false);
}

DosResult<std::string> HostDirectoryDrive::MoveUnderHostName(const DosPath& from, const DosPath& toDir) {
  Directory* sourceDir = nullptr;
  const DosResult<Slot*> source = Find(from, &sourceDir);
  if (source.error != kDosOk) return {"", source.error};
  const size_t movedAt = static_cast<size_t>(source.value - sourceDir->slots.data());
  const DosResult<Directory*> targetDir = Load(toDir);
  if (targetDir.error != kDosOk) return {"", kDosPathNotFound};
  const Directory& target = *targetDir.value;
  const std::string alias = AliasFor(sourceDir->slots[movedAt].hostName,
                                     [&target](const std::string& name) { return target.Has(name); });
  const DosError error = RenameOnHost(from, *sourceDir, movedAt, toDir.Child(alias), *targetDir.value, true);
  return {error == kDosOk ? alias : "", error};
}

DosError HostDirectoryDrive::RenameOnHost(const DosPath& from, Directory& sourceDir, size_t movedAt,
                                          const DosPath& to, Directory& targetDir, bool underHostName) {
  const DosResult<Handle> fromOpened = OpenParent(from, &sourceDir);
  if (fromOpened.error != kDosOk) return fromOpened.error;
  const int fromFd = fromOpened.value->fd;
  const DosResult<Handle> toOpened = OpenParent(to, &targetDir);
  if (toOpened.error != kDosOk) return toOpened.error;
  const int toFd = toOpened.value->fd;
  // The source directory was read whole: nothing adds to it before the
  // entry moves on.
  Slot& moved = sourceDir.slots[movedAt];
  // A directory given a new DOS name leaves its names behind for the one
  // made anew in its place, by its inode; renamed back it takes them back.
  const std::optional<FormerName> leaving =
      underHostName ? std::nullopt
                    : FormerNameOf(from, to, moved.hostName, (moved.data.attribute & kAttrDirectory) != 0);
  struct stat self{};
  const bool known = leaving && ::fstatat(fromFd, moved.hostName.c_str(), &self, AT_SYMLINK_NOFOLLOW) == 0;
  const auto former = known ? formerNames_.find({self.st_dev, self.st_ino}) : formerNames_.end();
  const auto hostTaken = [toFd](const std::string& name) {
    struct stat taken{};
    return ::fstatat(toFd, name.c_str(), &taken, AT_SYMLINK_NOFOLLOW) == 0;
  };
  std::string newHostName =
      underHostName ? moved.hostName
                    : HostNameAfterRename(from, to, moved.hostName,
                                          former != formerNames_.end() ? &former->second : nullptr, hostTaken);
  // Never replace a host entry, not even one another program made meanwhile.
  if (fault_.Injected(HostCall::kWrite) ||
      ::renameat2(fromFd, moved.hostName.c_str(), toFd, newHostName.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) return Failed(errno);
    if (hostTaken(newHostName)) return kDosAccessDenied;
    if (::renameat(fromFd, moved.hostName.c_str(), toFd, newHostName.c_str()) != 0) {
      return Failed(errno);
    }
  }
  if (known) formerNames_[{self.st_dev, self.st_ino}] = *leaving;
  const bool isDirectory = (moved.data.attribute & kAttrDirectory) != 0;
  const bool hiddenAndSystemRead = moved.hiddenAndSystemRead;
  Remove(sourceDir, from.Last());
  // The slot left behind is dead: its description moves with the entry.
  Slot placed{std::move(newHostName), std::move(moved.data), true};
  placed.hiddenAndSystemRead = hiddenAndSystemRead;
  placed.data.name = to.Last();
  Append(targetDir, std::move(placed));
  if (isDirectory) MoveCachedTree(from, to);
  return kDosOk;
}

std::optional<size_t> HostDirectoryDrive::EntriesAtMost(const DosPath& dir) {
  const Directory* known = Cached(dir);
  // A listing gives only live slots, and one read to its end reads no more.
  if (known == nullptr || known->rest != nullptr) return std::nullopt;
  size_t live = 0;
  for (size_t i = known->firstLive; i < known->slots.size(); ++i) live += known->slots[i].live ? 1 : 0;
  return live;
}

bool HostDirectoryDrive::CanEmpty(const DosPath& dir) {
  // On a read-only mount no user may change anything: the host storage,
  // not a permission, stops the run.
  const auto writable = [this](int dirFd, const char* name) {
    if (::faccessat(dirFd, name, W_OK | X_OK, AT_EACCESS) == 0) return true;
    if (errno == EROFS) Failed(EROFS);
    return false;
  };
  if (dir.IsRoot()) return writable(rootFd_, ".");
  const DosResult<Slot*> slot = Find(dir);
  if (slot.error != kDosOk) return false;
  const DosResult<Handle> parent = OpenParent(dir);
  if (parent.error != kDosOk) return false;
  // Write and search permission on the directory itself, for the user this
  // run acts as (root passes, as the host lets it).
  return writable(parent.value->fd, slot.value->hostName.c_str());
}

DosResult<std::string> HostDirectoryDrive::HostNameOf(const DosPath& path) {
  const DosResult<Slot*> slot = Find(path);
  if (slot.error != kDosOk) return {"", slot.error};
  return {slot.value->hostName, kDosOk};
}

bool HostDirectoryDrive::HasOwnName(const DosPath& path) {
  const DosResult<Slot*> slot = Find(path);
  return slot.error == kDosOk && IsOwnName(slot.value->hostName, slot.value->data.name);
}

DosError HostDirectoryDrive::CheckDuplicate(const DosPath& duplicate, const DosPath& original) {
  const DosResult<Slot*> copy = Find(duplicate);
  if (copy.error != kDosOk) return copy.error;
  const std::string copyName = copy.value->hostName;
  const DosResult<Slot*> kept = Find(original);
  if (kept.error != kDosOk) return kept.error;
  if ((copy.value->data.attribute | kept.value->data.attribute) & kAttrDirectory) return kDosAccessDenied;
  const DosResult<Handle> copyOpened = OpenParent(duplicate);
  if (copyOpened.error != kDosOk) return copyOpened.error;
  const int copyDir = copyOpened.value->fd;
  const DosResult<Handle> keptOpened = OpenParent(original);
  if (keptOpened.error != kDosOk) return keptOpened.error;
  const int keptDir = keptOpened.value->fd;
  struct stat copyStat{}, keptStat{}, copyParent{}, keptParent{};
  if (::fstatat(copyDir, copyName.c_str(), &copyStat, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstatat(keptDir, kept.value->hostName.c_str(), &keptStat, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::fstat(copyDir, &copyParent) != 0 || ::fstat(keptDir, &keptParent) != 0) {
    return Failed(errno);
  }
  // Two hard links of one inode; one host entry reached by two DOS paths
  // (a bind mount) is no duplicate of itself.
  const bool oneFile = copyStat.st_dev == keptStat.st_dev && copyStat.st_ino == keptStat.st_ino;
  const bool oneEntry = copyParent.st_dev == keptParent.st_dev && copyParent.st_ino == keptParent.st_ino &&
                        copyName == kept.value->hostName;
  return oneFile && !oneEntry ? kDosOk : kDosAccessDenied;
}

DosError HostDirectoryDrive::RemoveDuplicate(const DosPath& duplicate, const DosPath& original) {
  if (const DosError checked = CheckDuplicate(duplicate, original); checked != kDosOk) return checked;
  Directory* holder = nullptr;
  const DosResult<Slot*> copy = Find(duplicate, &holder);
  if (copy.error != kDosOk) return copy.error;
  const DosResult<Handle> opened = OpenParent(duplicate);
  if (opened.error != kDosOk) return opened.error;
  if (fault_.Injected(HostCall::kWrite) || ::unlinkat(opened.value->fd, copy.value->hostName.c_str(), 0) != 0) {
    return Failed(errno);
  }
  Remove(*holder, duplicate.Last());
  return kDosOk;
}

void HostDirectoryDrive::MoveCachedTree(const DosPath& from, const DosPath& to) {
  ForgetRecent();
  const std::string oldKey = from.Text();
  const std::string newKey = to.Text();
  std::vector<std::string> keys;
  for (const auto& [key, unused] : cache_) {
    if (IsSameOrBelow(key, oldKey)) keys.push_back(key);
  }
  for (const std::string& key : keys) {
    auto node = cache_.extract(key);
    node.key() = newKey + key.substr(oldKey.size());
    cache_.insert(std::move(node));
  }
  for (Held& held : held_) {
    if (IsSameOrBelow(held.path, from)) held.path = Rebased(held.path, from, to);
  }
}

void HostDirectoryDrive::ReleaseHeld(const DosPath& dir) {
  std::erase_if(held_, [&](const Held& held) {
    if (!IsSameOrBelow(held.path, dir)) return false;
    if (held.directory != nullptr) held.directory->isHeld = false;
    return true;
  });
}

void HostDirectoryDrive::DropCachedTree(const DosPath& dir) {
  const std::string key = dir.Text();
  ForgetRecent();
  // The descriptors first, while the directories they name are still there.
  ReleaseHeld(dir);
  std::erase_if(cache_, [&](const auto& item) { return IsSameOrBelow(item.first, key); });
}

DosResult<std::unique_ptr<InputFile>> HostDirectoryDrive::OpenForInput(const DosPath& path) {
  const DosResult<Slot*> slot = Find(path);
  if (slot.error != kDosOk) return {nullptr, slot.error};
  const DosResult<Handle> opened = OpenParent(path);
  if (opened.error != kDosOk) return {nullptr, opened.error};
  // No link is followed and no FIFO may block the run.
  FileDescriptor fd(fault_.Injected(HostCall::kRead) ? -1
                                              : ::openat(opened.value->fd, slot.value->hostName.c_str(),
                                                         O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {nullptr, Failed(errno)};
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return {nullptr, kDosAccessDenied};
  ::fcntl(fd.get(), F_SETFL, 0);
  return {std::make_unique<HostInputFile>(fd.release(), hostError_), kDosOk};
}

DiskSpace HostDirectoryDrive::FreeSpace() {
  // What a DOS emulator answers for a folder mounted as a drive, and so what
  // the DOS program sees there: 127 sectors of 512 bytes per cluster.
  constexpr uint16_t kSectorsPerCluster = 127;
  constexpr uint16_t kBytesPerSector = 512;
  constexpr unsigned long long kClusterBytes = kSectorsPerCluster * kBytesPerSector;
  struct statvfs vfs{};
  DiskSpace space;
  if (::fstatvfs(rootFd_, &vfs) != 0) return space;
  const auto clusters = [](unsigned long long bytes) {
    return static_cast<uint16_t>(std::min<unsigned long long>(bytes / kClusterBytes, 0xFFFF));
  };
  const unsigned long long fragment = vfs.f_frsize != 0 ? vfs.f_frsize : vfs.f_bsize;
  space.sectorsPerCluster = kSectorsPerCluster;
  space.bytesPerSector = kBytesPerSector;
  space.freeClusters = clusters(static_cast<unsigned long long>(vfs.f_bavail) * fragment);
  space.totalClusters = clusters(static_cast<unsigned long long>(vfs.f_blocks) * fragment);
  return space;
}

std::optional<DosPath> HostDirectoryDrive::DosPathOf(const std::string& hostPath) {
  std::error_code error;
  const std::filesystem::path root = std::filesystem::canonical(root_, error);
  if (error) return std::nullopt;
  const std::filesystem::path target = std::filesystem::canonical(hostPath, error);
  if (error) return std::nullopt;
  const std::filesystem::path relative = target.lexically_relative(root);
  if (relative.empty() || *relative.begin() == "..") return std::nullopt;
  DosPath path;
  for (const auto& element : relative) {
    if (element == ".") continue;
    const DosResult<Directory*> dir = Load(path);
    if (dir.error != kDosOk) return std::nullopt;
    const auto slot = std::find_if(dir.value->slots.begin(), dir.value->slots.end(),
                                   [&](const Slot& s) { return s.live && s.hostName == element.string(); });
    if (slot == dir.value->slots.end()) return std::nullopt;
    const size_t index = static_cast<size_t>(slot - dir.value->slots.begin());
    if (Describe(path, path.parts.size(), *dir.value, index) != kDosOk) return std::nullopt;
    if (!(dir.value->slots[index].data.attribute & kAttrDirectory)) return std::nullopt;
    path.parts.push_back(dir.value->slots[index].data.name);
  }
  return path;
}

}  // namespace veltramo
