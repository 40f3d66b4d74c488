// What the fuzz targets share: a disk image held in memory, a bounded walk
// over a drive, and whole runs of the program in this process.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/dos_services.h"
#include "platform/drive.h"

namespace veltramo::fuzzing {

// The largest image a target builds (sparse, so its zeros cost nothing).
inline constexpr uint64_t kMaxImageBytes = uint64_t{64} << 20;

// A fixed moment, so that every run of an input takes the same path.
std::chrono::system_clock::time_point FixedNow();

// A disk image in an anonymous memory file, reachable under a /proc/PID/fd
// path. The input is zero-extended to the length its boot sector or
// partition table claims, so a seed need only hold its leading bytes.
class MemoryImage {
 public:
  MemoryImage(const uint8_t* data, size_t size);
  ~MemoryImage();
  MemoryImage(const MemoryImage&) = delete;
  MemoryImage& operator=(const MemoryImage&) = delete;

  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// The length an image claims for itself, within kMaxImageBytes.
uint64_t ClaimedImageLength(const uint8_t* data, size_t size);

// Lists every directory below the root through the drive, looks each entry
// up by name and reads each file to its end. Bounded in depth, entries and
// bytes, so that a directory loop or an endless chain stays cheap. Returns
// the number of files and directories seen ("." and ".." and labels aside).
size_t WalkDrive(Drive& drive);

// The whole program in this process, standard output and error discarded;
// returns its exit code. C: is an empty host directory unless the arguments
// map it; `configure` runs after the drives are mapped.
int RunQuietly(const std::vector<std::string>& arguments, const std::function<void(DosServices&)>& configure = {});

}  // namespace veltramo::fuzzing
