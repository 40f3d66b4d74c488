// What a keeper's scripts read after a run: the summary (--summary FILE, one
// JSON document) and, on standard error, a notice for every directory moved
// back whole. Standard output, the DOS report, is not touched by either.
#pragma once

#include <chrono>
#include <string>

#include "main/host_options.h"
#include "main/process_context.h"

namespace veltramo {

using RunClock = std::chrono::steady_clock;

// Why a summary could not be written where --summary asks ("" when it can):
// checked before the run, which then does not start.
std::string SummaryPathProblem(const std::string& path);

// The end of a run that got past the host options: the notices of the
// directories moved whole (when the DOS run started, `ran`), then the
// summary when one was asked for. `message` is the line that ended the run
// on standard error, "" for none.
void ReportRunEnd(const HostContext& host, const HostOptions& options, RunClock::time_point started, int code,
                  const std::string& message, bool ran);

// The summary document itself, for the run that ended with `code`.
std::string SummaryDocument(int code, const std::string& message, bool dryRun, double seconds, bool ran);

// "C:\MAIL\IN" and the bytes of a DOS text (code page 437) as UTF-8.
std::string Utf8FromCp437(const std::string& text);

}  // namespace veltramo
