// The one query that tells what stands at a path: it fills EntryRecord().
#pragma once

#include <string>

#include "fsops/entry_info.h"

namespace veltramo {

// True when an entry (any but the volume label) matches the path; the record
// then describes it, and holds five empty texts otherwise. Runs on a find
// block of its own, so a listing in progress is not disturbed.
bool ReadEntryInfo(const std::string& path);

// True when the record's attribute letters mark a directory.
bool EntryIsDirectory();

}  // namespace veltramo
