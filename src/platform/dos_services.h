// The DOS services the program uses, as free functions over the one
// DosServices installed for the run. DosServices composes the parts that own
// the shared state (the drive table with path resolution, the directory
// search, the open text files, the console) and keeps the DOS rules on
// changes that every drive shares.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/directory_search.h"
#include "platform/dos_console.h"
#include "platform/dos_types.h"
#include "platform/drive.h"
#include "platform/drive_table.h"
#include "platform/open_files.h"

namespace veltramo {

// Thrown by ExitProgram and caught only by RunProgram.
struct RunEnded {
  int code = 0;
  std::string reason{};  // a line for standard error, when there is one
};

// The exit code of a run that the host storage of a drive failed under.
inline constexpr int kExitStorageFailed = 3;
// The run ended with mail in a temporary directory, where the server does not look.
inline constexpr int kExitMailLeftBehind = 4;

// The answer of the long-file-name driver probe (INT 21h AX=30DBh).
struct LongNameProbeReply {
  uint16_t cx = 0;
  uint16_t ax = 0;
};

// The rules on changes are defined in change_file_system.cpp, the rest in
// dos_services.cpp.
class DosServices {
 public:
  using Clock = std::function<std::chrono::system_clock::time_point()>;
  using OutputSink = DosConsole::OutputSink;

  DosServices();
  ~DosServices();
  DosServices(const DosServices&) = delete;
  DosServices& operator=(const DosServices&) = delete;

  // --- the parts ---------------------------------------------------------------
  DriveTable& drives() { return drives_; }
  const DriveTable& drives() const { return drives_; }
  DirectorySearch& search() { return search_; }
  OpenFiles& files() { return files_; }
  DosConsole& console() { return console_; }

  // --- set-up by the host side -------------------------------------------------
  void MapDrive(char letter, std::unique_ptr<Drive> drive) { drives_.Map(letter, std::move(drive)); }
  Drive* DriveFor(char letter) const { return drives_.DriveFor(letter); }
  // Replaces a mapped drive by a wrapper around it; the current directory stays.
  void WrapDrive(char letter, const std::function<std::unique_ptr<Drive>(std::unique_ptr<Drive>)>& wrap) {
    drives_.Wrap(letter, wrap);
  }
  // Makes `letter` current with `directory` (a DOS path) as its current directory.
  DosError SetCurrent(char letter, const std::string& directory) { return drives_.SetCurrent(letter, directory); }
  void SetCommandTail(std::string tail) { commandTail_ = std::move(tail); }
  void SetEnvironment(std::map<std::string, std::string> environment) {
    environment_ = std::move(environment);
  }
  void SetClock(Clock clock) { clock_ = std::move(clock); }
  void SetOutput(OutputSink sink) { console_.SetOutput(std::move(sink)); }
  // Called once, with the host's word for it, when standard output refuses
  // a write; all later output is dropped and the run goes on.
  void SetOutputFailureHandler(std::function<void(const std::string&)> handler) {
    console_.SetFailureHandler(std::move(handler));
  }
  // Writes what the process's standard output still holds (the end of a run).
  void FlushOutput() { console_.Flush(); }
  void SetWindowsProbe(uint8_t al) { windowsProbeAl_ = al; }
  void SetLongNameProbe(LongNameProbeReply reply) { longNameProbe_ = reply; }

  // --- the process ---------------------------------------------------------------
  std::string CommandTail() const { return commandTail_; }
  std::string Environment(const std::string& name) const;
  std::chrono::system_clock::time_point Now() const { return clock_(); }
  uint8_t WindowsProbe() const { return windowsProbeAl_; }
  LongNameProbeReply LongNameProbe() const { return longNameProbe_; }
  Outcome<std::string> CurrentDirectory(const std::string& drive) const { return drives_.CurrentDirectory(drive); }
  void CloseAllFiles() { files_.CloseAll(); }

  // Flushes every drive to stable storage; the first error, if any.
  DosError FlushDrives() { return drives_.FlushAll(); }
  // The line that ends a run whose host storage failed on some drive ("" while
  // every drive is sound): the drive, the host error and what to do.
  std::string StorageFailureLine() const { return drives_.StorageFailureLine(); }
  // The line that ends a run a full host disk kept from completing ("" when
  // none did).
  std::string FullDiskLine() const { return drives_.FullDiskLine(); }
  // Ends the run (RunEnded with kExitStorageFailed) once the host storage of
  // a drive has failed: the answers of that drive can no longer be trusted.
  void StopOnStorageFailure() const;

  // Resolves a DOS path: drive letter, current directory, "." and "..".
  const DosResult<ResolvedPath>& Resolve(const std::string& dosPath) const { return drives_.Resolve(dosPath); }

  // --- the DOS rules on changes ------------------------------------------------------
  Failure MakeDirectory(const std::string& path);
  Failure MakeDirectoryInPlaceOf(const std::string& path, const std::string& replaced);
  Failure RemoveDirectory(const std::string& path);
  Failure DeleteMatching(const std::string& pattern);
  bool RenamePath(const std::string& from, const std::string& to);
  bool RemoveDuplicate(const std::string& duplicate, const std::string& original);
  bool HasOwnName(const std::string& path);
  bool CanEmpty(const std::string& path);
  bool MayBar(const std::string& path) const;
  bool ListingShowsFound(const std::string& path) const;
  std::optional<size_t> EntriesAtMost(const std::string& path) const;
  std::string MoveUnderHostName(const std::string& from, const std::string& to);

 private:
  bool IsEmptyDirectory(Drive& drive, const DosPath& dir, DosError* error) const;

  DriveTable drives_;
  DirectorySearch search_{drives_};
  OpenFiles files_{drives_};
  DosConsole console_;
  std::string commandTail_;
  std::map<std::string, std::string> environment_;
  Clock clock_;
  uint8_t windowsProbeAl_ = 0x00;
  LongNameProbeReply longNameProbe_{};
};

// The DosServices of the run; installing a new one replaces the previous one.
DosServices& Dos();

// Every free service that reached a drive hands its answer on through this:
// once a drive's host storage has failed, the run ends (RunEnded) before any
// caller acts on an answer from it; otherwise the answer comes back as it is.
template <class T>
T AfterStorageCheck(T answer) {
  Dos().StopOnStorageFailure();
  return answer;
}

class ScopedDosServices {
 public:
  explicit ScopedDosServices(DosServices& services);
  ~ScopedDosServices();
  ScopedDosServices(const ScopedDosServices&) = delete;
  ScopedDosServices& operator=(const ScopedDosServices&) = delete;

 private:
  DosServices* previous_;
};

// --- console and process ------------------------------------------------------
void WriteOut(const std::string& text);
void WriteLine(const std::string& text);  // the text and CR LF
[[noreturn]] void ExitProgram(int code);  // closes the open files first
std::string CommandTail();
std::string Environment(const std::string& name);
std::string DateText();  // today, "MM-DD-YYYY"
double Timer();          // seconds since midnight in BIOS timer ticks

// --- text files ---------------------------------------------------------------
Outcome<int> OpenForInput(const std::string& path);
Outcome<std::string> ReadLine(int file);  // up to CR (an LF after it consumed), 1Ah ends the file
Outcome<bool> AtEnd(int file);
Failure Close(int file);

// --- directory searching --------------------------------------------------------
// Starts the one program-wide listing and gives its first name, "" when
// nothing matches. A pattern ending in ":" or "\" searches "*.*" in it.
Outcome<std::string> NextName(const std::string& pattern, uint8_t mask);
// The next name of the current listing, "" at its end.
Outcome<std::string> NextName();
// Not a DOS service: how many listings were started so far. While it stays
// the same, the current listing is the one the caller started last.
uint64_t ListingsStarted();
// NextName with the find data of each entry (the attributes the listing
// read; `use` says which the caller reads): an empty name at the end.
Outcome<FindData> NextEntry(const std::string& pattern, uint8_t mask, FindUse use = FindUse::kAll);
Outcome<FindData> NextEntry();
// The find data of the first match, on a find data block of its own: the
// current listing is not disturbed. Fails with 53 when nothing matches.
Outcome<FindData> FirstMatch(const std::string& pattern, uint8_t mask, FindUse use = FindUse::kAll);
// The attribute byte of the entry at `path` (mask 37h): 53 nothing there,
// 76 a directory on the way missing, 64 a wildcard in the path.
Outcome<uint8_t> EntryAttributes(const std::string& path);

// --- changing the file system ---------------------------------------------------------
Failure MakeDirectory(const std::string& path);
// Not a DOS service: Create Directory in place of the directory `replaced`
// that the run moved aside (on the same drive), which the new one resembles
// in all the drive keeps beyond the DOS name; without such a directory
// there, a plain Create Directory.
Failure MakeDirectoryInPlaceOf(const std::string& path, const std::string& replaced);
Failure RemoveDirectory(const std::string& path);
bool RemoveDirectoryLong(const std::string& path);  // success only, no failure code
Failure DeleteMatching(const std::string& pattern);
bool RenamePath(const std::string& from, const std::string& to);
// Not a DOS service: removes the entry at `duplicate` when it and `original`
// are two entries of one file, as a move cut short between its two writes
// leaves them on FAT (or two hard links of one host file). The file's data
// stays with `original`; true when the duplicate is gone.
bool RemoveDuplicate(const std::string& duplicate, const std::string& original);
// Not a DOS service: true when the entry at `path` exists under a DOS name of
// its own, no alias generated for a long or host name.
bool HasOwnName(const std::string& path);
// Not a DOS service: true when this run may take the entries out of the
// directory at `path` (the host lets it change the directory).
bool CanEmpty(const std::string& path);
// Not a DOS service: false when the drive of `path` bars no one from any
// directory, so that CanEmpty holds everywhere on it.
bool MayBar(const std::string& path);
// Not a DOS service: true when, on the drive of `path`, the find data a
// listing gives of an entry is what a search for the entry's name would
// find next, so that the listing's own may stand in for that search.
bool ListingShowsFound(const std::string& path);
// Not a DOS service: at most how many entries, "." and ".." aside, a
// listing of the directory at `path` gives now, where its drive knows
// without the listing; none where it does not.
std::optional<size_t> EntriesAtMost(const std::string& path);
// Not a DOS service: moves a file known by a generated alias to `to` in
// another directory where only that alias is taken, under its own host
// name and a new alias; the new DOS name, "" when it did not move.
std::string MoveUnderHostName(const std::string& from, const std::string& to);
// "C:\" or "C:\KOVA\MAIL"; an empty drive text means the current drive.
Outcome<std::string> CurrentDirectory(const std::string& drive);
DiskSpace DiskFreeSpace(int driveNumber);  // 1 = A:
// Disk Reset (INT 21h function 0Dh): everything written so far goes to the disk.
void DiskReset();

// --- detection -------------------------------------------------------------------
uint8_t WindowsMultiplexProbe();  // AL after INT 2Fh AX=1600h
LongNameProbeReply LongNameDriverProbe();

}  // namespace veltramo
