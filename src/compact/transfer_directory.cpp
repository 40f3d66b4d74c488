#include "compact/transfer_directory.h"

#include <unordered_set>

#include "compact/is_old_file.h"
#include "fsops/entry_listing.h"
#include "fsops/make_path.h"
#include "fsops/read_entry_info.h"
#include "fsops/remove_entry.h"
#include "fsops/rename_entry.h"
#include "runtime/console.h"
#include "runtime/directory_records.h"
#include "runtime/internal_error.h"
#include "runtime/run_settings.h"
#include "platform/dos_names.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr int kLockEndingLength = 3;

// The entry-by-entry transfer of one directory level.
struct Level {
  const std::string& source;
  const std::string& target;
  int16_t ageLimit;
  const std::string& unlockExtension;
  std::unordered_set<std::string> handled;   // names taken from `source` so far
  std::unordered_set<std::string> unlocked;  // names this level's unlocking gave in `target`
  std::string listing = source + "\\*.*";   // every entry of `source`
  // Whether the listing's find data of an entry may stand in for a search
  // of its name (a host folder's): asked once for the level.
  bool listingShowsFound = ListingShowsFound(source);
  FindData listed{};  // the listing's find data of the name taken last
};

// The first name of a fresh listing of `source` that has not been handled.
// `stayedBehind` tells whether handled entries were still there to pass over.
std::string FirstUnhandledName(Level& level, bool& stayedBehind) {
  stayedBehind = false;
  std::string name = NextEntryName(kMaskAllButVolume, level.listing, level.listed);
  while (!name.empty() && level.handled.count(name) != 0) {
    stayedBehind = true;
    name = NextEntryName(0, "", level.listed);
  }
  return name;
}

// Moves one file into the target and gives a lock file (name ending in BSY
// or CMZ, extension or not) the unlocked ending.
void MoveFile(Level& level, const std::string& sourcePath, std::string name) {
  std::string targetPath = level.target + "\\" + name;
  // A name already taken in the target gives way only to the twin of a lock
  // file unlocked here (of the pair, the later one stays). Any other holder
  // came before (only while a leftover is handed back): newer mail, or a file
  // that merely shares a generated 8.3 alias. The DOS rename never replaces
  // it, and the file stays behind instead.
  // A file known only by an alias is never that twin, whatever its alias.
  const bool replaces = level.unlocked.count(name) != 0 && HasOwnName(sourcePath);
  bool moved = replaces ? RenameEntry(sourcePath, targetPath) : RenamePath(sourcePath, targetPath);
  // The one holder that is no other file: the same file under both names, as
  // a move cut short between its two writes leaves it on FAT. The entry left
  // here is a duplicate; removing it (never the data) completes that move.
  if (!moved) moved = RemoveDuplicate(sourcePath, targetPath);
  // Two host files whose long names share a generated alias (one handed
  // back from a leftover) are different files: the one moved here keeps its
  // host name and gets an alias of its own.
  if (!moved) {
    const std::string placed = MoveUnderHostName(sourcePath, targetPath);
    moved = !placed.empty();
    if (moved) {
      name = placed;
      targetPath = level.target + "\\" + name;
    }
  }
  if (!moved) {
    WriteLine("* Unable to move " + sourcePath);
    return;
  }
  LogVerbose("  Moving ", sourcePath, " ", targetPath);
  ++CurrentDirectoryRecord().moved;
  std::string ending;
  Store(ending, RightPart(name, kLockEndingLength), Location::kTransferLockEnding);
  if (ending != "BSY" && ending != "CMZ") return;
  std::string stem;
  Store(stem, LeftPart(name, static_cast<int>(name.size()) - kLockEndingLength),
        Location::kTransferUnlockedStem);
  const std::string unlockedName = stem + level.unlockExtension;
  const std::string unlockedPath = level.target + "\\" + unlockedName;
  // A file already under the unlocked name gives way only when both are
  // known by 8.3 names of their own, as a lock file and its twin are. Behind
  // a generated alias or beside a long name stands some other file, which a
  // shared alias must never erase.
  // The twin may also still wait in the source, to be moved next.
  const bool ownName = HasOwnName(targetPath);
  const std::string waitingPath = level.source + "\\" + unlockedName;
  const bool twinHere = PathExists(unlockedPath);
  const bool twinWaiting = !twinHere && PathExists(waitingPath);
  const std::string twinPath = twinHere ? unlockedPath : waitingPath;
  if ((twinHere || twinWaiting) && !(ownName && HasOwnName(twinPath))) {
    WriteLine("* Not unlocking " + targetPath + ": " + twinPath + " is a different file");
    return;
  }
  LogVerbose("  Unlocking ", targetPath, " (", level.unlockExtension, ")");
  // When the twin cannot be erased the lock file simply stays locked.
  const bool unlocked = RenameEntry(targetPath, unlockedPath);
  if (unlocked) ++CurrentDirectoryRecord().unlocked;
  if (unlocked && ownName) level.unlocked.insert(unlockedName);
}

// Handles one entry of the source: a subdirectory is transferred depth
// first, an old file erased, any other file moved.
void TransferEntry(Level& level, const std::string& name) {
  std::string sourcePath = level.source + "\\" + name;
  // Only its kind and date are read here; the erasure reads the entry whole.
  // Where the listing shows what a search would find, its find data stands
  // in for that search: just listed, a name in its canonical form (no
  // wildcard, nothing a search would cut or raise) names that same entry.
  // Any other name is searched for.
  const bool recorded = level.listingShowsFound && IsCanonicalDosName(name);
  if (recorded) {
    RecordEntry(level.listed);
  } else {
    const bool found = ReadEntryInfo(sourcePath, FindUse::kNamesAndDirectories);
    if (!found) return;  // it stays behind
  }
  if (EntryIsDirectory()) {
    LogVerbose("  Found subdirectory (", name, ")");
    std::string targetPath = level.target + "\\" + name;
    TransferDirectory(sourcePath, targetPath, level.ageLimit, level.unlockExtension);
    // A subdirectory that could not be made anew (a full disk) goes over
    // whole instead: a rename needs no new cluster, and its mail stays
    // where the server looks for it.
    const bool remade = PathExists(targetPath);
    if (remade) return;
    const bool moved = RenamePath(sourcePath, targetPath);
    if (!moved) WriteLine("* Unable to move " + sourcePath);
    return;
  }
  // Read before the erasure queries the entry again.
  const std::string date = EntryRecord().date;
  const bool old = IsOldDate(EntryRecord().dateWord, level.ageLimit);
  if (old) {
    WriteLine("* Removing old file " + name + " (" + date + ")");
    const bool erased = recorded ? EraseRecordedEntry(sourcePath) : EraseEntry(sourcePath);
    if (erased) {
      ++CurrentDirectoryRecord().erased;
      return;
    }
    WriteLine("* Unable to erase " + sourcePath);
    // A file DOS will not erase (read-only, hidden, system, KOVALANG.IDX)
    // must not stay in the temporary directory: the server never looks
    // there, and it would keep every later run from removing that directory.
  }
  MoveFile(level, sourcePath, name);
}

// The next name of the listing this level started, still the current one,
// that has not been handled; "" at its end.
std::string NextUnhandledName(Level& level) {
  std::string name = NextEntryName(0, "", level.listed);
  while (!name.empty() && level.handled.count(name) != 0) name = NextEntryName(0, "", level.listed);
  return name;
}

// Hands the entries of the source over one at a time. Every operation on an
// entry may search directories itself and so abandon the one listing DOS
// keeps, so each pass starts a fresh listing and takes its first entry not
// yet handled. An entry that stayed behind is never handled a second time.
// Where no operation started a listing of its own, the level's listing goes
// on from where it stopped instead: every entry before that place was
// handled or is gone, and nothing enters the source meanwhile, so a fresh
// listing would give the same name. Only a fresh one ends the level.
void TransferEntries(Level& level) {
  bool stayedBehind = false;
  uint64_t ownListing = 0;  // the count of listings when this level's began
  for (;;) {
    std::string name;
    if (ownListing != 0 && ListingsStarted() == ownListing) name = NextUnhandledName(level);
    if (name.empty()) {
      name = FirstUnhandledName(level, stayedBehind);
      // A listing that fails ends as an empty one does, and the removal
      // below erases whatever it finds: only a second listing that finds
      // nothing either lets the source go.
      if (name.empty() && !stayedBehind) name = FirstUnhandledName(level, stayedBehind);
      if (name.empty()) break;
      ownListing = ListingsStarted();
    }
    level.handled.insert(name);
    TransferEntry(level, name);
  }
  // What stayed behind keeps the source in place, for the caller to report.
  if (stayedBehind) return;
  const bool sourceExists = PathExists(level.source);
  if (sourceExists) RemoveTree(level.source);
}

}  // namespace

void TransferDirectory(std::string& source, std::string& target, int16_t ageLimit,
                       const std::string& unlockExtension) {
  source = TrimRightText(source, "\\");
  target = TrimRightText(target, "\\");
  const bool found = ReadEntryInfo(source);
  if (!found || !EntryIsDirectory()) return;
  LogVerbose("  Processing directory ", source);
  const bool many = HasManyEntries(source);
  const bool targetExists = PathExists(target);
  // A large directory is moved whole: listing it afresh for every entry would
  // cost the square of its size. Onto an existing target (a leftover
  // temporary directory handed back) it is handed over entry by entry, so
  // nothing in the target is erased. The DOS rename never replaces an entry,
  // so a lookup that failed for a moment cannot turn it into an erasure.
  if (many && !targetExists) {
    const bool moved = RenamePath(source, target);
    if (!moved) {
      WriteLine("* Unable to move " + source);
      return;
    }
    // Nothing in it was erased or unlocked: the host side says so. Its
    // entries are counted only for a summary that asks for them (counting a
    // huge directory is the very cost its move avoids), and not for the mail
    // directory itself, whose count after the run the summary has already.
    DirectoryRecord& record = CurrentDirectoryRecord();
    const bool counted = Settings().countDirectories && target != record.path;
    record.movedWhole.push_back(MovedWhole{target, counted ? CountEntries(target) : 0});
    return;
  }
  if (!targetExists) {
    // The target takes the place of the source: it keeps its long name and
    // what the host stores of it (owner, permissions, attributes).
    const bool made = MakePath(target, source);
    if (!made) {
      WriteLine("* Unable to create destination path " + target);
      return;
    }
  }
  Level level{source, target, ageLimit, unlockExtension, {}, {}};
  TransferEntries(level);
}

}  // namespace veltramo
