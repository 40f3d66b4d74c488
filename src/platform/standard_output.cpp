#include "platform/standard_output.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

bool IsJournalStream(int fd, const std::string& journalStream) {
  const size_t colon = journalStream.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == journalStream.size()) return false;
  const std::string device = journalStream.substr(0, colon);
  const std::string inode = journalStream.substr(colon + 1);
  if (device.find_first_not_of("0123456789") != std::string::npos ||
      inode.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0) return false;
  // A service's output sent elsewhere keeps the variable it inherited: only
  // the same device and inode make this the journal.
  return std::strtoull(device.c_str(), nullptr, 10) == static_cast<unsigned long long>(st.st_dev) &&
         std::strtoull(inode.c_str(), nullptr, 10) == static_cast<unsigned long long>(st.st_ino);
}

}  // namespace veltramo
