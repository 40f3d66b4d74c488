#include "runtime/console.h"

#include "runtime/run_settings.h"
#include "platform/dos_services.h"

namespace veltramo {

bool VerboseMode() { return Settings().verbose; }

void LogVerbose(const std::string& text) {
  if (!VerboseMode()) return;
  WriteLine("[V] " + text);
}

std::string FormatNumber(int64_t value) {
  if (value < 0) {
    // Through unsigned arithmetic, so the most negative value has digits too.
    return '-' + std::to_string(0 - static_cast<uint64_t>(value));
  }
  return ' ' + std::to_string(value);
}

}  // namespace veltramo
