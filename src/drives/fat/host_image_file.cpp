#include "drives/fat/host_image_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <optional>
#include <thread>

#include "drives/fat/nbd_export.h"
#include "drives/open_holders.h"

namespace veltramo {

namespace {

std::string Reason(const std::string& path, const std::string& why) { return path + ": " + why; }

// The loop device on this host whose backing file is the image, or "".
// A mounted loop device writes the image behind our back.
std::string AttachedLoopDevice(const struct stat& image) {
  DIR* block = ::opendir("/sys/block");
  if (block == nullptr) return "";
  std::string found;
  while (const dirent* entry = ::readdir(block)) {
    const std::string name = entry->d_name;
    if (name.rfind("loop", 0) != 0) continue;
    std::ifstream in("/sys/block/" + name + "/loop/backing_file");
    std::string backing;
    if (!std::getline(in, backing)) continue;
    const std::string deleted = " (deleted)";
    if (backing.size() > deleted.size() && backing.ends_with(deleted)) backing.resize(backing.size() - deleted.size());
    struct stat st {};
    if (::stat(backing.c_str(), &st) == 0 && st.st_dev == image.st_dev && st.st_ino == image.st_ino) {
      found = "/dev/" + name;
      break;
    }
  }
  ::closedir(block);
  return found;
}

// Emulators hold record locks (often open-file-description locks), other
// tools flock(); either means the image is in use. Ours last for the run; a
// dry run's are shared, so that it can look at an image another reader holds.
bool LockForRun(int fd, bool shared) {
  struct flock lock {};
  lock.l_type = shared ? F_RDLCK : F_WRLCK;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
#else
  if (::fcntl(fd, F_SETLK, &lock) != 0) return false;
#endif
  if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) return false;
#ifdef F_OFD_GETLK
  // QEMU holds only read locks, one byte for each permission it has: byte
  // 101 while it may write. A dry run shares an image with readers only.
  struct flock writer {};
  writer.l_type = F_WRLCK;
  writer.l_whence = SEEK_SET;
  writer.l_start = 101;
  writer.l_len = 1;
  if (shared && (::fcntl(fd, F_OFD_GETLK, &writer) != 0 || writer.l_type != F_UNLCK)) return false;
#endif
  return true;
}

bool DeviceSize(int fd, uint64_t* size) {
#ifdef BLKGETSIZE64
  return ::ioctl(fd, BLKGETSIZE64, size) == 0;
#else
  const off_t end = ::lseek(fd, 0, SEEK_END);
  *size = static_cast<uint64_t>(end);
  return end >= 0;
#endif
}

class HostImageFile : public BlockDevice {
 public:
  explicit HostImageFile(int fd) : fd_(fd) {}
  ~HostImageFile() override { ::close(fd_); }
  HostImageFile(const HostImageFile&) = delete;
  HostImageFile& operator=(const HostImageFile&) = delete;

  uint64_t size() const override { return size_; }
  void SetSize(uint64_t size) { size_ = size; }

  bool ReadAt(uint64_t offset, void* buffer, size_t size) override {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      bytes += got;
      offset += static_cast<uint64_t>(got);
      size -= static_cast<size_t>(got);
    }
    return true;
  }

  bool WriteAt(uint64_t offset, const void* data, size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const ssize_t put = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      bytes += put;
      offset += static_cast<uint64_t>(put);
      size -= static_cast<size_t>(put);
    }
    return true;
  }

  // The image never changes size, so its data alone needs to reach the disk.
  bool Flush() override { return ::fdatasync(fd_) == 0; }

 private:
  int fd_;
  uint64_t size_ = 0;
};

}  // namespace

std::unique_ptr<BlockDevice> OpenHostImageFile(const std::string& path, ImageAccess access, std::string* error) {
  const bool dryRun = access == ImageAccess::kDryRun;
  struct stat named {};
  if (::stat(path.c_str(), &named) != 0) {
    *error = Reason(path, std::strerror(errno));
    return nullptr;
  }
  const bool device = S_ISBLK(named.st_mode);
  if (!device && !S_ISREG(named.st_mode)) {
    *error = Reason(path, "not a disk image (neither a regular file nor a block device)");
    return nullptr;
  }
  // A file nobody may write is read-only by intent, even for root.
  if (!dryRun && !device && (named.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    *error = Reason(path, "the image file is read-only");
    return nullptr;
  }
  // O_EXCL on a block device refuses one that is mounted or held.
  const int fd = ::open(path.c_str(), (dryRun ? O_RDONLY : O_RDWR) | O_CLOEXEC | O_NOCTTY | (device ? O_EXCL : 0));
  if (fd < 0) {
    *error = Reason(path, std::string(dryRun ? "cannot open: " : "cannot open for writing: ") + std::strerror(errno));
    return nullptr;
  }
  auto image = std::make_unique<HostImageFile>(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) {
    *error = Reason(path, std::strerror(errno));
    return nullptr;
  }
  if (!device) {
    const std::string loop = AttachedLoopDevice(opened);
    if (!loop.empty()) {
      *error = Reason(path, "the image is attached to " + loop + " on this host");
      return nullptr;
    }
  }
  // The lock of a qemu-nbd that a killed run left ends with it, a moment
  // after its descriptors are gone from /proc: the kernel lets a lock go
  // when it has closed the file.
  if (!LockForRun(fd, dryRun)) {
    bool waited = false;
    if (const std::string left = WaitForLeftServer(opened, &waited); !left.empty()) {
      *error = Reason(path, left);
      return nullptr;
    }
    bool locked = LockForRun(fd, dryRun);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!locked && waited && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      locked = LockForRun(fd, dryRun);
    }
    if (!locked) {
      *error = Reason(path, "the image is in use by another program (it holds a lock on it)");
      return nullptr;
    }
  }
  // Emulators take no lock: their open descriptor is what shows them. A dry
  // run shares the image with readers, as it shares their locks.
  if (const std::optional<OpenHolder> holder = ImageHolder(opened, dryRun)) {
    *error = Reason(path, "the image is open in " + HolderText(*holder) +
                              "; stop the emulator or virtual machine first");
    return nullptr;
  }
  uint64_t size = static_cast<uint64_t>(opened.st_size);
  if (device && !DeviceSize(fd, &size)) {
    *error = Reason(path, std::string("cannot tell the device size: ") + std::strerror(errno));
    return nullptr;
  }
  image->SetSize(size);
  return image;
}

}  // namespace veltramo
