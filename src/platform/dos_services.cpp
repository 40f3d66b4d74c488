#include "platform/dos_services.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/dos_names.h"

namespace veltramo {

namespace {

constexpr char kEndOfFileByte = 0x1A;
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kMaxOpenFiles = 15;
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
constexpr double kSecondsPerTick = 0.05492549321979919;

DosServices* gInstalled = nullptr;

DosError WriteToStandardOutput(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(1, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // A full disk is not noticed, as under DOS; anything else is a write fault.
      if (errno == ENOSPC) return kDosOk;
      return errno == EBADF ? kDosInvalidHandle : kDosWriteFault;
    }
    if (written == 0) return kDosOk;
    bytes.remove_prefix(static_cast<size_t>(written));
  }
  return kDosOk;
}

bool IsNoMatch(DosError error) { return error == kDosFileNotFound || error == kDosNoMoreFiles; }

Failure FailureOf(DosError error) { return Failure{error == kDosOk ? 0 : FailureCodeFor(error)}; }

// Ordinary files always match; hidden, system and directory entries only when
// their bit is in the mask; a mask with the volume bit finds the label alone.
bool MaskAdmits(uint8_t attribute, uint8_t mask) {
  if (mask & kAttrVolume) return (attribute & kAttrVolume) != 0;
  if (attribute & kAttrVolume) return false;
  const uint8_t special = kAttrHidden | kAttrSystem | kAttrDirectory;
  return (attribute & special & ~mask) == 0;
}

bool EndsInSeparator(const std::string& pattern) {
  return !pattern.empty() && (pattern.back() == ':' || pattern.back() == '\\');
}

bool IsPrefixOf(const DosPath& prefix, const DosPath& path) {
  if (prefix.parts.size() > path.parts.size()) return false;
  for (size_t i = 0; i < prefix.parts.size(); ++i) {
    if (prefix.parts[i] != path.parts[i]) return false;
  }
  return true;
}

int DriveIndex(char letter) { return letter - 'A'; }

std::optional<char> DriveLetterOf(char c) {
  if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  if (c < 'A' || c > 'Z') return std::nullopt;
  return c;
}

}  // namespace

std::string DosPath::Text() const {
  if (parts.empty()) return "\\";
  std::string text;
  for (const std::string& part : parts) text += "\\" + part;
  return text;
}

int FailureCodeFor(DosError error) {
  const int code = static_cast<int>(error);
  switch (code) {
    case 1: return 75;
    case 2: return 53;
    case 3: return 76;
    case 4: return 67;
    case 5: return 75;
    case 6: return 51;
    case 7: case 9: case 10: return 241;
    case 8: return 7;
    case 11: case 12: case 13: return 51;
    case 14: case 15: return 68;
    case 16: return 75;
    case 17: return 74;
    case 18: return 53;
    case 19: return 70;
    case 20: return 68;
    case 21: return 71;
    case 22: case 24: return 51;
    case 23: case 25: case 26: case 27: case 29: case 30: return 72;
    case 28: return 27;
    case 31: return 57;
    case 32: case 33: return 70;
    default: return 75;
  }
}

struct DosServices::Search {
  Drive* drive = nullptr;
  DosPath dir;
  std::string fcbPattern;
  uint8_t mask = 0;
  uint32_t next = 0;
  bool exact = false;  // a pattern without wildcards has one match at most
};

struct DosServices::OpenFile {
  std::unique_ptr<InputFile> input;
  std::string buffer;
  size_t position = 0;
  bool drained = false;  // the input has given its last byte
  bool ended = false;    // a 1Ah byte was met

  // Makes sure a byte is available unless the file is at its end.
  DosError Fill() {
    if (position < buffer.size() || drained) return kDosOk;
    buffer.resize(kReadChunk);
    const DosResult<size_t> read = input->Read(buffer.data(), buffer.size());
    if (read.error != kDosOk) {
      buffer.clear();
      position = 0;
      return read.error;
    }
    buffer.resize(read.value);
    position = 0;
    if (read.value == 0) drained = true;
    return kDosOk;
  }
  DosResult<bool> AtEnd() {
    if (ended) return {true, kDosOk};
    const DosError error = Fill();
    if (error != kDosOk) return {false, error};
    if (position < buffer.size() && buffer[position] == kEndOfFileByte) ended = true;
    return {ended || position >= buffer.size(), kDosOk};
  }
};

DosServices::DosServices()
    : clock_([] { return std::chrono::system_clock::now(); }), output_(WriteToStandardOutput) {}

DosServices::~DosServices() = default;

void DosServices::MapDrive(char letter, std::unique_ptr<Drive> drive) {
  const auto index = DriveIndex(*DriveLetterOf(letter));
  drives_[static_cast<size_t>(index)] = std::move(drive);
  currentDirectories_[static_cast<size_t>(index)] = DosPath{};
}

void DosServices::WrapDrive(char letter,
                            const std::function<std::unique_ptr<Drive>(std::unique_ptr<Drive>)>& wrap) {
  const auto upper = DriveLetterOf(letter);
  if (!upper) return;
  auto& slot = drives_[static_cast<size_t>(DriveIndex(*upper))];
  if (slot) slot = wrap(std::move(slot));
}

Drive* DosServices::DriveFor(char letter) const {
  const auto upper = DriveLetterOf(letter);
  if (!upper) return nullptr;
  return drives_[static_cast<size_t>(DriveIndex(*upper))].get();
}

DosError DosServices::SetCurrent(char letter, const std::string& directory) {
  const auto upper = DriveLetterOf(letter);
  if (!upper || DriveFor(*upper) == nullptr) return kDosInvalidDrive;
  const char previous = currentDrive_;
  currentDrive_ = *upper;
  const DosResult<ResolvedPath> resolved = Resolve(directory);
  if (resolved.error != kDosOk || resolved.value.letter != *upper) {
    currentDrive_ = previous;
    return resolved.error != kDosOk ? resolved.error : kDosPathNotFound;
  }
  if (!resolved.value.path.IsRoot()) {
    const DosResult<FindData> found = resolved.value.drive->Lookup(resolved.value.path);
    if (found.error != kDosOk || !(found.value.attribute & kAttrDirectory)) {
      currentDrive_ = previous;
      return kDosPathNotFound;
    }
  }
  currentDirectories_[static_cast<size_t>(DriveIndex(*upper))] = resolved.value.path;
  return kDosOk;
}

DosResult<ResolvedPath> DosServices::Resolve(const std::string& dosPath) const {
  ResolvedPath resolved;
  size_t index = 0;
  resolved.letter = currentDrive_;
  if (dosPath.size() >= 2 && dosPath[1] == ':') {
    const auto letter = DriveLetterOf(dosPath[0]);
    if (!letter) return {{}, kDosInvalidDrive};
    resolved.letter = *letter;
    index = 2;
  }
  resolved.drive = DriveFor(resolved.letter);
  if (resolved.drive == nullptr) return {{}, kDosInvalidDrive};
  if (index < dosPath.size() && (dosPath[index] == '\\' || dosPath[index] == '/')) {
    ++index;
  } else {
    resolved.path = currentDirectories_[static_cast<size_t>(DriveIndex(resolved.letter))];
  }
  std::vector<std::string_view> elements;
  const std::string_view rest = std::string_view(dosPath).substr(index);
  size_t start = 0;
  while (start <= rest.size()) {
    const size_t end = rest.find_first_of("\\/", start);
    const size_t stop = end == std::string_view::npos ? rest.size() : end;
    if (stop > start) elements.push_back(rest.substr(start, stop - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  for (size_t i = 0; i < elements.size(); ++i) {
    const bool last = i + 1 == elements.size();
    if (elements[i] == ".") continue;
    if (elements[i] == "..") {
      resolved.path = resolved.path.Parent();  // never above the root
      continue;
    }
    const auto name = CanonicalDosName(elements[i], last);
    if (!name) return {{}, last ? kDosFileNotFound : kDosPathNotFound};
    resolved.path.parts.push_back(*name);
  }
  return {resolved, kDosOk};
}

void DosServices::WriteOut(std::string_view text) {
  const DosError error = output_(text);
  if (error == kDosOk || reportingOutputFailure_ || !onOutputFailure_) return;
  // A report that cannot be written itself is not reported again.
  reportingOutputFailure_ = true;
  onOutputFailure_(FailureCodeFor(error));
  reportingOutputFailure_ = false;
}

std::string DosServices::Environment(const std::string& name) const {
  const auto found = environment_.find(name);
  return found == environment_.end() ? std::string() : found->second;
}

// --- text files --------------------------------------------------------------

Outcome<int> DosServices::OpenForInput(const std::string& path) {
  const DosResult<ResolvedPath> resolved = Resolve(path);
  if (resolved.error != kDosOk) return {0, FailureOf(resolved.error)};
  if (resolved.value.path.IsRoot()) return {0, FailureOf(kDosAccessDenied)};
  const DosResult<FindData> found = resolved.value.drive->Lookup(resolved.value.path);
  if (found.error != kDosOk) return {0, FailureOf(found.error)};
  if (found.value.attribute & (kAttrDirectory | kAttrVolume)) return {0, FailureOf(kDosAccessDenied)};
  int number = 1;
  while (files_.count(number) != 0) ++number;
  if (number > kMaxOpenFiles) return {0, FailureOf(kDosTooManyOpenFiles)};
  DosResult<std::unique_ptr<InputFile>> input = resolved.value.drive->OpenForInput(resolved.value.path);
  if (input.error != kDosOk) return {0, FailureOf(input.error)};
  auto file = std::make_unique<OpenFile>();
  file->input = std::move(input.value);
  files_[number] = std::move(file);
  return {number, {}};
}

Outcome<std::string> DosServices::ReadLine(int file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return {"", Failure{kFailureBadFileNumber}};
  OpenFile& open = *found->second;
  const DosResult<bool> atEnd = open.AtEnd();
  if (atEnd.error != kDosOk) return {"", FailureOf(atEnd.error)};
  if (atEnd.value) return {"", Failure{kFailurePastEnd}};
  std::string line;
  for (;;) {
    if (const DosError error = open.Fill(); error != kDosOk) return {"", FailureOf(error)};
    if (open.position >= open.buffer.size()) return {line, {}};  // last line without CR
    const size_t stop = open.buffer.find_first_of("\r\x1a", open.position);
    const size_t end = stop == std::string::npos ? open.buffer.size() : stop;
    line.append(open.buffer, open.position, end - open.position);
    open.position = end;
    if (stop == std::string::npos) continue;
    if (open.buffer[stop] == kEndOfFileByte) {
      open.ended = true;
      return {line, {}};
    }
    ++open.position;  // the CR, and an LF right after it
    if (const DosError error = open.Fill(); error != kDosOk) return {"", FailureOf(error)};
    if (open.position < open.buffer.size() && open.buffer[open.position] == '\n') ++open.position;
    return {line, {}};
  }
}

Outcome<bool> DosServices::AtEnd(int file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return {false, Failure{kFailureBadFileNumber}};
  const DosResult<bool> atEnd = found->second->AtEnd();
  return {atEnd.value, FailureOf(atEnd.error)};
}

Failure DosServices::Close(int file) {
  if (files_.erase(file) == 0) return Failure{kFailureBadFileNumber};
  return {};
}

void DosServices::CloseAllFiles() { files_.clear(); }

// --- searching -----------------------------------------------------------------

DosResult<DirectorySlot> DosServices::Match(Drive& drive, const DosPath& dir,
                                            const std::string& fcbPattern, uint8_t mask,
                                            uint32_t from) const {
  for (uint32_t position = from;;) {
    DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, position);
    if (slot.error != kDosOk) return slot;
    if (MaskAdmits(slot.value.entry.attribute, mask) &&
        FcbMatches(fcbPattern, FcbForm(slot.value.entry.name))) {
      return slot;
    }
    if (slot.value.position == UINT32_MAX) return {{}, kDosNoMoreFiles};
    position = slot.value.position + 1;
  }
}

DosResult<DirectorySlot> DosServices::FirstOf(const ResolvedPath& resolved, uint8_t mask,
                                              DosPath* dirOut, std::string* fcbOut) const {
  if (resolved.path.IsRoot()) return {{}, kDosFileNotFound};
  const std::string& last = resolved.path.Last();
  *dirOut = resolved.path.Parent();
  if (!HasWildcard(last)) {
    fcbOut->clear();
    const DosResult<FindData> found = resolved.drive->Lookup(resolved.path);
    if (found.error != kDosOk) {
      return {{}, found.error == kDosFileNotFound ? kDosNoMoreFiles : found.error};
    }
    if (!MaskAdmits(found.value.attribute, mask)) return {{}, kDosNoMoreFiles};
    return {DirectorySlot{0, found.value}, kDosOk};
  }
  *fcbOut = FcbPattern(last);
  return Match(*resolved.drive, *dirOut, *fcbOut, mask, 0);
}

Outcome<std::string> DosServices::NextName(const std::string& pattern, uint8_t mask) {
  search_.reset();
  if (pattern.empty()) return {"", {}};
  const std::string full = EndsInSeparator(pattern) ? pattern + "*.*" : pattern;
  const DosResult<ResolvedPath> resolved = Resolve(full);
  if (resolved.error != kDosOk) {
    return {"", IsNoMatch(resolved.error) ? Failure{} : FailureOf(resolved.error)};
  }
  auto search = std::make_unique<Search>();
  search->drive = resolved.value.drive;
  search->mask = mask;
  const DosResult<DirectorySlot> first = FirstOf(resolved.value, mask, &search->dir, &search->fcbPattern);
  if (first.error != kDosOk) {
    return {"", IsNoMatch(first.error) ? Failure{} : FailureOf(first.error)};
  }
  search->exact = search->fcbPattern.empty();
  search->next = first.value.position + 1;
  search_ = std::move(search);
  return {first.value.entry.name, {}};
}

Outcome<std::string> DosServices::NextName() {
  if (!search_ || search_->exact) {
    search_.reset();
    return {"", {}};
  }
  const DosResult<DirectorySlot> next =
      Match(*search_->drive, search_->dir, search_->fcbPattern, search_->mask, search_->next);
  if (next.error != kDosOk) {
    search_.reset();
    return {"", IsNoMatch(next.error) ? Failure{} : FailureOf(next.error)};
  }
  search_->next = next.value.position + 1;
  return {next.value.entry.name, {}};
}

Outcome<FindData> DosServices::FirstMatch(const std::string& pattern, uint8_t mask) {
  // "C:" or "C:\MAIL\" names no entry: only a listing appends "*.*" to it.
  if (pattern.empty() || EndsInSeparator(pattern) || pattern.back() == '/') {
    return {{}, FailureOf(kDosFileNotFound)};
  }
  const DosResult<ResolvedPath> resolved = Resolve(pattern);
  if (resolved.error != kDosOk) return {{}, FailureOf(resolved.error)};
  DosPath dir;
  std::string fcb;
  const DosResult<DirectorySlot> first = FirstOf(resolved.value, mask, &dir, &fcb);
  if (first.error != kDosOk) return {{}, FailureOf(first.error)};
  return {first.value.entry, {}};
}

Outcome<uint8_t> DosServices::EntryAttributes(const std::string& path) {
  if (HasWildcard(path)) return {0, Failure{kFailureWildcard}};
  const Outcome<FindData> found = FirstMatch(path, kMaskAllButVolume);
  return {found.value.attribute, found.failure};
}

// --- changing the file system ----------------------------------------------------

bool DosServices::IsEmptyDirectory(Drive& drive, const DosPath& dir, DosError* error) const {
  for (uint32_t position = 0;;) {
    const DosResult<DirectorySlot> slot = drive.EntryAtOrAfter(dir, position);
    if (slot.error == kDosNoMoreFiles) return true;
    if (slot.error != kDosOk) {
      *error = slot.error;
      return false;
    }
    const std::string& name = slot.value.entry.name;
    if (name != "." && name != "..") return false;
    if (slot.value.position == UINT32_MAX) return true;
    position = slot.value.position + 1;
  }
}

Failure DosServices::MakeDirectory(const std::string& path) { return MakeDirectoryInPlaceOf(path, ""); }

Failure DosServices::MakeDirectoryInPlaceOf(const std::string& path, const std::string& replaced) {
  const DosResult<ResolvedPath> resolved = Resolve(path);
  if (resolved.error != kDosOk) return FailureOf(resolved.error == kDosFileNotFound ? kDosPathNotFound : resolved.error);
  const ResolvedPath& target = resolved.value;
  if (target.path.IsRoot()) return FailureOf(kDosAccessDenied);
  if (HasWildcard(target.path.Last())) return FailureOf(kDosPathNotFound);
  const DosResult<FindData> existing = target.drive->Lookup(target.path);
  if (existing.error == kDosOk) return FailureOf(kDosAccessDenied);
  if (existing.error != kDosFileNotFound) return FailureOf(existing.error);
  if (replaced.empty()) return FailureOf(target.drive->MakeDirectory(target.path));
  // Only a directory on the same drive can stand model for the new one.
  const DosResult<ResolvedPath> old = Resolve(replaced);
  const bool model = old.error == kDosOk && old.value.letter == target.letter && !old.value.path.IsRoot() &&
                     (target.drive->Lookup(old.value.path).value.attribute & kAttrDirectory);
  return FailureOf(model ? target.drive->MakeDirectoryInPlaceOf(target.path, old.value.path)
                         : target.drive->MakeDirectory(target.path));
}

Failure DosServices::RemoveDirectory(const std::string& path) {
  const DosResult<ResolvedPath> resolved = Resolve(path);
  if (resolved.error != kDosOk) return FailureOf(kDosPathNotFound);
  const ResolvedPath& target = resolved.value;
  if (target.path.IsRoot()) return FailureOf(kDosAccessDenied);
  if (HasWildcard(target.path.Last())) return FailureOf(kDosPathNotFound);
  if (target.path == currentDirectories_[static_cast<size_t>(DriveIndex(target.letter))]) {
    return FailureOf(kDosCurrentDirectory);
  }
  const DosResult<FindData> existing = target.drive->Lookup(target.path);
  if (existing.error != kDosOk || !(existing.value.attribute & kAttrDirectory)) {
    return FailureOf(kDosPathNotFound);
  }
  DosError error = kDosOk;
  if (!IsEmptyDirectory(*target.drive, target.path, &error)) {
    return FailureOf(error != kDosOk ? error : kDosAccessDenied);
  }
  return FailureOf(target.drive->RemoveDirectory(target.path));
}

Failure DosServices::DeleteMatching(const std::string& pattern) {
  const std::string full = EndsInSeparator(pattern) ? pattern + "*.*" : pattern;
  const DosResult<ResolvedPath> resolved = Resolve(full);
  if (resolved.error != kDosOk) return FailureOf(resolved.error);
  DosPath dir;
  std::string fcb;
  DosResult<DirectorySlot> match = FirstOf(resolved.value, 0, &dir, &fcb);
  if (match.error != kDosOk) return FailureOf(match.error);
  for (;;) {
    // Read-only files are refused by the drive layer itself: the host may
    // let root delete them, DOS never does.
    if (match.value.entry.attribute & kAttrReadOnly) return FailureOf(kDosAccessDenied);
    const DosError error = resolved.value.drive->DeleteFile(dir.Child(match.value.entry.name));
    if (error != kDosOk) return FailureOf(error);
    if (fcb.empty()) return {};
    match = Match(*resolved.value.drive, dir, fcb, 0, match.value.position + 1);
    if (IsNoMatch(match.error)) return {};
    if (match.error != kDosOk) return FailureOf(match.error);
  }
}

bool DosServices::RenamePath(const std::string& from, const std::string& to) {
  const DosResult<ResolvedPath> source = Resolve(from);
  const DosResult<ResolvedPath> target = Resolve(to);
  if (source.error != kDosOk || target.error != kDosOk) return false;
  if (source.value.letter != target.value.letter) return false;
  const DosPath& oldPath = source.value.path;
  const DosPath& newPath = target.value.path;
  if (oldPath.IsRoot() || newPath.IsRoot()) return false;
  if (HasWildcard(oldPath.Last()) || HasWildcard(newPath.Last())) return false;
  Drive& drive = *source.value.drive;
  if (drive.Lookup(oldPath).error != kDosOk) return false;
  if (drive.Lookup(newPath).error != kDosFileNotFound) return false;  // exists, or no parent
  if (IsPrefixOf(oldPath, newPath)) return false;  // into itself
  if (IsPrefixOf(oldPath, currentDirectories_[static_cast<size_t>(DriveIndex(source.value.letter))])) {
    return false;
  }
  return drive.Rename(oldPath, newPath) == kDosOk;
}

bool DosServices::RemoveDuplicate(const std::string& duplicate, const std::string& original) {
  const DosResult<ResolvedPath> copy = Resolve(duplicate);
  const DosResult<ResolvedPath> kept = Resolve(original);
  if (copy.error != kDosOk || kept.error != kDosOk || copy.value.letter != kept.value.letter) return false;
  const DosPath& copyPath = copy.value.path;
  const DosPath& keptPath = kept.value.path;
  if (copyPath.IsRoot() || keptPath.IsRoot() || copyPath == keptPath) return false;
  if (HasWildcard(copyPath.Last()) || HasWildcard(keptPath.Last())) return false;
  return copy.value.drive->RemoveDuplicate(copyPath, keptPath) == kDosOk;
}

Outcome<std::string> DosServices::CurrentDirectory(const std::string& drive) {
  char letter = currentDrive_;
  if (!drive.empty()) {
    const auto upper = DriveLetterOf(drive[0]);
    if (!upper) return {"", FailureOf(kDosInvalidDrive)};
    letter = *upper;
  }
  if (DriveFor(letter) == nullptr) return {"", FailureOf(kDosInvalidDrive)};
  const DosPath& path = currentDirectories_[static_cast<size_t>(DriveIndex(letter))];
  return {std::string(1, letter) + ":" + path.Text(), {}};
}

DiskSpace DosServices::DiskFreeSpace(int driveNumber) {
  const char letter = driveNumber == 0 ? currentDrive_ : static_cast<char>('A' + driveNumber - 1);
  if (driveNumber < 0 || driveNumber > 26) return DiskSpace{};
  Drive* drive = DriveFor(letter);
  return drive == nullptr ? DiskSpace{} : drive->FreeSpace();
}

DosError DosServices::FlushDrives() {
  DosError first = kDosOk;
  for (const auto& drive : drives_) {
    if (!drive) continue;
    const DosError error = drive->Flush();
    if (first == kDosOk) first = error;
  }
  return first;
}

// --- installation and the free functions ------------------------------------------

DosServices& Dos() {
  static DosServices fallback;
  return gInstalled != nullptr ? *gInstalled : fallback;
}

ScopedDosServices::ScopedDosServices(DosServices& services) : previous_(gInstalled) {
  gInstalled = &services;
}

ScopedDosServices::~ScopedDosServices() { gInstalled = previous_; }

void WriteOut(const std::string& text) { Dos().WriteOut(text); }

void WriteLine(const std::string& text) { Dos().WriteOut(text + "\r\n"); }

void ExitProgram(int code) {
  Dos().CloseAllFiles();
  throw RunEnded{code};
}

std::string CommandTail() { return Dos().CommandTail(); }

std::string Environment(const std::string& name) { return Dos().Environment(name); }

std::string DateText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(Dos().Now());
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  return text;
}

double Timer() {
  const auto now = Dos().Now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  localtime_r(&seconds, &local);
  const auto fraction = std::chrono::duration<double>(now - std::chrono::system_clock::from_time_t(seconds));
  const double sinceMidnight =
      local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + fraction.count();
  const double ticks = std::floor(sinceMidnight * kTicksPerSecond);
  return ticks * kSecondsPerTick;
}

Outcome<int> OpenForInput(const std::string& path) { return Dos().OpenForInput(path); }
Outcome<std::string> ReadLine(int file) { return Dos().ReadLine(file); }
Outcome<bool> AtEnd(int file) { return Dos().AtEnd(file); }
Failure Close(int file) { return Dos().Close(file); }

Outcome<std::string> NextName(const std::string& pattern, uint8_t mask) {
  return Dos().NextName(pattern, mask);
}
Outcome<std::string> NextName() { return Dos().NextName(); }
Outcome<FindData> FirstMatch(const std::string& pattern, uint8_t mask) {
  return Dos().FirstMatch(pattern, mask);
}
Outcome<uint8_t> EntryAttributes(const std::string& path) { return Dos().EntryAttributes(path); }

Failure MakeDirectory(const std::string& path) { return Dos().MakeDirectory(path); }
Failure MakeDirectoryInPlaceOf(const std::string& path, const std::string& replaced) {
  return Dos().MakeDirectoryInPlaceOf(path, replaced);
}
Failure RemoveDirectory(const std::string& path) { return Dos().RemoveDirectory(path); }
bool RemoveDirectoryLong(const std::string& path) { return !Dos().RemoveDirectory(path); }
Failure DeleteMatching(const std::string& pattern) { return Dos().DeleteMatching(pattern); }
bool RenamePath(const std::string& from, const std::string& to) { return Dos().RenamePath(from, to); }
bool RemoveDuplicate(const std::string& duplicate, const std::string& original) {
  return Dos().RemoveDuplicate(duplicate, original);
}
Outcome<std::string> CurrentDirectory(const std::string& drive) { return Dos().CurrentDirectory(drive); }
DiskSpace DiskFreeSpace(int driveNumber) { return Dos().DiskFreeSpace(driveNumber); }

uint8_t WindowsMultiplexProbe() { return Dos().WindowsProbe(); }
LongNameProbeReply LongNameDriverProbe() { return Dos().LongNameProbe(); }

}  // namespace veltramo
