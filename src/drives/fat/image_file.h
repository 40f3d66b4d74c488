// The disk image that holds a FAT volume, opened for the run with the locks
// that keep other programs out: a raw image directly, a virtual machine's
// disk in another format through QEMU. Every write passes one seam, counted,
// so that a test can stop the disk as a killed run would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "drives/fat/block_device.h"
#include "drives/host_fault.h"

namespace veltramo {

// Called with the 1-based number of each write before it is made; false
// vetoes that write and every later one.
using WriteSeam = std::function<bool(uint64_t writeNumber)>;

// Told of each write as it is made and of each barrier once it holds, so
// that a test can replay what a power cut may leave of a run.
struct WriteLog {
  std::function<void(uint64_t offset, const void* data, size_t size)> wrote;
  std::function<void()> synced;
};

class ImageFile {
 public:
  // The image, exclusively ours for the run (for a dry run: read-only, and
  // written only in memory); nullptr and a one-line reason when it cannot be
  // used (missing, read-only, locked, loop-attached, qemu-nbd missing).
  static std::unique_ptr<ImageFile> Open(const std::string& path, WriteSeam seam, std::string* error,
                                         ImageAccess access = ImageAccess::kWrite, HostFault fault = {});
  // The image on a device of the caller's; `fault` makes its host calls fail.
  ImageFile(std::unique_ptr<BlockDevice> device, WriteSeam seam, HostFault fault = {});
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  void Watch(WriteLog log) { log_ = std::move(log); }

  uint64_t size() const { return device_->size(); }
  // The number of writes made so far.
  // True once a write was vetoed or failed: nothing more reaches the image.
  bool stopped() const { return stopped_; }
  // The errno of the host call that failed (0 while none did, or when only
  // a seam stopped the image): the disk itself is failing or full.
  int hostError() const { return hostError_; }

  bool Read(uint64_t offset, void* buffer, size_t size);
  bool Write(uint64_t offset, const void* data, size_t size);
  // Puts the writes made so far on the disk before any later one: a power
  // cut may lose what follows, never reorder it ahead. A no-op without new
  // writes; a failure stops the image like a failed write.
  bool Barrier();
  bool Sync();

 private:
  // Stops the image after a failed host call, keeping its error.
  bool Fail(int error);
  // A device call, through the fault seam; false with the host's error kept.
  template <class Call>
  bool Device(HostCall kind, Call call);

  std::unique_ptr<BlockDevice> device_;
  WriteSeam seam_;
  HostFaultSeam fault_;
  int hostError_ = 0;
  WriteLog log_;
  uint64_t writes_ = 0;
  bool unsynced_ = false;  // written since the last barrier
  bool stopped_ = false;
};

}  // namespace veltramo
