/*
 * Turns raw fuzz input into something the drive code can open, and runs the program with its
 * surroundings held fixed. The input becomes an in-memory file, reached by path and stretched to
 * the length its boot sector or partition table claims. A drive opened on it is walked
 * recursively, with one budget passed by reference through every level, so the limits hold for the
 * walk as a whole. Program runs get a scratch directory, a fixed clock and discarded output.
 */
#include "fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <stdexcept>

#include "main/run_program.h"
#include "drives/fat/little_endian.h"

namespace veltramo::fuzzing {

namespace {

constexpr size_t kSectorBytes = 512;
constexpr int kMaxDepth = 32;
constexpr int kMaxEntries = 4096;
constexpr uint64_t kMaxReadBytes = uint64_t{4} << 20;

// `entries` and `bytes` run down towards zero; `seen` counts up, and falls short of the true total
// once a limit cuts the walk off.
struct WalkBudget {
  int entries = kMaxEntries;
  uint64_t bytes = kMaxReadBytes;
  size_t seen = 0;
};

// The end of the volume whose boot sector would stand at `offset`, or 0.
uint64_t BootSectorClaim(const uint8_t* data, size_t size, uint64_t offset) {
  // An offset taken from a partition entry may lie far past the input. The test also keeps the
  // reads below, which reach byte 35, inside the data.
  if (offset + kSectorBytes > size) return 0;
  const uint8_t* boot = data + offset;
  const uint32_t bytesPerSector = Le16(boot + 11);
  if (bytesPerSector < 512 || bytesPerSector > 4096) return 0;
  const uint16_t total16 = Le16(boot + 19);
  // The 16-bit count wins unless it is zero: 2880 sectors of 512 bytes at offset 0 claim 1474560
  // bytes.
  const uint32_t totalSectors = total16 != 0 ? total16 : Le32(boot + 32);
  return offset + uint64_t{totalSectors} * bytesPerSector;
}

void ReadToEnd(Drive& drive, const DosPath& path, WalkBudget& budget) {
  const DosResult<std::unique_ptr<InputFile>> file = drive.OpenForInput(path);
  if (file.error != kDosOk || !file.value) return;
  std::array<char, 4096> buffer;
  while (budget.bytes > 0) {
    const DosResult<size_t> got = file.value->Read(buffer.data(), buffer.size());
    if (got.error != kDosOk || got.value == 0) return;
    // The last read may bring more than is left of the budget; the minimum stops the unsigned
    // count at zero instead of letting it wrap.
    budget.bytes -= std::min<uint64_t>(budget.bytes, got.value);
  }
}

void WalkDirectory(Drive& drive, const DosPath& dir, int depth, WalkBudget& budget) {
  uint32_t position = 0;
  while (budget.entries > 0) {
    --budget.entries;
    const DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, position);
    if (slot.error != kDosOk) return;
    const FindData& entry = slot.value.entry;
    if (entry.name != "." && entry.name != "..") {
      if ((entry.attribute & kAttrVolume) == 0) ++budget.seen;
      const DosPath child = dir.Child(entry.name);
      drive.Lookup(child);
      if ((entry.attribute & (kAttrDirectory | kAttrVolume)) == kAttrDirectory) {
        // Directories of a damaged disk may stand under several names: depth bounds the tree.
        if (depth < kMaxDepth) WalkDirectory(drive, child, depth + 1, budget);
      } else {
        ReadToEnd(drive, child, budget);
      }
    }
    // Adding one to the highest position would wrap to 0 and start the listing over.
    if (slot.value.position == UINT32_MAX) return;
    position = slot.value.position + 1;
  }
}

// An empty host directory for the length of one run. libFuzzer ends its
// process without running exit handlers, so none outlives its run.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    if (::mkdtemp(path_.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~ScratchDirectory() { ::rmdir(path_.c_str()); }
  ScratchDirectory(const ScratchDirectory&) = delete;
  ScratchDirectory& operator=(const ScratchDirectory&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_ = "/tmp/veltramo-fuzz-XXXXXX";
};

}  // namespace

std::chrono::system_clock::time_point FixedNow() {
  // 15 June 2024, midday UTC.
  return std::chrono::system_clock::time_point{std::chrono::seconds{1718452800}};
}

uint64_t ClaimedImageLength(const uint8_t* data, size_t size) {
  uint64_t claim = BootSectorClaim(data, size, 0);
  if (size >= kSectorBytes && data[510] == 0x55 && data[511] == 0xAA) {
    // Four entries of 16 bytes each. Start 63 and length 2000 claim (63 + 2000) * 512 = 1056256
    // bytes, unless another claim is larger.
    for (size_t entry = 446; entry < 510; entry += 16) {
      const uint64_t start = uint64_t{Le32(data + entry + 8)} * kSectorBytes;
      const uint64_t length = uint64_t{Le32(data + entry + 12)} * kSectorBytes;
      claim = std::max({claim, start + length, BootSectorClaim(data, size, start)});
    }
  }
  // The cap applies to the claim alone: the input itself is never cut short, even above
  // kMaxImageBytes.
  return std::max<uint64_t>(size, std::min(claim, kMaxImageBytes));
}

MemoryImage::MemoryImage(const uint8_t* data, size_t size) {
  fd_ = ::memfd_create("veltramo-fuzz-image", MFD_CLOEXEC);
  if (fd_ < 0) throw std::runtime_error("memfd_create failed");
  // Through the process id, so that a checking tool run as a child reaches it too.
  path_ = "/proc/" + std::to_string(::getpid()) + "/fd/" + std::to_string(fd_);
  size_t done = 0;
  while (done < size) {
    const ssize_t put = ::write(fd_, data + done, size - done);
    if (put <= 0) throw std::runtime_error("cannot fill the memory image");
    done += static_cast<size_t>(put);
  }
  if (::ftruncate(fd_, static_cast<off_t>(ClaimedImageLength(data, size))) != 0) {
    throw std::runtime_error("cannot extend the memory image");
  }
}

MemoryImage::~MemoryImage() { ::close(fd_); }

size_t WalkDrive(Drive& drive) {
  WalkBudget budget;
  WalkDirectory(drive, DosPath{}, 0, budget);
  return budget.seen;
}

int RunQuietly(const std::vector<std::string>& arguments, const std::function<void(DosServices&)>& configure) {
  // Declared first so that it is destroyed last, after the program has returned and `host` is
  // gone.
  const ScratchDirectory scratch;
  HostContext host;
  host.arguments = arguments;
  host.workingDirectory = scratch.path();
  host.clock = FixedNow;
  host.standardOutput = [](std::string_view) { return kDosOk; };
  host.standardError = [](std::string_view) {};
  host.configure = configure;
  return RunProgram(host);
}

}  // namespace veltramo::fuzzing
