/*
 * Prints the report and counts it in the run settings, where the count lasts from one call to the
 * next.
 */
#include "runtime/internal_error.h"

#include <string>

#include "runtime/console.h"
#include "runtime/run_settings.h"
#include "platform/dos_services.h"

namespace veltramo {

void ReportInternalError(int code, int location) {
  // FormatNumber brings its own blank: 53 and 2201 give "Internal Error 53 at 2201 PLEASE
  // REPORT!".
  WriteLine("Internal Error" + FormatNumber(code) + " at" + FormatNumber(location) + " PLEASE REPORT!");
  RunSettings& settings = Settings();
  ++settings.internalErrorCount;
  if (settings.internalErrorCount > 2) {
    WriteLine("Too many internal errors! PLEASE REPORT!");
    ExitProgram(1);  // closes the open files
  }
}

}  // namespace veltramo
