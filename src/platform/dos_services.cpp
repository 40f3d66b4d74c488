// Installation of the run's DosServices, the process, the clock, and the
// free services over the drive table, the search and the open files.
#include "platform/dos_services.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/dos_errors.h"
#include "platform/dos_time.h"

namespace veltramo {

namespace {

// Together these let Timer cut a time to whole ticks and turn it back into seconds. The second is
// not the exact reciprocal of the first, so deriving one from the other would change the values
// Timer returns.
constexpr double kTicksPerSecond = 1193182.0 / 65536.0;
constexpr double kSecondsPerTick = 0.05492549321979919;

// Not owned: the installed object must outlive its ScopedDosServices. Null makes Dos() use its
// fallback.
DosServices* gInstalled = nullptr;

}  // namespace

DosServices::DosServices() : clock_([] { return std::chrono::system_clock::now(); }) {}

DosServices::~DosServices() = default;

// Throws only when a drive reports failure and there is a line to show for it; with an empty line
// the run goes on.
void DosServices::StopOnStorageFailure() const {
  if (!drives_.StorageFailed()) return;
  std::string line = StorageFailureLine();
  if (!line.empty()) throw RunEnded{kExitStorageFailed, std::move(line)};
}

// Uses find because operator[] would insert and is not const; an unset variable and an empty one
// look the same to the caller.
std::string DosServices::Environment(const std::string& name) const {
  const auto found = environment_.find(name);
  return found == environment_.end() ? std::string() : found->second;
}

DosServices& Dos() {
  static DosServices fallback;
  return gInstalled != nullptr ? *gInstalled : fallback;
}

// The old pointer is saved before the body overwrites it, so scopes can nest, provided they end in
// reverse order.
ScopedDosServices::ScopedDosServices(DosServices& services) : previous_(gInstalled) {
  gInstalled = &services;
}

ScopedDosServices::~ScopedDosServices() { gInstalled = previous_; }

void WriteOut(const std::string& text) { Dos().console().Write(text); }

void WriteLine(const std::string& text) { Dos().console().Write(text + "\r\n"); }

// Files are closed before the throw, while Dos() still names this run's services; unwinding may
// restore the previous ones.
void ExitProgram(int code) {
  Dos().CloseAllFiles();
  throw RunEnded{code};
}

std::string CommandTail() { return Dos().CommandTail(); }

std::string Environment(const std::string& name) { return Dos().Environment(name); }

std::string DateText() {
  const std::time_t now = std::chrono::system_clock::to_time_t(Dos().Now());
  // Asked for every mail file: the local date is worked out once for each
  // second (and time zone) the clock shows.
  static std::time_t lastSecond = 0;
  static TimeZone lastZone;
  static std::string lastText;
  // An empty lastText means nothing is kept yet, so the initial lastSecond of 0 cannot pass for a
  // real date.
  if (!lastText.empty() && now == lastSecond && CurrentTimeZone() == lastZone) return lastText;
  std::tm local{};
  localtime_r(&now, &local);
  char text[40];
  // tm_mon counts from 0 and tm_year from 1900: 11, 25 and 126 give "12-25-2026".
  std::snprintf(text, sizeof text, "%02d-%02d-%04d", local.tm_mon + 1, local.tm_mday,
                local.tm_year + 1900);
  lastSecond = now;
  // Taken after localtime_r, which may itself set the zone on its first call.
  lastZone = CurrentTimeZone();
  lastText = text;
  return text;
}

// One clock reading supplies both the whole seconds and the fraction, so they cannot straddle a
// second. One second past midnight is 18.2 ticks, cut to 18, and returns about 0.9887.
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

// The service runs first as the argument, then the check; on a storage failure RunEnded takes the
// place of its answer.
Outcome<int> OpenForInput(const std::string& path) { return AfterStorageCheck(Dos().files().OpenForInput(path)); }
Outcome<std::string> ReadLine(int file) { return AfterStorageCheck(Dos().files().ReadLine(file)); }
Outcome<bool> AtEnd(int file) { return AfterStorageCheck(Dos().files().AtEnd(file)); }
Failure Close(int file) { return Dos().files().Close(file); }

Outcome<std::string> NextName(const std::string& pattern, uint8_t mask) {
  return AfterStorageCheck(Dos().search().NextName(pattern, mask));
}
Outcome<std::string> NextName() { return AfterStorageCheck(Dos().search().NextName()); }
uint64_t ListingsStarted() { return Dos().search().ListingsStarted(); }
Outcome<FindData> NextEntry(const std::string& pattern, uint8_t mask, FindUse use) {
  return AfterStorageCheck(Dos().search().NextEntry(pattern, mask, use));
}
Outcome<FindData> NextEntry() { return AfterStorageCheck(Dos().search().NextEntry()); }
Outcome<FindData> FirstMatch(const std::string& pattern, uint8_t mask, FindUse use) {
  return AfterStorageCheck(Dos().search().FirstMatch(pattern, mask, use));
}
Outcome<uint8_t> EntryAttributes(const std::string& path) { return AfterStorageCheck(Dos().search().EntryAttributes(path)); }

Outcome<std::string> CurrentDirectory(const std::string& drive) { return Dos().CurrentDirectory(drive); }
DiskSpace DiskFreeSpace(int driveNumber) { return AfterStorageCheck(Dos().drives().DiskFreeSpace(driveNumber)); }
// The flush's DosError is dropped here; only a recorded storage failure has an effect, by ending
// the run.
void DiskReset() { AfterStorageCheck(Dos().FlushDrives()); }

// Both probes return values set on DosServices, and no interrupt is issued; unless set, they are
// zero.
uint8_t WindowsMultiplexProbe() { return Dos().WindowsProbe(); }
LongNameProbeReply LongNameDriverProbe() { return Dos().LongNameProbe(); }

}  // namespace veltramo
