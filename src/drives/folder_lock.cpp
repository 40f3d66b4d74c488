#include "drives/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <map>

namespace veltramo {

namespace {

struct Held {
  int fd = -1;
  int users = 0;
};

// The folders this process holds: drives of one run that nest (C: a folder
// inside D:) share a lock instead of refusing each other.
std::map<std::pair<dev_t, ino_t>, Held>& HeldFolders() {
  static std::map<std::pair<dev_t, ino_t>, Held> held;
  return held;
}

enum class LockState { kHeld, kBusy, kUnreadable };

LockState Lock(const std::string& path, int operation, std::pair<dev_t, ino_t>* key) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat st{};
  if (fd < 0 || ::fstat(fd, &st) != 0) {
    if (fd >= 0) ::close(fd);
    return LockState::kUnreadable;
  }
  *key = {st.st_dev, st.st_ino};
  auto& held = HeldFolders();
  if (const auto found = held.find(*key); found != held.end()) {
    ++found->second.users;
    ::close(fd);
    return LockState::kHeld;
  }
  // A file system without such locks is used without one.
  if (::flock(fd, operation | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    return LockState::kBusy;
  }
  held[*key] = Held{fd, 1};
  return LockState::kHeld;
}

}  // namespace

FolderLock::~FolderLock() {
  auto& held = HeldFolders();
  for (const Key& key : held_) {
    const auto found = held.find(key);
    if (found == held.end() || --found->second.users > 0) continue;
    ::close(found->second.fd);
    held.erase(found);
  }
}

bool FolderLock::Take(const std::string& root, std::string* error) {
  Key key{};
  const LockState own = Lock(root, LOCK_EX, &key);
  if (own == LockState::kBusy) {
    *error = root + ": the folder is in use by another run of this program";
    return false;
  }
  if (own == LockState::kHeld) held_.push_back(key);
  char resolved[PATH_MAX];
  if (::realpath(root.c_str(), resolved) == nullptr) return true;
  // Shared on every folder above: a run on one of them takes it exclusively.
  std::string above = resolved;
  while (above.size() > 1) {
    const size_t slash = above.rfind('/');
    above.resize(slash == 0 ? 1 : slash);
    const LockState state = Lock(above, LOCK_SH, &key);
    if (state == LockState::kBusy) {
      *error = root + ": the folder is in use by another run of this program (one that runs on " + above + ")";
      return false;
    }
    if (state == LockState::kHeld) held_.push_back(key);
  }
  return true;
}

}  // namespace veltramo
