// The directory search: the one program-wide listing (NextName), the find
// data of a single match (FirstMatch) and the attributes of one entry.
#include "platform/dos_errors.h"
#include "platform/dos_names.h"
#include "platform/dos_services.h"

namespace veltramo {

namespace {

// Ordinary files always match; hidden, system and directory entries only when
// their bit is in the mask; a mask with the volume bit finds the label alone.
bool MaskAdmits(uint8_t attribute, uint8_t mask) {
  if (mask & kAttrVolume) return (attribute & kAttrVolume) != 0;
  if (attribute & kAttrVolume) return false;
  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  // Every special bit of the entry must be in the mask: a hidden directory is rejected when the
  // mask has only the directory bit, because its hidden bit survives the & ~mask.
  return (attribute & special & ~mask) == 0;
}

bool EndsInSeparator(const std::string& pattern) {
  return !pattern.empty() && (pattern.back() == ':' || pattern.back() == '\\');
}

}  // namespace

std::string DosServices::ListingPattern(const std::string& pattern) {
  return EndsInSeparator(pattern) ? pattern + "*.*" : pattern;
}

// Steps through the directory from slot position `from` until an entry passes both the mask and
// the pattern. An error from the drive, of whatever kind, ends the scan and is returned as it
// came.
DosResult<DirectorySlot> DosServices::Match(Drive& drive, const DosPath& dir,
                                            const std::string& fcbPattern, uint8_t mask,
                                            uint32_t from) const {
  for (uint32_t position = from;;) {
    DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, position);
    if (slot.error != kDosOk) return slot;
    if (MaskAdmits(slot.value.entry.attribute, mask) &&
        FcbMatches(fcbPattern, FcbForm(slot.value.entry.name))) {
      return slot;
    }
    // Adding 1 here would wrap to 0 and start the directory over.
    if (slot.value.position == UINT32_MAX) return {{}, kDosNoMoreFiles};
    position = slot.value.position + 1;
  }
}

// A name without wildcards takes a single Lookup, while a pattern is scanned by Match. The empty
// *fcbOut left by the first case is how NextName knows that the name was exact.
DosResult<DirectorySlot> DosServices::FirstOf(const ResolvedPath& resolved, uint8_t mask,
                                              DosPath* dirOut, std::string* fcbOut) const {
  if (resolved.path.IsRoot()) return {{}, kDosFileNotFound};
  const std::string& last = resolved.path.Last();
  *dirOut = resolved.path.Parent();
  if (!HasWildcard(last)) {
    fcbOut->clear();
    const DosResult<FindData> found = resolved.drive->Lookup(resolved.path);
    if (found.error != kDosOk) {
      return {{}, found.error == kDosFileNotFound ? kDosNoMoreFiles : found.error};
    }
    if (!MaskAdmits(found.value.attribute, mask)) return {{}, kDosNoMoreFiles};
    // Position 0 is only a filler, since an exact search is never continued from it.
    return {DirectorySlot{0, found.value}, kDosOk};
  }
  *fcbOut = FcbPattern(last);
  return Match(*resolved.drive, *dirOut, *fcbOut, mask, 0);
}

Outcome<std::string> DosServices::NextName(const std::string& pattern, uint8_t mask) {
  // Dropped before anything can fail; search_ is set again only on success. There is one listing
  // at a time, so starting another inside a loop over NextName() loses the outer one's place.
  search_.reset();
  if (pattern.empty()) return {"", {}};
  const DosResult<ResolvedPath> resolved = Resolve(ListingPattern(pattern));
  if (resolved.error != kDosOk) {
    // An error that IsNoMatch accepts gives an empty name without a failure, so callers tell an
    // empty listing from a real error by the failure, not by the name.
    return {"", IsNoMatch(resolved.error) ? Failure{} : FailureOf(resolved.error)};
  }
  Search search;
  search.drive = resolved.value.drive;
  search.mask = mask;
  const DosResult<DirectorySlot> first = FirstOf(resolved.value, mask, &search.dir, &search.fcbPattern);
  if (first.error != kDosOk) {
    return {"", IsNoMatch(first.error) ? Failure{} : FailureOf(first.error)};
  }
  search.exact = search.fcbPattern.empty();
  // A match at position 4 makes the next step start at 5, so the same slot is not returned again.
  search.next = first.value.position + 1;
  search_ = std::move(search);
  return {first.value.entry.name, {}};
}

Outcome<std::string> DosServices::NextName() {
  // An exact name has at most one answer, which the first call already gave. Once the search is
  // reset, further calls keep returning an empty name.
  if (!search_ || search_->exact) {
    search_.reset();
    return {"", {}};
  }
  const DosResult<DirectorySlot> next =
      Match(*search_->drive, search_->dir, search_->fcbPattern, search_->mask, search_->next);
  if (next.error != kDosOk) {
    search_.reset();
    return {"", IsNoMatch(next.error) ? Failure{} : FailureOf(next.error)};
  }
  search_->next = next.value.position + 1;
  return {next.value.entry.name, {}};
}

// Works in a local directory and pattern instead of search_, so it does not move a listing in
// progress. Unlike NextName, it reports finding no match as a failure.
Outcome<FindData> DosServices::FirstMatch(const std::string& pattern, uint8_t mask) {
  // "C:" or "C:\MAIL\" names no entry: only a listing appends "*.*" to it.
  if (pattern.empty() || EndsInSeparator(pattern) || pattern.back() == '/') {
    return {{}, FailureOf(kDosFileNotFound)};
  }
  const DosResult<ResolvedPath> resolved = Resolve(pattern);
  if (resolved.error != kDosOk) return {{}, FailureOf(resolved.error)};
  DosPath dir;
  std::string fcb;
  const DosResult<DirectorySlot> first = FirstOf(resolved.value, mask, &dir, &fcb);
  if (first.error != kDosOk) return {{}, FailureOf(first.error)};
  return {first.value.entry, {}};
}

Outcome<uint8_t> DosServices::EntryAttributes(const std::string& path) {
  // With a wildcard, the answer would be the attributes of whichever entry matched first.
  if (HasWildcard(path)) return {0, Failure{kFailureWildcard}};
  const Outcome<FindData> found = FirstMatch(path, kMaskAllButVolume);
  return {found.value.attribute, found.failure};
}

// The search is kept in the object behind Dos(), so the form with a pattern has to come before the
// form without arguments.
Outcome<std::string> NextName(const std::string& pattern, uint8_t mask) {
  return Checked(Dos().NextName(pattern, mask));
}
Outcome<std::string> NextName() { return Checked(Dos().NextName()); }
Outcome<FindData> FirstMatch(const std::string& pattern, uint8_t mask) {
  return Checked(Dos().FirstMatch(pattern, mask));
}
Outcome<uint8_t> EntryAttributes(const std::string& path) { return Checked(Dos().EntryAttributes(path)); }

}  // namespace veltramo
