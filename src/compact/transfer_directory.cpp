#include "compact/transfer_directory.h"

#include <set>

#include "compact/age_test.h"
#include "fsops/entry_listing.h"
#include "fsops/make_path.h"
#include "fsops/read_entry_info.h"
#include "fsops/remove_entry.h"
#include "fsops/rename_entry.h"
#include "main/console.h"
#include "main/internal_error.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr int kLockEndingLength = 3;

// The first name of a fresh listing of `source` that has not been handled.
// `stayedBehind` tells whether handled entries were still there to pass over.
std::string FirstUnhandledName(const std::string& source, const std::set<std::string>& handled,
                               bool& stayedBehind) {
  stayedBehind = false;
  std::string name = NextEntryName(kMaskAllButVolume, source + "\\*.*");
  while (!name.empty() && handled.count(name) != 0) {
    stayedBehind = true;
    name = NextEntryName();
  }
  return name;
}

// Moves one file into `target` and gives a lock file (name ending in BSY or
// CMZ, extension or not) the unlocked ending.
void MoveFile(const std::string& sourcePath, const std::string& target, const std::string& name,
              const std::string& unlockExtension) {
  const std::string targetPath = target + "\\" + name;
  const bool moved = RenameEntry(sourcePath, targetPath);
  if (!moved) {
    WriteLine("* Unable to move " + sourcePath);
    return;
  }
  LogVerbose("  Moving " + sourcePath + " " + targetPath);
  std::string ending;
  Store(ending, RightPart(name, kLockEndingLength), Location::kTransferLockEnding);
  if (ending != "BSY" && ending != "CMZ") return;
  std::string stem;
  Store(stem, LeftPart(name, static_cast<int>(name.size()) - kLockEndingLength),
        Location::kTransferUnlockedStem);
  LogVerbose("  Unlocking " + targetPath + " (" + unlockExtension + ")");
  // A file already under the unlocked name gives way; when that fails the
  // lock file simply stays locked in the target.
  RenameEntry(targetPath, target + "\\" + stem + unlockExtension);
}

// Handles one entry of `source`: a subdirectory is transferred depth first,
// an old file erased, any other file moved.
void TransferEntry(const std::string& source, const std::string& target, const std::string& name,
                   int16_t ageLimit, const std::string& unlockExtension) {
  std::string sourcePath = source + "\\" + name;
  const bool found = ReadEntryInfo(sourcePath);
  if (!found) return;  // it stays behind
  if (EntryIsDirectory()) {
    LogVerbose("  Found subdirectory (" + name + ")");
    std::string targetPath = target + "\\" + name;
    TransferDirectory(sourcePath, targetPath, ageLimit, unlockExtension);
    return;
  }
  // Read before the erasure queries the entry again.
  const std::string date = EntryRecord().date;
  const bool old = IsOldFile(date, ageLimit);
  if (old) {
    WriteLine("* Removing old file " + name + " (" + date + ")");
    const bool erased = EraseEntry(sourcePath);
    if (erased) return;
    WriteLine("* Unable to erase " + sourcePath);
    // A file DOS will not erase (read-only, hidden, system, KOVALANG.IDX)
    // must not stay in the temporary directory: the server never looks
    // there, and it would keep every later run from removing that directory.
  }
  MoveFile(sourcePath, target, name, unlockExtension);
}

// Hands the entries of `source` over one at a time. Every operation on an
// entry may search directories itself and so abandon the one listing DOS
// keeps, so each pass starts a fresh listing and takes its first entry not
// yet handled. An entry that stayed behind is never handled a second time.
void TransferEntries(const std::string& source, const std::string& target, int16_t ageLimit,
                     const std::string& unlockExtension) {
  std::set<std::string> handled;
  bool stayedBehind = false;
  for (;;) {
    std::string name = FirstUnhandledName(source, handled, stayedBehind);
    // A listing that fails ends as an empty one does, and the removal below
    // erases whatever it finds: only a second listing that finds nothing
    // either lets `source` go.
    if (name.empty() && !stayedBehind) name = FirstUnhandledName(source, handled, stayedBehind);
    if (name.empty()) break;
    handled.insert(name);
    TransferEntry(source, target, name, ageLimit, unlockExtension);
  }
  // What stayed behind keeps `source` in place, for the caller to report.
  if (stayedBehind) return;
  const bool sourceExists = PathExists(source);
  if (sourceExists) RemoveTree(source);
}

}  // namespace

void TransferDirectory(std::string& source, std::string& target, int16_t ageLimit,
                       const std::string& unlockExtension) {
  source = TrimRightText(source, "\\");
  target = TrimRightText(target, "\\");
  const bool found = ReadEntryInfo(source);
  if (!found || !EntryIsDirectory()) return;
  LogVerbose("  Processing directory " + source);
  const bool many = HasManyEntries(source);
  const bool targetExists = PathExists(target);
  // A large directory is moved whole: listing it afresh for every entry would
  // cost the square of its size. Onto an existing target (a leftover
  // temporary directory handed back) it is handed over entry by entry, so
  // nothing in the target is erased. The DOS rename never replaces an entry,
  // so a lookup that failed for a moment cannot turn it into an erasure.
  if (many && !targetExists) {
    const bool moved = RenamePath(source, target);
    if (!moved) WriteLine("* Unable to move " + source);
    return;
  }
  if (!targetExists) {
    const bool made = MakePath(target);
    if (!made) {
      WriteLine("* Unable to create destination path " + target);
      return;
    }
  }
  TransferEntries(source, target, ageLimit, unlockExtension);
}

}  // namespace veltramo
