#include "drives/fat/fat_image_drive.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_set>

#include "platform/dos_names.h"
#include "platform/dos_time.h"
#include "drives/fat/little_endian.h"

namespace veltramo {

namespace {

constexpr uint8_t kCaseFlags = 0x18;

bool IsInside(const DosPath& path, const DosPath& dir) {
  return path.parts.size() > dir.parts.size() && std::equal(dir.parts.begin(), dir.parts.end(), path.parts.begin());
}

class FatInputFile : public InputFile {
 public:
  FatInputFile(ImageFile& image, FatTable& fat, const FatGeometry& geometry, uint32_t first, uint32_t size)
      : image_(image), fat_(fat), g_(geometry), cluster_(first), size_(size) {}

  // Reads along the chain, never past the size the entry gives.
  DosResult<size_t> Read(char* buffer, size_t size) override {
    if (image_.stopped()) return {0, kDosWriteFault};
    const uint32_t clusterBytes = g_.bytesPerCluster();
    size_t done = 0;
    while (done < size && position_ < size_) {
      const uint32_t within = position_ % clusterBytes;
      if (within == 0 && position_ > 0) {
        const DosResult<uint32_t> next = fat_.Next(cluster_);
        DosError error = next.error;
        if (error == kDosOk && !g_.IsDataCluster(next.value)) error = kDosGeneralFailure;  // ends before the size
        if (error != kDosOk) return {done, done > 0 ? kDosOk : error};
        cluster_ = next.value;
      }
      const size_t count = std::min({size - done, size_t{clusterBytes - within}, size_t{size_ - position_}});
      const uint64_t offset =
          g_.volumeOffset + uint64_t{g_.ClusterSector(cluster_)} * g_.bytesPerSector + within;
      if (!image_.Read(offset, buffer + done, count)) return {done, done > 0 ? kDosOk : kDosReadFault};
      done += count;
      position_ += static_cast<uint32_t>(count);
    }
    return {done, kDosOk};
  }

 private:
  ImageFile& image_;
  FatTable& fat_;
  const FatGeometry& g_;
  uint32_t cluster_;
  uint32_t size_;
  uint32_t position_ = 0;
};

}  // namespace

ImageOpenResult OpenFatImage(const std::string& hostPath, int partition, const FatImageOptions& options) {
  std::string error;
  std::unique_ptr<ImageFile> image =
      ImageFile::Open(hostPath, options.beforeWrite, &error, options.access, options.hostFault);
  if (!image) return {nullptr, error};
  image->Watch(options.log);
  const std::optional<FatGeometry> geometry = ReadGeometry(*image, partition, &error);
  if (!geometry) return {nullptr, hostPath + ": " + error};
  std::unique_ptr<FatImageDrive> drive(new FatImageDrive(std::move(image), *geometry, options));
  const DosError opened = drive->Open();
  if (!drive->refusal_.empty()) return {nullptr, hostPath + ": " + drive->refusal_};
  if (opened != kDosOk) {
    return {nullptr, hostPath + ": cannot read the file system (DOS error " + std::to_string(opened) + ")"};
  }
  return {std::move(drive), ""};
}

FatImageDrive::FatImageDrive(std::unique_ptr<ImageFile> image, const FatGeometry& geometry,
                             const FatImageOptions& options)
    : image_(std::move(image)), geometry_(geometry), clock_(options.clock) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
  cache_ = std::make_unique<SectorCache>(*image_, geometry_.volumeOffset, geometry_.bytesPerSector,
                                         geometry_.totalSectors,
                                         std::max<size_t>(options.cacheBytes / geometry_.bytesPerSector, 8));
  fat_ = std::make_unique<FatTable>(*cache_, geometry_);
  directories_ = std::make_unique<DirectoryStore>(*cache_, *fat_, geometry_, options.cachedDirectories);
}

FatImageDrive::~FatImageDrive() {
  if (opened_ && !stopped()) Flush();
}

DosError FatImageDrive::Open() {
  const DosResult<uint32_t> flags = fat_->Flags();
  if (flags.error != kDosOk) return flags.error;
  flagsAtOpen_ = flags.value;
  ownMarkAtOpen_ = flags.value == WorkingFlags();
  // A run of ours, killed, leaves the volume marked in use, and so does any
  // system that did not finish with it: then the FAT copies may differ and
  // a directory left in two parents is repaired. The clean mark proves
  // nothing else (DOS never sets it): every directory is walked and every
  // link counted whatever it says.
  const DosResult<bool> copiesAgree = fat_->FirstSectorsAgree();
  if (copiesAgree.error != kDosOk) return copiesAgree.error;
  trusted_ = fat_->CleanBit() != 0 && (flags.value & fat_->CleanBit()) != 0 && copiesAgree.value;
  if (const DosError error = fat_->Load(!trusted_); error != kDosOk) return error;
  if (!fat_->OverBudget()) {
    if (const DosError error = TakeCensus(); error != kDosOk) return error;
  }
  if (!fat_->OverBudget()) {
    if (const DosError error = ReclaimLost(); error != kDosOk) return error;
  }
  if (fat_->OverBudget()) {
    refusal_ = "too many chain fragments and entries to check within the memory the run may take; nothing was changed";
    return kDosGeneralFailure;
  }
  directories_->Trim();
  opened_ = true;
  return kDosOk;
}

uint32_t FatImageDrive::WorkingFlags() const {
  // FAT entry 1 as formatted (all ones) without the clean bit and without
  // its lowest bit, which no formatter clears: that tells the next run that
  // the mark is this program's own, left by a run that did not finish.
  const uint32_t kept = fat_->HardErrorBit();
  return (fat_->AllFlags() & ~fat_->CleanBit() & ~kept & ~uint32_t{1}) | (flagsAtOpen_ & kept);
}

DosError FatImageDrive::Ready() {
  if (stopped()) return kDosWriteFault;
  directories_->Trim();
  return kDosOk;
}

DosError FatImageDrive::BeginChange() {
  if (changing_) return kDosOk;
  // A run stopped from here on leaves the volume marked as ours and in use
  // (so that other systems check it) and FSInfo's free count unknown, both
  // on the disk before any change. A volume already marked dirty by
  // another system keeps that mark.
  if (const DosError error = fat_->BeginChanges(); error != kDosOk) return error;
  const bool dirtyAtOpen = !ownMarkAtOpen_ && fat_->CleanBit() != 0 && (flagsAtOpen_ & fat_->CleanBit()) == 0;
  if (!dirtyAtOpen) {
    if (const DosError error = fat_->SetFlags(WorkingFlags()); error != kDosOk) return error;
  }
  changing_ = true;
  changed_ = true;
  return Barrier();
}

DosError FatImageDrive::Barrier() { return cache_->Barrier() ? kDosOk : kDosWriteFault; }

DosResult<Directory*> FatImageDrive::OpenDirectory(const DosPath& path, size_t depth) {
  const auto parts = path.parts.begin();
  const auto end = parts + static_cast<std::ptrdiff_t>(depth);
  // Operations come in runs on two directories (a move's source and
  // target): found by path once, each is found again until a change may
  // have led that path elsewhere.
  for (const Opened& opened : lastOpened_) {
    if (opened.changes == directories_->changes() && depth > 0 && opened.path.parts.size() == depth &&
        std::equal(parts, end, opened.path.parts.begin())) {
      return directories_->Get(opened.key);
    }
  }
  DosResult<Directory*> current = directories_->Get(0);
  // A damaged entry may lead back to a directory on the way (the census
  // repairs an alias only where ".." names the real entry); followed, it
  // makes an endless tree, so it fails as a looping chain does.
  std::vector<uint32_t> onTheWay{geometry_.rootCluster};
  for (auto part = parts; part != end; ++part) {
    if (current.error != kDosOk) return current;
    const DosResult<std::optional<uint32_t>> slot = directories_->Find(*current.value, FcbForm(*part));
    if (slot.error != kDosOk) return {nullptr, slot.error};
    if (!slot.value) return {nullptr, kDosPathNotFound};
    const DosResult<RawEntry> raw = directories_->Read(*current.value, *slot.value);
    if (raw.error != kDosOk) return {nullptr, raw.error};
    if (!(raw.value[kEntryAttribute] & kAttrDirectory)) return {nullptr, kDosPathNotFound};
    const uint32_t cluster = FirstCluster(raw.value, geometry_.type);
    if (!geometry_.IsDataCluster(cluster)) return {nullptr, kDosGeneralFailure};
    if (std::find(onTheWay.begin(), onTheWay.end(), cluster) != onTheWay.end()) return {nullptr, kDosGeneralFailure};
    onTheWay.push_back(cluster);
    current = directories_->Get(cluster);
  }
  if (current.error == kDosOk && depth > 0) {
    nextOpened_ = (nextOpened_ + 1) % lastOpened_.size();
    lastOpened_[nextOpened_] = Opened{DosPath{{parts, end}}, current.value->key, directories_->changes()};
  }
  return current;
}

DosResult<FatImageDrive::Located> FatImageDrive::Locate(const DosPath& path) {
  if (path.IsRoot()) return {{}, kDosFileNotFound};
  const DosResult<Directory*> parent = OpenDirectory(path, path.parts.size() - 1);
  if (parent.error != kDosOk) return {{}, parent.error};
  const DosResult<std::optional<uint32_t>> slot = directories_->Find(*parent.value, FcbForm(path.Last()));
  if (slot.error != kDosOk) return {{}, slot.error};
  if (!slot.value) return {{}, kDosFileNotFound};
  const DosResult<RawEntry> raw = directories_->Read(*parent.value, *slot.value);
  return {Located{parent.value, *slot.value, raw.value}, raw.error};
}

DosError FatImageDrive::CheckChain(const RawEntry& raw) {
  const uint32_t cluster = FirstCluster(raw, geometry_.type);
  if (cluster == 0) return kDosOk;
  return fat_->ChainLength(cluster, geometry_.clusterCount).error;
}

DosError FatImageDrive::Release(uint32_t firstCluster) {
  if (firstCluster == 0) return kDosOk;
  fat_->ForgetEntryStart(firstCluster);
  const auto shared = shared_.find(firstCluster);
  if (shared != shared_.end()) {
    // Another entry still points at this chain.
    if (--shared->second <= 1) shared_.erase(shared);
    return kDosOk;
  }
  return fat_->FreeChain(firstCluster);
}

RawEntry FatImageDrive::NewDirectoryEntry(const std::string& fcbName, uint32_t cluster) const {
  RawEntry raw{};
  SetStoredName(raw, fcbName);
  raw[kEntryAttribute] = kAttrDirectory;
  const DosStamp stamp = DosStampOf(std::chrono::system_clock::to_time_t(clock_()));
  PutLe16(raw.data() + kEntryTime, stamp.time);
  PutLe16(raw.data() + kEntryDate, stamp.date);
  // Filled on every FAT type, as DOS 7 and later do: left zero, a listing
  // shows 1980-01-01 as the date the directory was made.
  raw[kEntryCreateTenths] = stamp.tenths;
  PutLe16(raw.data() + kEntryCreateTime, stamp.time);
  PutLe16(raw.data() + kEntryCreateDate, stamp.date);
  PutLe16(raw.data() + kEntryAccessDate, stamp.date);
  SetFirstCluster(raw, cluster, geometry_.type);
  return raw;
}

DosResult<DirectorySlot> FatImageDrive::EntryAtOrAfter(const DosPath& dir, uint32_t position) {
  if (const DosError error = Ready(); error != kDosOk) return {{}, error};
  const DosResult<Directory*> directory = OpenDirectory(dir, dir.parts.size());
  if (directory.error != kDosOk) return {{}, directory.error};
  const auto slot = directory.value->live.lower_bound(position);
  if (slot == directory.value->live.end()) return {{}, kDosNoMoreFiles};
  const DosResult<RawEntry> raw = directories_->Read(*directory.value, *slot);
  if (raw.error != kDosOk) return {{}, raw.error};
  return {DirectorySlot{*slot, ToFindData(raw.value)}, kDosOk};
}

DosResult<FindData> FatImageDrive::Lookup(const DosPath& path) {
  if (const DosError error = Ready(); error != kDosOk) return {{}, error};
  const DosResult<Located> found = Locate(path);
  if (found.error != kDosOk) return {{}, found.error};
  return {ToFindData(found.value.raw), kDosOk};
}

DosError FatImageDrive::MakeDirectory(const DosPath& path) { return Create(path, InheritedTraits{}); }

DosError FatImageDrive::MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) {
  if (path.IsRoot()) return kDosAccessDenied;
  if (const DosError error = Ready(); error != kDosOk) return error;
  const DosResult<Located> old = Locate(replaced);
  if (old.error != kDosOk || !(old.value.raw[kEntryAttribute] & kAttrDirectory)) return MakeDirectory(path);
  const DosResult<Directory*> parent = OpenDirectory(path, path.parts.size() - 1);
  if (parent.error != kDosOk) return parent.error;
  const RawEntry& raw = old.value.raw;
  InheritedTraits inherited;
  inherited.attribute = static_cast<uint8_t>(
      (raw[kEntryAttribute] & (kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive)) | kAttrDirectory);
  // A long name belongs to its short name: a subdirectory made anew in the
  // target has the short name of the one in the source, the mail directory
  // the short name the one moved aside had.
  const std::string name = FcbForm(path.Last());
  if (StoredName(raw) == name) {
    std::vector<uint32_t> slots;
    if (const DosError error = directories_->LongNameSlots(*old.value.parent, old.value.slot, &slots); error != kDosOk) {
      return error;
    }
    const DosResult<std::vector<RawEntry>> longName = directories_->ReadSlots(*old.value.parent, slots);
    if (longName.error != kDosOk) return longName.error;
    inherited.longName = longName.value;
    inherited.caseFlags = raw[kEntryCaseFlags] & kCaseFlags;
  } else if (const auto former = formerNames_.find(FirstCluster(raw, geometry_.type)); former != formerNames_.end()) {
    if (former->second.fcbName == name && former->second.parentKey == parent.value->key) {
      inherited.longName = former->second.longName;
      inherited.caseFlags = former->second.caseFlags;
    }
  }
  return Create(path, inherited);
}

DosError FatImageDrive::Create(const DosPath& path, const InheritedTraits& inherited) {
  if (path.IsRoot()) return kDosAccessDenied;
  if (const DosError error = Ready(); error != kDosOk) return error;
  const DosResult<Directory*> parent = OpenDirectory(path, path.parts.size() - 1);
  if (parent.error != kDosOk) return parent.error;
  const std::string name = FcbForm(path.Last());
  const DosResult<std::optional<uint32_t>> taken = directories_->Find(*parent.value, name);
  if (taken.error != kDosOk) return taken.error;
  if (taken.value) return kDosAccessDenied;
  // A full fixed root fails here, before anything is allocated.
  const auto slots = static_cast<uint32_t>(inherited.longName.size() + 1);
  if (!directories_->HasRoom(*parent.value, slots)) return kDosAccessDenied;
  if (const DosError error = BeginChange(); error != kDosOk) return error;
  const DosResult<uint32_t> cluster = fat_->Allocate();
  if (cluster.error != kDosOk) return cluster.error;
  RawEntry entry = NewDirectoryEntry(name, cluster.value);
  // The cluster is marked in the FAT first, then written with "." and ".."
  // and zeros, and only once both are on the disk does the entry in the
  // parent make it a directory: a run killed before that last write leaks
  // one cluster and nothing else.
  std::vector<uint8_t> bytes(geometry_.bytesPerCluster(), 0);
  RawEntry dot = entry;
  SetStoredName(dot, kDotName);
  RawEntry dotDot = entry;
  SetStoredName(dotDot, kDotDotName);
  SetFirstCluster(dotDot, parent.value->key, geometry_.type);
  std::memcpy(bytes.data(), dot.data(), kSlotSize);
  std::memcpy(bytes.data() + kSlotSize, dotDot.data(), kSlotSize);
  if (!cache_->Write(geometry_.ClusterSector(cluster.value), bytes.data(), geometry_.sectorsPerCluster)) {
    return kDosWriteFault;
  }
  if (const DosError error = Barrier(); error != kDosOk) return error;
  // Only the entry in the parent carries the attributes; "." and ".." are plain.
  entry[kEntryAttribute] = inherited.attribute;
  entry[kEntryCaseFlags] = inherited.caseFlags;
  std::vector<RawEntry> run = inherited.longName;
  run.push_back(entry);
  uint32_t slot = 0;
  const DosError inserted = directories_->Insert(*parent.value, run, &slot);
  // The parent could not grow (a full disk): the new cluster belongs to nobody.
  if (inserted == kDosAccessDenied) fat_->FreeChain(cluster.value);
  return inserted;
}

DosError FatImageDrive::RemoveDirectory(const DosPath& path) {
  if (path.IsRoot()) return kDosAccessDenied;
  if (const DosError error = Ready(); error != kDosOk) return error;
  const DosResult<Located> found = Locate(path);
  if (found.error == kDosFileNotFound) return kDosPathNotFound;
  if (found.error != kDosOk) return found.error;
  if (!(found.value.raw[kEntryAttribute] & kAttrDirectory)) return kDosPathNotFound;
  const uint32_t cluster = FirstCluster(found.value.raw, geometry_.type);
  if (!geometry_.IsDataCluster(cluster)) return kDosGeneralFailure;
  // Reading the directory walks its chain: a damaged one fails here.
  const DosResult<Directory*> dir = directories_->Get(cluster);
  if (dir.error != kDosOk) return dir.error;
  for (const uint32_t slot : dir.value->live) {
    const DosResult<RawEntry> raw = directories_->Read(*dir.value, slot);
    if (raw.error != kDosOk) return raw.error;
    if (!IsDotEntry(raw.value)) return kDosAccessDenied;
  }
  if (const DosError error = BeginChange(); error != kDosOk) return error;
  if (const DosError error = EraseThenRelease(*found.value.parent, found.value.slot, cluster); error != kDosOk) {
    return error;
  }
  directories_->Forget(cluster);
  formerNames_.erase(cluster);  // not for a later directory on this cluster
  return kDosOk;
}

DosError FatImageDrive::DeleteFile(const DosPath& path) {
  if (const DosError error = Ready(); error != kDosOk) return error;
  const DosResult<Located> found = Locate(path);
  if (found.error != kDosOk) return found.error;
  const RawEntry& raw = found.value.raw;
  if (raw[kEntryAttribute] & (kAttrDirectory | kAttrVolume | kAttrReadOnly)) return kDosAccessDenied;
  // A chain that cannot be walked to its end is not freed at all.
  if (const DosError error = CheckChain(raw); error != kDosOk) return error;
  if (const DosError error = BeginChange(); error != kDosOk) return error;
  return EraseThenRelease(*found.value.parent, found.value.slot, FirstCluster(raw, geometry_.type));
}

DosError FatImageDrive::EraseThenRelease(Directory& parent, uint32_t slot, uint32_t firstCluster) {
  // The entry with its long name goes, and is on the disk, before its chain
  // is freed: a run killed in between leaks the chain and frees nothing
  // still in use. Both are held for later barriers, in that order, so that
  // a run of erasures costs no wait on the disk each.
  {
    const SectorCache::Later later(*cache_, 1);
    if (const DosError error = directories_->Erase(parent, slot); error != kDosOk) return error;
  }
  const SectorCache::Later afterThat(*cache_, 2);
  return Release(firstCluster);
}

DosError FatImageDrive::PointParentAt(uint32_t directory, uint32_t parentKey) {
  const uint32_t sector = geometry_.ClusterSector(directory);
  const uint8_t* bytes = cache_->Read(sector);
  if (bytes == nullptr) return kDosReadFault;
  std::vector<uint8_t> copy(bytes, bytes + geometry_.bytesPerSector);
  RawEntry dotDot{};
  std::memcpy(dotDot.data(), copy.data() + kSlotSize, kSlotSize);
  if (StoredName(dotDot) != kDotDotName) return kDosOk;  // nothing there to keep right
  SetFirstCluster(dotDot, parentKey, geometry_.type);
  std::memcpy(copy.data() + kSlotSize, dotDot.data(), kSlotSize);
  return cache_->Write(sector, copy.data()) ? kDosOk : kDosWriteFault;
}

DosError FatImageDrive::Rename(const DosPath& from, const DosPath& to) {
  if (from.IsRoot() || to.IsRoot()) return kDosAccessDenied;
  if (const DosError error = Ready(); error != kDosOk) return error;
  const DosResult<Located> source = Locate(from);
  if (source.error != kDosOk) return source.error;
  const DosResult<Directory*> target = OpenDirectory(to, to.parts.size() - 1);
  if (target.error != kDosOk) return target.error;
  const std::string name = FcbForm(to.Last());
  const DosResult<std::optional<uint32_t>> taken = directories_->Find(*target.value, name);
  if (taken.error != kDosOk) return taken.error;
  if (taken.value) return kDosAccessDenied;  // never replaces
  const RawEntry& raw = source.value.raw;
  if ((raw[kEntryAttribute] & kAttrDirectory) && IsInside(to, from)) return kDosAccessDenied;
  if (raw[kEntryAttribute] & kAttrDirectory) {
    // A damaged directory, or one above it, stays where it is: moved aside,
    // its mail would be handed over entry by entry into the damage.
    const uint32_t cluster = FirstCluster(raw, geometry_.type);
    if (!geometry_.IsDataCluster(cluster)) return kDosGeneralFailure;
    if (untrusted_.count(cluster) != 0) return kDosGeneralFailure;
  }
  std::vector<uint32_t> longName;
  const DosError error = directories_->LongNameSlots(*source.value.parent, source.value.slot, &longName);
  if (error != kDosOk) return error;
  // The same name in other letter case moves as it is stored, long name and all.
  const bool sameName = LookupName(raw) == name;
  // A directory renamed back to its former name (a mail directory moved back
  // whole) takes its letter case back; its long name is not restored.
  uint8_t formerCase = 0;
  const auto former = formerNames_.find(FirstCluster(raw, geometry_.type));
  if ((raw[kEntryAttribute] & kAttrDirectory) && former != formerNames_.end() && former->second.fcbName == name &&
      former->second.parentKey == target.value->key) {
    formerCase = former->second.caseFlags;
  }
  if ((raw[kEntryAttribute] & kAttrDirectory) && !sameName && (!longName.empty() || (raw[kEntryCaseFlags] & kCaseFlags))) {
    const DosResult<std::vector<RawEntry>> parts = directories_->ReadSlots(*source.value.parent, longName);
    if (parts.error != kDosOk) return parts.error;
    formerNames_[FirstCluster(raw, geometry_.type)] = FormerName{
        source.value.parent->key, StoredName(raw), parts.value, static_cast<uint8_t>(raw[kEntryCaseFlags] & kCaseFlags)};
  }
  RawEntry renamed = raw;
  if (!sameName) {
    SetStoredName(renamed, name);
    renamed[kEntryCaseFlags] &= static_cast<uint8_t>(~kCaseFlags);  // the new name is upper case as given
    renamed[kEntryCaseFlags] |= formerCase;
  }
  if (const DosError begun = BeginChange(); begun != kDosOk) return begun;
  if (source.value.parent == target.value) return RenameInPlace(source.value, longName, renamed);
  // A long name belongs to its short name: it moves along only with it.
  return MoveEntry(source.value, *target.value, sameName ? longName : std::vector<uint32_t>{}, renamed);
}

DosError FatImageDrive::RenameInPlace(const Located& source, const std::vector<uint32_t>& longName,
                                      const RawEntry& renamed) {
  // The old long name is dropped in the same write as a rule (one piece);
  // across two, it goes first, so that a power cut leaves the old short
  // name with a part of its long name, which the next run erases.
  const DosResult<std::vector<RawEntry>> parts = directories_->ReadSlots(*source.parent, longName);
  if (parts.error != kDosOk) return parts.error;
  std::vector<std::pair<uint32_t, RawEntry>> changes;
  for (size_t i = 0; i < longName.size(); ++i) {
    RawEntry deleted = parts.value[i];
    deleted[0] = kSlotDeleted;
    changes.emplace_back(longName[i], deleted);
  }
  changes.emplace_back(source.slot, renamed);
  return directories_->WriteSlots(*source.parent, changes);
}

DosError FatImageDrive::MoveEntry(const Located& source, Directory& target, const std::vector<uint32_t>& longName,
                                  const RawEntry& renamed) {
  // The new entry first, then the old one goes, each reaching the disk only
  // after the one before it is there. A kill in between leaves two entries
  // on one chain: the next run frees that chain through neither, removes a
  // file's second entry as a duplicate, and keeps a directory's entry in the
  // parent its ".." names. The other order would lose the entry.
  DosResult<std::vector<RawEntry>> run = directories_->ReadSlots(*source.parent, longName);
  if (run.error != kDosOk) return run.error;
  run.value.push_back(renamed);
  uint32_t slot = 0;
  if (const DosError error = directories_->Insert(target, run.value, &slot); error != kDosOk) return error;
  const uint32_t cluster = FirstCluster(renamed, geometry_.type);
  DosError error = kDosOk;
  if (renamed[kEntryAttribute] & kAttrDirectory) {
    // Until ".." names the new parent, the entry in the old one counts as the real one.
    error = Barrier();
    if (error == kDosOk) error = PointParentAt(cluster, target.key);
    if (error == kDosOk) error = Barrier();
    if (error == kDosOk) error = directories_->Erase(*source.parent, source.slot);
  } else {
    // A file's old entry is held until a barrier has put the new one on the
    // disk; many moves share one wait.
    const SectorCache::Later later(*cache_, 1);
    error = directories_->Erase(*source.parent, source.slot);
  }
  // Both entries may stand now: neither may free the chain while the other lives.
  if (error != kDosOk && cluster != 0) {
    const auto owners = shared_.find(cluster);
    shared_[cluster] = owners == shared_.end() ? 2 : owners->second + 1;
  }
  return error;
}

DosError FatImageDrive::RemoveDuplicate(const DosPath& duplicate, const DosPath& original) {
  if (duplicate.IsRoot() || original.IsRoot()) return kDosAccessDenied;
  if (const DosError error = Ready(); error != kDosOk) return error;
  const DosResult<Located> kept = Locate(original);
  if (kept.error != kDosOk) return kept.error;
  const DosResult<Located> copy = Locate(duplicate);
  if (copy.error != kDosOk) return copy.error;
  const RawEntry& raw = copy.value.raw;
  const uint32_t cluster = FirstCluster(raw, geometry_.type);
  // A move writes the entry it copies byte for byte. Entries that only share
  // a chain, or an empty file's cluster 0, are different files; one entry
  // reached through a directory that stands in two parents is no duplicate.
  const bool oneEntry = copy.value.parent == kept.value.parent && copy.value.slot == kept.value.slot;
  const bool copied = raw == kept.value.raw && !(raw[kEntryAttribute] & (kAttrDirectory | kAttrVolume));
  const bool oneFile = cluster == 0 ? Le32(raw.data() + kEntrySize) == 0 : shared_.count(cluster) != 0;
  if (oneEntry || !copied || !oneFile) return kDosAccessDenied;
  if (const DosError error = BeginChange(); error != kDosOk) return error;
  if (const DosError error = directories_->Erase(*copy.value.parent, copy.value.slot); error != kDosOk) return error;
  // The chain is the original's now; it is never freed here.
  fat_->ForgetEntryStart(cluster);
  const auto owners = shared_.find(cluster);
  if (owners != shared_.end() && --owners->second <= 1) shared_.erase(owners);
  return kDosOk;
}

DosResult<std::unique_ptr<InputFile>> FatImageDrive::OpenForInput(const DosPath& path) {
  if (const DosError error = Ready(); error != kDosOk) return {nullptr, error};
  const DosResult<Located> found = Locate(path);
  if (found.error != kDosOk) return {nullptr, found.error};
  const RawEntry& raw = found.value.raw;
  if (raw[kEntryAttribute] & (kAttrDirectory | kAttrVolume)) return {nullptr, kDosAccessDenied};
  const uint32_t cluster = FirstCluster(raw, geometry_.type);
  const uint32_t size = Le32(raw.data() + kEntrySize);
  if (size > 0 && !geometry_.IsDataCluster(cluster)) return {nullptr, kDosGeneralFailure};
  return {std::make_unique<FatInputFile>(*image_, *fat_, geometry_, cluster, size), kDosOk};
}

DiskSpace FatImageDrive::FreeSpace() {
  if (stopped()) return DiskSpace{};
  DiskSpace space;
  space.sectorsPerCluster = static_cast<uint16_t>(geometry_.sectorsPerCluster);
  space.bytesPerSector = static_cast<uint16_t>(geometry_.bytesPerSector);
  space.freeClusters = static_cast<uint16_t>(std::min<uint32_t>(fat_->freeClusters(), 0xFFFF));
  space.totalClusters = static_cast<uint16_t>(std::min<uint32_t>(geometry_.clusterCount, 0xFFFF));
  return space;
}

DosError FatImageDrive::Flush() {
  if (stopped()) return kDosWriteFault;
  // A run that changed nothing writes nothing: not the free count, not the
  // clean mark; but the mark an earlier run of this program left is this
  // run's to take away.
  if (!changing_) {
    if (changed_ || !ownMarkAtOpen_) return kDosOk;
    if (const DosError error = BeginChange(); error != kDosOk) return error;
  }
  // Everything on the disk first, held writes too; only then the free count
  // and the mark the volume is left with.
  if (!cache_->Drain()) return kDosWriteFault;
  if (const DosError error = fat_->WriteSummary(); error != kDosOk) return error;
  if (const DosError error = fat_->SetFlags(FinishedFlags()); error != kDosOk) return error;
  changing_ = false;
  return cache_->Drain() ? kDosOk : kDosWriteFault;
}

bool FatImageDrive::HasOwnName(const DosPath& path) {
  if (Ready() != kDosOk) return false;
  const DosResult<Located> found = Locate(path);
  if (found.error != kDosOk) return false;
  std::vector<uint32_t> longName;
  const DosError error = directories_->LongNameSlots(*found.value.parent, found.value.slot, &longName);
  return error == kDosOk && longName.empty();
}

StorageCondition FatImageDrive::Condition() const {
  if (image_->hostError() == 0) return {};
  return {StorageCondition::Kind::kFailed, std::strerror(image_->hostError())};
}

uint32_t FatImageDrive::FinishedFlags() const {
  // The mark the volume came with, unless it was this program's own: this
  // program is not the disk check, so a volume that another system left
  // dirty stays dirty. Its own mark goes when the walk at open found
  // nothing wrong; otherwise the volume is left dirty as any other's.
  if (!ownMarkAtOpen_) return flagsAtOpen_;
  // A chain that two entries still share is this program's to settle: its
  // own mark stays, so that the next run walks the volume whole again (a
  // clean mark would be trusted, and the chain not found).
  if (!shared_.empty()) return WorkingFlags();
  const uint32_t clean = fat_->AllFlags() & ~fat_->HardErrorBit();
  if (damageFound_ || fat_->LinksDamaged()) return (clean & ~fat_->CleanBit()) | (flagsAtOpen_ & fat_->HardErrorBit());
  return clean | (flagsAtOpen_ & fat_->HardErrorBit());
}

DosResult<uint32_t> FatImageDrive::DirectoryClusters(const DosPath& dir) {
  if (const DosError error = Ready(); error != kDosOk) return {0, error};
  const DosResult<Directory*> directory = OpenDirectory(dir, dir.parts.size());
  if (directory.error != kDosOk) return {0, directory.error};
  return {static_cast<uint32_t>(directory.value->clusters.size()), kDosOk};
}

}  // namespace veltramo
