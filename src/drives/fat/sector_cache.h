// A bounded cache of the volume's sectors. Writes between two barriers go to
// the disk by the next barrier, each sector once with its last bytes and
// neighbouring sectors in one write: a power cut may lose any of them
// anyway, so the crash windows are still those the callers chose with their
// barriers. Writes made "later" are held until barriers have put everything
// written before them on the disk, so that a power cut never finds them
// there without what they depend on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <unordered_map>
#include <vector>

#include "drives/fat/image_file.h"

namespace veltramo {

class SectorCache {
 public:
  // The volume's `sectorCount` sectors from `volumeOffset`: nothing outside
  // them is read or written.
  SectorCache(ImageFile& image, uint64_t volumeOffset, uint32_t sectorSize, uint32_t sectorCount, size_t capacity);

  uint32_t sectorSize() const { return sectorSize_; }
  ImageFile& image() { return image_; }

  // The sector's bytes, valid until the next call; nullptr when it cannot be read.
  const uint8_t* Read(uint32_t sector);
  // Reads `count` sectors from `first` in one read, for the Read calls to
  // come, unless the first of them is cached or written already; true when
  // it read.
  bool Prefetch(uint32_t first, uint32_t count);
  // Writes `count` whole sectors from `data` in one write, after any held
  // write to them.
  bool Write(uint32_t firstSector, const uint8_t* data, uint32_t count = 1);

  // While it lives, writes are held until the `waves`-th barrier from now;
  // held sectors read as written. Each wave depends on the one before.
  class Later {
   public:
    Later(SectorCache& cache, int waves) : cache_(cache), previous_(cache.waves_) { cache.waves_ = waves; }
    ~Later() { cache_.waves_ = previous_; }
    Later(const Later&) = delete;
    Later& operator=(const Later&) = delete;

   private:
    SectorCache& cache_;
    int previous_;
  };

  // Puts every write made so far on the disk, then writes the held sectors
  // whose wave has come (on the disk at the next barrier); false when the
  // image refuses.
  bool Barrier();
  // Barriers until nothing is held, and the last writes are on the disk.
  bool Drain();

 private:
  struct Held {
    std::vector<uint8_t> bytes;
    int waves;  // barriers still to come before it is written
  };

  // A cached sector: its bytes live in `chunks_` at the line's number; the
  // lines form a list from the most recently used to the least.
  struct Line {
    uint32_t sector;
    uint32_t newer;
    uint32_t older;
  };
  static constexpr uint32_t kNoLine = UINT32_MAX;
  static constexpr uint32_t kLinesPerChunk = 256;

  uint64_t Offset(uint32_t sector) const { return volumeOffset_ + uint64_t{sector} * sectorSize_; }
  bool Inside(uint32_t first, uint32_t count) const { return first < sectorCount_ && count <= sectorCount_ - first; }
  uint8_t* LineBytes(uint32_t line) {
    return chunks_[line / kLinesPerChunk].get() + size_t{line % kLinesPerChunk} * sectorSize_;
  }
  void Unlink(uint32_t line);
  void LinkNewest(uint32_t line);
  // A buffer of one sector for a written one, reused from those handed over.
  std::vector<uint8_t> Buffer();
  void Recycle(std::vector<uint8_t>& bytes);

  ImageFile& image_;
  uint64_t volumeOffset_;
  uint32_t sectorSize_;
  uint32_t sectorCount_;
  size_t capacity_;
  std::vector<std::unique_ptr<uint8_t[]>> chunks_;  // allocated as lines are taken
  std::vector<Line> lines_;
  uint32_t newest_ = kNoLine;
  uint32_t oldest_ = kNoLine;
  std::unordered_map<uint32_t, uint32_t> bySector_;  // sector to line
  std::map<uint32_t, Held> held_;  // by sector: written in ascending order
  // Written since the last barrier, not yet handed to the image, by sector.
  std::map<uint32_t, std::vector<uint8_t>> pending_;
  std::vector<std::vector<uint8_t>> spare_;  // buffers of sectors handed to the image, for reuse
  std::vector<uint8_t> transfer_;  // room for a read or a run of writes
  // Hands the pending sectors to the image, runs of neighbours in one write.
  bool WritePending();
  // Caches the bytes read from the image; the least recently used sector makes room.
  const uint8_t* Keep(uint32_t sector, const uint8_t* bytes);
  // The sector's bytes: cached (a copy follows every write), held, pending,
  // or read now.
  const uint8_t* Find(uint32_t sector);
  // Any change to what a sector reads as, or where its bytes live, ends the
  // shortcut to the sector read last.
  void Forget() { lastSector_ = kNoSector; }
  int waves_ = 0;                  // 0: writes go through
  static constexpr uint32_t kNoSector = UINT32_MAX;
  uint32_t lastSector_ = kNoSector;
  const uint8_t* lastBytes_ = nullptr;
};

}  // namespace veltramo
