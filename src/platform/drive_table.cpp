// The drive table and path resolution: drive letters, current directories,
// and DOS paths turned into a drive and a DosPath.
#include "platform/drive_table.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/dos_errors.h"
#include "platform/dos_names.h"

namespace veltramo {

namespace {

// The index of drive `letter` in the drive table; none for no letter A to Z.
std::optional<size_t> SlotOf(char letter) {
  // DriveLetter folds the case, so "c" and "C" both give slot 2.
  const auto upper = DriveLetter(std::string_view(&letter, 1));
  if (!upper) return std::nullopt;
  return static_cast<size_t>(*upper - 'A');
}

// The paths of a run differ near their end (the entry names): their last
// eight bytes are compared first, in one word.
bool SameText(const std::string& a, const std::string& b) {
  // For "C:\MAIL\A.TXT", 13 bytes, the word compared first is "IL\A.TXT", then the five bytes
  // before it. Texts below eight bytes go the plain way, as size - 8 would wrap around. memcpy
  // reads the word at any alignment.
  const size_t size = a.size();
  if (b.size() != size) return false;
  if (size < 8) return a == b;
  uint64_t tailA = 0;
  uint64_t tailB = 0;
  std::memcpy(&tailA, a.data() + size - 8, 8);
  std::memcpy(&tailB, b.data() + size - 8, 8);
  return tailA == tailB && std::memcmp(a.data(), b.data(), size - 8) == 0;
}

}  // namespace

// Looks at the first character only, so "C", "c:" and "C:\MAIL" all give C. Callers that need the
// colon check for it themselves.
std::optional<char> DriveLetter(std::string_view text) {
  if (text.empty()) return std::nullopt;
  char c = text[0];
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

// The length is summed first so that the text is allocated once: MAIL and A.TXT need 1 + 4 + 1 + 5
// = 11 bytes.
std::string DosPath::Text() const {
  if (parts.empty()) return "\\";
  size_t size = 0;
  for (const std::string& part : parts) size += 1 + part.size();
  std::string text;
  text.reserve(size);
  for (const std::string& part : parts) {
    text.push_back('\\');
    text += part;
  }
  return text;
}

// `letter` must be A to Z; it is not checked. A null drive unmaps the letter. Kept resolutions
// hold plain pointers to the old drive, so they are dropped before it is destroyed, and the
// drive's current directory goes back to the root.
void DriveTable::Map(char letter, std::unique_ptr<Drive> drive) {
  const size_t slot = *SlotOf(letter);
  ForgetPrefixes();
  drives_[slot] = std::move(drive);
  names_[slot] = drives_[slot] ? &HostNamesOf(*drives_[slot]) : nullptr;
  // Rebuilt in letter order, so that the condition queries visit mapped drives only and find the
  // lowest letter first.
  mapped_.clear();
  for (size_t index = 0; index < drives_.size(); ++index) {
    if (drives_[index]) mapped_.push_back(index);
  }
  currentDirectories_[slot] = DosPath{};
}

// Hands the drive to `wrap`, which must give back a drive, not null. Unlike Map it keeps the
// current directory, and mapped_ stays right because the slot remains in use. A letter without a
// drive is ignored.
void DriveTable::Wrap(char letter,
                      const std::function<std::unique_ptr<Drive>(std::unique_ptr<Drive>)>& wrap) {
  const auto slot = SlotOf(letter);
  if (!slot) return;
  auto& drive = drives_[*slot];
  if (!drive) return;
  ForgetPrefixes();
  drive = wrap(std::move(drive));
  names_[*slot] = &HostNamesOf(*drive);
}

Drive* DriveTable::DriveFor(char letter) const {
  const auto slot = SlotOf(letter);
  if (!slot) return nullptr;
  return drives_[*slot].get();
}

// `letter` must be A to Z, as for Map.
const DosPath& DriveTable::CurrentDirectoryOf(char letter) const {
  return currentDirectories_[*SlotOf(letter)];
}

// Changes the current drive and that drive's directory together, or neither: each refusal after
// the switch puts the old drive back.
DosError DriveTable::SetCurrent(char letter, const std::string& directory) {
  const auto upper = DriveLetter(std::string_view(&letter, 1));
  if (!upper || DriveFor(*upper) == nullptr) return kDosInvalidDrive;
  const char previous = currentDrive_;
  ForgetPrefixes();
  // Switched before resolving, so that a directory without a letter is taken on the new drive.
  // Kept answers for such paths depend on the current drive, hence the forgetting around each
  // switch.
  currentDrive_ = *upper;
  const DosResult<ResolvedPath> resolved = Resolve(directory);
  // A directory that names another drive, "D:\X" for C, is refused as a path not found.
  if (resolved.error != kDosOk || resolved.value.letter != *upper) {
    currentDrive_ = previous;
    ForgetPrefixes();
    return resolved.error != kDosOk ? resolved.error : kDosPathNotFound;
  }
  // The root has no entry of its own to look up.
  if (!resolved.value.path.IsRoot()) {
    const DosResult<FindData> found = resolved.value.drive->Lookup(resolved.value.path);
    if (found.error != kDosOk || !(found.value.attribute & kAttrDirectory)) {
      currentDrive_ = previous;
      ForgetPrefixes();
      return kDosPathNotFound;
    }
  }
  currentDirectories_[*SlotOf(*upper)] = resolved.value.path;
  ForgetPrefixes();
  return kDosOk;
}

// Answers come from the text and the table alone, with no drive access, so creating or deleting
// entries makes none of them stale. Failures are kept too. The text is compared as written:
// "c:\mail" and "C:\MAIL" take two slots.
const DosResult<ResolvedPath>& DriveTable::Resolve(const std::string& dosPath) const {
  // The slot used longest ago takes a new path: the answers of the last
  // seven calls, a hit or not, stay where their callers hold them.
  Resolution* oldest = &lastResolutions_[0];
  for (Resolution& kept : lastResolutions_) {
    if (kept.valid && SameText(kept.text, dosPath)) {
      kept.lastUse = ++resolutions_;
      return kept.answer;
    }
    if (kept.lastUse < oldest->lastUse) oldest = &kept;
  }
  Resolution& slot = *oldest;
  slot.lastUse = ++resolutions_;
  // Not valid while it is being rewritten: an exception on the way must not leave the old text
  // matching a half-made answer.
  slot.valid = false;
  ResolveAfresh(dosPath, slot.answer);
  slot.text = dosPath;
  slot.valid = true;
  return slot.answer;
}

// "C:\MAIL\A.TXT" is split into the prefix "C:\MAIL\" and the name "A.TXT". A path without a
// separator, or ending in one, has no such name and goes through Start whole.
void DriveTable::ResolveAfresh(const std::string& dosPath, DosResult<ResolvedPath>& answer) const {
  // Paths come in runs below one directory: its part of the text, up to the
  // last separator, is taken apart once while nothing it depends on changes.
  size_t cut = dosPath.size();
  while (cut > 0 && dosPath[cut - 1] != '\\' && dosPath[cut - 1] != '/') --cut;
  cut = cut == 0 ? std::string::npos : cut - 1;
  const bool named = cut != std::string::npos && cut + 1 < dosPath.size();
  const std::string_view prefix = named ? std::string_view(dosPath).substr(0, cut + 1) : std::string_view();
  // Two: a move goes from one directory to another.
  const std::optional<Prefix>* known = nullptr;
  for (const std::optional<Prefix>& kept : lastPrefixes_) {
    if (named && kept && kept->text == prefix) known = &kept;
  }
  if (known == nullptr) {
    // A prefix is resolved as the middle of a path, so a bad name in it is a path not found.
    // Failed prefixes are not kept.
    DosResult<ResolvedPath> start = Start(dosPath, named ? cut + 1 : dosPath.size(), !named);
    if (start.error != kDosOk || !named) {
      answer = std::move(start);
      return;
    }
    nextPrefix_ = (nextPrefix_ + 1) % lastPrefixes_.size();
    lastPrefixes_[nextPrefix_] = Prefix{std::string(prefix), std::move(start.value)};
    known = &lastPrefixes_[nextPrefix_];
  }
  // The copy goes into the slot's own storage: no allocation once it has room.
  const ResolvedPath& base = (*known)->resolved;
  answer.value.letter = base.letter;
  answer.value.drive = base.drive;
  answer.value.names = base.names;
  answer.value.path.parts.resize(base.path.parts.size());
  std::copy(base.path.parts.begin(), base.path.parts.end(), answer.value.path.parts.begin());
  answer.error = Apply(std::string_view(dosPath).substr(cut + 1), true, answer.value.path);
  // A failure carries no half-built path, the same as one from Start.
  if (answer.error != kDosOk) answer.value = {};
}

// Must run whenever a drive, the current drive or a current directory changes. The resolutions are
// only marked invalid, so a reference a caller still holds can be read.
void DriveTable::ForgetPrefixes() const {
  for (std::optional<Prefix>& kept : lastPrefixes_) kept.reset();
  for (Resolution& kept : lastResolutions_) kept.valid = false;
}

// Takes the first `end` characters of the path; `endsPath` says whether the path stops there.
// Without a leading separator the names are added to the current directory of the drive, so
// "C:A.TXT" with C: in \MAIL gives \MAIL\A.TXT.
DosResult<ResolvedPath> DriveTable::Start(const std::string& dosPath, size_t end, bool endsPath) const {
  ResolvedPath resolved;
  size_t index = 0;
  resolved.letter = currentDrive_;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    const auto letter = DriveLetter(dosPath);
    if (!letter) return {{}, kDosInvalidDrive};
    resolved.letter = *letter;
    index = 2;
  }
  resolved.drive = DriveFor(resolved.letter);
  if (resolved.drive == nullptr) return {{}, kDosInvalidDrive};
  resolved.names = names_[*SlotOf(resolved.letter)];
  if (index < dosPath.size() && (dosPath[index] == '\\' || dosPath[index] == '/')) {
    ++index;
  } else {
    resolved.path = CurrentDirectoryOf(resolved.letter);
  }
  // For the prefix "\" of "\A.TXT", index and end are both 1: no names are left and the path stays
  // the root.
  const DosError error = Apply(std::string_view(dosPath).substr(index, end - std::min(index, end)), endsPath,
                               resolved.path);
  if (error != kDosOk) return {{}, error};
  return {resolved, kDosOk};
}

// Works on the text alone, so "\NOPE\..\MAIL" leads to MAIL even if NOPE does not exist. On an
// error `path` may already hold some of the names.
DosError DriveTable::Apply(std::string_view text, bool endsPath, DosPath& path) {
  // The names between "\" or "/" separators, empty ones dropped, taken in
  // place: every path of the run comes through here.
  const auto separator = [&text](size_t at) { return text[at] == '\\' || text[at] == '/'; };
  size_t start = 0;
  while (start < text.size() && separator(start)) ++start;
  while (start < text.size()) {
    size_t stop = start;
    while (stop < text.size() && !separator(stop)) ++stop;
    const std::string_view element = text.substr(start, stop - start);
    start = stop;
    while (start < text.size() && separator(start)) ++start;
    // Separators after the name do not count: in "MAIL\X\" X is still last. A bad last name is a
    // file not found, a bad one before it a path not found.
    const bool last = endsPath && start == text.size();
    if (element == ".") continue;
    if (element == "..") {
      if (!path.parts.empty()) path.parts.pop_back();  // never above the root
      continue;
    }
    // Most elements are in their canonical form already: taken as they stand.
    if (IsCanonicalDosName(element)) {
      path.parts.emplace_back(element);
      continue;
    }
    auto name = CanonicalDosName(element, last);
    if (!name) return last ? kDosFileNotFound : kDosPathNotFound;
    path.parts.push_back(std::move(*name));
  }
  return kDosOk;
}

// An empty `drive` asks for the current drive. At the root this gives "C:\", elsewhere "C:\EMPTY"
// without a trailing backslash.
Outcome<std::string> DriveTable::CurrentDirectory(const std::string& drive) const {
  char letter = currentDrive_;
  if (!drive.empty()) {
    const auto upper = DriveLetter(drive);
    if (!upper) return {"", FailureOf(kDosInvalidDrive)};
    letter = *upper;
  }
  if (DriveFor(letter) == nullptr) return {"", FailureOf(kDosInvalidDrive)};
  return {std::string(1, letter) + ":" + CurrentDirectoryOf(letter).Text(), {}};
}

// 0 is the current drive, 1 is A and 26 is Z. Other numbers and unmapped drives give the default
// figures, marked invalid by FFFFh sectors per cluster.
DiskSpace DriveTable::DiskFreeSpace(int driveNumber) const {
  const char letter = driveNumber == 0 ? currentDrive_ : static_cast<char>('A' + driveNumber - 1);
  if (driveNumber < 0 || driveNumber > 26) return DiskSpace{};
  Drive* drive = DriveFor(letter);
  return drive == nullptr ? DiskSpace{} : drive->FreeSpace();
}

// A failing drive does not keep the others from being flushed; the first error is the one
// reported.
DosError DriveTable::FlushAll() {
  DosError first = kDosOk;
  for (const auto& drive : drives_) {
    if (!drive) continue;
    const DosError error = drive->Flush();
    if (first == kDosOk) first = error;
  }
  return first;
}

// Gives the lowest letter in that condition and fills `text`; with none it returns "" and leaves
// `text` alone.
std::string DriveTable::FirstDriveIn(StorageCondition::Kind kind, std::string* text) const {
  for (const size_t index : mapped_) {
    StorageCondition condition = drives_[index]->Condition();
    if (condition.kind != kind) continue;
    *text = std::move(condition.text);
    return std::string(1, static_cast<char>('A' + index));
  }
  return "";
}

bool DriveTable::StorageFailed() const {
  for (const size_t index : mapped_) {
    if (drives_[index]->StorageFailed()) return true;
  }
  return false;
}

// Empty while no drive has failed, so the result also tells whether there is anything to report.
// Only the first failed drive is named.
std::string DriveTable::StorageFailureLine() const {
  std::string error;
  const std::string letter = FirstDriveIn(StorageCondition::Kind::kFailed, &error);
  if (letter.empty()) return "";
  return "drive " + letter + ": the host storage failed (" + error +
         "); the run stopped there. Run it again once the disk is sound and has room: it completes the work.";
}

// A drive has one condition at a time, so one that has failed is reported by StorageFailureLine
// and not here.
std::string DriveTable::FullDiskLine() const {
  std::string error;
  const std::string letter = FirstDriveIn(StorageCondition::Kind::kFull, &error);
  if (letter.empty()) return "";
  return "drive " + letter + ": the host disk is full (" + error +
         "); what could not be rebuilt was left as it was. Make room and run again: it completes the work.";
}

}  // namespace veltramo
