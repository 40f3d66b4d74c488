#include "fsops/remove_entry.h"

#include <vector>

#include "fsops/entry_listing.h"
#include "fsops/long_names.h"
#include "fsops/read_entry_info.h"
#include "fsops/rename_entry.h"
#include "runtime/console.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

// The server's language index: it lives among the mail and is never erased.
const std::string kProtectedName = "KOVALANG.IDX";

// The text after the last "\" or drive colon, the whole path when it has neither.
std::string LastElement(const std::string& path) {
  size_t start = path.size();
  while (start > 0 && path[start - 1] != '\\' && path[start - 1] != ':') --start;
  return path.substr(start);
}

// The names of one directory level, read to the end before any of them is
// handled: there is one listing for the whole program, and handling an
// entry (a nested level, a query) would abandon it.
std::vector<std::string> LevelNames(const std::string& directory) {
  std::vector<std::string> names;
  // Mask 10h: hidden and system entries are not listed, so a directory
  // holding one is never emptied and stays.
  for (std::string name = NextEntryName(kAttrDirectory, directory + "\\*.*"); !name.empty();
       name = NextEntryName()) {
    names.push_back(name);
  }
  return names;
}

bool HasWildcardName(const std::string& path) {
  return LastElement(path).find_first_of("?*") != std::string::npos;
}

// The entries that fit a pattern, counted up to two; a failed listing counts
// as two, so that nothing is erased on its word.
int FittingEntries(const std::string& pattern) {
  const Outcome<std::string> first = NextName(pattern, kMaskAllButVolume);
  if (first.failure) return 2;
  if (first.value.empty()) return 0;
  const Outcome<std::string> second = NextName();
  return !second.failure && second.value.empty() ? 1 : 2;
}

}  // namespace

bool EraseEntry(const std::string& path) {
  if (!ReadEntryInfo(path)) return true;
  return EraseRecordedEntry(path);
}

bool EraseRecordedEntry(const std::string& path) {
  if (EntryIsDirectory()) {
    LogVerbose("  " + path + " looks like a directory, using DELTREE.");
    return RemoveTree(path);
  }
  // The found name counts too: DOS cuts "KOVALANG.IDXX" down to the same entry.
  if (UpperCase(LastElement(path)) == kProtectedName || EntryRecord().name == kProtectedName) {
    return false;
  }
  LogVerbose("  Erasing file ", path);
  // A refused delete (read-only; hidden and system files are not matched)
  // is expected: looking again decides.
  if (!HasWildcardName(path)) {
    DeleteMatching(path);
    return !PathExists(path);
  }
  // A name read from a damaged disk may hold "?" or "*" (a listing shows each
  // ":<>|" as "?"). As a pattern it fits other names too, and the DOS delete
  // removes every ordinary file it fits: it gets only a pattern that fits
  // this one entry alone, and the listing does the looking again.
  if (FittingEntries(path) == 1) DeleteMatching(path);
  return FittingEntries(path) == 0;
}

bool RemoveTree(const std::string& path) {
  const std::string directory = TrimRightAny(path, "\\");
  if (!ReadEntryInfo(directory)) return false;
  LogVerbose("  Removing directory " + directory);
  if (!EntryIsDirectory()) return EraseEntry(directory);
  for (const std::string& name : LevelNames(directory)) {
    const std::string full = directory + "\\" + name;
    if (!ReadEntryInfo(full)) continue;
    if (EntryIsDirectory()) {
      // A subdirectory that stays keeps this one too; the walk goes on.
      RemoveTree(full);
    } else if (!EraseEntry(full)) {
      return false;
    }
  }
  RemoveEmptyDirectory(directory);
  return !PathExists(directory);
}

}  // namespace veltramo
