// Creating a directory with every missing directory above it.
#pragma once

#include <string>

namespace veltramo {

// Creates the levels from the top down. True for a drive root (nothing to
// create) and when the deepest level created exists afterwards; false when
// a creation failed or nothing had to be created. A path without "\" is one
// level relative to the current directory. Overwrites EntryRecord().
// With `replaced` (a directory the run moved aside), the deepest level is
// made in place of it.
bool MakePath(const std::string& path, const std::string& replaced = "");

}  // namespace veltramo
