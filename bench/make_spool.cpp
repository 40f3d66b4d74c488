// Builds a mail spool fixture: \KOVA\KOVA.CTL and the mail directories
// \KOVA\MAIL\IN and \KOVA\MAIL\OUT, each once grown to SLOTS directory slots
// and now holding FILES mail files (a third of them old, some lock files) and
// a few subdirectories, the rest of its slots deleted entries.
//
//   make_spool fat IMAGE  [options]   into a freshly formatted FAT16/FAT32 image
//   make_spool host DIR   [options]   into a host directory (created)
//   make_spool measure IMAGE          prints the image's FAT and directory bytes,
//                                     the least a compaction of \KOVA must read, and
//                                     the least it reads when it first checks every
//                                     owner: that, every directory and one FAT copy
//
// Options:
//   --files N --slots S   the mail directories' shape (default 3000, 60000)
//   --out-files N         MAIL\OUT holds N files instead (its slots: just enough)
//   --mail-drive L        the drive letter the control file names (default C)
//   --ctl-only            only \KOVA\KOVA.CTL, no mail directories
//   --unrelated F:D       F files in D directories below \DATA, beside the spool
//   --manifest FILE       writes one line per entry: "D path" for a directory,
//                         "F path old lock" for a file (old, lock: 0 or 1);
//                         paths below the drive root, "/" between names
//
// On an image the directories are written straight into their clusters, so
// a fixture of 120,000 slots takes well under a second; file data clusters
// are allocated and left as holes. On a host directory the slots are really
// created and deleted, since only that grows a host directory.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "../src/drives/fat/fsinfo_sector.h"

namespace {

constexpr uint32_t kSlot = 32;
constexpr int kAgeOldMin = 60;  // old files are 60 days old or more; the bench erases at 30

[[noreturn]] void Die(const std::string& why) {
  std::fprintf(stderr, "make_spool: %s\n", why.c_str());
  std::exit(1);
}

// --- the spool, independent of where it is stored ---------------------------

struct Entry {
  std::string name;  // 8.3, upper case
  bool directory = false;
  bool old = false;
  bool lock = false;
  uint32_t size = 0;
  time_t mtime = 0;
  std::vector<Entry> children;
  uint32_t slots = 0;  // slots the directory once grew to (0: just enough)
  std::string content;  // written for the control file only
};

time_t DaysAgo(time_t now, int days, int second) { return now - time_t{days} * 86400 - second; }

std::string Hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", value);
  return text;
}

std::vector<Entry> MailFiles(uint32_t count, uint32_t seed, time_t now, uint32_t firstOld) {
  std::vector<Entry> files;
  for (uint32_t i = 0; i < count; ++i) {
    Entry file;
    const uint32_t k = seed + i;
    const char* extension = i % 100 == 7 ? "BSY" : i % 100 == 57 ? "CMZ" : i % 2 ? "CMD" : "MSG";
    file.name = Hex8(k) + "." + extension;
    file.lock = i % 100 == 7 || i % 100 == 57;
    file.old = i % 3 == firstOld % 3;
    file.size = 600 + (k * 2654435761u) % 9000;
    file.mtime = file.old ? DaysAgo(now, kAgeOldMin + static_cast<int>(k % 300), static_cast<int>(k % 86400))
                          : DaysAgo(now, static_cast<int>(k % 5), static_cast<int>(k % 40000));
    files.push_back(file);
  }
  return files;
}

Entry Directory(const std::string& name, std::vector<Entry> children, uint32_t slots = 0) {
  Entry dir;
  dir.name = name;
  dir.directory = true;
  dir.children = std::move(children);
  dir.slots = slots;
  return dir;
}

// A mail directory: its files and the few subdirectories a server keeps.
Entry MailDirectory(const std::string& name, uint32_t files, uint32_t slots, uint32_t seed, time_t now) {
  std::vector<Entry> children = MailFiles(files, seed, now, 1);
  Entry xhold = Directory("X_HOLD", MailFiles(5, seed + 0x800000, now, 2));
  std::vector<Entry> address = MailFiles(3, seed + 0x900000, now, 0);
  address.push_back(xhold);
  children.push_back(Directory("HOLD", MailFiles(12, seed + 0xA00000, now, 1)));
  children.push_back(Directory("NEW_HOLD", {}));
  children.push_back(Directory("0A000001", address));
  // The subdirectories stand among the files, as they would after years of use.
  std::swap(children[children.size() - 3], children[children.size() / 4]);
  std::swap(children[children.size() - 2], children[children.size() / 2]);
  return Directory(name, children, slots);
}

// Files that have nothing to do with the mail: `files` spread over `dirs` directories.
Entry Unrelated(uint32_t files, uint32_t dirs, time_t now) {
  std::vector<Entry> tree;
  for (uint32_t d = 0; d < dirs; ++d) {
    std::vector<Entry> children;
    for (uint32_t f = d; f < files; f += dirs) {
      Entry file;
      file.name = Hex8(f) + ".DAT";
      file.size = 2000;
      file.mtime = DaysAgo(now, 100, static_cast<int>(f % 86400));
      children.push_back(file);
    }
    std::string name = Hex8(d);
    name[0] = 'D';
    tree.push_back(Directory(name, children));
  }
  return Directory("DATA", tree);
}

Entry Spool(uint32_t files, uint32_t slots, int64_t outFiles, char mailDrive, bool ctlOnly, time_t now) {
  Entry ctl;
  ctl.name = "KOVA.CTL";
  const std::string drive(1, mailDrive);
  ctl.content = "; KOVA control file\r\nHOST IP_ADDRESS=10.0.0.1\r\nMAIL_IN " + drive + ":\\KOVA\\MAIL\\IN\r\nMAIL_OUT " +
                drive + ":\\KOVA\\MAIL\\OUT\r\n";
  ctl.size = static_cast<uint32_t>(ctl.content.size());
  ctl.mtime = DaysAgo(now, 400, 0);
  std::vector<Entry> kova{ctl};
  if (!ctlOnly) {
    const uint32_t out = outFiles < 0 ? files : static_cast<uint32_t>(outFiles);
    kova.push_back(Directory("MAIL", {MailDirectory("IN", files, slots, 0x10000000, now),
                                      MailDirectory("OUT", out, outFiles < 0 ? slots : 0, 0x20000000, now)}));
  }
  return Directory("", {Directory("KOVA", kova)});
}

void WriteManifest(const Entry& dir, const std::string& path, std::ofstream& out) {
  for (const Entry& child : dir.children) {
    const std::string childPath = path.empty() ? child.name : path + "/" + child.name;
    if (child.directory) {
      out << "D " << childPath << "\n";
      WriteManifest(child, childPath, out);
    } else {
      out << "F " << childPath << " " << child.old << " " << child.lock << "\n";
    }
  }
}

// Where each live entry stands among the slots a directory once grew to
// (slots 0 and 1 are "." and ".."): spread evenly, as survivors are.
std::vector<uint32_t> SpreadPositions(size_t count, uint32_t slots) {
  std::vector<uint32_t> positions;
  const uint32_t usable = slots > 2 ? slots - 2 : 0;
  for (size_t i = 0; i < count; ++i) {
    positions.push_back(2 + static_cast<uint32_t>(usable <= count ? i : i * uint64_t{usable} / count));
  }
  return positions;
}

// --- FAT images ----------------------------------------------------------------

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Le32(const uint8_t* p) { return Le16(p) | uint32_t{Le16(p + 2)} << 16; }
void Put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

class FatImage {
 public:
  explicit FatImage(const std::string& path) {
    fd_ = open(path.c_str(), O_RDWR);
    if (fd_ < 0) Die(path + ": " + std::strerror(errno));
    uint8_t boot[512];
    ReadAt(0, boot, sizeof boot);
    bps_ = Le16(boot + 11);
    spc_ = boot[13];
    reserved_ = Le16(boot + 14);
    fats_ = boot[16];
    rootEntries_ = Le16(boot + 17);
    if (bps_ < 512 || spc_ == 0 || fats_ == 0) Die(path + ": no FAT boot sector");
    const uint32_t total = Le16(boot + 19) ? Le16(boot + 19) : Le32(boot + 32);
    fatSectors_ = Le16(boot + 22) ? Le16(boot + 22) : Le32(boot + 36);
    const uint32_t rootSectors = (rootEntries_ * kSlot + bps_ - 1) / bps_;
    firstData_ = reserved_ + fats_ * fatSectors_ + rootSectors;
    clusters_ = (total - firstData_) / spc_;
    if (clusters_ < 4085) Die("FAT12 images are not supported");
    fat32_ = clusters_ >= 65525;
    rootCluster_ = fat32_ ? Le32(boot + 44) : 0;
    fsInfo_ = fat32_ ? Le16(boot + 48) : 0;
    next_ = fat32_ ? rootCluster_ + 1 : 2;
    base_ = next_;
  }
  ~FatImage() { close(fd_); }

  uint32_t clusterBytes() const { return bps_ * spc_; }

  // Prints the bytes of one FAT copy, the number of copies, and the bytes
  // of every directory chain (the fixed root's sectors included).
  void Measure() {
    uint64_t directoryBytes = fat32_ ? 0 : uint64_t{rootEntries_} * kSlot;
    uint32_t directories = 1;
    std::vector<uint32_t> pending{fat32_ ? rootCluster_ : 0};
    while (!pending.empty()) {
      const uint32_t first = pending.back();
      pending.pop_back();
      std::vector<uint8_t> bytes;
      if (first == 0) {
        bytes.resize(size_t{rootEntries_} * kSlot);
        ReadAt(uint64_t{reserved_ + fats_ * fatSectors_} * bps_, bytes.data(), bytes.size());
      } else {
        for (uint32_t c = first; c >= 2 && c < clusters_ + 2; c = FatEntry(c)) {
          const size_t at = bytes.size();
          bytes.resize(at + clusterBytes());
          ReadAt(ClusterOffset(c), &bytes[at], clusterBytes());
          directoryBytes += clusterBytes();
        }
      }
      for (size_t at = 0; at + kSlot <= bytes.size() && bytes[at] != 0; at += kSlot) {
        const uint8_t* slot = &bytes[at];
        if (slot[0] == 0xE5 || slot[0] == '.' || slot[11] == 0x0F || !(slot[11] & 0x10)) continue;
        const uint32_t cluster = Le16(slot + 26) | (fat32_ ? uint32_t{Le16(slot + 20)} << 16 : 0);
        if (cluster >= 2) {
          pending.push_back(cluster);
          ++directories;
        }
      }
    }
    std::printf(
        "fat_bytes=%llu fats=%u directory_bytes=%llu directories=%u cluster_bytes=%u minimum_read=%llu "
        "verified_read=%llu\n",
        static_cast<unsigned long long>(uint64_t{fatSectors_} * bps_), fats_,
        static_cast<unsigned long long>(directoryBytes), directories, clusterBytes(),
        static_cast<unsigned long long>(MinimumRead(false)), static_cast<unsigned long long>(MinimumRead(true)));
  }

  // The least a compaction of \KOVA reads: the boot sector and FSInfo; the
  // root, \KOVA and every directory below it up to the sector of its end
  // marker; the FAT sectors that cover the clusters of those directories and
  // of the files in them, and those of the free clusters the rebuilt
  // directories take. `everyOwner` adds what a run reads that first learns
  // every owner of every cluster: every other directory up to its end
  // marker, and the whole of one FAT copy.
  uint64_t MinimumRead(bool everyOwner) {
    std::set<uint64_t> fatSectors;
    const uint32_t width = fat32_ ? 4 : 2;
    auto noteCluster = [&](uint32_t c) { fatSectors.insert(uint64_t{c} * width / bps_); };
    uint64_t bytes = uint64_t{fsInfo_ != 0 ? 2u : 1u} * bps_;
    uint64_t newClusters = 0;
    struct Pending {
      uint32_t first;
      bool spool;  // \KOVA or below it
    };
    std::vector<Pending> pending{{fat32_ ? rootCluster_ : 0, false}};
    while (!pending.empty()) {
      const Pending dir = pending.back();
      pending.pop_back();
      std::vector<uint8_t> slots;
      if (dir.first == 0) {
        slots.resize(size_t{rootEntries_} * kSlot);
        ReadAt(uint64_t{reserved_ + fats_ * fatSectors_} * bps_, slots.data(), slots.size());
      } else {
        for (uint32_t c = dir.first; c >= 2 && c < clusters_ + 2; c = FatEntry(c)) {
          noteCluster(c);
          const size_t at = slots.size();
          slots.resize(at + clusterBytes());
          ReadAt(ClusterOffset(c), &slots[at], clusterBytes());
        }
      }
      size_t end = 0;
      uint64_t live = 2;
      for (; end + kSlot <= slots.size() && slots[end] != 0; end += kSlot) {
        const uint8_t* slot = &slots[end];
        if (slot[0] == 0xE5 || slot[0] == '.' || slot[11] == 0x0F || (slot[11] & 0x08)) continue;
        ++live;
        const uint32_t cluster = Le16(slot + 26) | (fat32_ ? uint32_t{Le16(slot + 20)} << 16 : 0);
        const bool isKova = dir.first == (fat32_ ? rootCluster_ : 0) && std::memcmp(slot, "KOVA       ", 11) == 0;
        if (slot[11] & 0x10) {
          if (cluster >= 2 && (dir.spool || isKova || everyOwner)) pending.push_back({cluster, dir.spool || isKova});
        } else if (dir.spool) {
          for (uint32_t c = cluster; c >= 2 && c < clusters_ + 2; c = FatEntry(c)) noteCluster(c);
        }
      }
      bytes += std::min<uint64_t>(slots.size(), (end / bps_ + 1) * bps_);
      if (dir.spool) newClusters += (live * kSlot + clusterBytes() - 1) / clusterBytes();
    }
    uint32_t nextFree = 2;
    if (fsInfo_ != 0) {
      uint8_t info[512];
      ReadAt(uint64_t{fsInfo_} * bps_, info, sizeof info);
      nextFree = Le32(info + 492);
    } else {
      std::vector<uint8_t> fat(size_t{fatSectors_} * bps_);
      ReadAt(uint64_t{reserved_} * bps_, fat.data(), fat.size());
      while (nextFree < clusters_ + 2 && Le16(&fat[size_t{nextFree} * 2]) != 0) ++nextFree;
    }
    for (uint64_t c = nextFree; c < nextFree + newClusters; ++c) noteCluster(static_cast<uint32_t>(c));
    return bytes + (everyOwner ? uint64_t{fatSectors_} : fatSectors.size()) * bps_;
  }

  void Write(const Entry& root) {
    WriteDirectory(root, 0, 0);
    WriteFat();
    if (fsync(fd_) != 0) Die(std::string("fsync: ") + std::strerror(errno));
  }

 private:
  void ReadAt(uint64_t offset, void* data, size_t size) {
    if (pread(fd_, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) Die("image read failed");
  }
  void WriteAt(uint64_t offset, const void* data, size_t size) {
    if (pwrite(fd_, data, size, static_cast<off_t>(offset)) != static_cast<ssize_t>(size)) Die("image write failed");
  }
  uint32_t FatEntry(uint32_t cluster) {
    uint8_t bytes[4] = {};
    ReadAt(uint64_t{reserved_} * bps_ + uint64_t{cluster} * (fat32_ ? 4 : 2), bytes, fat32_ ? 4 : 2);
    const uint32_t value = fat32_ ? Le32(bytes) & 0x0FFFFFFF : Le16(bytes);
    return value >= (fat32_ ? 0x0FFFFFF8u : 0xFFF8u) ? 0 : value;
  }
  uint64_t ClusterOffset(uint32_t cluster) const {
    return (uint64_t{firstData_} + uint64_t{cluster - 2} * spc_) * bps_;
  }

  // A contiguous chain of `count` clusters.
  uint32_t Allocate(uint32_t count) {
    if (count == 0) return 0;
    if (next_ + count > clusters_ + 2) Die("the image is too small for this spool");
    const uint32_t first = next_;
    for (uint32_t i = 0; i < count; ++i) links_.push_back(i + 1 < count ? first + i + 1 : 0x0FFFFFFF);
    next_ += count;
    return first;
  }

  static uint16_t DosDate(const std::tm& t) {
    return static_cast<uint16_t>((t.tm_year - 80) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  }
  static uint16_t DosTime(const std::tm& t) {
    return static_cast<uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  }

  void PutEntry(uint8_t* slot, const std::string& name, uint8_t attribute, uint32_t cluster, uint32_t size,
                time_t mtime) {
    std::memset(slot, ' ', 11);
    const size_t dot = name.find('.');
    const std::string base = name.substr(0, dot);
    std::memcpy(slot, base.data(), base.size());
    if (dot != std::string::npos) std::memcpy(slot + 8, name.data() + dot + 1, name.size() - dot - 1);
    if (name == "." || name == "..") {
      std::memset(slot, ' ', 11);
      std::memcpy(slot, name.data(), name.size());
    }
    slot[11] = attribute;
    std::tm local{};
    localtime_r(&mtime, &local);
    Put16(slot + 14, DosTime(local));
    Put16(slot + 16, DosDate(local));
    Put16(slot + 18, DosDate(local));
    Put16(slot + 20, fat32_ ? cluster >> 16 : 0);
    Put16(slot + 22, DosTime(local));
    Put16(slot + 24, DosDate(local));
    Put16(slot + 26, cluster & 0xFFFF);
    Put32(slot + 28, size);
  }

  // Writes the directory `dir` (its chain starting at `self`, 0 for the
  // root) with `parent` in "..", allocating its children on the way.
  void WriteDirectory(const Entry& dir, uint32_t self, uint32_t parent) {
    const bool root = dir.name.empty();
    std::vector<uint8_t> bytes;
    uint64_t offset = 0;
    std::vector<uint32_t> positions;
    if (root && !fat32_) {
      offset = uint64_t{reserved_ + fats_ * fatSectors_} * bps_;
      bytes.resize(size_t{rootEntries_} * kSlot);
      ReadAt(offset, bytes.data(), bytes.size());
    } else if (root) {
      offset = ClusterOffset(rootCluster_);
      bytes.resize(clusterBytes());
      ReadAt(offset, bytes.data(), bytes.size());
    } else {
      const uint32_t slots = std::max<uint32_t>(dir.slots, static_cast<uint32_t>(dir.children.size()) + 2);
      bytes.resize(size_t{(slots * kSlot + clusterBytes() - 1) / clusterBytes()} * clusterBytes());
      offset = ClusterOffset(self);
      PutEntry(&bytes[0], ".", 0x10, self, 0, dir.mtime);
      PutEntry(&bytes[kSlot], "..", 0x10, parent, 0, dir.mtime);
      positions = SpreadPositions(dir.children.size(), slots);
      // Every slot up to the grown size once held an entry: now deleted.
      for (uint32_t s = 2; s < slots; ++s) {
        PutEntry(&bytes[size_t{s} * kSlot], Hex8(s * 7919u + self) + ".CMD", 0x20, 0, 1000, dir.mtime);
        bytes[size_t{s} * kSlot] = 0xE5;
      }
    }
    if (root) {
      // Behind whatever mkfs put into the root (a volume label).
      uint32_t free = 0;
      while (free * kSlot < bytes.size() && bytes[size_t{free} * kSlot] != 0) ++free;
      for (size_t i = 0; i < dir.children.size(); ++i) positions.push_back(free + static_cast<uint32_t>(i));
      if (size_t{positions.back() + 1} * kSlot > bytes.size()) Die("the root is full");
    }
    const uint32_t selfForChildren = root ? 0 : self;
    std::vector<std::pair<const Entry*, uint32_t>> subdirectories;
    for (size_t i = 0; i < dir.children.size(); ++i) {
      const Entry& child = dir.children[i];
      uint8_t* slot = &bytes[size_t{positions[i]} * kSlot];
      if (child.directory) {
        const uint32_t slots = std::max<uint32_t>(child.slots, static_cast<uint32_t>(child.children.size()) + 2);
        const uint32_t cluster = Allocate((slots * kSlot + clusterBytes() - 1) / clusterBytes());
        PutEntry(slot, child.name, 0x10, cluster, 0, child.mtime);
        subdirectories.emplace_back(&child, cluster);
      } else {
        const uint32_t cluster = Allocate((child.size + clusterBytes() - 1) / clusterBytes());
        PutEntry(slot, child.name, 0x20, cluster, child.size, child.mtime);
        if (!child.content.empty()) WriteAt(ClusterOffset(cluster), child.content.data(), child.content.size());
      }
    }
    WriteAt(offset, bytes.data(), bytes.size());
    for (const auto& [child, cluster] : subdirectories) WriteDirectory(*child, cluster, selfForChildren);
  }

  void WriteFat() {
    const uint32_t width = fat32_ ? 4 : 2;
    const uint64_t firstByte = uint64_t{base_} * width;
    const uint64_t endByte = uint64_t{next_} * width;
    const uint64_t firstSector = firstByte / bps_;
    const uint64_t sectors = (endByte + bps_ - 1) / bps_ - firstSector;
    std::vector<uint8_t> bytes(sectors * bps_);
    const uint64_t fatStart = uint64_t{reserved_} * bps_;
    ReadAt(fatStart + firstSector * bps_, bytes.data(), bytes.size());
    for (uint32_t c = base_; c < next_; ++c) {
      uint8_t* p = &bytes[uint64_t{c} * width - firstSector * bps_];
      const uint32_t link = links_[c - base_];
      if (fat32_) {
        Put32(p, (Le32(p) & 0xF0000000) | (link & 0x0FFFFFFF));
      } else {
        Put16(p, link == 0x0FFFFFFF ? 0xFFFF : link);
      }
    }
    for (uint32_t copy = 0; copy < fats_; ++copy) {
      WriteAt(fatStart + uint64_t{copy} * fatSectors_ * bps_ + firstSector * bps_, bytes.data(), bytes.size());
    }
    if (fsInfo_ != 0) {
      uint8_t info[512];
      ReadAt(uint64_t{fsInfo_} * bps_, info, sizeof info);
      const uint32_t used = next_ - 2;  // cluster 2 onward, the root's included
      Put32(info + veltramo::kFsInfoFreeCount, clusters_ - used);
      Put32(info + veltramo::kFsInfoNextFree, next_);
      WriteAt(uint64_t{fsInfo_} * bps_, info, sizeof info);
    }
  }

  int fd_ = -1;
  uint32_t bps_ = 0, spc_ = 0, reserved_ = 0, fats_ = 0, rootEntries_ = 0, fatSectors_ = 0;
  uint32_t firstData_ = 0, clusters_ = 0, rootCluster_ = 0, fsInfo_ = 0;
  bool fat32_ = false;
  uint32_t base_ = 0, next_ = 0;
  std::vector<uint32_t> links_;  // FAT values of clusters base_, base_ + 1, ...
};

// --- host directories ----------------------------------------------------------

void SetTime(const std::string& path, time_t mtime) {
  const timespec times[2] = {{mtime, 0}, {mtime, 0}};
  if (utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) Die(path + ": " + std::strerror(errno));
}

void MakeHostFile(const std::string& path, const Entry& file) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) Die(path + ": " + std::strerror(errno));
  if (!file.content.empty()) {
    if (write(fd, file.content.data(), file.content.size()) != static_cast<ssize_t>(file.content.size())) Die("write");
  } else if (ftruncate(fd, file.size) != 0) {
    Die(path + ": " + std::strerror(errno));
  }
  close(fd);
}

void MakeHostDirectory(const std::string& path, const Entry& dir) {
  if (mkdir(path.c_str(), 0755) != 0 && !(errno == EEXIST && dir.name.empty())) Die(path + ": " + std::strerror(errno));
  // Grow it first: every slot the directory once held is created, and all
  // but the survivors deleted again. A host directory keeps that size.
  // Fillers are hard links of one file: only their names take room. They
  // leave by a rename into a scratch directory that is then emptied, so no
  // negative dentry of theirs stays under the grown directory: a directory
  // that grew long ago has none in the kernel's cache either.
  std::vector<std::string> fillers;
  const std::string scratch = path + ".FILL";
  const std::string model = scratch + "/FILLER";
  if (dir.slots > 2) {
    if (mkdir(scratch.c_str(), 0755) != 0) Die(scratch + ": " + std::strerror(errno));
    MakeHostFile(model, Entry{});
  }
  const std::vector<uint32_t> positions = SpreadPositions(dir.children.size(), std::max<uint32_t>(dir.slots, 2));
  size_t next = 0;
  for (uint32_t s = 2; s < dir.slots; ++s) {
    if (next < positions.size() && positions[next] == s) {
      const Entry& child = dir.children[next++];
      if (child.directory) continue;  // made below, with its contents
      MakeHostFile(path + "/" + child.name, child);
      continue;
    }
    fillers.push_back(path + "/X" + Hex8(s).substr(1) + ".CMD");  // survivors' names start with a digit
    if (link(model.c_str(), fillers.back().c_str()) != 0) Die(fillers.back() + ": " + std::strerror(errno));
  }
  for (const std::string& filler : fillers) {
    const std::string away = scratch + filler.substr(filler.rfind('/'));
    if (rename(filler.c_str(), away.c_str()) != 0 || unlink(away.c_str()) != 0) Die(filler + ": " + std::strerror(errno));
  }
  if (dir.slots > 2 && (unlink(model.c_str()) != 0 || rmdir(scratch.c_str()) != 0)) Die(scratch + ": " + std::strerror(errno));
  for (const Entry& child : dir.children) {
    const std::string childPath = path + "/" + child.name;
    if (child.directory) {
      MakeHostDirectory(childPath, child);
    } else {
      if (access(childPath.c_str(), F_OK) != 0) MakeHostFile(childPath, child);
      SetTime(childPath, child.mtime);
    }
  }
  if (!dir.name.empty()) SetTime(path, dir.mtime);
}

void StampDirectories(Entry& dir, time_t now) {
  dir.mtime = DaysAgo(now, 700, 0);
  for (Entry& child : dir.children) {
    if (child.directory) StampDirectories(child, now);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Die("usage: make_spool fat IMAGE | host DIR [--files N] [--slots S] [--mail-drive L] [--ctl-only] [--manifest FILE]");
  const std::string kind = argv[1];
  const std::string where = argv[2];
  uint32_t files = 3000;
  uint32_t slots = 60000;
  char mailDrive = 'C';
  bool ctlOnly = false;
  uint32_t unrelatedFiles = 0, unrelatedDirs = 0;
  int64_t outFiles = -1;
  std::string manifest;
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool hasValue = i + 1 < argc;
    if (arg == "--files" && hasValue) {
      files = static_cast<uint32_t>(std::stoul(argv[++i]));
    } else if (arg == "--slots" && hasValue) {
      slots = static_cast<uint32_t>(std::stoul(argv[++i]));
    } else if (arg == "--mail-drive" && hasValue) {
      mailDrive = argv[++i][0];
    } else if (arg == "--ctl-only") {
      ctlOnly = true;
    } else if (arg == "--out-files" && hasValue) {
      outFiles = std::stoll(argv[++i]);
    } else if (arg == "--unrelated" && hasValue) {
      const std::string value = argv[++i];
      unrelatedFiles = static_cast<uint32_t>(std::stoul(value));
      unrelatedDirs = static_cast<uint32_t>(std::stoul(value.substr(value.find(':') + 1)));
      if (unrelatedDirs == 0) Die("--unrelated F:D needs D > 0");
    } else if (arg == "--manifest" && hasValue) {
      manifest = argv[++i];
    } else {
      Die("unknown option " + arg);
    }
  }
  if (slots > 65536 && kind != "host") Die("a DOS directory holds at most 65536 slots");
  const time_t now = time(nullptr);
  Entry spool = Spool(files, slots, outFiles, mailDrive, ctlOnly, now);
  if (unrelatedFiles > 0) spool.children.insert(spool.children.begin(), Unrelated(unrelatedFiles, unrelatedDirs, now));
  StampDirectories(spool, now);
  if (!manifest.empty()) {
    std::ofstream out(manifest);
    WriteManifest(spool, "", out);
  }
  if (kind == "measure") {
    FatImage(where).Measure();
    return 0;
  }
  if (kind == "fat") {
    FatImage image(where);
    image.Write(spool);
  } else if (kind == "host") {
    MakeHostDirectory(where, spool);
  } else {
    Die("the kind is fat or host");
  }
  return 0;
}
