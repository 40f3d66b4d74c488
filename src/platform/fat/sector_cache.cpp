/*
 * Serves sector reads from a least-recently-used list, with bySector_ mapping each cached sector
 * number to its list node; the two must change together. A miss reads the image and drops the last
 * node when the cache is full. Writes go to the image first, then refresh copies already held
 * without adding new ones.
 */
#include "platform/fat/sector_cache.h"

#include <cstring>

namespace veltramo {

SectorCache::SectorCache(ImageFile& image, uint64_t volumeOffset, uint32_t sectorSize, uint32_t sectorCount,
                         size_t capacity)
    : image_(image), volumeOffset_(volumeOffset), sectorSize_(sectorSize), sectorCount_(sectorCount),
      capacity_(capacity) {}

const uint8_t* SectorCache::Read(uint32_t sector) {
  const auto found = bySector_.find(sector);
  if (found != bySector_.end()) {
    // splice relinks the node without copying it, so the iterator in bySector_ stays valid.
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->bytes.data();
  }
  if (!Inside(sector, 1)) return nullptr;
  std::vector<uint8_t> bytes(sectorSize_);
  if (!image_.Read(Offset(sector), bytes.data(), bytes.size())) return nullptr;
  // Eviction waits until the read has succeeded, so a failed read leaves the cached sectors as
  // they were.
  if (entries_.size() >= capacity_) {
    bySector_.erase(entries_.back().sector);
    entries_.pop_back();
  }
  entries_.push_front(Entry{sector, std::move(bytes)});
  bySector_[sector] = entries_.begin();
  return entries_.front().bytes.data();
}

bool SectorCache::Write(uint32_t firstSector, const uint8_t* data, uint32_t count) {
  if (!Inside(firstSector, count)) return false;
  const bool written = image_.Write(Offset(firstSector), data, size_t{count} * sectorSize_);
  // Cached copies follow what the image should now hold; after a failed
  // write the drive stops, so a stale copy is never read again.
  for (uint32_t i = 0; i < count; ++i) {
    const auto found = bySector_.find(firstSector + i);
    if (found != bySector_.end()) std::memcpy(found->second->bytes.data(), data + size_t{i} * sectorSize_, sectorSize_);
  }
  return written;
}

}  // namespace veltramo
