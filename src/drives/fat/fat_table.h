// The file allocation table: entries read from the first copy, every change
// written to all copies, the free count kept, and the FAT32 FSInfo summary.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "platform/dos_types.h"
#include "drives/fat/fat_volume.h"
#include "drives/fat/fsinfo_sector.h"
#include "drives/fat/sector_cache.h"

namespace veltramo {

class FatTable {
 public:
  FatTable(SectorCache& cache, const FatGeometry& geometry);

  // Called once, at open: one pass over the first copy counts the free
  // clusters and learns the links for the damage checks below (FSInfo's
  // count is only a hint). With `compareCopies` it notes where the other
  // copies differ from the first (a run killed between the copies of one
  // change leaves them apart, and DOS reads the first).
  DosError Load(bool compareCopies);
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
  // Whether every copy's first sector, which holds the clean mark, equals the
  // first copy's: a run killed while it marked the copies leaves them apart.
  DosResult<bool> FirstSectorsAgree();
  // Damage that ties one cluster to two owners, or a free one to an owner,
  // found at open (see KnowEntryStarts).
  bool LinksDamaged() const { return linksDamaged_; }
  // More fragments and entries than the checks below may hold in memory;
  // such a volume is not used at all.
  bool OverBudget() const { return overBudget_; }

  // What the walk of every directory at open found: the first cluster of
  // every entry, sorted. With the links from Load this tells, for any
  // cluster, how many owners reach it, without a map of every cluster: a
  // cluster that two owners reach (two FAT entries, or an entry's start and
  // a FAT entry) is tangled, so no chain through it is walked as whole and
  // none is freed; a free cluster that an owner reaches is never
  // allocated, or a damaged entry would share its new owner's chain.
  void KnowEntryStarts(std::vector<uint32_t> sortedStarts);
  // An entry starting at `cluster` is gone (its chain freed or kept by another).
  void ForgetEntryStart(uint32_t cluster);
  DosResult<bool> IsTangled(uint32_t cluster);

  // Where the chains begin that no FAT entry and no entry reaches, found by
  // KnowEntryStarts on links that are not damaged; given once.
  std::vector<uint32_t> TakeLostHeads() { return std::move(lostHeads_); }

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
  uint32_t EntryOffset(uint32_t cluster) const;
  // Counts the free entries in `size` bytes of the first copy from
  // `fatOffset`, and notes the links that are not to the next cluster and
  // the clusters where a run of linked ones begins.
  void Scan(const uint8_t* bytes, size_t size, uint64_t fatOffset);
  void NoteInUse(uint32_t entry, uint32_t value, uint32_t previous);
  // The owners that reach `cluster`: FAT entries pointing at it, and with
  // `entries`, the entries starting at it.
  DosResult<uint32_t> Owners(uint32_t cluster, bool entries);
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
  // A sorted list of clusters in which an element can be struck out, for
  // the links and entry starts found at open.
  struct KnownClusters {
    std::vector<uint32_t> clusters;
    std::vector<bool> gone;  // by position in `clusters`
    uint32_t Count(uint32_t cluster) const;
    void Strike(uint32_t cluster);
  };
  // Targets of the FAT entries that point elsewhere than at the next
  // cluster; the sequential links are read from the FAT itself when asked.
  // Both lists follow the chain fragments and entries, not the volume's size.
  KnownClusters jumps_;
  KnownClusters starts_;
  // Clusters in use that the entry before them does not point at: where
  // each run of linked clusters begins; only until KnowEntryStarts.
  std::vector<uint32_t> heads_;
  std::vector<uint32_t> lostHeads_;  // see TakeLostHeads
  uint32_t previous_ = 0;       // the last entry Scan read
  bool linksDamaged_ = false;
  bool overBudget_ = false;
  uint32_t summaryFree_ = kFsInfoUnknown;  // what FSInfo holds now
  uint32_t summaryNext_ = kFsInfoUnknown;
};

}  // namespace veltramo
