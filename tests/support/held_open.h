// A process that holds a file open, as an emulator holds its disk or a file
// of the folder it mounts. It is no child of the test process, as an
// emulator is no child of the program.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <string>

namespace veltramo::testing {

// How the process is tied to the path.
enum class Tie { kOpenFile, kWorkingDirectory };

class HeldOpen {
 public:
  // `path` opened with `flags` (O_RDONLY, O_RDWR, O_DIRECTORY ...), or made
  // its working directory, by a process named "sleep", until this is destroyed.
  HeldOpen(const std::string& path, int flags, Tie tie = Tie::kOpenFile);
  ~HeldOpen();
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::string link_;  // the descriptor's entry in /proc
};

// What stat(2) says of `path`; throws when it fails.
struct stat StatOf(const std::string& path);

}  // namespace veltramo::testing
