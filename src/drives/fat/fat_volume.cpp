/*
 * Finds the FAT volume in a disk image and turns its boot sector into a FatGeometry, or refuses
 * with a message in `*error`. ReadGeometry drives it: it reads sector 0, FindVolume picks the
 * whole image or one of the four partition entries, and ParseBootSector checks the boot sector
 * found there against the size of that range. The volume's offset and the FSInfo signatures are
 * dealt with last, once the layout is known. When nothing usable turns up, ForeignFileSystem looks
 * for another file system's signature so that the message can name it.
 */
#include "drives/fat/fat_volume.h"

#include <array>
#include <cstdio>
#include <cstring>

#include "drives/fat/fsinfo_sector.h"
#include "drives/fat/little_endian.h"

namespace veltramo {

namespace {

// Also the size of every read here, whatever sector size the volume itself declares.
constexpr size_t kMbrSectorSize = 512;  // partition table LBAs count 512-byte units
constexpr size_t kPartitionTable = 446;
constexpr size_t kPartitionEntrySize = 16;
constexpr size_t kSignature = 510;

// Boot sector (BIOS parameter block) offsets.
constexpr size_t kBytesPerSector = 11;
constexpr size_t kSectorsPerCluster = 13;
constexpr size_t kReservedSectors = 14;
constexpr size_t kFatCount = 16;
constexpr size_t kRootEntries = 17;
constexpr size_t kTotalSectors16 = 19;
constexpr size_t kMedia = 21;
constexpr size_t kSectorsPerFat16 = 22;
constexpr size_t kTotalSectors32 = 32;
constexpr size_t kSectorsPerFat32 = 36;
constexpr size_t kExtFlags = 40;
constexpr size_t kFsVersion = 42;
constexpr size_t kRootCluster = 44;
constexpr size_t kFsInfo = 48;

constexpr uint32_t kMaxFat12Clusters = 4084;
constexpr uint32_t kMaxFat16Clusters = 65524;
// Clusters are numbered from 2, so a volume of this many ends at number 0x0FFFFFF4, below the
// values FAT32 keeps for bad and end-of-chain marks.
constexpr uint32_t kMaxFat32Clusters = 0x0FFFFFF5 - 2;

using Sector = std::array<uint8_t, kMbrSectorSize>;

// Returning std::nullopt_t lets one `return Refuse(...)` serve functions with different optional
// result types.
std::nullopt_t Refuse(std::string* error, std::string reason) {
  *error = std::move(reason);
  return std::nullopt;
}

// Both values are always passed as unsigned long long, so a format must use %llu or %llX, even for
// a single byte. A format with one placeholder ignores `b`; text beyond 159 characters is cut off.
std::string Text(const char* format, uint64_t a, uint64_t b = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  return text;
}

bool HasSignature(const Sector& sector) { return sector[kSignature] == 0x55 && sector[kSignature + 1] == 0xAA; }

// Tells a boot sector from a partition table, as both end in 55AA: a short jump followed by a NOP
// (EB xx 90), or a near jump (E9).
bool StartsWithJump(const Sector& sector) {
  return (sector[0] == 0xEB && sector[2] == 0x90) || sector[0] == 0xE9;
}

bool IsFatPartitionType(uint8_t type) {
  switch (type) {
    case 0x01: case 0x04: case 0x06: case 0x0B: case 0x0C: case 0x0E:  // FAT12, FAT16, FAT32, LBA
    case 0x11: case 0x14: case 0x16: case 0x1B: case 0x1C: case 0x1E:  // their hidden variants
      return true;
    default:
      return false;
  }
}

struct Partition {
  uint8_t type = 0;
  uint64_t offset = 0;
  uint64_t size = 0;
};

// `index` runs from 0 to 3; entry 3 starts at 446 + 48 = 494 and ends right before the signature
// at 510. The sector numbers are widened before multiplying, since a 32-bit product would wrap for
// anything from 4 GiB up. A start of 2048 gives offset 1048576.
Partition PartitionEntry(const Sector& mbr, int index) {
  const uint8_t* entry = mbr.data() + kPartitionTable + kPartitionEntrySize * static_cast<size_t>(index);
  return Partition{entry[4], uint64_t{Le32(entry + 8)} * kMbrSectorSize, uint64_t{Le32(entry + 12)} * kMbrSectorSize};
}

// The geometry a boot sector describes, every field checked against the
// others and against the `available` bytes of the volume.
std::optional<FatGeometry> ParseBootSector(const Sector& boot, uint64_t available, std::string* error) {
  FatGeometry g;
  const uint8_t* b = boot.data();
  g.bytesPerSector = Le16(b + kBytesPerSector);
  g.sectorsPerCluster = b[kSectorsPerCluster];
  g.reservedSectors = Le16(b + kReservedSectors);
  g.fatCount = b[kFatCount];
  g.rootEntries = Le16(b + kRootEntries);
  const uint32_t fat16Size = Le16(b + kSectorsPerFat16);
  // FAT32 leaves the 16-bit FAT size 0 and uses the 32-bit field. This is only what the layout
  // claims; the cluster count must confirm it further down.
  const bool fat32Layout = fat16Size == 0;
  g.sectorsPerFat = fat32Layout ? Le32(b + kSectorsPerFat32) : fat16Size;
  const uint32_t total16 = Le16(b + kTotalSectors16);
  g.totalSectors = total16 != 0 ? total16 : Le32(b + kTotalSectors32);

  const uint32_t bps = g.bytesPerSector;
  if (!HasSignature(boot)) return Refuse(error, "the boot sector has no 55AA signature");
  // Must come before the divisions by `bps` below, as the zero check on sectors per cluster must
  // come before the cluster count.
  if (bps != 512 && bps != 1024 && bps != 2048 && bps != 4096) {
    return Refuse(error, Text("bytes per sector %llu is not 512, 1024, 2048 or 4096", bps));
  }
  // A power of two shares no bit with the number below it: 8 & 7 is 0, but 6 & 5 is 4. Zero would
  // pass that test, so it is checked by itself.
  if (g.sectorsPerCluster == 0 || (g.sectorsPerCluster & (g.sectorsPerCluster - 1)) != 0) {
    return Refuse(error, Text("sectors per cluster %llu is not a power of two", g.sectorsPerCluster));
  }
  if (g.bytesPerCluster() > 65536) {
    return Refuse(error, Text("clusters of %llu bytes are larger than 64 KiB", g.bytesPerCluster()));
  }
  if (g.reservedSectors == 0) return Refuse(error, "the boot sector reserves no sectors");
  if (g.fatCount < 1 || g.fatCount > 2) return Refuse(error, Text("%llu FAT copies (DOS uses 1 or 2)", g.fatCount));
  if (b[kMedia] != 0xF0 && b[kMedia] < 0xF8) return Refuse(error, Text("media byte %02llX is not a FAT media byte", b[kMedia]));
  if (g.sectorsPerFat == 0) return Refuse(error, "the FAT size is 0");
  if (g.totalSectors == 0) return Refuse(error, "the total sector count is 0");
  if (fat32Layout && g.rootEntries != 0) {
    return Refuse(error, Text("a FAT32 boot sector with %llu fixed root entries", g.rootEntries));
  }
  if (!fat32Layout && g.rootEntries == 0) return Refuse(error, "a FAT12/16 boot sector without root entries");

  // Entries of 32 bytes, rounded up to whole sectors: 512 entries in 512-byte sectors take 32. On
  // FAT32 the count is 0, and so the data area begins directly after the FATs.
  g.rootSectors = static_cast<uint32_t>((uint64_t{g.rootEntries} * 32 + bps - 1) / bps);
  // Summed in 64 bits, because a FAT32 size field can hold any 32-bit value. Once the sum is known
  // to be below totalSectors, the 32-bit results that follow cannot wrap.
  const uint64_t metadata = uint64_t{g.reservedSectors} + uint64_t{g.fatCount} * g.sectorsPerFat + g.rootSectors;
  if (metadata >= g.totalSectors) return Refuse(error, "the FATs and the root directory leave no room for data");
  g.firstRootSector = g.reservedSectors + g.fatCount * g.sectorsPerFat;
  g.firstDataSector = static_cast<uint32_t>(metadata);
  // Rounds down: sectors at the end that don't fill a cluster belong to none.
  g.clusterCount = static_cast<uint32_t>((g.totalSectors - metadata) / g.sectorsPerCluster);
  if (g.clusterCount == 0) return Refuse(error, "the volume has no data cluster");
  // The cluster count alone decides the FAT type.
  g.type = g.clusterCount <= kMaxFat12Clusters ? FatType::kFat12
           : g.clusterCount <= kMaxFat16Clusters ? FatType::kFat16
                                                  : FatType::kFat32;
  if (g.clusterCount > kMaxFat32Clusters) return Refuse(error, Text("%llu clusters are too many for FAT32", g.clusterCount));
  // A mismatch is refused because the two layouts keep the FAT size and the root directory in
  // different places, while the type decides how wide each FAT entry is.
  if ((g.type == FatType::kFat32) != fat32Layout) {
    return Refuse(error, Text("%llu clusters make FAT%llu, but the boot sector is laid out for another FAT type",
                         g.clusterCount, g.type == FatType::kFat32 ? 32 : 16));
  }
  // Entries 0 and 1 stand for no cluster but take up room in the FAT. On FAT12 two entries share
  // three bytes, rounded up: 2847 clusters need 2849 entries, (8547 + 1) / 2 = 4274 bytes, which
  // fit in 9 sectors of 512.
  const uint64_t entries = uint64_t{g.clusterCount} + 2;
  const uint64_t fatBytes = g.type == FatType::kFat12 ? (entries * 3 + 1) / 2 : entries * (g.type == FatType::kFat16 ? 2 : 4);
  if (uint64_t{g.sectorsPerFat} * bps < fatBytes) {
    return Refuse(error, Text("a FAT of %llu sectors is too small for %llu clusters", g.sectorsPerFat, g.clusterCount));
  }
  // `available` is the partition's size, or the image's when there is no partition, so a file
  // system may not reach into the next partition.
  if (uint64_t{g.totalSectors} * bps > available) {
    return Refuse(error, Text("the volume is shorter than its file system (%llu of %llu bytes)", available,
                         uint64_t{g.totalSectors} * bps));
  }
  if (g.type == FatType::kFat32) {
    if (Le16(b + kFsVersion) != 0) return Refuse(error, "unknown FAT32 version");
    // With mirroring off only one FAT is live; we keep every copy the same.
    if (Le16(b + kExtFlags) & 0x80) return Refuse(error, "FAT mirroring is switched off");
    g.rootCluster = Le32(b + kRootCluster);
    if (!g.IsDataCluster(g.rootCluster)) return Refuse(error, Text("the root directory cluster %llu is out of range", g.rootCluster));
    const uint32_t fsInfo = Le16(b + kFsInfo);
    // Both 0xFFFF and 0 mean that there is no FSInfo sector. Stored as 0, it passes the range
    // check below, and ReadGeometry then skips the signature check.
    g.fsInfoSector = fsInfo == 0xFFFF ? 0 : fsInfo;
    if (g.fsInfoSector >= g.reservedSectors) {
      return Refuse(error, Text("the FSInfo sector %llu lies outside the %llu reserved sectors", g.fsInfoSector,
                           g.reservedSectors));
    }
  }
  // volumeOffset is not filled in here, because the boot sector is parsed without knowing where it
  // lay; ReadGeometry sets it.
  return g;
}

bool ReadSector(ImageFile& image, uint64_t offset, Sector* sector) {
  // The bounds are checked first, so a sector reaching past the end of the image counts as
  // unreadable.
  return offset + sector->size() <= image.size() && image.Read(offset, sector->data(), sector->size());
}

bool FsInfoSignaturesValid(ImageFile& image, const FatGeometry& g) {
  Sector info{};
  // Counted in the volume's own sectors, not in 512-byte units: sector 1 of a volume with
  // 2048-byte sectors lies 2048 bytes in.
  const uint64_t offset = g.volumeOffset + uint64_t{g.fsInfoSector} * g.bytesPerSector;
  return ReadSector(image, offset, &info) && Le32(info.data() + kFsInfoLeadSignature) == kFsInfoLeadValue &&
         Le32(info.data() + kFsInfoStructSignature) == kFsInfoStructValue &&
         Le32(info.data() + kFsInfoTrailSignature) == kFsInfoTrailValue;
}

constexpr uint8_t kGptProtective = 0xEE;

bool IsGpt(const Sector& mbr) {
  for (int index = 0; index < 4; ++index) {
    if (PartitionEntry(mbr, index).type == kGptProtective) return true;
  }
  return false;
}

// The name of another file system whose signature the volume at `offset`
// shows, or "".
std::string ForeignFileSystem(ImageFile& image, uint64_t offset) {
  Sector boot{};
  if (!ReadSector(image, offset, &boot)) return "";
  const std::string oemName(reinterpret_cast<const char*>(boot.data()) + 3, 8);
  if (oemName == "NTFS    ") return "an NTFS";
  if (oemName == "EXFAT   ") return "an exFAT";
  if (std::memcmp(boot.data(), "XFSB", 4) == 0) return "an XFS";
  Sector super{};
  // The ext2/3/4 superblock sits 1024 bytes in, its magic 56 bytes into it.
  if (!ReadSector(image, offset + 1024, &super) || Le16(super.data() + 56) != 0xEF53) return "";
  const uint32_t compatible = Le32(super.data() + 92);
  const uint32_t incompatible = Le32(super.data() + 96);
  // Tested before the journal bit, because an ext4 volume usually has a journal as well and would
  // otherwise be called ext3.
  if (incompatible & (0x40 | 0x200)) return "an ext4";  // extents or flexible block groups
  return compatible & 0x4 ? "an ext3" : "an ext2";      // with or without a journal
}

// The volume at `partition`: its offset and size in the image.
std::optional<Partition> FindVolume(ImageFile& image, const Sector& first, int partition, std::string* error) {
  // A partition table: a 55AA sector that is no boot sector.
  const bool partitioned = HasSignature(first) && !StartsWithJump(first);
  // Comes before `partition` is looked at, so a GPT disk is refused whichever partition was asked
  // for.
  if (partitioned && IsGpt(first)) {
    return Refuse(error, "the disk has a GUID partition table (GPT); only MBR partition tables are supported");
  }
  // 0 means no partition was chosen: sector 0 is tried as a boot sector first, then the first FAT
  // entry of the table that isn't empty is taken.
  if (partition == 0) {
    if (StartsWithJump(first)) {
      std::string bootError;
      // Parsed only to see whether it holds up; the result is dropped and ReadGeometry parses the
      // sector again.
      if (ParseBootSector(first, image.size(), &bootError)) return Partition{0, 0, image.size()};
      *error = bootError;
    } else {
      *error = "no FAT boot sector and no FAT partition in the partition table";
    }
    // Only once FAT is ruled out: a FAT entry may look like a signature.
    const std::string whole = partitioned ? "" : ForeignFileSystem(image, 0);
    if (!whole.empty()) return Refuse(error, "the image holds " + whole + " file system, not FAT");
    if (!HasSignature(first)) return std::nullopt;
    // Also reached when sector 0 starts with a jump but failed as a boot sector, since the code in
    // front of a partition table may start that way too. A match returns with `*error` still set
    // from above, so callers must go by the result, not by the message.
    for (int index = 0; index < 4; ++index) {
      const Partition entry = PartitionEntry(first, index);
      if (IsFatPartitionType(entry.type) && entry.size != 0) return entry;
    }
    // Nothing is left to find here; this only improves the message, naming the first partition
    // whose file system is recognised.
    for (int index = 0; index < 4 && partitioned; ++index) {
      const Partition entry = PartitionEntry(first, index);
      const std::string other = entry.size != 0 ? ForeignFileSystem(image, entry.offset) : "";
      if (!other.empty()) {
        *error = Text("no FAT partition in the partition table (partition %llu holds ", static_cast<uint64_t>(index + 1)) +
                 other + " file system)";
        break;
      }
    }
    return std::nullopt;
  }
  if (!HasSignature(first)) return Refuse(error, "no partition table (no 55AA signature in sector 0)");
  // ReadGeometry has limited `partition` to 4, and 0 was handled above, so the index stays within
  // the table.
  const Partition entry = PartitionEntry(first, partition - 1);
  if (!IsFatPartitionType(entry.type)) {
    const std::string other = entry.size != 0 ? ForeignFileSystem(image, entry.offset) : "";
    if (!other.empty()) {
      return Refuse(error, Text("partition %llu holds ", static_cast<uint64_t>(partition)) + other +
                               " file system, not FAT");
    }
    return Refuse(error, Text("partition %llu is not a FAT partition (type %02llX)", static_cast<uint64_t>(partition),
                         entry.type));
  }
  if (entry.size == 0) return Refuse(error, Text("partition %llu is empty", static_cast<uint64_t>(partition)));
  return entry;
}

}  // namespace

std::optional<FatGeometry> ReadGeometry(ImageFile& image, int partition, std::string* error) {
  if (partition < 0 || partition > 4) return Refuse(error, "the partition number must be 1 to 4");
  Sector first{};
  if (!ReadSector(image, 0, &first)) return Refuse(error, "the image is shorter than one sector");
  const std::optional<Partition> volume = FindVolume(image, first, partition, error);
  if (!volume) return std::nullopt;
  // The sum cannot wrap: each part is at most a 32-bit sector count times 512, or for a whole
  // image the offset is 0.
  if (volume->offset + volume->size > image.size()) {
    return Refuse(error, Text("the partition ends at byte %llu, past the end of the image (%llu bytes)",
                         volume->offset + volume->size, image.size()));
  }
  Sector boot{};
  if (!ReadSector(image, volume->offset, &boot)) return Refuse(error, "cannot read the boot sector");
  std::optional<FatGeometry> geometry = ParseBootSector(boot, volume->size, error);
  if (!geometry) {
    // A partition table written in 4096-byte units points eight times too
    // near the start; DOS only ever used 512-byte sectors.
    Sector far{};
    // Undoes the multiplication by 512 and counts the same sector number in 4096-byte units:
    // sector 256, first looked for at byte 131072, is tried at 1048576.
    const uint64_t farOffset = volume->offset / kMbrSectorSize * 4096;
    // At offset 0 both readings point to the same sector, so there is nothing to try.
    if (volume->offset != 0 && ReadSector(image, farOffset, &far) && StartsWithJump(far) && HasSignature(far) &&
        Le16(far.data() + kBytesPerSector) == 4096) {
      *error = "the disk has 4096-byte sectors (its partition table counts them); only 512-byte sector disks are supported";
    }
    const std::string other = ForeignFileSystem(image, volume->offset);
    // Replaces any earlier message, as the name of the other file system explains more than the
    // boot sector field that failed.
    if (!other.empty()) *error = "the partition holds " + other + " file system, not FAT";
    return std::nullopt;
  }
  // Must be set before the FSInfo check, which adds it to find the sector.
  geometry->volumeOffset = volume->offset;
  if (geometry->fsInfoSector != 0 && !FsInfoSignaturesValid(image, *geometry)) {
    return Refuse(error, "the FSInfo sector has wrong signatures");
  }
  return geometry;
}

}  // namespace veltramo
