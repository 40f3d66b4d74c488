// Failures of the host storage behind a drive: which errors count as the
// disk failing, and a seam through which tests make host calls fail so.
#pragma once

#include <cerrno>
#include <cstdint>
#include <functional>
#include <utility>

namespace veltramo {

// The kinds of host call a drive makes on its storage.
enum class HostCall { kRead, kWrite, kSync };

// Called before each host call with its kind and its number among calls of
// that kind (from 1); a nonzero errno makes the call fail with that error,
// as a failing or full host disk would.
using HostFault = std::function<int(HostCall call, uint64_t number)>;

// A drive's host calls, counted by kind, and the seam that may fail them.
class HostFaultSeam {
 public:
  explicit HostFaultSeam(HostFault fault = {}) : fault_(std::move(fault)) {}
  // Whether this host call is to fail; errno holds its error then.
  bool Injected(HostCall call) {
    const uint64_t number = ++calls_[static_cast<int>(call)];
    const int error = fault_ ? fault_(call, number) : 0;
    if (error != 0) errno = error;
    return error != 0;
  }

 private:
  HostFault fault_;
  uint64_t calls_[3] = {0, 0, 0};
};

// The errors of a disk that fails, is full or is mounted read-only: after
// one of them the drive's answers cannot be trusted, or nothing can be
// changed, and nothing more should be tried.
inline bool IsStorageError(int error) {
  return error == EIO || error == ENOSPC || error == EDQUOT || error == EROFS;
}

}  // namespace veltramo
