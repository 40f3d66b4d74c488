// The one query that tells what stands at a path: it fills EntryRecord().
#pragma once

#include <string>

#include "fsops/entry_info.h"
#include "platform/dos_types.h"

namespace veltramo {

// True when an entry (any but the volume label) matches the path; the record
// then describes it, and holds five empty texts otherwise. Runs on a find
// block of its own, so a listing in progress is not disturbed.
// With FindUse::kNamesAndDirectories the letters H and S may be missing.
bool ReadEntryInfo(const std::string& path, FindUse use = FindUse::kAll);
// Fills the record from find data already at hand, as ReadEntryInfo does
// from the data its search finds.
void RecordEntry(const FindData& data);

// True when the record's attribute letters mark a directory.
bool EntryIsDirectory();

}  // namespace veltramo
