// The directory listing as the compaction sees it, and two small path and
// text helpers.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_types.h"

namespace veltramo {

// Starts the one program-wide listing (an empty pattern continues it) and
// gives the next name other than "." and "..", "" at the end. Each ":", "<",
// ">" and "|" of a name comes back as "?", which a later search still matches.
std::string NextEntryName(uint8_t mask, const std::string& pattern);
std::string NextEntryName();
// The same, with the listing's find data of the entry named in `entry`
// (its name as returned).
std::string NextEntryName(uint8_t mask, const std::string& pattern, FindData& entry);

// True when the directory lists more than three clusters' worth of entries
// (Settings().entriesPerCluster). Abandons the caller's listing.
bool HasManyEntries(const std::string& directory);

// The entries the directory lists, "." and ".." aside; 0 for none or no
// directory. A failing listing ends the count quietly: it only informs.
// Abandons the caller's listing.
int32_t CountEntries(const std::string& directory);

// The current directory of the current drive with exactly one trailing "\".
std::string CurrentDirectoryPrefix();

std::string ChooseText(int16_t flag, const std::string& whenSet, const std::string& whenClear);

}  // namespace veltramo
