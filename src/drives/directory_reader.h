// The names in a directory, read from a descriptor with getdents64 itself:
// a directory stream would cost a dup or an fstat and two fcntl to set up,
// and its own descriptor.
#pragma once

#include <cstddef>
#include <memory>

namespace veltramo {

class DirectoryReader {
 public:
  // Reads `fd` on from where it stands; the caller keeps it open.
  explicit DirectoryReader(int fd) : fd_(fd) {}
  // The next name ("." and ".." among them); null at the end, with errno
  // left 0, or when the host fails, with its errno.
  const char* Next();

 private:
  int fd_;
  std::unique_ptr<char[]> buffer_;  // null until the first read
  size_t used_ = 0;
  size_t filled_ = 0;
};

}  // namespace veltramo
