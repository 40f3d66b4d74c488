/*
 * Takes a run from the host's arguments to its exit code. The options, the summary path and the
 * drives are checked in that order, and a failure in one of them returns 2 before the DOS run
 * starts. Then the services are set up, the shared records are reset, and RunVeltramo works until
 * it returns or throws RunEnded. Files are closed and drives flushed before the verdict is
 * settled, since a late write can still fail there.
 */
#include "main/run_program.h"

#include <optional>

#include "fsops/entry_info.h"
#include "main/drive_setup.h"
#include "main/host_options.h"
#include "main/run_sequence.h"
#include "main/run_summary.h"
#include "main/run_verdicts.h"
#include "runtime/directory_records.h"
#include "runtime/run_settings.h"

namespace veltramo {

int RunProgram(const HostContext& host) {
  std::string error;
  const std::optional<HostOptions> options = ParseHostOptions(host.arguments, &error);
  if (!options) {
    WriteStandardError(host, error);
    return 2;
  }
  if (options->help || options->version) {
    WriteStandardOutput(host, options->help ? kHostUsage : std::string(kVersion) + "\n");
    return 0;
  }
  const RunClock::time_point started = RunClock::now();
  if (const std::string problem = SummaryPathProblem(options->summaryPath); !problem.empty()) {
    WriteStandardError(host, problem);
    return 2;
  }
  if (!options->misplacedOption.empty()) {
    WriteStandardError(host, "warning: '" + options->misplacedOption +
                                 "' comes after the DOS arguments and is taken as DOS text; host options go first");
  }
  DosServices services;
  if (!SetUpDrives(*options, host, services, &error)) {
    WriteStandardError(host, error);
    ReportRunEnd(host, *options, started, 2, error, false);
    return 2;
  }
  services.SetCommandTail(options->commandTail);
  services.SetEnvironment(host.environment);
  if (host.clock) services.SetClock(host.clock);
  if (host.standardOutput) services.SetOutput(host.standardOutput);
  if (host.standardOutputIsJournal) services.console().EndLinesWithLineFeed();
  services.SetOutputFailureHandler([&host](const std::string& why) {
    WriteStandardError(host, "standard output: " + why + "; the report stops here, the run goes on");
  });
  // Comes after the setters above, so a clock or output set by this hook replaces theirs.
  if (host.configure) host.configure(services);

  ScopedDosServices installed(services);
  // These records outlive a run; without the reset, a second run in the same process would start
  // with the settings and directories of the one before.
  Settings() = RunSettings{};
  Settings().countDirectories = !options->summaryPath.empty();
  DirectoryRecords().clear();
  EntryRecord() = EntryInfo{};
  int code = 0;
  std::string reason;
  try {
    RunVeltramo();
  } catch (const RunEnded& ended) {
    code = ended.code;
    reason = ended.reason;
  }
  services.CloseAllFiles();
  services.FlushDrives();
  // A run whose last writes never reached the disk did not complete.
  if (reason.empty()) {
    reason = services.StorageFailureLine();
    if (!reason.empty()) code = kExitStorageFailed;
  }
  // The first reason found stands: an early end of the run, then a storage failure, then an
  // incomplete run.
  if (reason.empty()) reason = IncompleteRunLine(services, &code);
  services.FlushOutput();
  ReportRunEnd(host, *options, started, code, reason, true);
  if (!reason.empty()) WriteStandardError(host, reason);
  return code;
}

}  // namespace veltramo
