// For the compaction tests: one compaction run on a drive of the test's
// choosing, with a clock the test sets.
#pragma once

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compact/compact_directory.h"
#include "runtime/run_settings.h"
#include "platform/dos_services.h"
#include "support/faulty_drive.h"
#include "support/test_support.h"

namespace veltramo::testing {

// Local time `secondsAfterMidnight` into the day `daysFromToday` days from today.
inline std::chrono::system_clock::time_point LocalTime(int daysFromToday, double secondsAfterMidnight) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  local.tm_mday += daysFromToday;
  local.tm_hour = 0;
  local.tm_min = 0;
  local.tm_sec = 0;
  local.tm_isdst = -1;
  const auto midnight = std::chrono::system_clock::from_time_t(std::mktime(&local));
  return midnight + std::chrono::duration_cast<std::chrono::system_clock::duration>(
                        std::chrono::duration<double>(secondsAfterMidnight));
}

// A clock that stands at today's noon.
inline DosServices::Clock Noon() {
  const auto noon = LocalTime(0, 12 * 3600.0);
  return [noon] { return noon; };
}

// Sorted lines below `dir`: "SUB/" for a directory, "NAME <- CONTENT" for a file.
inline std::string TreeOf(const std::string& dir) {
  std::vector<std::string> lines;
  if (!Exists(dir)) return "(missing)\n";
  for (const auto& item : std::filesystem::recursive_directory_iterator(dir)) {
    const std::string relative = std::filesystem::relative(item.path(), dir).string();
    lines.push_back(item.is_directory() ? relative + "/"
                                        : relative + " <- " + ReadFile(item.path().string()));
  }
  std::sort(lines.begin(), lines.end());
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

inline std::string Tree(std::initializer_list<std::string> lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

struct Compaction {
  std::string directory = R"(C:\MAIL\IN)";
  int16_t age = 30;
  bool verbose = true;
  int16_t entriesPerCluster = 128;  // 4096-byte clusters
  std::string currentDirectory = "C:\\";
  DosServices::Clock clock = Noon();
  std::shared_ptr<FaultRecord> faults{};  // set: drive C: fails as `plan` says
  FaultPlan plan{};
};

// The compaction of one directory with `drive` as C:, as the run makes it
// after its "* Compacting " line; what it printed. `inspect` runs afterwards,
// while the drive still lives.
inline std::string CompactOn(std::unique_ptr<Drive> drive, const Compaction& run,
                             const std::function<void()>& inspect = {}) {
  DosServices services;
  std::string out;
  services.MapDrive('C', std::move(drive));
  services.SetCurrent('C', run.currentDirectory);
  services.SetClock(run.clock);
  services.SetOutput([&out](std::string_view bytes) {
    out.append(bytes);
    return kDosOk;
  });
  if (run.faults) {
    services.WrapDrive('C', [&run](std::unique_ptr<Drive> inner) {
      return std::make_unique<FaultyDrive>(std::move(inner), run.plan, run.faults);
    });
  }
  ScopedDosServices installed(services);
  Settings() = RunSettings{};
  Settings().verbose = run.verbose;
  Settings().entriesPerCluster = run.entriesPerCluster;
  try {
    CompactDirectory(run.directory, run.age);
  } catch (const RunEnded&) {
    // the third internal error ends the run
  }
  services.FlushDrives();
  if (inspect) inspect();
  return out;
}

}  // namespace veltramo::testing
