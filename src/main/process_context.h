// What the program gets from the host process: its arguments, directory,
// environment, clock and standard streams, and the lines it writes there
// outside the DOS report. Tests fill it in themselves.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_services.h"

namespace veltramo {

struct HostContext {
  std::vector<std::string> arguments;  // without the program name
  std::string workingDirectory;        // the host's current directory
  std::map<std::string, std::string> environment;
  DosServices::Clock clock;                    // empty: the system clock
  DosServices::OutputSink standardOutput;      // empty: file descriptor 1
  std::function<void(std::string_view)> standardError;  // empty: file descriptor 2
  bool standardOutputIsJournal = false;  // the report's lines end in LF alone
  // Runs after the drives are mapped, before the DOS run starts (tests wrap
  // drives or set the probes here).
  std::function<void(DosServices&)> configure;
};

// The context of this process: its arguments, directory and environment.
HostContext ProcessContext(int argc, char** argv);

// "veltramo: " and the line, on standard error.
void WriteStandardError(const HostContext& host, const std::string& line);
// Text of the host's own (usage, version) on standard output, as it stands.
void WriteStandardOutput(const HostContext& host, const std::string& text);

}  // namespace veltramo
