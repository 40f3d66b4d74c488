#include "drives/fat/image_file.h"

#include <algorithm>
#include <array>
#include <cerrno>

#include "drives/fat/disk_format.h"
#include "drives/fat/host_image_file.h"
#include "drives/fat/memory_overlay.h"
#include "drives/fat/nbd_export.h"

namespace veltramo {

std::unique_ptr<ImageFile> ImageFile::Open(const std::string& path, WriteSeam seam, std::string* error,
                                           ImageAccess access, HostFault fault) {
  // The host file's own checks and locks come first, for every format.
  std::unique_ptr<BlockDevice> device = OpenHostImageFile(path, access, error);
  if (!device) return nullptr;
  std::array<uint8_t, 512> head{};
  const size_t headSize = static_cast<size_t>(std::min<uint64_t>(head.size(), device->size()));
  if (!device->ReadAt(0, head.data(), headSize)) {
    *error = path + ": cannot read the image";
    return nullptr;
  }
  if (const std::optional<DiskFormat> format = VirtualDiskFormat(head.data(), headSize)) {
    // QEMU takes its own lock in place of ours.
    device.reset();
    device = OpenNbdExport(path, *format, access, error);
    if (!device) return nullptr;
  }
  if (access == ImageAccess::kDryRun) device = std::make_unique<MemoryOverlay>(std::move(device));
  return std::make_unique<ImageFile>(std::move(device), std::move(seam), std::move(fault));
}

ImageFile::ImageFile(std::unique_ptr<BlockDevice> device, WriteSeam seam, HostFault fault)
    : device_(std::move(device)), seam_(std::move(seam)), fault_(std::move(fault)) {}

bool ImageFile::Fail(int error) {
  stopped_ = true;
  if (hostError_ == 0) hostError_ = error;
  return false;
}

template <class Call>
bool ImageFile::Device(HostCall kind, Call call) {
  if (fault_.Injected(kind)) return Fail(errno);
  errno = 0;
  if (call()) return true;
  // A read that found fewer bytes than the image has is damage, not a failing disk.
  if (errno == 0 && kind == HostCall::kRead) return false;
  return Fail(errno != 0 ? errno : EIO);
}

bool ImageFile::Read(uint64_t offset, void* buffer, size_t size) {
  if (offset > device_->size() || size > device_->size() - offset) return false;
  return Device(HostCall::kRead, [&] { return device_->ReadAt(offset, buffer, size); });
}

bool ImageFile::Write(uint64_t offset, const void* data, size_t size) {
  if (stopped_) return false;
  // Never past the end: a write there would grow the image file.
  if (offset > device_->size() || size > device_->size() - offset) return Fail(EFBIG);
  if (seam_ && !seam_(writes_ + 1)) {
    stopped_ = true;
    return false;
  }
  ++writes_;
  unsynced_ = true;
  if (log_.wrote) log_.wrote(offset, data, size);
  // What the disk holds after a failed write is uncertain: write nothing more.
  return Device(HostCall::kWrite, [&] { return device_->WriteAt(offset, data, size); });
}

bool ImageFile::Barrier() {
  if (stopped_) return false;
  if (!unsynced_) return true;
  if (!Device(HostCall::kSync, [&] { return device_->Flush(); })) return false;
  unsynced_ = false;
  if (log_.synced) log_.synced();
  return true;
}

bool ImageFile::Sync() {
  if (stopped_) return false;
  if (!unsynced_) return true;  // a barrier already put every write on the disk
  if (!Device(HostCall::kSync, [&] { return device_->Flush(); })) return false;
  unsynced_ = false;
  if (log_.synced) log_.synced();
  return true;
}

}  // namespace veltramo
