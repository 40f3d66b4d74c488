/*
 * Opens a FAT image for exclusive reading and writing, then carries every transfer at an explicit
 * byte offset. Open checks the file type, permissions and loop devices before it takes the locks,
 * and the object it returns holds them through its descriptor. Write checks the bounds and asks
 * the seam before it touches the disk; Barrier and Sync clear the unsynced mark that Write sets. A
 * refused or failed write, or a failed barrier, sets stopped_, which nothing here clears: later
 * writes, barriers and syncs return false, while Read still goes to the descriptor.
 */
#include "platform/fat/image_file.h"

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
#include <cstring>
#include <fstream>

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
    // Device and inode identify the file, so an image reached through a hard link or another
    // spelling of its path still matches.
    if (::stat(backing.c_str(), &st) == 0 && st.st_dev == image.st_dev && st.st_ino == image.st_ino) {
      found = "/dev/" + name;
      break;
    }
  }
  ::closedir(block);
  return found;
}

// Emulators hold record locks (often open-file-description locks), other
// tools flock(); either means the image is in use. Ours last for the run.
bool LockForRun(int fd) {
  struct flock lock {};
  // l_start and l_len stay zero, which covers the whole file however long it is. Neither lock call
  // waits, so a conflict shows at once as false.
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
  if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) return false;
#else
  if (::fcntl(fd, F_SETLK, &lock) != 0) return false;
#endif
  return ::flock(fd, LOCK_EX | LOCK_NB) == 0;
}

bool DeviceSize(int fd, uint64_t* size) {
#ifdef BLKGETSIZE64
  return ::ioctl(fd, BLKGETSIZE64, size) == 0;
#else
  // Moving the file offset does not disturb transfers, since pread and pwrite carry their own.
  const off_t end = ::lseek(fd, 0, SEEK_END);
  *size = static_cast<uint64_t>(end);
  return end >= 0;
#endif
}

}  // namespace

std::unique_ptr<ImageFile> ImageFile::Open(const std::string& path, WriteSeam seam, std::string* error) {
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
  if (!device && (named.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    *error = Reason(path, "the image file is read-only");
    return nullptr;
  }
  // O_EXCL on a block device refuses one that is mounted or held.
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | (device ? O_EXCL : 0));
  if (fd < 0) {
    *error = Reason(path, std::string("cannot open for writing: ") + std::strerror(errno));
    return nullptr;
  }
  // The object owns the descriptor from here on, so each early return below closes it. Its size
  // stays 0 until the real one is known.
  std::unique_ptr<ImageFile> image(new ImageFile(fd, 0, std::move(seam)));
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
  if (!LockForRun(fd)) {
    *error = Reason(path, "the image is in use by another program (it holds a lock on it)");
    return nullptr;
  }
  image->size_ = static_cast<uint64_t>(opened.st_size);
  if (device && !DeviceSize(fd, &image->size_)) {
    *error = Reason(path, std::string("cannot tell the device size: ") + std::strerror(errno));
    return nullptr;
  }
  return image;
}

ImageFile::~ImageFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool ImageFile::Read(uint64_t offset, void* buffer, size_t size) {
  auto* bytes = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(fd_, bytes, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the end was reached: 512 bytes asked for 100 before the end give 100, then 0, and
    // the result is false with the buffer partly filled.
    if (got <= 0) return false;
    bytes += got;
    offset += static_cast<uint64_t>(got);
    size -= static_cast<size_t>(got);
  }
  return true;
}

bool ImageFile::Write(uint64_t offset, const void* data, size_t size) {
  if (stopped_) return false;
  // Never past the end: a write there would grow the image file.
  if (offset > size_ || size > size_ - offset) {
    // With size_ 1000, a write of 200 at offset 900 ends here, as only 100 are left. The sum
    // offset + size is never formed, so it cannot overflow.
    stopped_ = true;
    return false;
  }
  if (seam_ && !seam_(writes_ + 1)) {
    stopped_ = true;
    return false;
  }
  // Counted once per call, however many pwrite calls follow, and only after the seam agreed. The
  // log is told before the transfer too, so it also holds a write that then fails.
  ++writes_;
  unsynced_ = true;
  if (log_.wrote) log_.wrote(offset, data, size);
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = ::pwrite(fd_, bytes, size, static_cast<off_t>(offset));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      // What the disk holds now is uncertain: write nothing more.
      stopped_ = true;
      return false;
    }
    bytes += put;
    offset += static_cast<uint64_t>(put);
    size -= static_cast<size_t>(put);
  }
  return true;
}

bool ImageFile::Barrier() {
  if (stopped_) return false;
  if (!unsynced_) return true;
  if (::fdatasync(fd_) != 0) {
    stopped_ = true;
    return false;
  }
  unsynced_ = false;
  if (log_.synced) log_.synced();
  return true;
}

// Unlike Barrier, this calls fsync even when nothing is unsynced; fsync also flushes metadata that
// fdatasync may leave out.
bool ImageFile::Sync() {
  if (stopped_ || ::fsync(fd_) != 0) return false;
  unsynced_ = false;
  if (log_.synced) log_.synced();
  return true;
}

}  // namespace veltramo
