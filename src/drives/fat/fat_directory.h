// Directory entries on the disk: 32-byte slots, the short (8.3) entry and the
// VFAT long-name slots in front of it handled together, and what the drive
// knows of each directory it has read (its slots in order, names, free room).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/dos_types.h"
#include "drives/fat/fat_table.h"
#include "drives/fat/fat_volume.h"
#include "drives/fat/sector_cache.h"

namespace veltramo {

inline constexpr uint32_t kSlotSize = 32;
using RawEntry = std::array<uint8_t, kSlotSize>;

// Offsets inside a short entry.
inline constexpr size_t kEntryName = 0;  // 11 bytes, blank padded, no dot
inline constexpr size_t kEntryAttribute = 11;
inline constexpr size_t kEntryCaseFlags = 12;  // lower-case flags of other systems; DOS ignores them
inline constexpr size_t kEntryCreateTenths = 13;
inline constexpr size_t kEntryCreateTime = 14;
inline constexpr size_t kEntryCreateDate = 16;
inline constexpr size_t kEntryAccessDate = 18;
inline constexpr size_t kEntryClusterHigh = 20;
inline constexpr size_t kEntryTime = 22;
inline constexpr size_t kEntryDate = 24;
inline constexpr size_t kEntryClusterLow = 26;
inline constexpr size_t kEntrySize = 28;

inline constexpr uint8_t kSlotDeleted = 0xE5;
inline constexpr uint8_t kSlotEnd = 0x00;
inline constexpr uint8_t kLongNameAttribute = 0x0F;

bool IsFreeSlot(const RawEntry& raw);      // deleted, or the end marker
bool IsLongNameSlot(const RawEntry& raw);  // a live VFAT slot
bool IsVolumeLabel(const RawEntry& raw);
// The 11-byte name as DOS sees it: a stored 05h first byte is E5h.
std::string StoredName(const RawEntry& raw);
// The stored name as DOS looks it up: upper case, also where a tool stored
// lower-case bytes in the short name.
std::string LookupName(const RawEntry& raw);
// The "." or ".." entry that opens every subdirectory.
bool IsDotEntry(const RawEntry& raw);
extern const std::string kDotName;     // "." in its 11-byte stored form
extern const std::string kDotDotName;  // ".."
void SetStoredName(RawEntry& raw, const std::string& fcbName);
uint32_t FirstCluster(const RawEntry& raw, FatType type);
void SetFirstCluster(RawEntry& raw, uint32_t cluster, FatType type);
FindData ToFindData(const RawEntry& raw);
uint8_t ShortNameChecksum(const RawEntry& raw);

// A set of slot numbers, one bit each: a directory of 65,536 slots takes
// 8 KB, whatever it holds. Iterates in ascending order; a bit per 64 slots
// tells which hold any, so empty stretches are skipped 4,096 slots a step.
class SlotSet {
 public:
  class Iterator {
   public:
    using value_type = uint32_t;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    Iterator(const SlotSet* set, uint32_t slot) : set_(set), slot_(slot) {}
    uint32_t operator*() const { return slot_; }
    Iterator& operator++() {
      slot_ = set_->NextFrom(slot_ + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator& other) const { return slot_ == other.slot_; }

   private:
    const SlotSet* set_ = nullptr;
    uint32_t slot_ = kEnd;
  };
  static constexpr uint32_t kEnd = UINT32_MAX;

  void insert(uint32_t slot);
  void erase(uint32_t slot);
  bool contains(uint32_t slot) const;
  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The first slot at or after `slot`.
  Iterator lower_bound(uint32_t slot) const { return {this, NextFrom(slot)}; }
  Iterator begin() const { return lower_bound(0); }
  Iterator end() const { return {this, kEnd}; }

 private:
  uint32_t NextFrom(uint32_t slot) const;
  std::vector<uint64_t> words_;
  std::vector<uint64_t> filled_;  // a bit per word of `words_`: set when it holds a slot
  size_t count_ = 0;
};

// An 11-byte stored name as a hash key, held in place: a directory of tens
// of thousands of entries keeps no string per entry.
struct NameKey {
  std::array<char, 11> bytes{};
  explicit NameKey(const std::string& fcbName);
  bool operator==(const NameKey&) const = default;
};
struct NameKeyHash {
  size_t operator()(const NameKey& key) const;
};

// What the drive knows of one directory, kept right on every change.
struct Directory {
  uint32_t key = 0;                // first cluster; 0 for the root
  std::vector<uint32_t> clusters;  // its chain; empty for the fixed FAT12/16 root
  uint32_t slotCount = 0;
  uint32_t endSlot = 0;    // the first 00h slot, or slotCount
  uint32_t firstFree = 0;  // no free slot lies below it
  SlotSet live;  // short entries in slot order ("." and "..", labels included)
  // Stored name to slot, labels left out; made on the first lookup by name,
  // which a directory that is only walked, counted or moved whole never has.
  std::unordered_map<NameKey, uint32_t, NameKeyHash> byName;
  bool indexed = false;
  // Long-name slots that belong to no entry: a power cut can leave a part of
  // a long name written or erased across two pieces. Erased with the next
  // change to the directory.
  std::vector<uint32_t> orphans;
  bool duplicateNames = false;  // a damaged directory: reread it after a change
  bool stale = false;
};

class DirectoryStore {
 public:
  DirectoryStore(SectorCache& cache, FatTable& fat, const FatGeometry& geometry, size_t capacity);

  // The directory whose first cluster is `key` (0: the root), read on first use.
  DosResult<Directory*> Get(uint32_t key);
  void Forget(uint32_t key);
  // Never reads the directory again: it cannot be trusted.
  void Refuse(uint32_t key);
  // Keeps at most `capacity` directories; call between operations only.
  void Trim();
  // Counts every change that may lead a path elsewhere (a directory's entry
  // written, a chain grown, a directory forgotten, refused or reread): what
  // was found by path stays true while it stands.
  uint64_t changes() const { return changes_; }

  DosResult<RawEntry> Read(const Directory& dir, uint32_t slot);
  // The slot of the short entry of this 11-byte name, none when there is none.
  DosResult<std::optional<uint32_t>> Find(Directory& dir, const std::string& fcbName);
  DosResult<std::vector<RawEntry>> ReadSlots(const Directory& dir, const std::vector<uint32_t>& slots);
  // The VFAT slots that belong to the short entry at `slot`, ascending;
  // empty when a checksum or sequence does not match.
  DosError LongNameSlots(const Directory& dir, uint32_t slot, std::vector<uint32_t>* slots);
  // Writes the changed slots in ascending order, each 512-byte piece of a
  // sector after the one before is on the disk: a power cut may tear a
  // write of several pieces, never one. The directory's orphaned long-name
  // slots go first.
  DosError WriteSlots(Directory& dir, const std::vector<std::pair<uint32_t, RawEntry>>& changes);
  // Writes `run` into consecutive free slots, growing the directory when it
  // is full; kDosAccessDenied when it cannot grow. `shortSlot` gets the slot
  // of the run's last entry.
  DosError Insert(Directory& dir, const std::vector<RawEntry>& run, uint32_t* shortSlot);
  // True when `count` slots fit without growing, or the directory can grow.
  bool HasRoom(Directory& dir, uint32_t count);
  // Marks the short entry at `slot` and its long-name slots deleted.
  DosError Erase(Directory& dir, uint32_t slot);

  // The sector holding `slot` and the slot's byte offset in it.
  std::pair<uint32_t, uint32_t> SlotPlace(const Directory& dir, uint32_t slot) const;

 private:
  DosResult<std::unique_ptr<Directory>> Load(uint32_t key);
  DosResult<bool> IsFree(const Directory& dir, uint32_t slot);
  DosResult<std::optional<uint32_t>> FindRoom(const Directory& dir, uint32_t count);
  DosError Grow(Directory& dir);
  bool CanGrow(const Directory& dir) const;
  // A short entry with the directory bit, live or deleted.
  static bool IsDirectoryEntry(const RawEntry& raw);
  void Index(Directory& dir, uint32_t slot, const RawEntry& before, const RawEntry& after);
  DosError WritePieces(Directory& dir, const std::vector<std::pair<uint32_t, RawEntry>>& changes);
  // The sector holding `slot` and the 512-byte piece of it.
  std::pair<uint32_t, uint32_t> PieceOf(const Directory& dir, uint32_t slot) const;
  void Touch(uint32_t key);

  SectorCache& cache_;
  FatTable& fat_;
  const FatGeometry& g_;
  size_t capacity_;
  uint32_t slotsPerSector_;
  uint32_t slotsPerPiece_;  // in the 512 bytes a power cut writes whole or not at all
  uint32_t slotsPerCluster_;
  uint32_t maxClusters_;  // DOS addresses at most 65536 slots in a directory
  std::unordered_map<uint32_t, std::unique_ptr<Directory>> directories_;
  std::unordered_set<uint32_t> refused_;
  std::vector<uint32_t> recent_;  // most recently used first; a few, up to `capacity_`
  Directory* last_ = nullptr;     // the one Get gave last, while it is kept
  // WritePieces' room, kept between calls: a sector as it is to be, and
  // the slots of one piece as they were.
  std::vector<uint8_t> sectorBuffer_;
  std::vector<RawEntry> slotsBefore_;
  uint64_t changes_ = 0;
};

}  // namespace veltramo
