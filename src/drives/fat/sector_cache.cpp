#include "drives/fat/sector_cache.h"

#include <cstring>

namespace veltramo {

SectorCache::SectorCache(ImageFile& image, uint64_t volumeOffset, uint32_t sectorSize, uint32_t sectorCount,
                         size_t capacity)
    : image_(image), volumeOffset_(volumeOffset), sectorSize_(sectorSize), sectorCount_(sectorCount),
      capacity_(capacity) {}

namespace {

// Enough for the directory sectors and FAT sectors of many moves and erasures.
constexpr size_t kMaxHeldSectors = 256;
// Pending sectors are handed over once this many wait (1 MB of 512-byte
// sectors), and at most this many go in one write.
constexpr size_t kMaxPendingSectors = 2048;
constexpr size_t kMaxRunSectors = 128;

}  // namespace

const uint8_t* SectorCache::Read(uint32_t sector) {
  // A directory's slots are read one after another, most of them from the
  // sector read last.
  if (sector == lastSector_) return lastBytes_;
  const uint8_t* bytes = Find(sector);
  if (bytes != nullptr) {
    lastSector_ = sector;
    lastBytes_ = bytes;
  }
  return bytes;
}

const uint8_t* SectorCache::Find(uint32_t sector) {
  if (const auto held = held_.find(sector); held != held_.end()) return held->second.bytes.data();
  if (const auto pending = pending_.find(sector); pending != pending_.end()) return pending->second.data();
  const auto found = bySector_.find(sector);
  if (found != bySector_.end()) {
    entries_.splice(entries_.begin(), entries_, found->second);
    return found->second->bytes.data();
  }
  if (!Inside(sector, 1)) return nullptr;
  std::vector<uint8_t> bytes(sectorSize_);
  if (!image_.Read(Offset(sector), bytes.data(), bytes.size())) return nullptr;
  return Keep(sector, std::move(bytes));
}

const uint8_t* SectorCache::Keep(uint32_t sector, std::vector<uint8_t> bytes) {
  Forget();
  if (entries_.size() >= capacity_) {
    bySector_.erase(entries_.back().sector);
    entries_.pop_back();
  }
  entries_.push_front(Entry{sector, std::move(bytes)});
  bySector_[sector] = entries_.begin();
  return entries_.front().bytes.data();
}

bool SectorCache::Prefetch(uint32_t first, uint32_t count) {
  if (count == 0 || !Inside(first, count) || bySector_.count(first) != 0) return false;
  if (held_.count(first) != 0 || pending_.count(first) != 0) return false;
  std::vector<uint8_t> run(size_t{count} * sectorSize_);
  // A read that fails is the caller's to meet again, sector by sector.
  if (!image_.Read(Offset(first), run.data(), run.size())) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t sector = first + i;
    // What this run wrote there and has not yet handed over is newer than the disk.
    if (held_.count(sector) != 0 || pending_.count(sector) != 0 || bySector_.count(sector) != 0) continue;
    const auto bytes = run.begin() + static_cast<std::ptrdiff_t>(size_t{i} * sectorSize_);
    Keep(sector, std::vector<uint8_t>(bytes, bytes + sectorSize_));
  }
  return true;
}

bool SectorCache::Write(uint32_t firstSector, const uint8_t* data, uint32_t count) {
  if (!Inside(firstSector, count)) return false;
  Forget();
  if (waves_ > 0) {
    for (uint32_t i = 0; i < count; ++i) {
      // A change joins a held sector only when both are to wait as long;
      // otherwise the held one goes first, never later than it was to.
      for (auto held = held_.find(firstSector + i); held != held_.end() && held->second.waves != waves_;
           held = held_.find(firstSector + i)) {
        if (!Barrier()) return false;
      }
      Held& held = held_[firstSector + i];
      held.bytes.assign(data + size_t{i} * sectorSize_, data + size_t{i + 1} * sectorSize_);
      held.waves = waves_;
    }
    return held_.size() <= kMaxHeldSectors || Barrier();
  }
  // What is held for these sectors goes first: this write may depend on it.
  for (;;) {
    const auto held = held_.lower_bound(firstSector);
    if (held == held_.end() || held->first >= firstSector + count) break;
    if (!Barrier()) return false;
  }
  // Cached copies follow what the image should now hold; after a failed
  // write the drive stops, so a stale copy is never read again.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bytes = data + size_t{i} * sectorSize_;
    pending_[firstSector + i].assign(bytes, bytes + sectorSize_);
    const auto found = bySector_.find(firstSector + i);
    if (found != bySector_.end()) std::memcpy(found->second->bytes.data(), bytes, sectorSize_);
  }
  return pending_.size() <= kMaxPendingSectors || WritePending();
}

bool SectorCache::WritePending() {
  Forget();
  std::vector<uint8_t> run;
  for (auto first = pending_.begin(); first != pending_.end();) {
    auto next = first;
    uint32_t count = 0;
    run.clear();
    for (; next != pending_.end() && next->first == first->first + count && count < kMaxRunSectors; ++next, ++count) {
      run.insert(run.end(), next->second.begin(), next->second.end());
    }
    if (!image_.Write(Offset(first->first), run.data(), run.size())) return false;
    first = pending_.erase(first, next);
  }
  return true;
}

bool SectorCache::Barrier() {
  if (!WritePending() || !image_.Barrier()) return false;
  Forget();
  for (auto held = held_.begin(); held != held_.end();) {
    if (--held->second.waves > 0) {
      ++held;
      continue;
    }
    // Its wave has come: written in this epoch, with the others.
    if (const auto found = bySector_.find(held->first); found != bySector_.end()) {
      found->second->bytes = held->second.bytes;
    }
    pending_[held->first] = std::move(held->second.bytes);
    held = held_.erase(held);
  }
  return true;
}

bool SectorCache::Drain() {
  while (!held_.empty()) {
    if (!Barrier()) return false;
  }
  return WritePending() && image_.Barrier();
}

}  // namespace veltramo
