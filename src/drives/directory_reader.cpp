#include "drives/directory_reader.h"

#include <dirent.h>

#include <cerrno>

namespace veltramo {

const char* DirectoryReader::Next() {
  constexpr size_t kBufferBytes = 32768;
  for (;;) {
    if (used_ >= filled_) {
      if (buffer_ == nullptr) buffer_ = std::make_unique_for_overwrite<char[]>(kBufferBytes);
      const ssize_t got = ::getdents64(fd_, buffer_.get(), kBufferBytes);
      if (got <= 0) {
        if (got == 0) errno = 0;
        return nullptr;
      }
      used_ = 0;
      filled_ = static_cast<size_t>(got);
    }
    const auto* entry = reinterpret_cast<const dirent64*>(buffer_.get() + used_);
    used_ += entry->d_reclen;
    // An entry without an inode is a deleted one, as readdir passes over.
    if (entry->d_ino != 0) return entry->d_name;
  }
}

}  // namespace veltramo
