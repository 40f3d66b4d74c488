#include "drives/fat/fat_directory.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dos_names.h"
#include "drives/fat/little_endian.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr uint8_t kStoredE5 = 0x05;
constexpr uint32_t kMaxSlots = 65536;
constexpr uint32_t kMaxLongNameSlots = 20;
constexpr uint8_t kLongNameLast = 0x40;
constexpr uint8_t kLongNameOrdinal = 0x1F;
constexpr size_t kLongNameChecksum = 13;
constexpr uint32_t kPieceBytes = 512;

// The text as DOS compares names; names on a disk are upper case already
// as a rule, and only the small letters and CP437's letters above 7Fh have
// capitals, so most pass unchanged without a copy.
bool HasSmallLetters(const std::string& text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 'a' && byte <= 'z') || byte >= 0x80) return true;
  }
  return false;
}

std::string UpperName(std::string text) { return HasSmallLetters(text) ? UpperCase(text) : text; }

}  // namespace

bool IsFreeSlot(const RawEntry& raw) { return raw[0] == kSlotDeleted || raw[0] == kSlotEnd; }

bool IsLongNameSlot(const RawEntry& raw) {
  return !IsFreeSlot(raw) && raw[kEntryAttribute] == kLongNameAttribute;
}

bool IsVolumeLabel(const RawEntry& raw) {
  return !IsFreeSlot(raw) && !IsLongNameSlot(raw) && (raw[kEntryAttribute] & kAttrVolume) != 0;
}

std::string StoredName(const RawEntry& raw) {
  std::string name(reinterpret_cast<const char*>(raw.data() + kEntryName), 11);
  if (raw[0] == kStoredE5) name[0] = static_cast<char>(kSlotDeleted);
  return name;
}

std::string LookupName(const RawEntry& raw) { return UpperName(StoredName(raw)); }

const std::string kDotName = FcbForm(".");
const std::string kDotDotName = FcbForm("..");

bool IsDotEntry(const RawEntry& raw) {
  const std::string name = StoredName(raw);
  return name == kDotName || name == kDotDotName;
}

void SetStoredName(RawEntry& raw, const std::string& fcbName) {
  std::memcpy(raw.data() + kEntryName, fcbName.data(), 11);
  // E5h as the first byte would read as deleted.
  if (raw[0] == kSlotDeleted) raw[0] = kStoredE5;
}

uint32_t FirstCluster(const RawEntry& raw, FatType type) {
  const uint32_t low = Le16(raw.data() + kEntryClusterLow);
  return type == FatType::kFat32 ? low | (uint32_t{Le16(raw.data() + kEntryClusterHigh)} << 16) : low;
}

void SetFirstCluster(RawEntry& raw, uint32_t cluster, FatType type) {
  PutLe16(raw.data() + kEntryClusterLow, static_cast<uint16_t>(cluster));
  if (type == FatType::kFat32) PutLe16(raw.data() + kEntryClusterHigh, static_cast<uint16_t>(cluster >> 16));
}

FindData ToFindData(const RawEntry& raw) {
  FindData data;
  data.attribute = raw[kEntryAttribute];
  data.time = Le16(raw.data() + kEntryTime);
  data.date = Le16(raw.data() + kEntryDate);
  data.size = (data.attribute & kAttrDirectory) ? 0 : Le32(raw.data() + kEntrySize);
  // Built in one short string (no allocation): every listed entry passes here.
  const char* stored = reinterpret_cast<const char*>(raw.data() + kEntryName);
  size_t base = 8;
  while (base > 0 && stored[base - 1] == ' ') --base;
  size_t extension = 3;
  while (extension > 0 && stored[8 + extension - 1] == ' ') --extension;
  std::string& name = data.name;
  name.assign(stored, base);
  if (raw[0] == kStoredE5 && base > 0) name[0] = static_cast<char>(kSlotDeleted);
  if (extension > 0) name.append(1, '.').append(stored + 8, extension);
  if (HasSmallLetters(name)) name = UpperCase(name);
  return data;
}

uint8_t ShortNameChecksum(const RawEntry& raw) {
  uint8_t sum = 0;
  for (size_t i = 0; i < 11; ++i) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + raw[kEntryName + i]);
  return sum;
}

NameKey::NameKey(const std::string& fcbName) {
  bytes.fill(' ');
  std::memcpy(bytes.data(), fcbName.data(), std::min(fcbName.size(), bytes.size()));
}

size_t NameKeyHash::operator()(const NameKey& key) const {
  // The name's 8 and 3 bytes as two words, mixed by multiplication: every
  // lookup by name hashes one.
  uint64_t base = 0;
  uint64_t extension = 0;
  std::memcpy(&base, key.bytes.data(), 8);
  std::memcpy(&extension, key.bytes.data() + 8, 3);
  const uint64_t hash = (base * 0x9E3779B97F4A7C15ull) ^ ((extension + 0x632BE59BD9B4E019ull) * 0xC2B2AE3D27D4EB4Full);
  return static_cast<size_t>(hash ^ (hash >> 29));
}

void SlotSet::insert(uint32_t slot) {
  const size_t word = slot / 64;
  if (word >= words_.size()) {
    words_.resize(word + 1, 0);
    filled_.resize(word / 64 + 1, 0);
  }
  const uint64_t bit = uint64_t{1} << (slot % 64);
  if (!(words_[word] & bit)) ++count_;
  words_[word] |= bit;
  filled_[word / 64] |= uint64_t{1} << (word % 64);
}

void SlotSet::erase(uint32_t slot) {
  if (!contains(slot)) return;
  const size_t word = slot / 64;
  words_[word] &= ~(uint64_t{1} << (slot % 64));
  if (words_[word] == 0) filled_[word / 64] &= ~(uint64_t{1} << (word % 64));
  --count_;
}

bool SlotSet::contains(uint32_t slot) const {
  const size_t word = slot / 64;
  return word < words_.size() && (words_[word] & (uint64_t{1} << (slot % 64))) != 0;
}

uint32_t SlotSet::NextFrom(uint32_t slot) const {
  if (slot == kEnd) return kEnd;
  const size_t from = slot / 64;
  if (from >= words_.size()) return kEnd;
  const uint64_t here = words_[from] & (~uint64_t{0} << (slot % 64));
  if (here != 0) return static_cast<uint32_t>(from * 64 + static_cast<size_t>(__builtin_ctzll(here)));
  // The next word that holds a slot, found a bit per word: a directory
  // emptied but for "." and ".." and its last entries costs a few steps.
  const size_t next = from + 1;
  for (size_t group = next / 64; group < filled_.size(); ++group) {
    uint64_t words = filled_[group];
    if (group == next / 64) words &= ~uint64_t{0} << (next % 64);
    if (words == 0) continue;
    const size_t word = group * 64 + static_cast<size_t>(__builtin_ctzll(words));
    return static_cast<uint32_t>(word * 64 + static_cast<size_t>(__builtin_ctzll(words_[word])));
  }
  return kEnd;
}

DosResult<std::optional<uint32_t>> DirectoryStore::Find(Directory& dir, const std::string& fcbName) {
  if (!dir.indexed) {
    for (const uint32_t slot : dir.live) {
      const DosResult<RawEntry> raw = Read(dir, slot);
      if (raw.error != kDosOk) return {std::nullopt, raw.error};
      if (IsVolumeLabel(raw.value)) continue;
      if (!dir.byName.emplace(NameKey(LookupName(raw.value)), slot).second) dir.duplicateNames = true;
    }
    dir.indexed = true;
  }
  const auto found = dir.byName.find(NameKey(fcbName));
  if (found == dir.byName.end()) return {std::nullopt, kDosOk};
  return {found->second, kDosOk};
}

DirectoryStore::DirectoryStore(SectorCache& cache, FatTable& fat, const FatGeometry& geometry, size_t capacity)
    : cache_(cache), fat_(fat), g_(geometry), capacity_(std::max<size_t>(capacity, 1)) {
  slotsPerSector_ = g_.bytesPerSector / kSlotSize;
  slotsPerPiece_ = std::min(g_.bytesPerSector, kPieceBytes) / kSlotSize;
  slotsPerCluster_ = slotsPerSector_ * g_.sectorsPerCluster;
  maxClusters_ = std::max<uint32_t>(1, kMaxSlots / slotsPerCluster_);
  sectorBuffer_.resize(g_.bytesPerSector);
}

std::pair<uint32_t, uint32_t> DirectoryStore::SlotPlace(const Directory& dir, uint32_t slot) const {
  const uint32_t offset = (slot % slotsPerSector_) * kSlotSize;
  if (dir.clusters.empty()) return {g_.firstRootSector + slot / slotsPerSector_, offset};
  const uint32_t cluster = dir.clusters[slot / slotsPerCluster_];
  return {g_.ClusterSector(cluster) + (slot % slotsPerCluster_) / slotsPerSector_, offset};
}

std::pair<uint32_t, uint32_t> DirectoryStore::PieceOf(const Directory& dir, uint32_t slot) const {
  const auto [sector, offset] = SlotPlace(dir, slot);
  return {sector, offset / kPieceBytes};
}

DosResult<RawEntry> DirectoryStore::Read(const Directory& dir, uint32_t slot) {
  RawEntry raw{};
  if (slot >= dir.slotCount) return {raw, kDosGeneralFailure};
  const auto [sector, offset] = SlotPlace(dir, slot);
  const uint8_t* bytes = cache_.Read(sector);
  if (bytes == nullptr) return {raw, kDosReadFault};
  std::memcpy(raw.data(), bytes + offset, kSlotSize);
  return {raw, kDosOk};
}

DosResult<std::vector<RawEntry>> DirectoryStore::ReadSlots(const Directory& dir, const std::vector<uint32_t>& slots) {
  std::vector<RawEntry> entries;
  for (const uint32_t slot : slots) {
    const DosResult<RawEntry> raw = Read(dir, slot);
    if (raw.error != kDosOk) return {{}, raw.error};
    entries.push_back(raw.value);
  }
  return {entries, kDosOk};
}

void DirectoryStore::Touch(uint32_t key) {
  // Runs of operations stay in one directory.
  if (!recent_.empty() && recent_.front() == key) return;
  const auto at = std::find(recent_.begin(), recent_.end(), key);
  if (at == recent_.end()) {
    recent_.insert(recent_.begin(), key);
  } else {
    std::rotate(recent_.begin(), at, at + 1);
  }
}

DosResult<Directory*> DirectoryStore::Get(uint32_t key) {
  // The FAT32 root is known by key 0 whatever its cluster number.
  if (g_.type == FatType::kFat32 && key == g_.rootCluster) key = 0;
  // Runs of operations stay in one directory: the one got last is at hand.
  if (last_ != nullptr && last_->key == key && !last_->stale) return {last_, kDosOk};
  last_ = nullptr;
  if (!refused_.empty() && refused_.count(key) != 0) return {nullptr, kDosGeneralFailure};
  auto found = directories_.find(key);
  if (found != directories_.end() && found->second->stale) {
    ++changes_;
    directories_.erase(found);
    found = directories_.end();
  }
  if (found == directories_.end()) {
    DosResult<std::unique_ptr<Directory>> loaded = Load(key);
    if (loaded.error != kDosOk) return {nullptr, loaded.error};
    found = directories_.emplace(key, std::move(loaded.value)).first;
  }
  Touch(key);
  last_ = found->second.get();
  return {last_, kDosOk};
}

void DirectoryStore::Forget(uint32_t key) {
  ++changes_;
  last_ = nullptr;
  directories_.erase(key);
  std::erase(recent_, key);
}

void DirectoryStore::Refuse(uint32_t key) {
  ++changes_;
  Forget(key);
  refused_.insert(key);
}

void DirectoryStore::Trim() {
  while (recent_.size() > capacity_) {
    last_ = nullptr;
    directories_.erase(recent_.back());
    recent_.pop_back();
  }
}

DosResult<std::unique_ptr<Directory>> DirectoryStore::Load(uint32_t key) {
  auto dir = std::make_unique<Directory>();
  dir->key = key;
  const bool fixedRoot = key == 0 && g_.type != FatType::kFat32;
  if (fixedRoot) {
    dir->slotCount = g_.rootEntries;
  } else {
    const uint32_t first = key == 0 ? g_.rootCluster : key;
    // A longer chain is damage (or a loop): no DOS directory holds more.
    if (const DosError error = fat_.Chain(first, maxClusters_, &dir->clusters); error != kDosOk) return {nullptr, error};
    dir->slotCount = static_cast<uint32_t>(dir->clusters.size()) * slotsPerCluster_;
  }
  dir->endSlot = dir->slotCount;
  dir->firstFree = dir->slotCount;
  std::vector<uint32_t> longNameRun;  // the long-name slots since the last other slot
  auto orphaned = [&](const std::vector<uint32_t>& owned) {
    for (const uint32_t slot : longNameRun) {
      if (std::find(owned.begin(), owned.end(), slot) == owned.end()) dir->orphans.push_back(slot);
    }
    longNameRun.clear();
  };
  // Read in runs that grow by a sector from one up to a cluster (within one
  // cluster, or the fixed root): a small directory costs about the sectors
  // up to its end, a large one a read per cluster.
  uint32_t run = 1;
  const uint8_t* sector = nullptr;  // the bytes of the sector holding `slot`
  RawEntry raw{};
  for (uint32_t slot = 0; slot < dir->slotCount; ++slot) {
    const uint32_t within = slot % slotsPerSector_;
    if (within == 0) {
      const uint32_t left = fixedRoot ? (dir->slotCount - slot + slotsPerSector_ - 1) / slotsPerSector_
                                      : (slotsPerCluster_ - slot % slotsPerCluster_) / slotsPerSector_;
      if (cache_.Prefetch(SlotPlace(*dir, slot).first, std::min(run, left))) run = std::min(run + 1, uint32_t{g_.sectorsPerCluster});
      sector = nullptr;
    }
    if (sector == nullptr) {
      sector = cache_.Read(SlotPlace(*dir, slot).first);
      if (sector == nullptr) return {nullptr, kDosReadFault};
    }
    std::memcpy(raw.data(), sector + size_t{within} * kSlotSize, kSlotSize);
    // DOS stops at the first 00h slot: what follows it is not in the directory.
    if (raw[0] == kSlotEnd) {
      dir->endSlot = slot;
      break;
    }
    if (raw[0] == kSlotDeleted) {
      dir->firstFree = std::min(dir->firstFree, slot);
      orphaned({});
      continue;
    }
    if (IsLongNameSlot(raw)) {
      longNameRun.push_back(slot);
      continue;
    }
    if (!longNameRun.empty()) {
      std::vector<uint32_t> owned;
      if (const DosError error = LongNameSlots(*dir, slot, &owned); error != kDosOk) return {nullptr, error};
      sector = nullptr;  // its reads may have put other bytes in the cache's place
      orphaned(owned);
    }
    dir->live.insert(slot);
  }
  orphaned({});
  dir->firstFree = std::min(dir->firstFree, dir->endSlot);
  return {std::move(dir), kDosOk};
}

bool DirectoryStore::IsDirectoryEntry(const RawEntry& raw) {
  return !IsLongNameSlot(raw) && (raw[kEntryAttribute] & kAttrDirectory) != 0;
}

void DirectoryStore::Index(Directory& dir, uint32_t slot, const RawEntry& before, const RawEntry& after) {
  const bool wasEntry = !IsFreeSlot(before) && !IsLongNameSlot(before);
  const bool isEntry = !IsFreeSlot(after) && !IsLongNameSlot(after);
  if (wasEntry && slot < dir.endSlot) {
    dir.live.erase(slot);
    const auto found = dir.indexed ? dir.byName.find(NameKey(LookupName(before))) : dir.byName.end();
    if (found != dir.byName.end() && found->second == slot) dir.byName.erase(found);
    if (dir.duplicateNames) dir.stale = true;
  }
  if (isEntry) {
    dir.live.insert(slot);
    if (dir.indexed && !IsVolumeLabel(after)) dir.byName[NameKey(LookupName(after))] = slot;
  }
  if (IsFreeSlot(after)) {
    dir.firstFree = std::min(dir.firstFree, slot);
  } else if (slot == dir.firstFree) {
    dir.firstFree = slot + 1;
  }
}

DosError DirectoryStore::WriteSlots(Directory& dir, const std::vector<std::pair<uint32_t, RawEntry>>& changes) {
  if (!dir.orphans.empty()) {
    std::vector<std::pair<uint32_t, RawEntry>> erased;
    const DosResult<std::vector<RawEntry>> parts = ReadSlots(dir, dir.orphans);
    if (parts.error != kDosOk) return parts.error;
    for (size_t i = 0; i < dir.orphans.size(); ++i) {
      erased.emplace_back(dir.orphans[i], parts.value[i]);
      erased.back().second[0] = kSlotDeleted;
    }
    dir.orphans.clear();
    if (const DosError error = WritePieces(dir, erased); error != kDosOk) return error;
  }
  return WritePieces(dir, changes);
}

DosError DirectoryStore::WritePieces(Directory& dir, const std::vector<std::pair<uint32_t, RawEntry>>& changes) {
  const auto bySlot = [](const auto& a, const auto& b) { return a.first < b.first; };
  std::vector<std::pair<uint32_t, RawEntry>> reordered;
  const bool ordered = std::is_sorted(changes.begin(), changes.end(), bySlot);
  if (!ordered) {
    reordered = changes;
    std::sort(reordered.begin(), reordered.end(), bySlot);
  }
  const std::vector<std::pair<uint32_t, RawEntry>>& sorted = ordered ? changes : reordered;
  std::vector<uint8_t>& sector = sectorBuffer_;
  std::vector<RawEntry>& before = slotsBefore_;
  for (size_t i = 0; i < sorted.size();) {
    // A long name that spans two pieces: the lower one reaches the disk
    // first, as the order of the writes says.
    if (i > 0 && !cache_.Barrier()) return kDosWriteFault;
    const std::pair<uint32_t, uint32_t> piece = PieceOf(dir, sorted[i].first);
    const uint32_t number = piece.first;
    const uint8_t* current = cache_.Read(number);
    if (current == nullptr) return kDosReadFault;
    std::memcpy(sector.data(), current, sector.size());
    before.clear();
    // Every change within one piece goes out in a single write.
    for (; i < sorted.size() && PieceOf(dir, sorted[i].first) == piece; ++i) {
      const uint32_t offset = SlotPlace(dir, sorted[i].first).second;
      RawEntry& old = before.emplace_back();
      std::memcpy(old.data(), sector.data() + offset, kSlotSize);
      // Only a directory's entry leads a path anywhere.
      if (IsDirectoryEntry(old) || IsDirectoryEntry(sorted[i].second)) ++changes_;
      std::memcpy(sector.data() + offset, sorted[i].second.data(), kSlotSize);
    }
    if (!cache_.Write(number, sector.data())) return kDosWriteFault;
    for (size_t k = 0; k < before.size(); ++k) {
      const auto& [slot, after] = sorted[i - before.size() + k];
      Index(dir, slot, before[k], after);
    }
  }
  return kDosOk;
}

DosResult<bool> DirectoryStore::IsFree(const Directory& dir, uint32_t slot) {
  if (slot >= dir.endSlot) return {true, kDosOk};
  const DosResult<RawEntry> raw = Read(dir, slot);
  return {raw.error == kDosOk && IsFreeSlot(raw.value), raw.error};
}

DosResult<std::optional<uint32_t>> DirectoryStore::FindRoom(const Directory& dir, uint32_t count) {
  // A run that fits in one piece is written in one write that no power cut
  // tears: never half a long name. A longer one starts a piece, so that it
  // spans two and a power cut leaves at most the part in the first.
  uint32_t start = dir.firstFree;
  while (start + count <= dir.slotCount) {
    const uint32_t within = start % slotsPerPiece_;
    if (within != 0 && (count > slotsPerPiece_ || within + count > slotsPerPiece_)) {
      start += slotsPerPiece_ - within;
      continue;
    }
    uint32_t taken = count;
    for (uint32_t i = 0; i < count; ++i) {
      const DosResult<bool> free = IsFree(dir, start + i);
      if (free.error != kDosOk) return {std::nullopt, free.error};
      if (!free.value) {
        taken = i;
        break;
      }
    }
    if (taken == count) return {start, kDosOk};
    start += taken + 1;
  }
  return {std::nullopt, kDosOk};
}

bool DirectoryStore::CanGrow(const Directory& dir) const {
  return !dir.clusters.empty() && dir.clusters.size() < maxClusters_;
}

bool DirectoryStore::HasRoom(Directory& dir, uint32_t count) {
  if (CanGrow(dir)) return true;
  const DosResult<std::optional<uint32_t>> room = FindRoom(dir, count);
  return room.error == kDosOk && room.value.has_value();
}

DosError DirectoryStore::Grow(Directory& dir) {
  ++changes_;
  // The fixed FAT12/16 root never grows: a full root is a failure, never an overwrite.
  if (!CanGrow(dir)) return kDosAccessDenied;
  const DosResult<uint32_t> cluster = fat_.Allocate(dir.clusters.back());
  if (cluster.error != kDosOk) return cluster.error;
  // Allocated and zeroed, on the disk, before it is linked: a run killed
  // here leaks one cluster; once linked, the directory is one empty cluster
  // longer.
  const std::vector<uint8_t> zeros(g_.bytesPerCluster(), 0);
  if (!cache_.Write(g_.ClusterSector(cluster.value), zeros.data(), g_.sectorsPerCluster)) return kDosWriteFault;
  if (!cache_.Barrier()) return kDosWriteFault;
  if (const DosError error = fat_.Link(dir.clusters.back(), cluster.value); error != kDosOk) return error;
  dir.clusters.push_back(cluster.value);
  dir.slotCount += slotsPerCluster_;
  return kDosOk;
}

DosError DirectoryStore::Insert(Directory& dir, const std::vector<RawEntry>& run, uint32_t* shortSlot) {
  const uint32_t count = static_cast<uint32_t>(run.size());
  std::optional<uint32_t> start;
  while (!start) {
    const DosResult<std::optional<uint32_t>> room = FindRoom(dir, count);
    if (room.error != kDosOk) return room.error;
    start = room.value;
    if (!start) {
      if (const DosError error = Grow(dir); error != kDosOk) return error;
    }
  }
  std::vector<std::pair<uint32_t, RawEntry>> before;
  RawEntry deleted{};
  deleted[0] = kSlotDeleted;
  // Free slots skipped before the run become deleted ones, so that the
  // directory does not end in front of the new entry.
  for (uint32_t slot = dir.endSlot; slot < *start; ++slot) before.emplace_back(slot, deleted);
  const uint32_t after = *start + count;
  if (after > dir.endSlot && after < dir.slotCount) {
    const DosResult<RawEntry> next = Read(dir, after);
    if (next.error != kDosOk) return next.error;
    // Leftovers behind the end marker must stay behind one.
    if (next.value[0] != kSlotEnd) before.emplace_back(after, RawEntry{});
  }
  if (!before.empty()) {
    if (const DosError error = WriteSlots(dir, before); error != kDosOk) return error;
  }
  std::vector<std::pair<uint32_t, RawEntry>> changes;
  for (uint32_t i = 0; i < count; ++i) changes.emplace_back(*start + i, run[i]);
  if (const DosError error = WriteSlots(dir, changes); error != kDosOk) return error;
  dir.endSlot = std::max(dir.endSlot, std::min(after, dir.slotCount));
  *shortSlot = after - 1;
  return kDosOk;
}

DosError DirectoryStore::LongNameSlots(const Directory& dir, uint32_t slot, std::vector<uint32_t>* slots) {
  slots->clear();
  const DosResult<RawEntry> entry = Read(dir, slot);
  if (entry.error != kDosOk) return entry.error;
  const uint8_t checksum = ShortNameChecksum(entry.value);
  for (uint32_t k = 1; k <= kMaxLongNameSlots && k <= slot; ++k) {
    const DosResult<RawEntry> raw = Read(dir, slot - k);
    if (raw.error != kDosOk) return raw.error;
    const RawEntry& part = raw.value;
    if (!IsLongNameSlot(part) || (part[0] & kLongNameOrdinal) != k || part[kLongNameChecksum] != checksum) break;
    if (part[0] & kLongNameLast) {
      for (uint32_t s = slot - k; s < slot; ++s) slots->push_back(s);
      return kDosOk;
    }
  }
  return kDosOk;
}

DosError DirectoryStore::Erase(Directory& dir, uint32_t slot) {
  std::vector<uint32_t> longName;
  if (const DosError error = LongNameSlots(dir, slot, &longName); error != kDosOk) return error;
  longName.push_back(slot);
  std::vector<std::pair<uint32_t, RawEntry>> changes;
  changes.reserve(longName.size());
  for (const uint32_t erased : longName) {
    const DosResult<RawEntry> raw = Read(dir, erased);
    if (raw.error != kDosOk) return raw.error;
    changes.emplace_back(erased, raw.value);
    changes.back().second[0] = kSlotDeleted;
  }
  // Ascending: the long name goes before its short entry. Within one piece
  // that is one write; across two, no order leaves no orphan: a power cut
  // between them leaves the part of the long name in the entry's piece
  // without its start. The next change in this directory erases it (see
  // Directory::orphans), as does the next run at open when this one did
  // not finish.
  return WriteSlots(dir, changes);
}

}  // namespace veltramo
