// The directory search: the one program-wide listing (NextName), the find
// data of a single match (FirstMatch) and the attributes of one entry.
#include "platform/directory_search.h"

#include <algorithm>
#include <utility>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"

namespace veltramo {

namespace {

// Ordinary files always match; hidden, system and directory entries only when
// their bit is in the mask; a mask with the volume bit finds the label alone.
bool MaskAdmits(uint8_t attribute, uint8_t mask) {
  if (mask & kAttrVolume) return (attribute & kAttrVolume) != 0;
  if (attribute & kAttrVolume) return false;
  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  // What is left are the special bits that the mask lacks. A hidden system file with a mask of
  // hidden alone leaves the system bit and is refused. Read-only is not among them and never
  // decides a match.
  return (attribute & special & ~mask) == 0;
}

// Whether a search for `use` with `mask` needs the hidden and system bits: a
// mask that admits both never tests them.
bool NeedsHiddenAndSystem(uint8_t mask, FindUse use) {
  const uint8_t both = kAttrHidden | kAttrSystem;
  return use == FindUse::kAll || (mask & both) != both;
}

// A closing "/" does not count here; FirstMatch tests for it separately.
bool EndsInSeparator(const std::string& pattern) {
  return !pattern.empty() && (pattern.back() == ':' || pattern.back() == '\\');
}

}  // namespace

// The result refers to `pattern` or to `room`, so both must outlive its use.
const std::string& ListingPattern(const std::string& pattern, std::string& room) {
  if (!EndsInSeparator(pattern)) return pattern;
  room = pattern + "*.*";
  return room;
}

DosResult<DirectorySlot> MatchFrom(Drive& drive, const DosPath& dir, const std::string& fcbPattern,
                                   uint8_t mask, uint32_t from) {
  // "*.*" fits every name: most listings need no name form at all.
  const bool anyName =
      !fcbPattern.empty() && std::all_of(fcbPattern.begin(), fcbPattern.end(), [](char c) { return c == '?'; });
  for (uint32_t position = from;;) {
    DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, position);
    if (slot.error != kDosOk) return slot;
    if (MaskAdmits(slot.value.entry.attribute, mask) &&
        (anyName || FcbMatches(fcbPattern, FcbForm(slot.value.entry.name)))) {
      return slot;
    }
    // The next position would wrap to 0 and the search would go round again.
    if (slot.value.position == UINT32_MAX) return {{}, kDosNoMoreFiles};
    position = slot.value.position + 1;
  }
}

DosResult<DirectorySlot> FirstOf(const ResolvedPath& resolved, uint8_t mask, DosPath* dirOut,
                                 std::string* fcbOut) {
  // The root has no entry of its own to match, so it is turned away before its last element is
  // asked for.
  if (resolved.path.IsRoot()) return {{}, kDosFileNotFound};
  const std::string& last = resolved.path.Last();
  if (!HasWildcard(last)) {
    fcbOut->clear();
    const DosResult<FindData> found = resolved.drive->Lookup(resolved.path);
    if (found.error != kDosOk) {
      // A missing name ends like a wildcard search without matches; other errors, such as a
      // missing path, stay distinct.
      return {{}, found.error == kDosFileNotFound ? kDosNoMoreFiles : found.error};
    }
    if (!MaskAdmits(found.value.attribute, mask)) return {{}, kDosNoMoreFiles};
    // Position 0 is a filler, not the entry's real place. The empty `fcbOut` tells callers not to
    // search on from it.
    return {DirectorySlot{0, found.value}, kDosOk};
  }
  *dirOut = resolved.path.Parent();
  *fcbOut = FcbPattern(last);
  return MatchFrom(*resolved.drive, *dirOut, *fcbOut, mask, 0);
}

Outcome<std::string> DirectorySearch::NextName(const std::string& pattern, uint8_t mask) {
  Outcome<FindData> found = NextEntry(pattern, mask, FindUse::kNamesAndDirectories);
  return {std::move(found.value.name), found.failure};
}

Outcome<std::string> DirectorySearch::NextName() {
  Outcome<FindData> found = NextEntry();
  return {std::move(found.value.name), found.failure};
}

Outcome<FindData> DirectorySearch::NextEntry(const std::string& pattern, uint8_t mask, FindUse use) {
  // The old listing goes before anything can fail, and the count rises even for an empty pattern,
  // so its owner can see that it was abandoned.
  listing_.reset();
  ++listingsStarted_;
  if (pattern.empty()) return {{}, {}};
  std::string room;
  const DosResult<ResolvedPath>& resolved = drives_.Resolve(ListingPattern(pattern, room));
  if (resolved.error != kDosOk) {
    // Nothing found is an ordinary end, an empty name without failure; a missing path is a
    // failure.
    return {{}, IsNoMatch(resolved.error) ? Failure{} : FailureOf(resolved.error)};
  }
  Listing search;
  search.drive = resolved.value.drive;
  search.mask = mask;
  search.hiddenAndSystem = NeedsHiddenAndSystem(mask, use);
  // Must be in place before FirstOf reads entries from the drive, and lasts until the return.
  const HiddenAndSystemScope scope(*search.drive, search.hiddenAndSystem);
  DosResult<DirectorySlot> first = FirstOf(resolved.value, mask, &search.dir, &search.fcbPattern);
  if (first.error != kDosOk) {
    return {{}, IsNoMatch(first.error) ? Failure{} : FailureOf(first.error)};
  }
  // An empty FCB pattern marks a name without wildcards, for which `next` is never used.
  search.exact = search.fcbPattern.empty();
  search.next = first.value.position + 1;
  // Stored only after a match, so a start that fails leaves no listing to continue.
  listing_ = std::move(search);
  return {std::move(first.value.entry), {}};
}

Outcome<FindData> DirectorySearch::NextEntry() {
  // The single match of an exact name was given by the starting call. Further calls at the end
  // keep giving an empty name without failure.
  if (!listing_ || listing_->exact) {
    listing_.reset();
    return {{}, {}};
  }
  const HiddenAndSystemScope scope(*listing_->drive, listing_->hiddenAndSystem);
  DosResult<DirectorySlot> next =
      MatchFrom(*listing_->drive, listing_->dir, listing_->fcbPattern, listing_->mask, listing_->next);
  if (next.error != kDosOk) {
    // A real error ends the listing too: it is reported once, and the call after it sees a plain
    // end.
    listing_.reset();
    return {{}, IsNoMatch(next.error) ? Failure{} : FailureOf(next.error)};
  }
  listing_->next = next.value.position + 1;
  return {std::move(next.value.entry), {}};
}

Outcome<FindData> DirectorySearch::FirstMatch(const std::string& pattern, uint8_t mask, FindUse use) const {
  // "C:" or "C:\MAIL\" names no entry: only a listing appends "*.*" to it.
  if (pattern.empty() || EndsInSeparator(pattern) || pattern.back() == '/') {
    return {{}, FailureOf(kDosFileNotFound)};
  }
  const DosResult<ResolvedPath>& resolved = drives_.Resolve(pattern);
  if (resolved.error != kDosOk) return {{}, FailureOf(resolved.error)};
  const HiddenAndSystemScope scope(*resolved.value.drive, NeedsHiddenAndSystem(mask, use));
  DosPath dir;
  std::string fcb;
  DosResult<DirectorySlot> first = FirstOf(resolved.value, mask, &dir, &fcb);
  // Unlike in a listing, finding nothing is a failure here, code 53. The search state is local,
  // which leaves `listing_` alone.
  if (first.error != kDosOk) return {{}, FailureOf(first.error)};
  return {std::move(first.value.entry), {}};
}

Outcome<uint8_t> DirectorySearch::EntryAttributes(const std::string& path) const {
  // Refused before any search, since a pattern could otherwise give the attributes of whichever
  // entry matched first.
  if (HasWildcard(path)) return {0, Failure{kFailureWildcard}};
  const Outcome<FindData> found = FirstMatch(path, kMaskAllButVolume);
  // The failure has to be tested before the attribute, as 0 is also what an ordinary file may
  // carry.
  return {found.value.attribute, found.failure};
}

}  // namespace veltramo
