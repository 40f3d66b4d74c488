// The storage under a FAT image drive: a fixed-size run of bytes that can be
// read, written and flushed. A host file or block device is one; the export
// of a virtual machine's disk through QEMU's block layer is another.
#pragma once

#include <cstddef>
#include <cstdint>

namespace veltramo {

class BlockDevice {
 public:
  virtual ~BlockDevice() = default;

  virtual uint64_t size() const = 0;
  // Whole requests only: false when any byte could not be moved.
  virtual bool ReadAt(uint64_t offset, void* buffer, size_t size) = 0;
  virtual bool WriteAt(uint64_t offset, const void* data, size_t size) = 0;
  // Puts every write made so far on stable storage.
  virtual bool Flush() = 0;
};

// How a run uses its images.
enum class ImageAccess {
  kWrite,   // exclusively ours, written in place
  kDryRun,  // opened read-only and shared; writes stay in memory
};

}  // namespace veltramo
