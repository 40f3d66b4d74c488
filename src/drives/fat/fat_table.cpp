#include "drives/fat/fat_table.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "drives/fat/fsinfo_sector.h"
#include "drives/fat/little_endian.h"

namespace veltramo {

namespace {

// Whether 32 bytes are all zero.
bool IsZeroBlock(const uint8_t* bytes) {
  uint64_t words[4];
  std::memcpy(words, bytes, sizeof words);
  return (words[0] | words[1] | words[2] | words[3]) == 0;
}

// Whether `value` is in `sorted`, looked for from `*at` on: asked for
// ascending values, a walk of both lists together, not a search each.
bool HoldsFrom(const std::vector<uint32_t>& sorted, std::vector<uint32_t>::const_iterator* at, uint32_t value) {
  while (*at != sorted.end() && **at < value) ++*at;
  return *at != sorted.end() && **at == value;
}

bool AllIn(const std::vector<uint32_t>& values, const std::vector<uint32_t>& sorted) {
  auto at = sorted.begin();
  return std::all_of(values.begin(), values.end(), [&](uint32_t value) { return HoldsFrom(sorted, &at, value); });
}

bool AnyIn(const std::vector<uint32_t>& values, const std::vector<uint32_t>& sorted) {
  auto at = sorted.begin();
  return std::any_of(values.begin(), values.end(), [&](uint32_t value) { return HoldsFrom(sorted, &at, value); });
}

// Large reads of whole 12-bit entry pairs (a multiple of 3 bytes) and of
// whole sectors of any size, small beside the memory the run may take.
constexpr uint32_t kScanBytes = 3 << 17;
// Links and entry starts the checks may remember: 3 MB of them, so that a
// run stays within 16 MB on a volume of any size.
constexpr size_t kMaxKnownClusters = size_t{3} << 18;

}  // namespace

FatTable::FatTable(SectorCache& cache, const FatGeometry& geometry) : cache_(cache), g_(geometry) {
  switch (g_.type) {
    case FatType::kFat12: endMin_ = 0xFF8, endMark_ = 0xFFF; break;
    case FatType::kFat16: endMin_ = 0xFFF8, endMark_ = 0xFFFF; break;
    case FatType::kFat32: endMin_ = 0x0FFFFFF8, endMark_ = 0x0FFFFFFF; break;
  }
}

uint32_t FatTable::EntryOffset(uint32_t cluster) const {
  switch (g_.type) {
    case FatType::kFat12: return cluster + cluster / 2;
    case FatType::kFat16: return cluster * 2;
    case FatType::kFat32: break;
  }
  return cluster * 4;
}

DosError FatTable::Load(bool compareCopies) {
  if (g_.fsInfoSector != 0) {
    const uint8_t* info = cache_.Read(g_.fsInfoSector);
    if (info == nullptr) return kDosReadFault;
    summaryFree_ = Le32(info + kFsInfoFreeCount);
    summaryNext_ = Le32(info + kFsInfoNextFree);
    if (g_.IsDataCluster(summaryNext_)) nextFree_ = summaryNext_;
  }
  // Reserved, not touched: memory is taken only as the lists grow.
  heads_.reserve(kMaxKnownClusters);
  jumps_.clusters.reserve(kMaxKnownClusters);
  const uint32_t bps = g_.bytesPerSector;
  const uint32_t chunkSectors = kScanBytes / bps;
  std::vector<uint8_t> chunk(size_t{std::min(chunkSectors, g_.sectorsPerFat)} * bps);
  for (uint32_t start = 0; start < g_.sectorsPerFat; start += chunkSectors) {
    const uint32_t count = std::min(chunkSectors, g_.sectorsPerFat - start);
    const size_t bytes = size_t{count} * bps;
    const uint64_t offset = g_.volumeOffset + uint64_t{g_.reservedSectors + start} * bps;
    if (!cache_.image().Read(offset, chunk.data(), bytes)) return kDosReadFault;
    if (compareCopies) {
      if (const DosError error = CompareCopies(start, count, chunk); error != kDosOk) return error;
    }
    Scan(chunk.data(), bytes, uint64_t{start} * bps);
  }
  std::sort(jumps_.clusters.begin(), jumps_.clusters.end());
  jumps_.gone.assign(jumps_.clusters.size(), false);
  return kDosOk;
}

void FatTable::NoteInUse(uint32_t entry, uint32_t value, uint32_t previous) {
  if (overBudget_) return;
  if (previous != entry || entry == 2) heads_.push_back(entry);
  if (g_.IsDataCluster(value) && value != entry + 1) jumps_.clusters.push_back(value);
  overBudget_ = heads_.size() + jumps_.clusters.size() > kMaxKnownClusters;
}

void FatTable::Scan(const uint8_t* bytes, size_t size, uint64_t fatOffset) {
  // Locals in the loop: most entries are free or link to the next cluster.
  uint32_t previous = previous_;
  uint32_t freeCount = 0;
  bool intoFree = false;
  const uint64_t end = uint64_t{g_.clusterCount} + 2;
  auto note = [&](uint64_t entry, uint32_t value) {
    if (entry >= 2 && entry < end) {
      const auto cluster = static_cast<uint32_t>(entry);
      if (value == 0) {
        ++freeCount;
        intoFree = intoFree || (previous == cluster && cluster > 2);  // a chain that runs into a free cluster
      } else {
        NoteInUse(cluster, value, previous);
      }
    }
    previous = value;
  };
  if (g_.type == FatType::kFat12) {
    for (size_t b = 0; b + 3 <= size; b += 3) {
      const uint8_t* p = bytes + b;
      const uint64_t entry = (fatOffset + b) / 3 * 2;
      note(entry, p[0] | ((p[1] & 0x0Fu) << 8));
      note(entry + 1, (p[1] >> 4) | (uint32_t{p[2]} << 4));
    }
  } else {
    const size_t width = g_.type == FatType::kFat16 ? 2 : 4;
    constexpr size_t kBlock = 32;
    for (size_t b = 0; b + width <= size;) {
      const uint64_t entry = (fatOffset + b) / width;
      // Free clusters, most of a spool's volume, go a block at a time: after
      // a free one (or the start) none of them ends a chain's run.
      if (previous == 0 && b + kBlock <= size && entry >= 2 && entry + kBlock / width <= end &&
          IsZeroBlock(bytes + b)) {
        freeCount += static_cast<uint32_t>(kBlock / width);
        b += kBlock;
        continue;
      }
      note(entry, width == 2 ? Le16(bytes + b) : Le32(bytes + b) & 0x0FFFFFFF);
      b += width;
    }
  }
  previous_ = previous;
  freeClusters_ += freeCount;
  linksDamaged_ = linksDamaged_ || intoFree;
}

DosError FatTable::CompareCopies(uint32_t firstSector, uint32_t count, std::vector<uint8_t>& first) {
  const uint32_t bps = g_.bytesPerSector;
  std::vector<uint8_t> other(size_t{count} * bps);
  for (uint32_t copy = 1; copy < g_.fatCount; ++copy) {
    const uint32_t copyStart = g_.reservedSectors + copy * g_.sectorsPerFat + firstSector;
    if (!cache_.image().Read(g_.volumeOffset + uint64_t{copyStart} * bps, other.data(), other.size())) {
      return kDosReadFault;
    }
    for (uint32_t i = 0; i < count; ++i) {
      const uint8_t* want = first.data() + size_t{i} * bps;
      if (std::memcmp(want, other.data() + size_t{i} * bps, bps) == 0) continue;
      unequalCopies_.push_back(copyStart + i);
    }
  }
  return kDosOk;
}

DosResult<bool> FatTable::FirstSectorsAgree() {
  const uint8_t* first = cache_.Read(g_.reservedSectors);
  if (first == nullptr) return {false, kDosReadFault};
  const std::vector<uint8_t> bytes(first, first + g_.bytesPerSector);
  for (uint32_t copy = 1; copy < g_.fatCount; ++copy) {
    const uint8_t* other = cache_.Read(g_.reservedSectors + copy * g_.sectorsPerFat);
    if (other == nullptr) return {false, kDosReadFault};
    if (std::memcmp(other, bytes.data(), bytes.size()) != 0) return {false, kDosOk};
  }
  return {true, kDosOk};
}

DosError FatTable::BeginChanges() {
  // Written only when the run changes something: a run that changes
  // nothing leaves the image as it was.
  const uint32_t bps = g_.bytesPerSector;
  for (const uint32_t sector : unequalCopies_) {
    const uint8_t* first = cache_.Read(g_.reservedSectors + (sector - g_.reservedSectors) % g_.sectorsPerFat);
    if (first == nullptr) return kDosReadFault;
    const std::vector<uint8_t> bytes(first, first + bps);
    if (!cache_.Write(sector, bytes.data())) return kDosWriteFault;
  }
  unequalCopies_.clear();
  return MarkSummaryUnknown();
}

bool FatTable::Straddles(uint32_t cluster) const {
  return g_.type == FatType::kFat12 && EntryOffset(cluster) % 512 == 511;
}

uint32_t FatTable::LowPieceOnly(uint32_t cluster, uint32_t old, uint32_t value) const {
  // An even entry has its low 8 bits in its first byte, an odd one its low 4.
  const uint32_t low = cluster % 2 == 0 ? 0x0FF : 0x00F;
  return (old & ~low & 0xFFF) | (value & low);
}

DosResult<uint32_t> FatTable::Entry(uint32_t cluster) {
  const uint32_t offset = EntryOffset(cluster);
  const uint32_t width = g_.type == FatType::kFat32 ? 4 : 2;
  uint8_t bytes[4] = {};
  // Byte by byte: a 12-bit entry may straddle two sectors.
  for (uint32_t i = 0; i < width; ++i) {
    const uint8_t* sector = cache_.Read(g_.reservedSectors + (offset + i) / g_.bytesPerSector);
    if (sector == nullptr) return {0, kDosReadFault};
    bytes[i] = sector[(offset + i) % g_.bytesPerSector];
  }
  switch (g_.type) {
    case FatType::kFat12: {
      const uint16_t pair = Le16(bytes);
      return {cluster % 2 == 0 ? pair & 0x0FFFu : static_cast<uint32_t>(pair >> 4), kDosOk};
    }
    case FatType::kFat16: return {Le16(bytes), kDosOk};
    case FatType::kFat32: break;
  }
  return {Le32(bytes) & 0x0FFFFFFF, kDosOk};
}

uint32_t FatTable::KnownClusters::Count(uint32_t cluster) const {
  const auto [from, to] = std::equal_range(clusters.begin(), clusters.end(), cluster);
  uint32_t count = 0;
  for (auto at = from; at != to; ++at) count += !gone[static_cast<size_t>(at - clusters.begin())];
  return count;
}

void FatTable::KnownClusters::Strike(uint32_t cluster) {
  const auto [from, to] = std::equal_range(clusters.begin(), clusters.end(), cluster);
  for (auto at = from; at != to; ++at) {
    const auto index = static_cast<size_t>(at - clusters.begin());
    if (gone[index]) continue;
    gone[index] = true;
    return;
  }
}

void FatTable::KnowEntryStarts(std::vector<uint32_t> sortedStarts) {
  std::erase_if(sortedStarts, [&](uint32_t cluster) { return !g_.IsDataCluster(cluster); });
  starts_.clusters = std::move(sortedStarts);
  starts_.gone.assign(starts_.clusters.size(), false);
  overBudget_ = overBudget_ || heads_.size() + jumps_.clusters.size() + starts_.clusters.size() > kMaxKnownClusters;
  if (overBudget_) return;
  // In a sound FAT each cluster that a jump or an entry reaches begins a
  // run of linked clusters, and is reached once; two entries starting at
  // one cluster are the census's to judge (see shared_).
  // All three lists are ascending: each check walks them side by side.
  const std::vector<uint32_t>& jumps = jumps_.clusters;
  const std::vector<uint32_t>& starts = starts_.clusters;
  linksDamaged_ = linksDamaged_ || std::adjacent_find(jumps.begin(), jumps.end()) != jumps.end() ||
                  AnyIn(jumps, starts) || !AllIn(jumps, heads_) || !AllIn(starts, heads_);
  // A run's head that no jump and no entry reaches begins a lost chain (or
  // holds a bad cluster's mark): what a run cut short leaves allocated.
  lostHeads_.clear();
  if (!linksDamaged_) {
    auto jump = jumps.begin();
    auto start = starts.begin();
    for (const uint32_t cluster : heads_) {
      const bool jumped = HoldsFrom(jumps, &jump, cluster);
      const bool started = HoldsFrom(starts, &start, cluster);
      if (!jumped && !started) lostHeads_.push_back(cluster);
    }
  }
  heads_ = std::vector<uint32_t>();
}

void FatTable::ForgetEntryStart(uint32_t cluster) { starts_.Strike(cluster); }

DosResult<uint32_t> FatTable::Owners(uint32_t cluster, bool entries) {
  uint32_t owners = jumps_.Count(cluster) + (entries ? starts_.Count(cluster) : 0);
  if (cluster > 2) {
    // The entry before it, from the FAT sector the caller reads anyway.
    const DosResult<uint32_t> previous = Entry(cluster - 1);
    if (previous.error != kDosOk) return previous;
    owners += previous.value == cluster;
  }
  return {owners, kDosOk};
}

DosResult<bool> FatTable::IsTangled(uint32_t cluster) {
  const DosResult<uint32_t> pointers = Owners(cluster, false);
  if (pointers.error != kDosOk) return {false, pointers.error};
  return {pointers.value >= 2 || (pointers.value == 1 && starts_.Count(cluster) != 0), kDosOk};
}

DosResult<uint32_t> FatTable::Next(uint32_t cluster) {
  if (!g_.IsDataCluster(cluster)) return {0, kDosGeneralFailure};
  return Entry(cluster);
}

DosResult<uint32_t> FatTable::ChainLength(uint32_t first, uint32_t limit) {
  if (!g_.IsDataCluster(first)) return {0, kDosGeneralFailure};
  uint32_t length = 1;
  for (uint32_t cluster = first;; ++length) {
    const DosResult<bool> tangled = IsTangled(cluster);
    if (tangled.error != kDosOk) return {0, tangled.error};
    if (tangled.value) return {0, kDosGeneralFailure};
    const DosResult<uint32_t> next = Entry(cluster);
    if (next.error != kDosOk) return next;
    if (IsEnd(next.value)) return {length, kDosOk};
    // Free, reserved, bad and out-of-range values all fall outside the data area.
    if (!g_.IsDataCluster(next.value) || length >= limit) return {0, kDosGeneralFailure};
    cluster = next.value;
  }
}

DosError FatTable::Chain(uint32_t first, uint32_t limit, std::vector<uint32_t>* clusters) {
  const DosResult<uint32_t> length = ChainLength(first, limit);
  if (length.error != kDosOk) return length.error;
  clusters->clear();
  clusters->reserve(length.value);
  for (uint32_t cluster = first; clusters->size() < length.value;) {
    clusters->push_back(cluster);
    const DosResult<uint32_t> next = Entry(cluster);
    if (next.error != kDosOk) return next.error;
    cluster = next.value;
  }
  return kDosOk;
}

DosResult<uint32_t> FatTable::Allocate(uint32_t linkFrom) {
  if (freeClusters_ == 0) return {0, kDosAccessDenied};
  uint32_t linkEnd = endMark_;
  if (linkFrom != 0 && Straddles(linkFrom)) {
    const DosResult<uint32_t> end = Entry(linkFrom);
    if (end.error != kDosOk) return end;
    linkEnd = end.value;
  }
  for (uint32_t i = 0; i < g_.clusterCount; ++i) {
    const uint32_t cluster = 2 + (nextFree_ - 2 + i) % g_.clusterCount;
    // A straddling entry cannot go from free to the end of a chain without
    // a value between that reads as damage: such clusters are left free.
    // Linked from one, only a cluster is taken whose low piece alone still
    // reads as the end of the chain (see Link).
    if (Straddles(cluster)) continue;
    if (linkFrom != 0 && Straddles(linkFrom) && !IsEnd(LowPieceOnly(linkFrom, linkEnd, cluster))) continue;
    const DosResult<uint32_t> value = Entry(cluster);
    if (value.error != kDosOk) return value;
    if (value.value != 0) continue;
    const DosResult<uint32_t> owners = Owners(cluster, true);
    if (owners.error != kDosOk) return owners;
    if (owners.value != 0) continue;
    if (const DosError error = Set(cluster, endMark_); error != kDosOk) return {0, error};
    --freeClusters_;
    nextFree_ = cluster + 1 < g_.clusterCount + 2 ? cluster + 1 : 2;
    return {cluster, kDosOk};
  }
  return {0, kDosAccessDenied};
}

DosError FatTable::Link(uint32_t from, uint32_t to) {
  if (Straddles(from)) {
    // The low piece first, then a barrier: in between, the entry reads as
    // the end of the chain still (Allocate chose `to` so).
    const DosResult<uint32_t> end = Entry(from);
    if (end.error != kDosOk) return end.error;
    const uint32_t between = LowPieceOnly(from, end.value, to);
    if (!IsEnd(between)) return kDosGeneralFailure;
    if (between != end.value) {
      if (const DosError error = Set(from, between); error != kDosOk) return error;
      if (!cache_.Barrier()) return kDosWriteFault;
    }
  }
  return Set(from, to);
}

DosError FatTable::FreeChain(uint32_t first) {
  if (const DosError error = MarkSummaryUnknown(); error != kDosOk) return error;
  // From the head on, and each 512-byte piece of the FAT on the disk before
  // the chain goes on in another: a power cut then leaves the head freed
  // and the rest of the chain allocated and unreachable, lost clusters that
  // the next run reclaims, never an allocated entry pointing at a free one.
  uint32_t piece = UINT32_MAX;
  uint32_t cluster = first;
  for (uint32_t steps = 0; steps < g_.clusterCount && g_.IsDataCluster(cluster); ++steps) {
    const DosResult<uint32_t> next = Entry(cluster);
    if (next.error != kDosOk) return next.error;
    const uint32_t at = EntryOffset(cluster) / 512;
    if (at != piece || Straddles(cluster)) {
      if (const DosError error = WritePendingThenBarrier(); error != kDosOk) return error;
    }
    piece = at;
    if (Straddles(cluster)) {
      if (const DosError error = FreeStraddling(cluster, next.value); error != kDosOk) return error;
      piece = UINT32_MAX;
    } else if (const DosError error = Stage(cluster, 0); error != kDosOk) {
      return error;
    }
    ++freeClusters_;
    if (!IsEnd(next.value) && next.value != cluster + 1) jumps_.Strike(next.value);
    if (IsEnd(next.value)) break;
    cluster = next.value;
  }
  return WritePending();
}

bool FatTable::Borrowable(uint32_t cluster, uint32_t freeing) {
  if (!g_.IsDataCluster(cluster) || cluster == freeing || Straddles(cluster)) return false;
  const DosResult<uint32_t> value = Entry(cluster);
  if (value.error != kDosOk || value.value != 0) return false;
  const DosResult<uint32_t> owners = Owners(cluster, true);
  return owners.error == kDosOk && owners.value == 0;
}

DosError FatTable::FreeStraddling(uint32_t cluster, uint32_t value) {
  // The entry's bits in its first piece, and in its second.
  const uint32_t low = cluster % 2 == 0 ? 0x0FF : 0x00F;
  const uint32_t high = 0xFFF & ~low;
  // A piece at a time, the entry passes through values that must not read
  // as damage: the end of a chain, or a pointer to a free cluster borrowed
  // for the moment as the end of a chain of its own. A pointer into a
  // chain would read as a cross-link, one into a free cluster as a lost
  // chain running into free space.
  auto sound = [&](uint32_t v) { return v == 0 || IsEnd(v) || Borrowable(v, cluster); };
  std::vector<uint32_t> path;  // the values written, the last one 0
  if ((value & low) == 0 || (value & high) == 0) {
    path = {0};
  } else if (sound(value & high)) {
    path = {value & high, 0};
  } else if (sound(value & low)) {
    path = {value & low, 0};
  } else {
    // One piece changed to `x` first, then the other cleared, then the first.
    for (const uint32_t mask : {high, low}) {
      const uint32_t step = mask == high ? low + 1 : 1;
      for (uint32_t x = step; x <= mask && path.empty(); x += step) {
        const uint32_t first = x | (value & ~mask & 0xFFF);
        if (x != (value & mask) && sound(first) && sound(x) && first != x) path = {first, x, 0};
      }
      if (!path.empty()) break;
    }
  }
  // Without a free cluster to borrow there is no sound path: the low piece
  // first, and a power cut between leaves a pointer that the next run
  // reads as damage, leaving the volume marked dirty for a disk check.
  if (path.empty()) path = {LowPieceOnly(cluster, value, 0), 0};
  std::vector<uint32_t> borrowed;
  for (const uint32_t v : path) {
    if (v != 0 && !IsEnd(v) && Borrowable(v, cluster)) borrowed.push_back(v);
  }
  for (const uint32_t b : borrowed) {
    if (const DosError error = Stage(b, endMark_); error != kDosOk) return error;
  }
  for (const uint32_t v : path) {
    if (const DosError error = WritePendingThenBarrier(); error != kDosOk) return error;
    if (const DosError error = Stage(cluster, v); error != kDosOk) return error;
  }
  if (borrowed.empty()) return kDosOk;
  if (const DosError error = WritePendingThenBarrier(); error != kDosOk) return error;
  for (const uint32_t b : borrowed) {
    if (const DosError error = Stage(b, 0); error != kDosOk) return error;
  }
  return kDosOk;
}

uint32_t FatTable::CleanBit() const {
  return g_.type == FatType::kFat16 ? 0x8000 : g_.type == FatType::kFat32 ? 0x08000000 : 0;
}

DosError FatTable::SetFlags(uint32_t flags) {
  const DosResult<uint32_t> now = Entry(1);
  if (now.error != kDosOk) return now.error;
  if (now.value == flags) return kDosOk;
  if (const DosError error = Stage(1, flags); error != kDosOk) return error;
  // The first copy only once the others are on the disk: a run's last
  // write, and nothing after it would make the copies equal again.
  return WritePending(true);
}

DosError FatTable::Set(uint32_t cluster, uint32_t value) {
  if (const DosError error = MarkSummaryUnknown(); error != kDosOk) return error;
  if (const DosError error = Stage(cluster, value); error != kDosOk) return error;
  return WritePending();
}

uint8_t* FatTable::PendingByte(uint32_t fatOffset, DosError* error) {
  const uint32_t sector = fatOffset / g_.bytesPerSector;
  auto found = pending_.find(sector);
  if (found == pending_.end()) {
    const uint8_t* bytes = cache_.Read(g_.reservedSectors + sector);
    if (bytes == nullptr) {
      *error = kDosReadFault;
      return nullptr;
    }
    found = pending_.emplace(sector, Pending{std::vector<uint8_t>(bytes, bytes + g_.bytesPerSector)}).first;
  }
  return found->second.bytes.data() + fatOffset % g_.bytesPerSector;
}

DosError FatTable::Stage(uint32_t cluster, uint32_t value) {
  const uint32_t offset = EntryOffset(cluster);
  const uint32_t width = g_.type == FatType::kFat32 ? 4 : 2;
  uint8_t* bytes[4] = {};
  DosError error = kDosOk;
  for (uint32_t i = 0; i < width; ++i) {
    bytes[i] = PendingByte(offset + i, &error);
    if (bytes[i] == nullptr) return error;
  }
  if (g_.type == FatType::kFat12) {
    if (cluster % 2 == 0) {
      *bytes[0] = static_cast<uint8_t>(value);
      *bytes[1] = static_cast<uint8_t>((*bytes[1] & 0xF0) | ((value >> 8) & 0x0F));
    } else {
      *bytes[0] = static_cast<uint8_t>((*bytes[0] & 0x0F) | ((value << 4) & 0xF0));
      *bytes[1] = static_cast<uint8_t>(value >> 4);
    }
    return kDosOk;
  }
  uint32_t stored = value;
  // The top four bits of a FAT32 entry are reserved and kept as they are.
  if (g_.type == FatType::kFat32) stored = (uint32_t{*bytes[3]} << 24 & 0xF0000000) | (value & 0x0FFFFFFF);
  for (uint32_t i = 0; i < width; ++i) *bytes[i] = static_cast<uint8_t>(stored >> (8 * i));
  return kDosOk;
}

DosError FatTable::WritePending(bool barrierBeforeFirst) {
  // Each changed sector goes to the other copies, then to the first. Until
  // the first is written the change has not happened, for DOS and for the
  // next run, which makes the others equal to the first again. A 12-bit
  // entry that straddles two sectors is written by its callers a piece at
  // a time.
  DosError result = kDosOk;
  auto write = [&](uint32_t copy) {
    for (const auto& [sector, pending] : pending_) {
      if (result == kDosOk && !cache_.Write(g_.reservedSectors + copy * g_.sectorsPerFat + sector, pending.bytes.data())) {
        result = kDosWriteFault;
      }
    }
  };
  for (uint32_t copy = g_.fatCount; copy-- > 1;) write(copy);
  if (barrierBeforeFirst && g_.fatCount > 1 && result == kDosOk && !cache_.Barrier()) result = kDosWriteFault;
  write(0);
  pending_.clear();
  return result;
}

DosError FatTable::WritePendingThenBarrier() {
  if (pending_.empty()) return kDosOk;
  if (const DosError error = WritePending(); error != kDosOk) return error;
  return cache_.Barrier() ? kDosOk : kDosWriteFault;
}

DosError FatTable::MarkSummaryUnknown() {
  // Before the first change, FSInfo says "unknown": a run killed from here on
  // leaves no wrong free count behind. WriteSummary puts the real one back.
  if (summaryFree_ == kFsInfoUnknown && summaryNext_ == kFsInfoUnknown) return kDosOk;
  return PutSummary(kFsInfoUnknown, kFsInfoUnknown);
}

DosError FatTable::WriteSummary() {
  if (summaryFree_ == freeClusters_ && summaryNext_ == nextFree_) return kDosOk;
  return PutSummary(freeClusters_, nextFree_);
}

DosError FatTable::PutSummary(uint32_t freeCount, uint32_t nextFree) {
  if (g_.fsInfoSector == 0) return kDosOk;
  const uint8_t* info = cache_.Read(g_.fsInfoSector);
  if (info == nullptr) return kDosReadFault;
  std::vector<uint8_t> bytes(info, info + g_.bytesPerSector);
  PutLe32(bytes.data() + kFsInfoFreeCount, freeCount);
  PutLe32(bytes.data() + kFsInfoNextFree, nextFree);
  if (!cache_.Write(g_.fsInfoSector, bytes.data())) return kDosWriteFault;
  summaryFree_ = freeCount;
  summaryNext_ = nextFree;
  return kDosOk;
}

}  // namespace veltramo
