/*
 * Makes FAT images with mkfs.fat and mtools, then reads or damages their structures byte by byte.
 * FatImage issues shell commands for ordinary content, while the cluster, entry and boot sector
 * methods go through ReadBytes and PatchBytes at offsets counted from volumeOffset(). The boot
 * sector is read afresh for each of those calculations, so earlier patches count. None of this
 * passes through the drive code, so an image must not be changed here while a drive has it open.
 * MoveCutShort and RunOnImage do open drives on a finished image.
 */
#include "support/fat_images.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "drives/fat/fat_image_drive.h"
#include "support/test_support.h"

namespace veltramo::testing {

namespace {

// Single quotes keep the shell from splitting or expanding the text, which also lets a pattern
// such as G*.TMP reach mtools unexpanded. The text must hold no single quote itself.
std::string Quoted(const std::string& text) { return "'" + text + "'"; }

void Must(const std::string& command) {
  std::string output;
  if (RunShell(command, &output) != 0) throw std::runtime_error(command + " failed: " + output);
}

// Ends in a space so that callers can append arguments. The "@@" suffix tells mtools at which byte
// the volume starts: offset 1048576 gives 'disk.img@@1048576'.
std::string Mtools(const std::string& tool, const std::string& image, uint64_t offset) {
  std::string target = image;
  if (offset != 0) target += "@@" + std::to_string(offset);
  return "MTOOLS_SKIP_CHECK=1 " + tool + " -i " + Quoted(target) + " ";
}

// A classic MBR with one primary entry, the rest of the sector zero.
std::string MasterBootRecord(uint32_t firstSector, uint32_t sectors, uint8_t type) {
  std::string mbr(512, '\0');
  auto put32 = [&](size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) mbr[at + i] = static_cast<char>(value >> (8 * i));
  };
  // The partition table starts at byte 446; within an entry the type is at 4, the first sector at
  // 8 and the sector count at 12, both little-endian. The sector must end in 55 AA to count as an
  // MBR.
  mbr[446 + 4] = static_cast<char>(type);
  put32(446 + 8, firstSector);
  put32(446 + 12, sectors);
  mbr[510] = '\x55';
  mbr[511] = '\xAA';
  return mbr;
}

}  // namespace

int RunShell(const std::string& command, std::string* output) {
  output->clear();
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char buffer[4096];
  // The pipe is drained before pclose waits for the command, which could otherwise block on a full
  // pipe.
  for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output->append(buffer, got);
  const int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool FatToolsAvailable() {
  std::string output;
  return RunShell("command -v mkfs.fat && command -v fsck.fat && command -v mmd && command -v mcopy && "
                  "command -v mattrib",
                  &output) == 0;
}

// Unset, empty, "0" and "false" mean no; another value, even "False", means yes.
bool UnderCi() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  const std::string value = ci;
  return !value.empty() && value != "0" && value != "false";
}

bool FullSweep() {
  const char* full = std::getenv("VELTRAMO_FULL_SWEEP");
  return full != nullptr && std::string(full) == "1";
}

// Options left at 0 or empty are not passed, so mkfs.fat picks them. --invariant replaces its
// random and time-based values with constants, so equal layouts give equal images. The body uses
// path_, as `path` has been moved from.
FatImage::FatImage(std::string path, const ImageLayout& layout) : path_(std::move(path)), layout_(layout) {
  std::string command = "mkfs.fat --invariant -F " + std::to_string(layout.fatBits) + " -S " +
                        std::to_string(layout.sectorSize) + " -f " + std::to_string(layout.fatCount);
  if (layout.sectorsPerCluster != 0) command += " -s " + std::to_string(layout.sectorsPerCluster);
  if (layout.rootEntries != 0) command += " -r " + std::to_string(layout.rootEntries);
  if (layout.reservedSectors != 0) command += " -R " + std::to_string(layout.reservedSectors);
  if (!layout.label.empty()) command += " -n " + Quoted(layout.label);
  if (layout.partitionSector == 0) {
    Must(command + " -C " + Quoted(path_) + " " + std::to_string(layout.kilobytes));
    return;
  }
  // A sparse disk: the MBR, the volume at its sector, some slack behind it.
  const uint64_t volumeBytes = uint64_t{layout.kilobytes} * 1024;
  Must("truncate -s " + std::to_string(volumeOffset() + volumeBytes + 4096) + " " + Quoted(path_));
  Must(command + " --offset=" + std::to_string(layout.partitionSector) + " " + Quoted(path_) + " " +
       std::to_string(layout.kilobytes));
  // The MBR counts in 512-byte sectors, so a volume of 34000 KB is entered as 68000.
  PatchBytes(path_, 0, MasterBootRecord(layout.partitionSector, static_cast<uint32_t>(volumeBytes / 512),
                                        layout.partitionType));
}

std::string FatImage::Target(const std::string& path) const { return Quoted("::/" + path); }

void FatImage::MakeDirectory(const std::string& path) {
  Must(Mtools("mmd", path_, volumeOffset()) + Target(path));
}

// mcopy -m keeps the time of the host file, which is how daysOld gets into the image. The counter
// gives each source file a name of its own beside the image.
void FatImage::AddFile(const std::string& path, const std::string& content, int daysOld) {
  const std::string source = path_ + ".file" + std::to_string(files_++);
  WriteFile(source, content);
  if (daysOld != 0) SetModifiedDaysAgo(source, daysOld);
  Must(Mtools("mcopy -m", path_, volumeOffset()) + Quoted(source) + " " + Target(path));
  std::remove(source.c_str());
}

void FatImage::SetAttributes(const std::string& path, const std::string& flags) {
  Must(Mtools("mattrib", path_, volumeOffset()) + flags + " " + Target(path));
}

// Parents must come before their children in the list, as mmd does not create missing ones.
// Attributes 0x05 become " +r +s".
void FatImage::Add(const std::vector<FixtureEntry>& entries) {
  for (const FixtureEntry& entry : entries) {
    if (entry.directory) {
      MakeDirectory(entry.path);
    } else {
      AddFile(entry.path, entry.content);
    }
    std::string flags;
    if (entry.attributes & 0x01) flags += " +r";
    if (entry.attributes & 0x02) flags += " +h";
    if (entry.attributes & 0x04) flags += " +s";
    if (!flags.empty()) SetAttributes(entry.path, flags);
  }
}

void FatImage::AddFiles(const std::string& dir, const std::vector<std::string>& names, int daysOld) {
  TempDir host;
  std::string sources;
  for (const std::string& name : names) {
    WriteFile(host / name, name);
    SetModifiedDaysAgo(host / name, daysOld);
    sources += Quoted(host / name) + " ";
  }
  Must(Mtools("mcopy -m", path_, volumeOffset()) + sources + Quoted("::/" + dir + "/"));
}

// Leaves the directory long but with its new entries deleted, because deleting files does not free
// a directory's clusters. At 32 bytes per short name, 200 names need 6400 bytes, so 512-byte
// clusters give a chain of at least 13. Files already there that match G*.TMP are deleted too.
void FatImage::GrowDirectory(const std::string& dir, int names) {
  TempDir host;
  std::string sources;
  for (int i = 0; i < names; ++i) {
    const std::string name = host / ('G' + std::to_string(i) + ".TMP");
    WriteFile(name, "");
    sources += Quoted(name) + " ";
  }
  Must(Mtools("mcopy", path_, volumeOffset()) + sources + Quoted("::/" + dir + "/"));
  Must(Mtools("mdel", path_, volumeOffset()) + Quoted("::/" + dir + "/G*.TMP"));
}

int FatImage::Mtool(const std::string& tool, const std::string& arguments, std::string* output) const {
  return RunShell(Mtools(tool, path_, volumeOffset()) + arguments, output);
}

std::string FatImage::Check(bool* clean) const {
  std::string volume = path_;
  std::string output;
  // fsck.fat gets a file that starts with the volume, so a partition is first copied out to a
  // temporary one. The sparse copy leaves zero blocks as holes.
  if (layout_.partitionSector != 0) {
    volume = path_ + ".check";
    Must("dd status=none conv=sparse bs=1M iflag=skip_bytes,count_bytes if=" + Quoted(path_) + " of=" +
         Quoted(volume) + " skip=" + std::to_string(volumeOffset()) +
         " count=" + std::to_string(uint64_t{layout_.kilobytes} * 1024));
  }
  const int status = RunShell("fsck.fat -n " + Quoted(volume), &output);
  if (volume != path_) std::remove(volume.c_str());
  size_t lines = 0;
  for (char c : output) lines += c == '\n';
  *clean = status == 0 && lines == 2;
  return output;
}

// The exit status is ignored, so for a missing directory the text is the error message of mdir.
std::string FatImage::Listing(const std::string& dir) const {
  std::string output;
  RunShell(Mtools("mdir -a", path_, volumeOffset()) + Target(dir), &output);
  return output;
}

namespace {

// Lowest byte first: 34 12 reads as 0x1234. `count` is at most 4, and `bytes` must reach to at +
// count.
uint32_t LeBytes(const std::string& bytes, size_t at, size_t count) {
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint32_t{static_cast<uint8_t>(bytes[at + i])} << (8 * i);
  return value;
}

std::string AsLe(uint32_t value, size_t count) {
  std::string bytes(count, '\0');
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

}  // namespace

FatImage::Boot FatImage::ReadBoot() const {
  const std::string b = ReadBytes(path_, volumeOffset(), 512);
  // The 16-bit count of sectors per FAT is zero on FAT32, which keeps a 32-bit one at byte 36
  // instead.
  const uint32_t fat16 = LeBytes(b, 22, 2);
  return Boot{LeBytes(b, 11, 2), LeBytes(b, 13, 1), LeBytes(b, 14, 2), LeBytes(b, 16, 1),
              fat16 != 0 ? fat16 : LeBytes(b, 36, 4), LeBytes(b, 17, 2)};
}

// Takes the name as a directory stores it, 11 characters padded with spaces, such as "README
// TXT". Entries lie on 32-byte boundaries, which rules out most chance matches in file data; the
// first match in the volume wins, whatever its directory.
uint64_t FatImage::EntryOffset(const std::string& fcbName) const {
  const std::string bytes = ReadFile(path_);
  for (size_t at = bytes.find(fcbName); at != std::string::npos; at = bytes.find(fcbName, at + 1)) {
    if (at % 32 == 0 && at >= volumeOffset()) return at;
  }
  throw std::runtime_error("no entry " + fcbName + " in " + path_);
}

// The low half is at byte 26 and, on FAT32 only, the high half at byte 20: cluster 0x12345 is
// stored as 0x2345 and 0x0001.
uint32_t FatImage::FirstCluster(const std::string& fcbName) const {
  const std::string entry = ReadBytes(path_, EntryOffset(fcbName), 32);
  return LeBytes(entry, 26, 2) | (layout_.fatBits == 32 ? LeBytes(entry, 20, 2) << 16 : 0);
}

void FatImage::SetFirstCluster(const std::string& fcbName, uint32_t cluster) {
  const uint64_t at = EntryOffset(fcbName);
  PatchBytes(path_, at + 26, AsLe(cluster & 0xFFFF, 2));
  if (layout_.fatBits == 32) PatchBytes(path_, at + 20, AsLe(cluster >> 16, 2));
}

// The cluster chain stays as it is, so size and chain can be made to disagree.
void FatImage::SetSize(const std::string& fcbName, uint32_t size) {
  PatchBytes(path_, EntryOffset(fcbName) + 28, AsLe(size, 4));
}

// Reads the first FAT copy only. FAT12 packs two entries into three bytes: entry 4 is the low 12
// bits of the pair at byte 6, entry 5 the high 12 bits of the pair at byte 7.
uint32_t FatImage::FatEntry(uint32_t cluster) const {
  const Boot boot = ReadBoot();
  const uint64_t fat = volumeOffset() + uint64_t{boot.reservedSectors} * boot.bytesPerSector;
  if (layout_.fatBits == 12) {
    const uint32_t pair = LeBytes(ReadBytes(path_, fat + cluster + cluster / 2, 2), 0, 2);
    return cluster % 2 == 0 ? pair & 0xFFF : pair >> 4;
  }
  const size_t width = layout_.fatBits / 8;
  return LeBytes(ReadBytes(path_, fat + cluster * width, width), 0, width);
}

// Entry 1 holds the clean-shutdown bit, and clearing it marks the volume dirty. FAT12 has no such
// bit and is left alone.
void FatImage::MarkInUse() {
  if (layout_.fatBits == 16) SetFatEntry(1, FatEntry(1) & ~0x8000u);
  if (layout_.fatBits == 32) SetFatEntry(1, FatEntry(1) & ~0x08000000u);
}

void FatImage::SetFatEntry(uint32_t cluster, uint32_t value) {
  const Boot boot = ReadBoot();
  for (uint32_t copy = 0; copy < boot.fatCount; ++copy) {
    const uint64_t fat =
        volumeOffset() + (uint64_t{boot.reservedSectors} + uint64_t{copy} * boot.sectorsPerFat) * boot.bytesPerSector;
    if (layout_.fatBits == 12) {
      const uint64_t at = fat + cluster + cluster / 2;
      uint32_t pair = LeBytes(ReadBytes(path_, at, 2), 0, 2);
      // Four bits of the pair belong to the neighbouring entry and are kept. Setting entry 5 to
      // 0x123 writes 0x1230 plus the old low four bits.
      pair = cluster % 2 == 0 ? (pair & 0xF000) | (value & 0xFFF) : (pair & 0x000F) | ((value & 0xFFF) << 4);
      PatchBytes(path_, at, AsLe(pair, 2));
    } else {
      const size_t width = layout_.fatBits / 8;
      PatchBytes(path_, fat + cluster * width, AsLe(value, width));
    }
  }
}

// Data starts behind the reserved sectors, the FATs and the root directory, rounded up to whole
// sectors and empty on FAT32. With 1 reserved sector, two FATs of 9 and 224 root entries (14
// sectors), cluster 2, the lowest valid number, is at sector 33.
uint64_t FatImage::ClusterOffset(uint32_t cluster) const {
  const Boot boot = ReadBoot();
  const uint64_t rootSectors = (uint64_t{boot.rootEntries} * 32 + boot.bytesPerSector - 1) / boot.bytesPerSector;
  const uint64_t firstData = boot.reservedSectors + uint64_t{boot.fatCount} * boot.sectorsPerFat + rootSectors;
  return volumeOffset() + (firstData + uint64_t{cluster - 2} * boot.sectorsPerCluster) * boot.bytesPerSector;
}

void FatImage::SetClusterCount(uint32_t count) {
  const Boot boot = ReadBoot();
  const uint64_t rootSectors = (uint64_t{boot.rootEntries} * 32 + boot.bytesPerSector - 1) / boot.bytesPerSector;
  const uint64_t firstData = boot.reservedSectors + uint64_t{boot.fatCount} * boot.sectorsPerFat + rootSectors;
  const uint64_t total = firstData + uint64_t{count} * boot.sectorsPerCluster;
  const uint64_t end = volumeOffset() + total * boot.bytesPerSector;
  // The file grows if the new volume end lies past it and never shrinks. The FATs keep their size.
  if (end > ReadFile(path_).size()) Must("truncate -s " + std::to_string(end) + " " + Quoted(path_));
  // The total goes into the 16-bit field at byte 19 if it fits, otherwise into the 32-bit one at
  // byte 32; the unused field must be zero.
  const bool small = total < 0x10000 && layout_.fatBits != 32;
  // FAT32 keeps a copy of its boot sector, which must say the same.
  const uint32_t backup = layout_.fatBits == 32 ? LeBytes(ReadBytes(path_, volumeOffset(), 512), 50, 2) : 0;
  for (const uint64_t sector : {uint64_t{0}, uint64_t{backup}}) {
    const uint64_t at = volumeOffset() + sector * boot.bytesPerSector;
    PatchBytes(path_, at + 19, AsLe(small ? static_cast<uint32_t>(total) : 0, 2));
    PatchBytes(path_, at + 32, AsLe(small ? 0 : static_cast<uint32_t>(total), 4));
    // Without a backup both loop values are sector 0, so one round is enough.
    if (backup == 0) break;
  }
}

// Touches the main boot sector alone; a FAT32 backup keeps its old bytes.
void FatImage::PatchBoot(size_t offset, const std::string& bytes) { PatchBytes(path_, volumeOffset() + offset, bytes); }

// Looks for a cut that leaves the file under both names. Each try restores the image, renames with
// only the writes numbered up to `cut` let through, and reopens without a limit to look up both
// paths. On true, the image is left in that state; false means that a drive would not open or that
// 99 tries found none.
bool MoveCutShort(const std::string& image, const std::string& from, const std::string& to) {
  auto path = [](const std::string& text) {
    DosPath dos;
    std::stringstream parts(text);
    for (std::string part; std::getline(parts, part, '/');) dos.parts.push_back(part);
    return dos;
  };
  const std::string whole = ReadFile(image);
  for (uint64_t cut = 1; cut < 100; ++cut) {
    WriteFile(image, whole);
    FatImageOptions options;
    options.beforeWrite = [cut](uint64_t number) { return number <= cut; };
    ImageOpenResult stopped = OpenFatImage(image, 0, options);
    if (!stopped.drive) return false;
    stopped.drive->Rename(path(from), path(to));
    // Closing the drive while the limit still holds keeps later writes from finishing the move,
    // and lets the reopened one start from the file.
    stopped.drive.reset();
    ImageOpenResult reopened = OpenFatImage(image, 0);
    if (!reopened.drive) return false;
    if (reopened.drive->Lookup(path(from)).error == kDosOk && reopened.drive->Lookup(path(to)).error == kDosOk) {
      return true;
    }
  }
  return false;
}

RunResult RunOnImage(const std::string& image, const std::vector<std::string>& arguments,
                     FatImageOptions options) {
  RunOptions run;
  run.clock = options.clock;
  std::string error;
  // A failed open is only noted here and thrown after the run, whose result is then discarded.
  run.configure = [&](DosServices& services) {
    ImageOpenResult opened = OpenFatImage(image, 0, options);
    error = opened.error;
    if (opened.drive) services.MapDrive('C', std::move(opened.drive));
  };
  RunResult result = RunInProcess(arguments, run);
  if (!error.empty()) throw std::runtime_error(error);
  return result;
}

// Opening for both reading and writing keeps the other bytes and fails on a missing file; the
// check after the write catches that too.
void PatchBytes(const std::string& path, uint64_t offset, const std::string& bytes) {
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp(static_cast<std::streamoff>(offset));
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot patch " + path);
}

std::string ReadBytes(const std::string& path, uint64_t offset, size_t count) {
  std::ifstream file(path, std::ios::binary);
  file.seekg(static_cast<std::streamoff>(offset));
  std::string bytes(count, '\0');
  file.read(bytes.data(), static_cast<std::streamsize>(count));
  bytes.resize(static_cast<size_t>(file.gcount()));
  return bytes;
}

ClusterCount CleanClusterCount(const FatImage& image) {
  bool clean = false;
  const std::string report = image.Check(&clean);
  EXPECT_TRUE(clean) << report;
  ClusterCount count;
  // The summary comes last, hence rfind: "3 files, 5/2847 clusters" gives used 5 and total 2847.
  // An unclean image fails the test but is still counted.
  const size_t at = report.rfind("files, ");
  if (at != std::string::npos) std::sscanf(report.c_str() + at, "files, %u/%u", &count.used, &count.total);
  return count;
}

}  // namespace veltramo::testing
