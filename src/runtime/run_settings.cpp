/*
 * Holds the single settings record, created on the first call.
 */
#include "runtime/run_settings.h"

namespace veltramo {

RunSettings& Settings() {
  static RunSettings settings;
  return settings;
}

}  // namespace veltramo
