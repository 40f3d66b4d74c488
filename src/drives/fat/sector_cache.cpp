#include "drives/fat/sector_cache.h"

#include <algorithm>
#include <cstring>

namespace veltramo {

SectorCache::SectorCache(ImageFile& image, uint64_t volumeOffset, uint32_t sectorSize, uint32_t sectorCount,
                         size_t capacity)
    : image_(image), volumeOffset_(volumeOffset), sectorSize_(sectorSize), sectorCount_(sectorCount),
      capacity_(std::max<size_t>(capacity, 1)) {
  bySector_.reserve(std::min<size_t>(capacity_, 1 << 16));
}

namespace {

// Held sectors wait for a barrier that some other write asks for; only
// this many bytes of them force one. With 1 MB, the erasures of 2,048
// entries in 512-byte sectors of their own share one wait on the disk.
constexpr size_t kMaxHeldBytes = size_t{1} << 20;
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
  // A cached copy follows every write, held ones too: it reads as the
  // sector was last written.
  const auto found = bySector_.find(sector);
  if (found != bySector_.end()) {
    if (found->second != newest_) {
      Unlink(found->second);
      LinkNewest(found->second);
    }
    return LineBytes(found->second);
  }
  if (const auto held = held_.find(sector); held != held_.end()) return held->second.bytes.data();
  if (const auto pending = pending_.find(sector); pending != pending_.end()) return pending->second.data();
  if (!Inside(sector, 1)) return nullptr;
  transfer_.resize(sectorSize_);
  if (!image_.Read(Offset(sector), transfer_.data(), sectorSize_)) return nullptr;
  return Keep(sector, transfer_.data());
}

void SectorCache::Unlink(uint32_t line) {
  Line& l = lines_[line];
  (l.newer == kNoLine ? newest_ : lines_[l.newer].older) = l.older;
  (l.older == kNoLine ? oldest_ : lines_[l.older].newer) = l.newer;
}

void SectorCache::LinkNewest(uint32_t line) {
  lines_[line].newer = kNoLine;
  lines_[line].older = newest_;
  (newest_ == kNoLine ? oldest_ : lines_[newest_].newer) = line;
  newest_ = line;
}

const uint8_t* SectorCache::Keep(uint32_t sector, const uint8_t* bytes) {
  Forget();
  uint32_t line = 0;
  if (lines_.size() < capacity_) {
    line = static_cast<uint32_t>(lines_.size());
    lines_.push_back(Line{sector, kNoLine, kNoLine});
    if (line % kLinesPerChunk == 0) {
      chunks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(size_t{kLinesPerChunk} * sectorSize_));
    }
  } else {
    line = oldest_;
    Unlink(line);
    bySector_.erase(lines_[line].sector);
    lines_[line].sector = sector;
  }
  std::memcpy(LineBytes(line), bytes, sectorSize_);
  bySector_[sector] = line;
  LinkNewest(line);
  return LineBytes(line);
}

std::vector<uint8_t> SectorCache::Buffer() {
  if (spare_.empty()) return std::vector<uint8_t>(sectorSize_);
  std::vector<uint8_t> bytes = std::move(spare_.back());
  spare_.pop_back();
  return bytes;
}

void SectorCache::Recycle(std::vector<uint8_t>& bytes) {
  if (spare_.size() < kMaxPendingSectors && bytes.size() == sectorSize_) spare_.push_back(std::move(bytes));
}

bool SectorCache::Prefetch(uint32_t first, uint32_t count) {
  if (count == 0 || !Inside(first, count) || bySector_.count(first) != 0) return false;
  if (held_.count(first) != 0 || pending_.count(first) != 0) return false;
  transfer_.resize(size_t{count} * sectorSize_);
  // A read that fails is the caller's to meet again, sector by sector.
  if (!image_.Read(Offset(first), transfer_.data(), transfer_.size())) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t sector = first + i;
    // What this run wrote there and has not yet handed over is newer than the disk.
    if (held_.count(sector) != 0 || pending_.count(sector) != 0 || bySector_.count(sector) != 0) continue;
    Keep(sector, transfer_.data() + size_t{i} * sectorSize_);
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
      const uint32_t sector = firstSector + i;
      auto held = held_.find(sector);
      while (held != held_.end() && held->second.waves != waves_) {
        if (!Barrier()) return false;
        held = held_.find(sector);
      }
      if (held == held_.end()) held = held_.emplace(sector, Held{Buffer(), waves_}).first;
      std::memcpy(held->second.bytes.data(), data + size_t{i} * sectorSize_, sectorSize_);
      const auto found = bySector_.find(sector);
      if (found != bySector_.end()) std::memcpy(LineBytes(found->second), held->second.bytes.data(), sectorSize_);
    }
    return held_.size() * sectorSize_ <= kMaxHeldBytes || Barrier();
  }
  // What is held for these sectors goes first: this write may depend on it.
  for (;;) {
    const auto held = held_.lower_bound(firstSector);
    if (held == held_.end() || held->first >= firstSector + count) break;
    if (!Barrier()) return false;
  }
  // After a failed write the drive stops, so a cached copy that the image
  // does not hold is never read again.
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* bytes = data + size_t{i} * sectorSize_;
    std::vector<uint8_t>& pending = pending_[firstSector + i];
    if (pending.empty()) pending = Buffer();
    std::memcpy(pending.data(), bytes, sectorSize_);
    const auto found = bySector_.find(firstSector + i);
    if (found != bySector_.end()) std::memcpy(LineBytes(found->second), bytes, sectorSize_);
  }
  return pending_.size() <= kMaxPendingSectors || WritePending();
}

bool SectorCache::WritePending() {
  Forget();
  for (auto first = pending_.begin(); first != pending_.end();) {
    auto next = first;
    uint32_t count = 0;
    transfer_.clear();
    for (; next != pending_.end() && next->first == first->first + count && count < kMaxRunSectors; ++next, ++count) {
      transfer_.insert(transfer_.end(), next->second.begin(), next->second.end());
    }
    if (!image_.Write(Offset(first->first), transfer_.data(), transfer_.size())) return false;
    for (auto written = first; written != next; ++written) Recycle(written->second);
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
    std::vector<uint8_t>& pending = pending_[held->first];
    Recycle(pending);
    pending = std::move(held->second.bytes);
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
