// Erasing what stands at a path, and removing a directory with everything
// below it, entirely through DOS calls.
#pragma once

#include <string>

namespace veltramo {

// True when nothing is left at the path afterwards, also when nothing was
// there. A directory goes with its whole tree; a read-only, hidden or system
// file and any file named KOVALANG.IDX stay. Overwrites EntryRecord().
bool EraseEntry(const std::string& path);

// EraseEntry for the entry at `path` whose record was just taken from find
// data that stands for what a search of the path finds (a listing's, where
// the drive says so): the search is not made again. The record's hidden and
// system bits need not be known; the delete itself heeds them.
bool EraseRecordedEntry(const std::string& path);

// True when the directory (trailing "\" ignored) and everything in it are
// gone; false when anything stays or nothing was there. Stops at the first
// file it cannot erase. Overwrites EntryRecord().
bool RemoveTree(const std::string& path);

}  // namespace veltramo
