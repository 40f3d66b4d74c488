#include "compact/compact_directory.h"

#include <vector>

#include "compact/transfer_directory.h"
#include "fsops/entry_listing.h"
#include "fsops/make_path.h"
#include "fsops/read_entry_info.h"
#include "fsops/rename_entry.h"
#include "runtime/console.h"
#include "runtime/directory_records.h"
#include "runtime/internal_error.h"
#include "runtime/run_settings.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

const std::string kUnlockExtension = "CMD";

// Seconds rounded to the nearest whole one, a half to the even one.
int32_t WholeSeconds(double seconds) { return static_cast<int32_t>(RoundHalfEven(seconds)); }

// The temporary name beside the directory: a dot among the last four
// characters starts an extension that ".BAK" replaces (that dot may be the
// parent's: C:\A.B\C becomes C:\A.BAK), and a directory already called
// so gets ".$$$" instead.
std::string TemporaryPath(const std::string& sourcePath) {
  std::string stem = sourcePath;
  std::string tail;
  Store(tail, RightPart(stem, 4), Location::kCompactTemporaryTail);
  int dot = 0;
  Store(dot, FindText(1, tail, "."), Location::kCompactTemporaryDot);
  if (dot > 0) {
    while (!stem.empty() && stem.back() != '.') stem.pop_back();
    stem = TrimRightText(stem, ".");
  }
  return stem + ".BAK" == sourcePath ? stem + ".$$$" : stem + ".BAK";
}

// The first directory at or below `dir` whose entries this run may not take
// out (a host folder the running user may not change), "" when none is. In
// the mail directory's own tree (`movedWhole`), a directory of many entries
// goes over whole: its entries stay in it, so only its own bar counts and
// nothing in it is looked at beyond counting.
std::string SealedDirectory(const std::string& dir, bool movedWhole) {
  // A drive that bars no one (an image) has nothing to look for.
  const bool mayBar = MayBar(dir);
  if (!mayBar) return "";
  const Outcome<uint8_t> self = EntryAttributes(dir);
  if (self.failure || !(self.value & kAttrDirectory)) return "";
  const bool open = CanEmpty(dir);
  if (!open) return dir;
  // One pass over the listing, whose entries carry their attributes, counted
  // as the transfer counts them; each level below starts a listing of its
  // own. A listing that fails is the transfer's to report.
  const int32_t limit = 3 * static_cast<int32_t>(Settings().entriesPerCluster);
  int32_t count = 0;
  std::vector<std::string> subdirectories;
  for (Outcome<FindData> entry = NextEntry(dir + "\\*.*", kMaskAllButVolume, FindUse::kNamesAndDirectories);
       !entry.value.name.empty(); entry = NextEntry()) {
    const std::string& name = entry.value.name;
    if (name == "." || name == "..") continue;
    if (movedWhole && ++count > limit) return "";
    if (entry.value.attribute & kAttrDirectory) subdirectories.push_back(dir + "\\" + name);
  }
  for (const std::string& subdirectory : subdirectories) {
    const std::string sealed = SealedDirectory(subdirectory, movedWhole);
    if (!sealed.empty()) return sealed;
  }
  return "";
}

// Mail still in `temporaryPath`, where the server never looks: the run ends
// with a line on standard error and a nonzero exit code. Mail is any entry
// but "." and ".."; a name that begins with a dot is no DOS file's, so it is
// a damaged dot entry (which keeps the directory from being removed) and
// hides no mail. A listing that fails cannot tell: then it holds mail.
CompactionResult MailLeftIn(const std::string& temporaryPath) {
  const Outcome<uint8_t> left = EntryAttributes(temporaryPath);
  bool holdsMail = false;
  if (!left.failure && (left.value & kAttrDirectory) != 0) {
    Outcome<std::string> name = NextName(temporaryPath + "\\*.*", kMaskAllButVolume);
    while (!holdsMail && !name.value.empty()) {
      holdsMail = name.value[0] != '.';
      name = NextName();
    }
    holdsMail = holdsMail || (name.failure && name.failure.code != kFailureFileNotFound);
  }
  return CompactionResult{holdsMail ? temporaryPath : ""};
}

// The transfer from the temporary directory back to the mail directory,
// erasing old mail and unlocking lock files on the way.
void TransferBack(const std::string& temporaryPath, const std::string& sourcePath, int16_t ageDays) {
  std::string source = temporaryPath;
  std::string target = sourcePath;
  TransferDirectory(source, target, ageDays, kUnlockExtension);
}

}  // namespace

CompactionResult CompactDirectory(const std::string& directory, const int16_t& ageDays) {
  const std::string current = CurrentDirectoryPrefix();
  // The current directory cannot be moved aside. Only these exact spellings
  // are caught here: case and a trailing backslash count.
  if (directory == "." || directory == ".\\" || directory == current) {
    WriteLine("  * Can not unextend local directory.");
    return {};
  }
  LogVerbose("  Unextending directory " + UpperCase(directory));
  if (ageDays > 0) {
    const auto plural = static_cast<int16_t>(ageDays != 1);
    WriteLine("  Files older than " + TrimLeftBlanks(FormatNumber(ageDays)) + " day" +
              ChooseText(plural, "s", "") + " will be erased.");
  }
  const std::string sourcePath = UpperCase(TrimRightText(directory, "\\"));
  const std::string temporaryPath = TemporaryPath(sourcePath);
  // A mail directory that an interrupted run left only under its temporary
  // name comes back in place of that one, as it was.
  const bool exists = PathExists(sourcePath);
  if (!exists) MakePath(sourcePath, temporaryPath);
  const bool found = ReadEntryInfo(sourcePath);
  if (!found) {
    WriteLine("* Fatal error: Source directory (" + directory + ") does not exist after creation");
    return {};
  }
  if (!EntryIsDirectory()) {
    WriteLine("* " + sourcePath + " is a file, not a directory.");
    return {};
  }
  const int32_t start = WholeSeconds(Timer());
  // Moved aside, a directory whose entries cannot be taken out would leave
  // its mail in the temporary directory on every run: it stays as it is.
  const bool leftoverThere = PathExists(temporaryPath);
  // A leftover is handed back entry by entry onto the mail directory, however large.
  std::string sealed = SealedDirectory(sourcePath, true);
  if (sealed.empty() && leftoverThere) sealed = SealedDirectory(temporaryPath, false);
  if (!sealed.empty()) {
    WriteLine("* Unable to empty " + sealed + ": this user may not change it, so nothing was moved.");
    return MailLeftIn(temporaryPath);
  }
  // A temporary directory that survived an interrupted run holds mail: it is
  // emptied back first, and while it stays the directory is not moved aside.
  const bool leftover = PathExists(temporaryPath);
  if (leftover) {
    TransferBack(temporaryPath, sourcePath, ageDays);
    const bool stillThere = PathExists(temporaryPath);
    if (stillThere) {
      WriteLine("* Unable to remove old temporary directory (" + temporaryPath + ")");
      return MailLeftIn(temporaryPath);
    }
  }
  // The DOS rename never replaces an entry: should the lookup above have
  // failed for a moment, a leftover is refused here, not erased.
  const bool renamed = RenamePath(sourcePath, temporaryPath);
  if (!renamed) {
    WriteLine("* Unable to rename source directory to temporary directory.");
    WriteLine("  (Source: " + sourcePath + " Temp: " + temporaryPath + ")");
    return {};
  }
  TransferBack(temporaryPath, sourcePath, ageDays);
  // What could not be moved stays in the temporary directory; the transfer
  // has said why, and the next run hands it back first.
  const bool leftBehind = PathExists(temporaryPath);
  if (leftBehind) {
    // When the mail directory could not even be made anew (a full disk), the
    // mail goes back under its own name, where the server looks for it.
    const bool remade = PathExists(sourcePath);
    if (!remade) RenamePath(temporaryPath, sourcePath);
    return MailLeftIn(temporaryPath);
  }
  // The directory counts as compacted once its new state is on the disk: a
  // disk that fails before then ends the run without this line.
  DiskReset();
  const int32_t elapsed = WholeSeconds(Timer() - start);
  WriteLine("  It took " + TrimLeftBlanks(FormatNumber(elapsed)) + " second(s) to compact " +
            sourcePath);
  DirectoryRecord& record = CurrentDirectoryRecord();
  record.completed = true;
  record.seconds = elapsed;
  return {};
}

}  // namespace veltramo
