// The census: one walk over every directory of the volume at open, whatever
// its clean mark says (DOS never sets it), which finds the chains that two
// entries share, repairs a directory that a run of ours left in two parents,
// and marks what cannot be trusted.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "drives/fat/cluster_sort.h"
#include "drives/fat/fat_image_drive.h"
#include "drives/fat/little_endian.h"

namespace veltramo {

// Walks every directory once, counting the entries that point at each first
// cluster and noting the directories that cannot be trusted: those that
// cannot be read, and every directory above one. Memory for the walk lasts
// only for it; the first clusters stay with the FAT for its checks.
DosError FatImageDrive::TakeCensus() {
  std::vector<uint32_t> firsts;
  std::vector<Reference> directories;
  std::unordered_map<uint32_t, uint32_t> parentOf{{0, 0}};  // where the walk found each directory
  std::vector<uint32_t> damagedIn;                          // directories holding an unreadable one
  std::vector<uint32_t> toVisit{0};
  std::unordered_set<uint32_t> visited{0, geometry_.rootCluster};
  // The FAT32 root's chain has no entry; a file that starts on it shares it.
  if (geometry_.type == FatType::kFat32) firsts.push_back(geometry_.rootCluster);
  while (!toVisit.empty()) {
    const uint32_t key = toVisit.back();
    toVisit.pop_back();
    const DosResult<Directory*> dir = directories_->Get(key);
    // A damaged directory is left alone; its own operations fail. Without
    // its root the volume cannot be used at all.
    if (dir.error == kDosGeneralFailure && key != 0) {
      untrusted_.insert(key);
      damagedIn.push_back(parentOf[key]);
      continue;
    }
    if (dir.error != kDosOk) return dir.error;
    // After a run of this program that did not finish, a power cut may have
    // left a part of a long name that belongs to no entry: it goes now.
    if (ownMarkAtOpen_ && !dir.value->orphans.empty()) {
      if (const DosError error = BeginChange(); error != kDosOk) return error;
      if (const DosError error = directories_->WriteSlots(*dir.value, {}); error != kDosOk) return error;
    }
    for (const uint32_t slot : dir.value->live) {
      const DosResult<RawEntry> raw = directories_->Read(*dir.value, slot);
      if (raw.error != kDosOk) return raw.error;
      if (IsVolumeLabel(raw.value) || IsDotEntry(raw.value)) continue;
      const uint32_t cluster = FirstCluster(raw.value, geometry_.type);
      const bool isDirectory = (raw.value[kEntryAttribute] & kAttrDirectory) != 0;
      if (!geometry_.IsDataCluster(cluster)) {
        // A file with data but no chain of its own, or one starting outside
        // the data area, may be the owner of a chain that looks lost: no run
        // of ours writes such an entry, so nothing is reclaimed after it.
        const bool emptyFile = cluster == 0 && Le32(raw.value.data() + kEntrySize) == 0;
        if (isDirectory) {
          damagedIn.push_back(key);
        } else if (!emptyFile) {
          damageFound_ = true;
        }
        continue;
      }
      firsts.push_back(cluster);
      if (!isDirectory) continue;
      directories.push_back(Reference{key, slot, cluster});
      if (visited.insert(cluster).second) {
        parentOf[cluster] = key;
        toVisit.push_back(cluster);
      }
    }
    directories_->Trim();
  }
  SortClusters(firsts);
  for (size_t i = 0; i < firsts.size();) {
    size_t j = i;
    while (j < firsts.size() && firsts[j] == firsts[i]) ++j;
    if (j - i > 1) shared_[firsts[i]] = std::max(shared_[firsts[i]], static_cast<uint32_t>(j - i));
    i = j;
  }
  fat_->KnowEntryStarts(std::move(firsts));
  if (fat_->OverBudget()) return kDosOk;
  // A directory read before the walk knew every entry's start may hold one
  // inside its chain: its chain is tangled, as an unreadable one.
  for (const Reference& ref : directories) {
    const DosError error = fat_->ChainLength(ref.cluster, geometry_.clusterCount).error;
    if (error == kDosGeneralFailure && untrusted_.insert(ref.cluster).second) {
      directories_->Refuse(ref.cluster);
      damagedIn.push_back(ref.parentKey);
    } else if (error != kDosOk && error != kDosGeneralFailure) {
      return error;
    }
  }
  // Only the walk of a volume not marked clean repairs: there a run of ours
  // may have been cut short. On a clean volume, two entries of one chain
  // are damage, left as they are.
  if (!trusted_ && !shared_.empty()) {
    if (const DosError error = RepairDirectoryAliases(directories); error != kDosOk) return error;
  }
  // A directory chain still shared (with a file, or in two parents that its
  // ".." does not tell apart) is as untrusted as an unreadable one.
  for (const Reference& ref : directories) {
    if (shared_.count(ref.cluster) == 0) continue;
    untrusted_.insert(ref.cluster);
    directories_->Refuse(ref.cluster);
    damagedIn.push_back(ref.parentKey);
  }
  for (uint32_t key : damagedIn) {
    while (untrusted_.insert(key).second && key != 0) key = parentOf[key];
  }
  damageFound_ = damageFound_ || !untrusted_.empty() || fat_->LinksDamaged();
  return kDosOk;
}

// A run of this program cut short may leave clusters allocated that no
// entry reaches: the rest of a chain it was freeing, a cluster it took for a
// new directory or a growing one and had not linked yet. Its own mark says
// so; where the walk found every directory sound and no cluster with two
// owners, those chains are freed.
DosError FatImageDrive::ReclaimLost() {
  const std::vector<uint32_t> heads = fat_->TakeLostHeads();
  if (!ownMarkAtOpen_ || damageFound_ || fat_->LinksDamaged()) return kDosOk;
  for (const uint32_t head : heads) {
    // A bad cluster's mark, or a chain that does not end well, stays.
    if (fat_->ChainLength(head, geometry_.clusterCount).error != kDosOk) continue;
    if (const DosError error = BeginChange(); error != kDosOk) return error;
    if (const DosError error = fat_->FreeChain(head); error != kDosOk) return error;
  }
  return kDosOk;
}

// A directory moved to another parent by a run that was cut short stands in
// both parents. Its ".." tells which entry is real; the other entry goes,
// the chain stays. Anything else that shares a chain is left as it is.
DosError FatImageDrive::RepairDirectoryAliases(const std::vector<Reference>& directories) {
  for (auto& [cluster, count] : shared_) {
    std::vector<Reference> refs;
    for (const Reference& ref : directories) {
      if (ref.cluster == cluster) refs.push_back(ref);
    }
    if (refs.size() != count) continue;
    const uint8_t* first = cache_->Read(geometry_.ClusterSector(cluster));
    if (first == nullptr) return kDosReadFault;
    RawEntry dotDot{};
    std::memcpy(dotDot.data(), first + kSlotSize, kSlotSize);
    if (StoredName(dotDot) != kDotDotName) continue;
    uint32_t parent = FirstCluster(dotDot, geometry_.type);
    if (geometry_.type == FatType::kFat32 && parent == geometry_.rootCluster) parent = 0;
    // Two entries in the parent that ".." names are no move of ours (a
    // rename in one directory writes one slot): neither is the real one.
    auto inParent = [&](const Reference& r) { return r.parentKey == parent; };
    if (std::count_if(refs.begin(), refs.end(), inParent) != 1) continue;
    const auto real = std::find_if(refs.begin(), refs.end(), inParent);
    for (auto ref = refs.begin(); ref != refs.end(); ++ref) {
      if (ref == real) continue;
      if (const DosError error = BeginChange(); error != kDosOk) return error;
      const DosResult<Directory*> dir = directories_->Get(ref->parentKey);
      if (dir.error != kDosOk) return dir.error;
      if (const DosError error = directories_->Erase(*dir.value, ref->slot); error != kDosOk) return error;
      --count;
    }
  }
  std::erase_if(shared_, [](const auto& item) { return item.second <= 1; });
  return kDosOk;
}

}  // namespace veltramo
