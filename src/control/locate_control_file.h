// Finding KOVA.CTL: the current directory first, then \KOVA on the current drive.
#pragma once

#include "runtime/run_settings.h"

namespace veltramo {

// True with `controlPath` set when an ordinary file KOVA.CTL is found;
// otherwise writes one error line and leaves `controlPath` empty.
bool LocateControlFile(RunSettings& settings);

}  // namespace veltramo
