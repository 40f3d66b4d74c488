#include "drives/open_holders.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <unordered_map>
#include <vector>

#include "drives/directory_reader.h"

namespace veltramo {

namespace {

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

std::string LinkText(int fdDir, const char* name) {
  char text[PATH_MAX];
  const ssize_t size = ::readlinkat(fdDir, name, text, sizeof text);
  return size > 0 ? std::string(text, static_cast<size_t>(size)) : std::string();
}

// Whether descriptor `name` of process `pid` was opened for writing.
bool OpenForWriting(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/fdinfo/" + name);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("flags:", 0) != 0) continue;
    const long flags = std::strtol(line.c_str() + 6, nullptr, 8);
    return (flags & O_ACCMODE) != O_RDONLY;
  }
  return true;  // unknown: a writer, to be safe
}

bool IsProcessId(const char* name) {
  if (*name == '\0') return false;
  for (const char* c = name; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9') return false;
  }
  return true;
}

// The first process but this one and its children with an open descriptor
// that `held(stat of its file, pid, descriptor folder, descriptor name)`
// accepts. A process whose descriptors cannot be read (another user's, or
// gone meanwhile) is passed over; no /proc, no holder.
template <class Held>
std::optional<OpenHolder> Scan(Held held) {
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return std::nullopt;
  const int procFd = ::dirfd(proc);
  const pid_t self = ::getpid();
  const std::vector<pid_t> kernelThreads = KernelThreads();
  std::optional<OpenHolder> found;
  while (!found) {
    const dirent* process = ::readdir(proc);
    if (process == nullptr) break;
    if (!IsProcessId(process->d_name)) continue;
    const auto pid = static_cast<pid_t>(std::strtol(process->d_name, nullptr, 10));
    if (pid == self || std::binary_search(kernelThreads.begin(), kernelThreads.end(), pid)) continue;
    // The program file is guarded as the descriptors are: a process with
    // none (a kernel thread started meanwhile, one exiting) or whose file
    // this user may not read has none to follow either. One call tells,
    // where listing them takes four.
    char path[sizeof process->d_name + 8];
    std::snprintf(path, sizeof path, "%s/exe", process->d_name);
    char exe[2];
    if (::readlinkat(procFd, path, exe, sizeof exe) < 0 && (errno == ENOENT || errno == EACCES || errno == EPERM)) {
      continue;
    }
    std::snprintf(path, sizeof path, "%s/fd", process->d_name);
    const int fds = ::openat(procFd, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fds < 0) continue;
    DirectoryReader reader(fds);
    while (const char* fd = reader.Next()) {
      struct stat st{};
      if (fd[0] == '.') continue;
      // The link is followed to the open file itself, also when its name is gone.
      if (::fstatat(fds, fd, &st, 0) != 0) {
        // A process whose descriptors this user may list but not follow
        // lets it follow none of them.
        if (errno == EACCES || errno == EPERM) break;
        continue;
      }
      if (!held(st, pid, fds, fd)) continue;
      if (ParentOf(pid) != self) {
        const std::string name = FirstLine("/proc/" + std::to_string(pid) + "/comm");
        found = OpenHolder{pid, name, LinkText(fds, fd)};
      }
      break;
    }
    ::close(fds);
  }
  ::closedir(proc);
  return found;
}

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

// The kernel's own threads, most of the processes of a quiet host, are the
// children of its thread daemon, process 2: one read names them all, where
// asking each for its program file costs a lookup in /proc apiece. Besides
// them the daemon starts only the kernel's helpers (modprobe, a core dump's
// handler), never an emulator. In a PID namespace process 2 is an ordinary
// process, whose children are scanned as any other.
std::vector<pid_t> KernelThreads() {
  std::vector<pid_t> threads;
  char exe[2];
  if (::readlink("/proc/2/exe", exe, sizeof exe) >= 0 || errno != ENOENT) return threads;
  if (FirstLine("/proc/2/comm") != "kthreadd") return threads;
  const std::string children = FirstLine("/proc/2/task/2/children");
  for (const char* c = children.c_str(); *c != '\0';) {
    char* end = nullptr;
    const long pid = std::strtol(c, &end, 10);
    if (end == c) break;
    if (pid > 0) threads.push_back(static_cast<pid_t>(pid));
    c = end;
  }
  std::sort(threads.begin(), threads.end());
  return threads;
}

std::optional<OpenHolder> ImageHolder(const struct stat& image, bool writersOnly) {
  const bool device = S_ISBLK(image.st_mode);
  return Scan([&](const struct stat& st, pid_t pid, int, const char* name) {
    const bool same = device ? S_ISBLK(st.st_mode) && st.st_rdev == image.st_rdev : SameFile(st, image);
    return same && (!writersOnly || OpenForWriting(pid, name));
  });
}

std::optional<OpenHolder> FolderHolder(const struct stat& root) {
  // Whether a host directory lies at or below the root, by the path its
  // holder opened it by: its ancestors are compared by device and inode, so
  // that another name for the folder (a bind mount, a link above it) counts.
  std::unordered_map<std::string, bool> below;
  const auto inside = [&](const std::string& path) {
    std::vector<std::string> walked;
    bool answer = false;
    for (std::string dir = path; !dir.empty();) {
      if (const auto known = below.find(dir); known != below.end()) {
        answer = known->second;
        break;
      }
      walked.push_back(dir);
      struct stat st{};
      if (::stat(dir.c_str(), &st) == 0 && SameFile(st, root)) {
        answer = true;
        break;
      }
      const size_t slash = dir.rfind('/');
      dir = dir == "/" || slash == std::string::npos ? "" : slash == 0 ? "/" : dir.substr(0, slash);
    }
    for (const std::string& dir : walked) below[dir] = answer;
    return answer;
  };
  // Many processes hold the same files (a log, a library's data): each is placed once.
  std::map<std::pair<dev_t, ino_t>, bool> placed;
  return Scan([&](const struct stat& st, pid_t, int fdDir, const char* name) {
    // Only a file on the folder's own file system can lie inside it.
    if (st.st_dev != root.st_dev) return false;
    if (SameFile(st, root)) return true;
    if (const auto known = placed.find({st.st_dev, st.st_ino}); known != placed.end()) return known->second;
    const std::string link = LinkText(fdDir, name);
    const size_t slash = link.rfind('/');
    const bool held = !link.empty() && link[0] == '/' && slash != std::string::npos &&
                      inside(slash == 0 ? "/" : link.substr(0, slash));
    placed[{st.st_dev, st.st_ino}] = held;
    return held;
  });
}

// The name in /proc/PID/stat may hold blanks and parentheses: the fields
// follow the last ')'.
pid_t ParentOf(pid_t pid) {
  const std::string stat = FirstLine("/proc/" + std::to_string(pid) + "/stat");
  const size_t close = stat.rfind(')');
  if (close == std::string::npos || close + 4 >= stat.size()) return 0;
  return static_cast<pid_t>(std::strtol(stat.c_str() + close + 4, nullptr, 10));
}

std::vector<std::string> CommandLineOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
  std::vector<std::string> arguments;
  for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
  return arguments;
}

std::string HolderText(const OpenHolder& holder) {
  return "process " + std::to_string(holder.pid) + " (" + (holder.name.empty() ? "?" : holder.name) + ")";
}

}  // namespace veltramo
