// The command tail: the help request, the verbose switch and the age.
#pragma once

#include <string>

#include "runtime/run_settings.h"

namespace veltramo {

// True when the tail asks for help (any "?"); the record is then unchanged.
// Otherwise takes the first "/V" (any case) into `verbose` and the number
// that then starts the tail into `ageDays`.
bool ParseCommandLine(const std::string& tail, RunSettings& settings);

// The help text, sixteen lines.
void PrintHelp();

}  // namespace veltramo
