// A bounded cache of the volume's sectors. Writes go through at once, in the
// order they are issued, so the crash windows are those the callers chose.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <unordered_map>
#include <vector>

#include "platform/fat/image_file.h"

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
  // Writes `count` whole sectors from `data` in one write.
  bool Write(uint32_t firstSector, const uint8_t* data, uint32_t count = 1);

 private:
  struct Entry {
    uint32_t sector;
    std::vector<uint8_t> bytes;
  };

  uint64_t Offset(uint32_t sector) const { return volumeOffset_ + uint64_t{sector} * sectorSize_; }
  bool Inside(uint32_t first, uint32_t count) const { return first < sectorCount_ && count <= sectorCount_ - first; }

  ImageFile& image_;
  uint64_t volumeOffset_;
  uint32_t sectorSize_;
  uint32_t sectorCount_;
  size_t capacity_;
  std::list<Entry> entries_;  // most recently used first
  std::unordered_map<uint32_t, std::list<Entry>::iterator> bySector_;
};

}  // namespace veltramo
