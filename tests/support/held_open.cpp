#include "support/held_open.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

namespace veltramo::testing {

HeldOpen::HeldOpen(const std::string& path, int flags, Tie tie) {
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t middle = ::fork();
  if (middle == 0) {
    // The holder is the child's child: once the child is gone it belongs to
    // init, not to the test process.
    if (::fork() == 0) {
      const int fd = tie == Tie::kOpenFile ? ::open(path.c_str(), flags) : ::chdir(path.c_str()) == 0 ? 0 : -1;
      const int told[2] = {static_cast<int>(::getpid()), fd};  // kept across exec
      [[maybe_unused]] const ssize_t written = ::write(ready[1], told, sizeof told);
      if (told[1] >= 0) ::execlp("sleep", "sleep", "600", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::_exit(0);
  }
  ::close(ready[1]);
  int status = 0;
  ::waitpid(middle, &status, 0);
  int told[2] = {-1, -1};
  const ssize_t got = ::read(ready[0], told, sizeof told);
  ::close(ready[0]);
  if (got != sizeof told || told[1] < 0) throw std::runtime_error("cannot hold " + path + " open");
  pid_ = told[0];
  link_ = "/proc/" + std::to_string(pid_) + "/fd/" + std::to_string(told[1]);
  // Ready once the process has become "sleep", the file still open.
  const std::string comm = "/proc/" + std::to_string(pid_) + "/comm";
  for (int i = 0; i < 1000; ++i) {
    char name[32] = {};
    const int fd = ::open(comm.c_str(), O_RDONLY | O_CLOEXEC);
    const ssize_t size = fd >= 0 ? ::read(fd, name, sizeof name - 1) : 0;
    if (fd >= 0) ::close(fd);
    if (size > 0 && std::string(name) == "sleep\n") return;
    ::usleep(1000);
  }
  throw std::runtime_error("the holder of " + path + " did not start");
}

HeldOpen::~HeldOpen() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  // The file is let go only once the process has ended.
  struct stat st{};
  for (int i = 0; i < 5000 && ::lstat(link_.c_str(), &st) == 0; ++i) ::usleep(1000);
}

struct stat StatOf(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) throw std::runtime_error("cannot stat " + path);
  return st;
}

}  // namespace veltramo::testing
