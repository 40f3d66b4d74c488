// The host file or block device that holds a FAT disk image, opened for the
// run with the locks that keep other programs out. Every write passes one
// seam, counted, so that a test can stop the disk as a killed run would.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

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
  // The image, exclusively ours for the run; nullptr and a one-line reason
  // when it cannot be used (missing, read-only, locked, loop-attached).
  static std::unique_ptr<ImageFile> Open(const std::string& path, WriteSeam seam, std::string* error);
  ~ImageFile();
  ImageFile(const ImageFile&) = delete;
  ImageFile& operator=(const ImageFile&) = delete;

  void Watch(WriteLog log) { log_ = std::move(log); }

  uint64_t size() const { return size_; }
  // The number of writes made so far.
  uint64_t writes() const { return writes_; }
  // True once a write was vetoed or failed: nothing more reaches the image.
  bool stopped() const { return stopped_; }

  bool Read(uint64_t offset, void* buffer, size_t size);
  bool Write(uint64_t offset, const void* data, size_t size);
  // Puts the writes made so far on the disk before any later one: a power
  // cut may lose what follows, never reorder it ahead. A no-op without new
  // writes; a failure stops the image like a failed write.
  bool Barrier();
  bool Sync();

 private:
  ImageFile(int fd, uint64_t size, WriteSeam seam) : fd_(fd), size_(size), seam_(std::move(seam)) {}

  int fd_;
  uint64_t size_;
  WriteSeam seam_;
  WriteLog log_;
  uint64_t writes_ = 0;
  bool unsynced_ = false;  // written since the last barrier
  bool stopped_ = false;
};

}  // namespace veltramo
