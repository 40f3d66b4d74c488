// The file allocation table: entries read from the first copy, every change
// written to all copies, the free count kept, and the FAT32 FSInfo summary.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <unordered_set>
#include <vector>

#include "platform/dos_types.h"
#include "drives/fat/fat_volume.h"
#include "drives/fat/fsinfo_sector.h"
#include "drives/fat/sector_cache.h"

namespace veltramo {

class FatTable {
 public:
  FatTable(SectorCache& cache, const FatGeometry& geometry);

  // Called once, at open. On a volume not marked clean: counts the free
  // clusters, learns the links for the damage checks below, and notes where
  // the copies differ from the first (a run killed between the copies of
  // one change leaves them apart, and DOS reads the first). On a volume
  // marked clean the copies are equal and nothing is tangled: FAT32 takes
  // the free count from FSInfo and reads no more; FAT16, which has no
  // FSInfo, reads its (small) first copy once.
  DosError Load(bool markedClean);
  // Before the first change of a run: every copy made equal to the first,
  // and FSInfo's free count marked unknown. On the disk at the next barrier,
  // which must come before any other change.
  DosError BeginChanges();

  DosResult<uint32_t> Next(uint32_t cluster);
  bool IsEnd(uint32_t value) const { return value >= endMin_; }
  // The length of the chain from `first`; kDosGeneralFailure when it leaves
  // the data area, meets a free, reserved, bad or tangled entry, or runs
  // past `limit` links (a loop always does).
  DosResult<uint32_t> ChainLength(uint32_t first, uint32_t limit);
  DosError Chain(uint32_t first, uint32_t limit, std::vector<uint32_t>* clusters);

  // A free cluster, already marked as the end of a chain, never one that
  // damage points at; kDosAccessDenied when the disk is full. `linkFrom`,
  // when not 0, is the end of the chain it is for: Link can then set that
  // entry without a wrong value between.
  DosResult<uint32_t> Allocate(uint32_t linkFrom = 0);
  DosError Link(uint32_t from, uint32_t to);
  // Frees a chain that ChainLength has walked.
  DosError FreeChain(uint32_t first);

  // FAT entry 1: on FAT16 and FAT32 it holds the clean-shutdown bit (FAT12
  // has none); every copy is written, when it differs.
  DosResult<uint32_t> Flags() { return Entry(1); }
  DosError SetFlags(uint32_t flags);
  uint32_t CleanBit() const;
  uint32_t HardErrorBit() const { return CleanBit() >> 1; }  // 1: no disk error met
  uint32_t AllFlags() const { return endMark_; }  // as formatted: all ones
  bool Tangled() const { return !tangled_.empty(); }
  // Whether every copy's first sector, which holds the clean mark, equals the
  // first copy's: a run killed while it marked the copies leaves them apart.
  DosResult<bool> FirstSectorsAgree();
  // Tangled or claimed clusters were found at open.
  bool LinksDamaged() const { return !tangled_.empty() || !claimed_.empty(); }

  // Damage that ties one cluster to two owners, found at open. A cluster
  // that two FAT entries point at, or where an entry starts although a FAT
  // entry points at it, is tangled: no chain through it is walked as whole,
  // so none is freed. A free cluster that something points at is never
  // allocated, or a damaged entry would share its new owner's chain.
  // `NoteEntryStart` is for the walk of every directory at open, before
  // `ForgetLinks` drops what Load learnt of the links.
  void NoteEntryStart(uint32_t cluster);
  void ForgetLinks();
  bool IsTangled(uint32_t cluster) const { return !tangled_.empty() && tangled_.count(cluster) != 0; }

  // The first clusters of lost chains: allocated, and neither pointed at by
  // a FAT entry nor a first cluster in `starts` (sorted, every entry's and
  // the FAT32 root's). False, with no heads, when a cluster has two owners
  // or something points into a free one: then the volume holds damage.
  DosResult<bool> LostHeads(const std::vector<uint32_t>& starts, std::vector<uint32_t>* heads);

  uint32_t freeClusters() const { return freeClusters_; }
  // Writes the real free count and next-free hint to FSInfo when they differ.
  DosError WriteSummary();

 private:
  struct Pending {
    std::vector<uint8_t> bytes;  // the sector of the first copy, as it is to be
  };

  DosError Set(uint32_t cluster, uint32_t value);
  // Puts `value` into the pending sectors; written out by WritePending.
  DosError Stage(uint32_t cluster, uint32_t value);
  DosError WritePending(bool barrierBeforeFirst = false);
  // What is pending on the disk before any later write; nothing when nothing is.
  DosError WritePendingThenBarrier();
  DosError MarkSummaryUnknown();
  DosError PutSummary(uint32_t freeCount, uint32_t nextFree);
  uint8_t* PendingByte(uint32_t fatOffset, DosError* error);
  DosResult<uint32_t> Entry(uint32_t cluster);
  // Every entry of the data area of the first copy, in order, read in large pieces.
  DosError StreamEntries(const std::function<void(uint32_t, uint32_t)>& note);
  uint32_t EntryOffset(uint32_t cluster) const;
  // Counts the free entries in `size` bytes of the first copy from
  // `fatOffset`, and notes the clusters they point at when `links`.
  void Scan(const uint8_t* bytes, size_t size, uint64_t fatOffset, bool links);
  DosError CompareCopies(uint32_t firstSector, uint32_t count, std::vector<uint8_t>& first);
  // A FAT12 entry whose two bytes lie in two 512-byte pieces, which a power
  // cut may write one without the other.
  bool Straddles(uint32_t cluster) const;
  // The entry as it is once only the piece holding its low byte has
  // `value` written, the other one still holding `old`.
  uint32_t LowPieceOnly(uint32_t cluster, uint32_t old, uint32_t value) const;
  // Frees a straddling entry that holds `value`; staged, as FreeChain's others.
  DosError FreeStraddling(uint32_t cluster, uint32_t value);
  // A free cluster that nothing points at, other than `freeing`, and not straddling.
  bool Borrowable(uint32_t cluster, uint32_t freeing);

  SectorCache& cache_;
  const FatGeometry& g_;
  uint32_t endMin_;
  uint32_t endMark_;
  uint32_t freeClusters_ = 0;
  uint32_t nextFree_ = 2;
  std::map<uint32_t, Pending> pending_;  // by sector within the FAT
  std::vector<uint32_t> unequalCopies_;  // sectors of the copies after the first, to be made equal
  std::vector<bool> pointedAt_;          // by a FAT entry; only while the drive opens
  std::vector<bool> freeAt_;             // likewise
  std::unordered_set<uint32_t> tangled_;
  std::unordered_set<uint32_t> claimed_;  // free, but pointed at
  uint32_t summaryFree_ = kFsInfoUnknown;  // what FSInfo holds now
  uint32_t summaryNext_ = kFsInfoUnknown;
};

}  // namespace veltramo
