// The host side of a run: host options, the drive table, then the DOS run.
// Tests call RunProgram in-process with their own output and clock.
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
  // Runs after the drives are mapped, before the DOS run starts (tests wrap
  // drives or set the probes here).
  std::function<void(DosServices&)> configure;
};

// The whole program; returns its exit code.
int RunProgram(const HostContext& host);

// The context of this process: its arguments, directory and environment.
HostContext ProcessContext(int argc, char** argv);

}  // namespace veltramo
