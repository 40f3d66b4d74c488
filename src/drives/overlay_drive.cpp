/*
 * Keeps a tree of directories in memory that starts as an unread root and grows as paths are
 * walked. OpenDirectory steps down from the root and has Load fill each directory from the base
 * drive on first use; Find then picks one entry out of its parent. Entries come and go through Add
 * and Erase alone, which hold the positions, DOS names and host names of a directory in step. An
 * entry's origin stays its path in the base drive however often it moves, so contents are still
 * found there.
 */
#include "drives/overlay_drive.h"

#include <algorithm>
#include <ctime>

#include "drives/host_directory_drive.h"
#include "platform/dos_time.h"

namespace veltramo {

namespace {

bool IsDots(const std::string& name) { return name == "." || name == ".."; }

// Strictly below: a path is not below itself. The size test comes first because std::equal reads
// as many parts of `path` as `dir` has. Whole parts are compared, so IN2\X is not below IN.
bool IsBelow(const DosPath& path, const DosPath& dir) {
  return path.parts.size() > dir.parts.size() && std::equal(dir.parts.begin(), dir.parts.end(), path.parts.begin());
}

}  // namespace

OverlayDrive::OverlayDrive(std::unique_ptr<HostDirectoryDrive> base)
    : base_(std::move(base)), root_(std::make_shared<Directory>()) {}

// A moved entry also gets a fresh position at the end. With nextPosition 5, an entry renamed
// within its directory goes from position 2 to 5, and 2 stays a gap.
void OverlayDrive::Add(Directory& directory, Entry entry) {
  const uint32_t position = directory.nextPosition++;
  if (!IsDots(entry.data.name)) {
    directory.byName[entry.data.name] = position;
    directory.hostNames.insert(entry.hostName);
  }
  directory.entries.emplace(position, std::move(entry));
}

// The entry goes last: `found.entry` points into `entries`, and its two names are still read from
// there. After this call `found` must not be used.
void OverlayDrive::Erase(Directory& directory, const Found& found) {
  directory.byName.erase(found.entry->data.name);
  directory.hostNames.erase(found.entry->hostName);
  directory.entries.erase(found.position);
}

// A failure leaves `loaded` false, so the next use reads again from position 0; entries already
// taken stay, as emplace replaces nothing.
DosError OverlayDrive::Load(Directory& directory) {
  if (directory.loaded || !directory.inBase) return kDosOk;
  for (uint32_t position = 0;; ++position) {
    const DosResult<DirectorySlot> slot = base_->EntryAtOrAfter(directory.origin, position);
    if (slot.error == kDosNoMoreFiles) break;
    if (slot.error != kDosOk) return slot.error;
    position = slot.value.position;
    Entry entry{slot.value.entry, directory.origin, nullptr, "", std::nullopt};
    if (!IsDots(entry.data.name)) {
      entry.origin = directory.origin.Child(entry.data.name);
      const DosResult<std::string> hostName = base_->HostNameOf(entry.origin);
      if (hostName.error != kDosOk) return hostName.error;
      entry.hostName = hostName.value;
      if (entry.data.attribute & kAttrDirectory) {
        // Left unread until a path first leads into it, so a walk costs only the directories it
        // visits.
        entry.directory = std::make_shared<Directory>();
        entry.directory->origin = entry.origin;
      }
    }
    // Add files the entry under the base drive's own position, gaps included. If the base lists 0,
    // 1 and 4, the count ends at 5, the place of the first entry the run adds.
    directory.nextPosition = position;
    Add(directory, std::move(entry));
  }
  directory.loaded = true;
  return kDosOk;
}

DosResult<OverlayDrive::Directory*> OverlayDrive::OpenDirectory(const DosPath& dir) {
  Directory* current = root_.get();
  for (const std::string& name : dir.parts) {
    // A directory on the way that cannot be read counts as a missing path; only the last one
    // reports its own error below.
    if (Load(*current) != kDosOk) return {nullptr, kDosPathNotFound};
    const auto found = current->byName.find(name);
    if (found == current->byName.end()) return {nullptr, kDosPathNotFound};
    const Entry& entry = current->entries.at(found->second);
    if (!entry.directory) return {nullptr, kDosPathNotFound};
    current = entry.directory.get();
  }
  const DosError loaded = Load(*current);
  if (loaded != kDosOk) return {nullptr, loaded};
  return {current, kDosOk};
}

// The root has no entry of its own, so it is never found. The pointers returned survive additions
// to any directory, since map nodes do not move, but not the erasure of their entry.
DosResult<OverlayDrive::Found> OverlayDrive::Find(const DosPath& path) {
  if (path.IsRoot()) return {{}, kDosFileNotFound};
  const DosResult<Directory*> parent = OpenDirectory(path.Parent());
  if (parent.error != kDosOk) return {{}, kDosPathNotFound};
  const auto found = parent.value->byName.find(path.Last());
  if (found == parent.value->byName.end()) return {{}, kDosFileNotFound};
  return {Found{parent.value, found->second, &parent.value->entries.at(found->second)}, kDosOk};
}

DosResult<DirectorySlot> OverlayDrive::EntryAtOrAfter(const DosPath& dir, uint32_t position) {
  const DosResult<Directory*> directory = OpenDirectory(dir);
  if (directory.error != kDosOk) return {{}, kDosPathNotFound};
  // Skips the gaps that erased entries leave: with 0, 1 and 4 present, asking for 2 gives 4.
  const auto next = directory.value->entries.lower_bound(position);
  if (next == directory.value->entries.end()) return {{}, kDosNoMoreFiles};
  return {DirectorySlot{next->first, next->second.data}, kDosOk};
}

DosResult<FindData> OverlayDrive::Lookup(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk) return {{}, found.error};
  return {found.value.entry->data, kDosOk};
}

DosError OverlayDrive::MakeDirectory(const DosPath& path) { return Make(path, kAttrDirectory, path.Last()); }

// What the host keeps of the directory replaced that DOS sees is its
// attribute byte (read-only from its mode, hidden and system beside it),
// and that a later rename sees is its host name.
DosError OverlayDrive::MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) {
  // `old` stays valid across Make, which adds an entry but erases none.
  const DosResult<Found> model = Find(replaced);
  if (model.error != kDosOk || !model.value.entry->directory) return MakeDirectory(path);
  const Entry& old = *model.value.entry;
  const DosError made = Make(path, old.data.attribute,
                             HostNameInPlaceOf(path, replaced, old.hostName, old.former ? &*old.former : nullptr));
  // What the real run would say of the directory's owner, the host folder says.
  auto* folder = dynamic_cast<HostDirectoryDrive*>(base_.get());
  if (made == kDosOk && old.directory->inBase && folder != nullptr) {
    folder->ForeseeIdentity(path, old.directory->origin);
  }
  return made;
}

DosError OverlayDrive::Make(const DosPath& path, uint8_t attribute, std::string hostName) {
  const DosResult<Directory*> parent = OpenDirectory(path.Parent());
  if (parent.error != kDosOk) return kDosPathNotFound;
  if (parent.value->byName.count(path.Last()) != 0) return kDosAccessDenied;
  // For example, LONGSU~1 wanted as "Long Sub" where that host name is taken is made as
  // "LONGSU~1", and refused if that is taken too.
  if (parent.value->hostNames.count(hostName) != 0) {
    if (hostName == path.Last()) return kDosAccessDenied;
    hostName = path.Last();
    if (parent.value->hostNames.count(hostName) != 0) return kDosAccessDenied;
  }
  // Dated now, as the host dates a directory it makes.
  FindData data;
  data.attribute = attribute;
  data.name = path.Last();
  const DosStamp now = DosStampOf(std::time(nullptr));
  data.date = now.date;
  data.time = now.time;
  auto made = std::make_shared<Directory>();
  // There is nothing below to read, so Load returns at once and the directory starts with its dots
  // at positions 0 and 1.
  made->inBase = false;
  made->loaded = true;
  for (const char* dots : {".", ".."}) {
    FindData dot = data;
    dot.attribute = kAttrDirectory;
    dot.name = dots;
    Add(*made, Entry{dot, {}, nullptr, "", std::nullopt});
  }
  Add(*parent.value, Entry{data, {}, made, std::move(hostName), std::nullopt});
  return kDosOk;
}

DosError OverlayDrive::RemoveDirectory(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk) return found.error;
  const std::shared_ptr<Directory> directory = found.value.entry->directory;
  if (!directory) return kDosPathNotFound;
  // Loaded first, since an unread directory has no names yet and would pass for empty. The dots
  // are not in byName, so they do not count.
  if (Load(*directory) != kDosOk || !directory->byName.empty()) return kDosAccessDenied;
  Erase(*found.value.parent, found.value);
  return kDosOk;
}

DosError OverlayDrive::DeleteFile(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk) return found.error;
  if (found.value.entry->directory) return kDosAccessDenied;
  Erase(*found.value.parent, found.value);
  return kDosOk;
}

DosError OverlayDrive::Rename(const DosPath& from, const DosPath& to) {
  const DosResult<Found> source = Find(from);
  if (source.error != kDosOk) return source.error;
  // A directory cannot go inside itself; the host refuses that too.
  if (source.value.entry->directory && IsBelow(to, from)) return kDosAccessDenied;
  const DosResult<Directory*> target = OpenDirectory(to.Parent());
  if (target.error != kDosOk) return kDosPathNotFound;
  Directory& targetDir = *target.value;
  if (targetDir.byName.count(to.Last()) != 0) return kDosAccessDenied;
  // A copy, because Erase destroys the original. A directory's contents are shared by pointer and
  // move along unread or read, still with their old origin.
  Entry moved = *source.value.entry;
  const auto hostTaken = [&targetDir](const std::string& name) { return targetDir.hostNames.count(name) != 0; };
  const std::string hostName =
      HostNameAfterRename(from, to, moved.hostName, moved.former ? &*moved.former : nullptr, hostTaken);
  // The host never replaces an entry.
  if (hostTaken(hostName)) return kDosAccessDenied;
  // Must see the old host name, so it runs before `hostName` is replaced. Every refusal lies
  // above, so nothing has been erased when one is returned.
  if (auto leaving = FormerNameOf(from, to, moved.hostName, moved.directory != nullptr)) moved.former = leaving;
  Erase(*source.value.parent, source.value);
  moved.data.name = to.Last();
  moved.hostName = hostName;
  Add(targetDir, std::move(moved));
  return kDosOk;
}

DosError OverlayDrive::RemoveDuplicate(const DosPath& duplicate, const DosPath& original) {
  const DosResult<Found> copy = Find(duplicate);
  if (copy.error != kDosOk) return copy.error;
  const DosResult<Found> kept = Find(original);
  if (kept.error != kDosOk) return kept.error;
  // A directory is no file, and what this run made has no other link.
  const Entry& copyEntry = *copy.value.entry;
  const Entry& keptEntry = *kept.value.entry;
  if (copyEntry.directory || keptEntry.directory || copyEntry.origin.IsRoot() || keptEntry.origin.IsRoot()) {
    return kDosAccessDenied;
  }
  // Asked by origin, as the base drive knows nothing of the moves made here.
  const DosError checked = base_->CheckDuplicate(copyEntry.origin, keptEntry.origin);
  if (checked != kDosOk) return checked;
  Erase(*copy.value.parent, copy.value);
  return kDosOk;
}

bool OverlayDrive::HasOwnName(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  return found.error == kDosOk && IsOwnName(found.value.entry->hostName, found.value.entry->data.name);
}

bool OverlayDrive::CanEmpty(const DosPath& dir) {
  // The root goes straight to the base drive, as Find has no entry for it.
  if (dir.IsRoot()) return base_->CanEmpty(dir);
  const DosResult<Found> found = Find(dir);
  if (found.error != kDosOk || !found.value.entry->directory) return false;
  const Directory& directory = *found.value.entry->directory;
  // A directory this run made can always be emptied; any other is judged where the base drive
  // still holds it.
  return !directory.inBase || base_->CanEmpty(directory.origin);
}

// The reverse of Rename: the host name is kept and the DOS name is chosen anew against those in
// the target. The caller must go on with the returned alias, which may differ from the old name. A
// move within one directory is refused, its own host name being there already.
DosResult<std::string> OverlayDrive::MoveUnderHostName(const DosPath& from, const DosPath& toDir) {
  const DosResult<Found> source = Find(from);
  if (source.error != kDosOk) return {"", source.error};
  const DosResult<Directory*> target = OpenDirectory(toDir);
  if (target.error != kDosOk) return {"", kDosPathNotFound};
  Directory& targetDir = *target.value;
  Entry moved = *source.value.entry;
  // The host never replaces an entry of the same host name.
  if (targetDir.hostNames.count(moved.hostName) != 0) return {"", kDosAccessDenied};
  const std::string alias =
      AliasFor(moved.hostName, [&targetDir](const std::string& name) { return targetDir.byName.count(name) != 0; });
  Erase(*source.value.parent, source.value);
  moved.data.name = alias;
  Add(targetDir, std::move(moved));
  return {alias, kDosOk};
}

DosResult<std::unique_ptr<InputFile>> OverlayDrive::OpenForInput(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk) return {nullptr, found.error};
  if (found.value.entry->directory) return {nullptr, kDosAccessDenied};
  // Read from where the file lies in the base drive, whatever its name and directory are by now.
  return base_->OpenForInput(found.value.entry->origin);
}

}  // namespace veltramo
