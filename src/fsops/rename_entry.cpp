#include "fsops/rename_entry.h"

#include "fsops/remove_entry.h"
#include "platform/dos_services.h"

namespace veltramo {

namespace {

bool HasDriveLetter(const std::string& path) { return path.size() >= 2 && path[1] == ':'; }

// Known to be a directory; a failed query (nothing there, a wildcard) says no.
bool IsDirectory(const std::string& path) {
  const Outcome<uint8_t> attributes = EntryAttributes(path);
  return !attributes.failure && (attributes.value & kAttrDirectory) != 0;
}

}  // namespace

bool PathExists(const std::string& path) {
  // Every failure means "nothing there"; it is no internal error.
  return !EntryAttributes(path).failure;
}

bool RenameEntry(const std::string& from, const std::string& to) {
  if (HasDriveLetter(from) && HasDriveLetter(to) && from[0] != to[0]) return false;
  // PathExists' own query, whose attribute byte also tells a directory: a
  // second query that failed would take a directory for a file.
  const Outcome<uint8_t> existing = EntryAttributes(to);
  if (!existing.failure) {
    // Moving or unlocking a file onto a directory of the same name would
    // remove that directory's whole tree of mail: that destination stays.
    const bool directoryInTheWay = (existing.value & kAttrDirectory) != 0 && !IsDirectory(from);
    if (directoryInTheWay || !EraseEntry(to)) {
      WriteLine("* Unable to overwrite/erase " + to);
      return false;
    }
  }
  // An erased destination stays erased when the rename then fails.
  return RenamePath(from, to);
}

}  // namespace veltramo
