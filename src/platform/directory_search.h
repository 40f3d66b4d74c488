// The directory search: the one program-wide listing that Find First and
// Find Next keep, and the matching rules (attribute masks, FCB patterns)
// that every search of a directory follows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/drive_table.h"

namespace veltramo {

// The pattern a listing searches: "*.*" inside one ending in ":" or "\"
// (built in `room`), else `pattern` itself.
const std::string& ListingPattern(const std::string& pattern, std::string& room);
// The first entry of `dir` at `from` or later whose attributes `mask` admits
// and whose name fits `fcbPattern`; kDosNoMoreFiles when none does.
DosResult<DirectorySlot> MatchFrom(Drive& drive, const DosPath& dir, const std::string& fcbPattern,
                                   uint8_t mask, uint32_t from);
// The first match of a resolved pattern. For a pattern with wildcards
// `dirOut` gets the directory searched and `fcbOut` the FCB pattern; a name
// without wildcards, which has one match at most, leaves `fcbOut` empty and
// `dirOut` as it was.
DosResult<DirectorySlot> FirstOf(const ResolvedPath& resolved, uint8_t mask, DosPath* dirOut,
                                 std::string* fcbOut);

class DirectorySearch {
 public:
  explicit DirectorySearch(const DriveTable& drives) : drives_(drives) {}

  // Starts the listing (abandoning the previous one) and gives its first
  // name, "" when nothing matches.
  Outcome<std::string> NextName(const std::string& pattern, uint8_t mask);
  // The next name of the current listing, "" at its end.
  Outcome<std::string> NextName();
  // The same, with the find data of each entry: an empty name at the end.
  Outcome<FindData> NextEntry(const std::string& pattern, uint8_t mask, FindUse use = FindUse::kAll);
  Outcome<FindData> NextEntry();
  // The find data of the first match; the current listing is not disturbed.
  Outcome<FindData> FirstMatch(const std::string& pattern, uint8_t mask, FindUse use = FindUse::kAll) const;
  Outcome<uint8_t> EntryAttributes(const std::string& path) const;
  // How many listings were started so far: a caller that finds the count
  // unchanged knows the current listing is still its own.
  uint64_t ListingsStarted() const { return listingsStarted_; }

 private:
  struct Listing {
    Drive* drive = nullptr;
    DosPath dir;
    std::string fcbPattern;
    uint8_t mask = 0;
    uint32_t next = 0;
    bool exact = false;  // a pattern without wildcards has one match at most
    bool hiddenAndSystem = true;  // whether the entries must carry those bits
  };

  const DriveTable& drives_;
  std::optional<Listing> listing_;
  uint64_t listingsStarted_ = 0;
};

}  // namespace veltramo
