// The lock that keeps two runs of this program off one host folder: the
// folder itself exclusively, every folder above it shared, so that a run on
// a parent or a child of a folder in use is refused as well. Locks change
// nothing on the disk and end with the process.
#pragma once

#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace veltramo {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(FolderLock&& other) noexcept : held_(std::exchange(other.held_, {})) {}
  FolderLock& operator=(FolderLock&& other) noexcept {
    std::swap(held_, other.held_);  // what this held goes with `other`
    return *this;
  }
  FolderLock(const FolderLock&) = delete;

  // Locks `root` for this run; false with one line in `error` when another
  // run of this program holds it, a folder inside it or one above it.
  bool Take(const std::string& root, std::string* error);

 private:
  using Key = std::pair<dev_t, ino_t>;
  std::vector<Key> held_;
};

}  // namespace veltramo
