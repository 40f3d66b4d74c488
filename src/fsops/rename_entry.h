// Whether anything stands at a path, and renaming an entry onto a place
// that is cleared first.
#pragma once

#include <string>

namespace veltramo {

// True when any entry but the volume label is at the path (false for a
// wildcard path). Silent, and leaves EntryRecord() alone.
bool PathExists(const std::string& path);

// Renames a file or directory within its drive; true when DOS did it. An
// entry at the destination is erased first ("* Unable to overwrite/erase "
// and false when it stays), except that a file never clears away a
// directory. Paths on two different drive letters give false at once.
bool RenameEntry(const std::string& from, const std::string& to);

}  // namespace veltramo
