// The DOS rules on changes that every drive shares: no second entry of a
// name, never the root or the current directory, never a read-only file,
// a rename only within one drive and never into itself.
#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/dos_services.h"

namespace veltramo {

namespace {

// Compares whole elements, so C:\MAIL is a prefix of C:\MAIL\IN but not of C:\MAILBOX. Equal paths
// count as prefixes too. Drive letters are not compared: the callers make sure that both paths are
// on one drive.
bool IsPrefixOf(const DosPath& prefix, const DosPath& path) {
  if (prefix.parts.size() > path.parts.size()) return false;
  for (size_t i = 0; i < prefix.parts.size(); ++i) {
    if (prefix.parts[i] != path.parts[i]) return false;
  }
  return true;
}

}  // namespace

// Walks the slots until one holds something other than "." or "..". An entry found gives false
// with `*error` untouched, so the caller must set it to kDosOk beforehand to tell "not empty" from
// "could not be read".
bool DosServices::IsEmptyDirectory(Drive& drive, const DosPath& dir, DosError* error) const {
  for (uint32_t position = 0;;) {
    const DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, position);
    if (slot.error == kDosNoMoreFiles) return true;
    if (slot.error != kDosOk) {
      *error = slot.error;
      return false;
    }
    const std::string& name = slot.value.entry.name;
    if (name != "." && name != "..") return false;
    // Nothing can follow the highest position, and adding 1 to it would wrap to 0 and start the
    // walk over.
    if (slot.value.position == UINT32_MAX) return true;
    position = slot.value.position + 1;
  }
}

Failure DosServices::MakeDirectory(const std::string& path) { return MakeDirectoryInPlaceOf(path, ""); }

Failure DosServices::MakeDirectoryInPlaceOf(const std::string& path, const std::string& replaced) {
  const DosResult<ResolvedPath>& resolved = Resolve(path);
  // What is missing here is part of the way to the new directory, so file not found (code 53) is
  // reported as path not found (76).
  if (resolved.error != kDosOk) return FailureOf(resolved.error == kDosFileNotFound ? kDosPathNotFound : resolved.error);
  const ResolvedPath& target = resolved.value;
  if (target.path.IsRoot()) return FailureOf(kDosAccessDenied);
  if (HasWildcard(target.path.Last())) return FailureOf(kDosPathNotFound);
  const DosResult<FindData> existing = target.drive->Lookup(target.path);
  if (existing.error == kDosOk) return FailureOf(kDosAccessDenied);
  // Only "file not found" means that the name is free. Any other error of the lookup goes back to
  // the caller as it is.
  if (existing.error != kDosFileNotFound) return FailureOf(existing.error);
  if (replaced.empty()) return FailureOf(target.drive->MakeDirectory(target.path));
  // Only a directory on the same drive can stand model for the new one.
  const DosResult<ResolvedPath>& old = Resolve(replaced);
  // A `replaced` that cannot serve, being unresolvable, on another drive, the root or a plain
  // file, does not fail the call: the directory is then made the ordinary way.
  const bool model = old.error == kDosOk && old.value.letter == target.letter && !old.value.path.IsRoot() &&
                     (target.drive->Lookup(old.value.path).value.attribute & kAttrDirectory);
  return FailureOf(model ? target.drive->MakeDirectoryInPlaceOf(target.path, old.value.path)
                         : target.drive->MakeDirectory(target.path));
}

Failure DosServices::RemoveDirectory(const std::string& path) {
  const DosResult<ResolvedPath>& resolved = Resolve(path);
  if (resolved.error != kDosOk) return FailureOf(kDosPathNotFound);
  const ResolvedPath& target = resolved.value;
  if (target.path.IsRoot()) return FailureOf(kDosAccessDenied);
  if (HasWildcard(target.path.Last())) return FailureOf(kDosPathNotFound);
  if (target.path == drives_.CurrentDirectoryOf(target.letter)) return FailureOf(kDosCurrentDirectory);
  const DosResult<FindData> existing = target.drive->Lookup(target.path);
  // A file under this name is reported just like a missing directory, as path not found.
  if (existing.error != kDosOk || !(existing.value.attribute & kAttrDirectory)) {
    return FailureOf(kDosPathNotFound);
  }
  DosError error = kDosOk;
  if (!IsEmptyDirectory(*target.drive, target.path, &error)) {
    // `error` is still kDosOk when the directory was read and holds an entry; that becomes access
    // denied, while a failed read keeps its own error.
    return FailureOf(error != kDosOk ? error : kDosAccessDenied);
  }
  return FailureOf(target.drive->RemoveDirectory(target.path));
}

// Deletes match by match and stops at the first refusal; files deleted before it stay deleted.
Failure DosServices::DeleteMatching(const std::string& pattern) {
  std::string room;
  const DosResult<ResolvedPath>& resolved = Resolve(ListingPattern(pattern, room));
  if (resolved.error != kDosOk) return FailureOf(resolved.error);
  DosPath dir;
  std::string fcb;
  // Mask 0 passes over hidden, system, directory and label entries, but lets read-only files
  // through to the check in the loop. Finding nothing at all is a failure here, code 53.
  DosResult<DirectorySlot> match = FirstOf(resolved.value, 0, &dir, &fcb);
  if (match.error != kDosOk) return FailureOf(match.error);
  // For a name without wildcards FirstOf leaves `dir` unset, and the deletion below needs it.
  if (fcb.empty()) dir = resolved.value.path.Parent();
  for (;;) {
    // Read-only files are refused here rather than by the drive: the host may
    // let root delete them, DOS never does.
    if (match.value.entry.attribute & kAttrReadOnly) return FailureOf(kDosAccessDenied);
    const DosError error = resolved.value.drive->DeleteFile(dir.Child(match.value.entry.name));
    if (error != kDosOk) return FailureOf(error);
    if (fcb.empty()) return {};
    match = MatchFrom(*resolved.value.drive, dir, fcb, 0, match.value.position + 1);
    // Running out of matches is success by now, since at least one file has been deleted.
    if (IsNoMatch(match.error)) return {};
    if (match.error != kDosOk) return FailureOf(match.error);
  }
}

// Gives only true or false: a caller cannot tell from the result which rule refused the rename.
bool DosServices::RenamePath(const std::string& from, const std::string& to) {
  const DosResult<ResolvedPath>& source = Resolve(from);
  const DosResult<ResolvedPath>& target = Resolve(to);
  if (source.error != kDosOk || target.error != kDosOk) return false;
  if (source.value.letter != target.value.letter) return false;
  const DosPath& oldPath = source.value.path;
  const DosPath& newPath = target.value.path;
  if (oldPath.IsRoot() || newPath.IsRoot()) return false;
  if (HasWildcard(oldPath.Last()) || HasWildcard(newPath.Last())) return false;
  Drive& drive = *source.value.drive;
  // The lookups ask only whether the entries are there; a drive whose
  // rename refuses the same by itself is not asked twice.
  const HiddenAndSystemScope scope(drive, false);
  // Without this check by the drive itself, the old entry must exist and the new name must be free
  // in an existing directory.
  if (!source.value.names->RenameRefusesAsDosDoes()) {
    if (drive.Lookup(oldPath).error != kDosOk) return false;
    if (drive.Lookup(newPath).error != kDosFileNotFound) return false;  // exists, or no parent
  }
  // C:\A cannot become C:\A\B. A rename to the very same path is refused here as well, as equal
  // paths are prefixes of each other.
  if (IsPrefixOf(oldPath, newPath)) return false;  // into itself
  // Covers the directories above the current one too: while C:\MAIL\IN is current, neither it nor
  // C:\MAIL can be renamed.
  if (IsPrefixOf(oldPath, drives_.CurrentDirectoryOf(source.value.letter))) return false;
  return drive.Rename(oldPath, newPath) == kDosOk;
}

// Checks the paths alone; no contents are compared here, so whether the two really are duplicates
// is not settled before the drive is called.
bool DosServices::RemoveDuplicate(const std::string& duplicate, const std::string& original) {
  const DosResult<ResolvedPath>& copy = Resolve(duplicate);
  const DosResult<ResolvedPath>& kept = Resolve(original);
  if (copy.error != kDosOk || kept.error != kDosOk || copy.value.letter != kept.value.letter) return false;
  const DosPath& copyPath = copy.value.path;
  const DosPath& keptPath = kept.value.path;
  // With equal paths the removal would take the very file that is to be kept.
  if (copyPath.IsRoot() || keptPath.IsRoot() || copyPath == keptPath) return false;
  if (HasWildcard(copyPath.Last()) || HasWildcard(keptPath.Last())) return false;
  return copy.value.drive->RemoveDuplicate(copyPath, keptPath) == kDosOk;
}

bool DosServices::HasOwnName(const std::string& path) {
  const DosResult<ResolvedPath>& resolved = Resolve(path);
  if (resolved.error != kDosOk || resolved.value.path.IsRoot() || HasWildcard(resolved.value.path.Last())) return false;
  // The entry must exist before its name is asked about, so a missing one gives false.
  return resolved.value.drive->Lookup(resolved.value.path).error == kDosOk &&
         resolved.value.names->HasOwnName(resolved.value.path);
}

bool DosServices::CanEmpty(const std::string& path) {
  const DosResult<ResolvedPath>& resolved = Resolve(path);
  return resolved.error == kDosOk && resolved.value.names->CanEmpty(resolved.value.path);
}

bool DosServices::MayBar(const std::string& path) const {
  const DosResult<ResolvedPath>& resolved = Resolve(path);
  // A path that cannot be resolved counts as one that may bar, whereas CanEmpty and
  // ListingShowsFound answer false for it.
  return resolved.error != kDosOk || resolved.value.names->MayBar();
}

bool DosServices::ListingShowsFound(const std::string& path) const {
  const DosResult<ResolvedPath>& resolved = Resolve(path);
  return resolved.error == kDosOk && resolved.value.names->ListingShowsFound();
}

std::optional<size_t> DosServices::EntriesAtMost(const std::string& path) const {
  const DosResult<ResolvedPath>& resolved = Resolve(path);
  // No value means that no bound is known; it must not be read as zero entries.
  if (resolved.error != kDosOk) return std::nullopt;
  return resolved.value.names->EntriesAtMost(resolved.value.path);
}

// For an entry whose name is already taken in the target directory. Unlike RenamePath, it needs
// both paths to exist and to end in the same name. Each refusal here gives "".
std::string DosServices::MoveUnderHostName(const std::string& from, const std::string& to) {
  const DosResult<ResolvedPath>& source = Resolve(from);
  const DosResult<ResolvedPath>& target = Resolve(to);
  if (source.error != kDosOk || target.error != kDosOk || source.value.letter != target.value.letter) return "";
  const DosPath& oldPath = source.value.path;
  const DosPath& newPath = target.value.path;
  if (oldPath.IsRoot() || newPath.IsRoot() || oldPath.Last() != newPath.Last()) return "";
  // Within one directory there would be nothing to move, as the last elements are equal.
  if (oldPath.Parent() == newPath.Parent() || HasWildcard(oldPath.Last())) return "";
  Drive& drive = *source.value.drive;
  if (drive.Lookup(oldPath).error != kDosOk || drive.Lookup(newPath).error != kDosOk) return "";
  HostNames& names = *source.value.names;
  // An entry that has its own name is turned away, and so is a directory that would land inside
  // itself.
  if (names.HasOwnName(oldPath) || IsPrefixOf(oldPath, newPath)) return "";
  if (IsPrefixOf(oldPath, drives_.CurrentDirectoryOf(source.value.letter))) return "";
  // The directory is handed over, not the full target path, whose name is taken. Only the value is
  // passed on, so the caller sees no error code.
  return names.MoveUnderHostName(oldPath, newPath.Parent()).value;
}

Failure MakeDirectory(const std::string& path) { return AfterStorageCheck(Dos().MakeDirectory(path)); }
Failure MakeDirectoryInPlaceOf(const std::string& path, const std::string& replaced) {
  return AfterStorageCheck(Dos().MakeDirectoryInPlaceOf(path, replaced));
}
Failure RemoveDirectory(const std::string& path) { return AfterStorageCheck(Dos().RemoveDirectory(path)); }
// A Failure is true when something went wrong, so it is negated to make true mean removed.
bool RemoveDirectoryLong(const std::string& path) { return !AfterStorageCheck(Dos().RemoveDirectory(path)); }
Failure DeleteMatching(const std::string& pattern) { return AfterStorageCheck(Dos().DeleteMatching(pattern)); }
bool RenamePath(const std::string& from, const std::string& to) { return AfterStorageCheck(Dos().RenamePath(from, to)); }
bool RemoveDuplicate(const std::string& duplicate, const std::string& original) {
  return AfterStorageCheck(Dos().RemoveDuplicate(duplicate, original));
}
bool HasOwnName(const std::string& path) { return AfterStorageCheck(Dos().HasOwnName(path)); }
bool CanEmpty(const std::string& path) { return AfterStorageCheck(Dos().CanEmpty(path)); }
// This and the next two are the const queries; their answers are returned without
// AfterStorageCheck.
bool MayBar(const std::string& path) { return Dos().MayBar(path); }
bool ListingShowsFound(const std::string& path) { return Dos().ListingShowsFound(path); }
std::optional<size_t> EntriesAtMost(const std::string& path) { return Dos().EntriesAtMost(path); }
std::string MoveUnderHostName(const std::string& from, const std::string& to) {
  return AfterStorageCheck(Dos().MoveUnderHostName(from, to));
}

}  // namespace veltramo
