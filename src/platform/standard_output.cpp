#include "platform/standard_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace veltramo {

namespace {

// Enough for the report of a large directory in a few writes.
constexpr size_t kFlushAt = 64 * 1024;

}  // namespace

DosError StandardOutput::Write(std::string_view bytes) {
  if (!failure_.empty()) return kDosOk;
  pending_.append(bytes);
  return pending_.size() >= kFlushAt ? Flush() : kDosOk;
}

DosError StandardOutput::Flush() {
  std::string_view rest = pending_;
  DosError error = kDosOk;
  while (!rest.empty() && failure_.empty()) {
    const ssize_t written = ::write(fd_, rest.data(), rest.size());
    if (written < 0 && errno == EINTR) continue;
    // A full disk drops the rest of this piece unnoticed.
    if (written == 0 || (written < 0 && errno == ENOSPC)) break;
    if (written < 0) {
      failure_ = std::strerror(errno);
      error = errno == EBADF ? kDosInvalidHandle : kDosWriteFault;
      break;
    }
    rest.remove_prefix(static_cast<size_t>(written));
  }
  pending_.clear();
  return error;
}

}  // namespace veltramo
