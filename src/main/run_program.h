// The host side of a run: host options, the drive table, then the DOS run,
// and its verdict. Tests call RunProgram in-process with their own output
// and clock.
#pragma once

#include "main/process_context.h"

namespace veltramo {

// The whole program; returns its exit code.
int RunProgram(const HostContext& host);

}  // namespace veltramo
