#include "drives/overlay_drive.h"

#include <algorithm>
#include <ctime>

#include "drives/host_directory_drive.h"
#include "platform/dos_time.h"

namespace veltramo {

namespace {

bool IsDots(const std::string& name) { return name == "." || name == ".."; }

bool IsBelow(const DosPath& path, const DosPath& dir) {
  return path.parts.size() > dir.parts.size() && std::equal(dir.parts.begin(), dir.parts.end(), path.parts.begin());
}

}  // namespace

OverlayDrive::OverlayDrive(std::unique_ptr<Drive> base) : base_(std::move(base)), root_(std::make_shared<Directory>()) {}

void OverlayDrive::Add(Directory& directory, Entry entry) {
  const uint32_t position = directory.nextPosition++;
  if (!IsDots(entry.data.name)) directory.byName[entry.data.name] = position;
  directory.entries.emplace(position, std::move(entry));
}

void OverlayDrive::Erase(Directory& directory, const Found& found) {
  directory.byName.erase(found.entry->data.name);
  directory.entries.erase(found.position);
}

DosError OverlayDrive::Load(Directory& directory) {
  if (directory.loaded || !directory.inBase) return kDosOk;
  for (uint32_t position = 0;; ++position) {
    const DosResult<DirectorySlot> slot = base_->EntryAtOrAfter(directory.origin, position);
    if (slot.error == kDosNoMoreFiles) break;
    if (slot.error != kDosOk) return slot.error;
    position = slot.value.position;
    Entry entry{slot.value.entry, directory.origin, nullptr};
    if (!IsDots(entry.data.name)) {
      entry.origin = directory.origin.Child(entry.data.name);
      if (entry.data.attribute & kAttrDirectory) {
        entry.directory = std::make_shared<Directory>();
        entry.directory->origin = entry.origin;
      }
    }
    directory.nextPosition = position;
    Add(directory, std::move(entry));
  }
  directory.loaded = true;
  return kDosOk;
}

DosResult<OverlayDrive::Directory*> OverlayDrive::OpenDirectory(const DosPath& dir) {
  Directory* current = root_.get();
  for (const std::string& name : dir.parts) {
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
  const auto next = directory.value->entries.lower_bound(position);
  if (next == directory.value->entries.end()) return {{}, kDosNoMoreFiles};
  return {DirectorySlot{next->first, next->second.data}, kDosOk};
}

DosResult<FindData> OverlayDrive::Lookup(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk) return {{}, found.error};
  return {found.value.entry->data, kDosOk};
}

DosError OverlayDrive::MakeDirectory(const DosPath& path) { return Make(path, kAttrDirectory); }

// What the host keeps of the directory replaced that DOS sees is its
// attribute byte (read-only from its mode, hidden and system beside it).
DosError OverlayDrive::MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) {
  const DosResult<Found> model = Find(replaced);
  const bool directory = model.error == kDosOk && model.value.entry->directory;
  const DosError made = Make(path, directory ? model.value.entry->data.attribute : kAttrDirectory);
  // What the real run would say of the directory's owner, the host folder says.
  auto* folder = dynamic_cast<HostDirectoryDrive*>(base_.get());
  if (made == kDosOk && directory && model.value.entry->directory->inBase && folder != nullptr) {
    folder->ForeseeIdentity(path, model.value.entry->directory->origin);
  }
  return made;
}

DosError OverlayDrive::Make(const DosPath& path, uint8_t attribute) {
  const DosResult<Directory*> parent = OpenDirectory(path.Parent());
  if (parent.error != kDosOk) return kDosPathNotFound;
  if (parent.value->byName.count(path.Last()) != 0) return kDosAccessDenied;
  // Dated now, as the host dates a directory it makes.
  FindData data;
  data.attribute = attribute;
  data.name = path.Last();
  const DosStamp now = DosStampOf(std::time(nullptr));
  data.date = now.date;
  data.time = now.time;
  auto made = std::make_shared<Directory>();
  made->inBase = false;
  made->loaded = true;
  for (const char* dots : {".", ".."}) {
    FindData dot = data;
    dot.attribute = kAttrDirectory;
    dot.name = dots;
    Add(*made, Entry{dot, {}, nullptr});
  }
  Add(*parent.value, Entry{data, {}, made});
  return kDosOk;
}

DosError OverlayDrive::RemoveDirectory(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk) return found.error;
  const std::shared_ptr<Directory> directory = found.value.entry->directory;
  if (!directory) return kDosPathNotFound;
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
  if (target.value->byName.count(to.Last()) != 0) return kDosAccessDenied;
  Entry moved = *source.value.entry;
  Erase(*source.value.parent, source.value);
  moved.data.name = to.Last();
  Add(*target.value, std::move(moved));
  return kDosOk;
}

bool OverlayDrive::HasOwnName(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk || found.value.entry->aliasedHere) return false;
  const DosPath& origin = found.value.entry->origin;
  // Renamed by this run, it has the DOS name it was given, as on the host.
  if (origin.IsRoot() || origin.Last() != path.Last()) return true;
  return base_->HasOwnName(origin);
}

bool OverlayDrive::CanEmpty(const DosPath& dir) {
  if (dir.IsRoot()) return base_->CanEmpty(dir);
  const DosResult<Found> found = Find(dir);
  if (found.error != kDosOk || !found.value.entry->directory) return false;
  const Directory& directory = *found.value.entry->directory;
  return !directory.inBase || base_->CanEmpty(directory.origin);
}

DosResult<std::string> OverlayDrive::MoveUnderHostName(const DosPath& from, const DosPath& toDir) {
  const DosResult<Found> source = Find(from);
  if (source.error != kDosOk) return {"", source.error};
  const DosResult<Directory*> target = OpenDirectory(toDir);
  if (target.error != kDosOk) return {"", kDosPathNotFound};
  const std::string& name = from.Last();
  const size_t tilde = name.find('~');
  if (tilde == std::string::npos || HasOwnName(from)) return {"", kDosAccessDenied};
  const size_t dot = name.find('.');
  const std::string stem = name.substr(0, tilde);
  const std::string extension = dot == std::string::npos ? "" : name.substr(dot);
  for (unsigned number = 1;; ++number) {
    std::string tail = "~";
    tail += std::to_string(number);
    const std::string alias = stem.substr(0, 8 - std::min<size_t>(tail.size(), 8)) + tail + extension;
    if (target.value->byName.count(alias) != 0) continue;
    Entry moved = *source.value.entry;
    Erase(*source.value.parent, source.value);
    moved.data.name = alias;
    moved.aliasedHere = true;
    Add(*target.value, std::move(moved));
    return {alias, kDosOk};
  }
}

DosResult<std::unique_ptr<InputFile>> OverlayDrive::OpenForInput(const DosPath& path) {
  const DosResult<Found> found = Find(path);
  if (found.error != kDosOk) return {nullptr, found.error};
  if (found.value.entry->directory) return {nullptr, kDosAccessDenied};
  return base_->OpenForInput(found.value.entry->origin);
}

}  // namespace veltramo
