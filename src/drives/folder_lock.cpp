#include "drives/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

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

// A mount-table path with its octal escapes ("\\040" for a blank) undone.
std::string Unescaped(const std::string& text) {
  std::string plain;
  for (size_t i = 0; i < text.size(); ++i) {
    const bool escape = text[i] == '\\' && i + 3 < text.size() && text.find_first_not_of("01234567", i + 1) >= i + 4;
    if (escape) {
      plain += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
      i += 3;
    } else {
      plain += text[i];
    }
  }
  return plain;
}

// `path` lies at or below `dir` (both absolute and resolved); what follows.
bool Below(const std::string& path, const std::string& dir, std::string* rest) {
  if (dir == "/") {
    *rest = path == "/" ? "" : path;
    return true;
  }
  if (path.rfind(dir, 0) != 0 || (path.size() > dir.size() && path[dir.size()] != '/')) return false;
  *rest = path.substr(dir.size());
  return true;
}

// The other names this host gives the folder at `resolved` where it lies
// inside a bind mount: through a mount of the same file system that shows
// more of it, the folder has ancestors its own path does not pass (a run on
// one of them must see this one). From /proc/self/mountinfo; none without it.
std::vector<std::string> NamesThroughOtherMounts(const std::string& resolved) {
  struct Mount {
    std::string device, root, point;
  };
  std::vector<Mount> mounts;
  std::ifstream table("/proc/self/mountinfo");
  for (std::string line; std::getline(table, line);) {
    std::istringstream fields(line);
    std::string id, parent;
    Mount mount;
    if (fields >> id >> parent >> mount.device >> mount.root >> mount.point) {
      mounts.push_back({mount.device, Unescaped(mount.root), Unescaped(mount.point)});
    }
  }
  // The mount the folder is seen through: the deepest, and of equals the last.
  const Mount* own = nullptr;
  std::string rest;
  for (const Mount& mount : mounts) {
    std::string below;
    if (Below(resolved, mount.point, &below) && (own == nullptr || mount.point.size() >= own->point.size())) {
      own = &mount;
      rest = below;
    }
  }
  std::vector<std::string> names;
  if (own == nullptr || own->root == "/") return names;
  const std::string inFileSystem = own->root + rest;
  for (const Mount& mount : mounts) {
    std::string below;
    if (mount.device != own->device || mount.root.size() >= own->root.size() ||
        !Below(inFileSystem, mount.root, &below)) {
      continue;
    }
    names.push_back(mount.point == "/" ? (below.empty() ? "/" : below) : mount.point + below);
  }
  return names;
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
  // Shared on every folder above, also above another name of the folder (a
  // bind mount of it): a run on one of them takes it exclusively.
  std::vector<std::string> names = {resolved};
  for (const std::string& name : NamesThroughOtherMounts(resolved)) {
    struct stat st{};
    // Only a name that still reaches this folder, not one mounted over.
    if (::stat(name.c_str(), &st) == 0 && std::pair{st.st_dev, st.st_ino} == key) names.push_back(name);
  }
  for (std::string above : names) {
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
  }
  return true;
}

}  // namespace veltramo
