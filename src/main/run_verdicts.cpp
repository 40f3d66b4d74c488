/*
 * Turns the two ways a finished run can still have failed into one line and an exit code. The full
 * disk is asked first and hides mail left behind; success leaves `code` untouched.
 */
#include "main/run_verdicts.h"

#include <vector>

#include "runtime/run_settings.h"

namespace veltramo {

std::string IncompleteRunLine(DosServices& services, int* code) {
  const std::string full = services.FullDiskLine();
  if (!full.empty()) {
    *code = kExitStorageFailed;
    return full;
  }
  const std::vector<std::string>& left = Settings().mailLeftIn;
  if (left.empty()) return "";
  *code = kExitMailLeftBehind;
  std::string places;
  // Places A and B become "A, B".
  for (const std::string& place : left) places += (places.empty() ? "" : ", ") + place;
  return "mail is left in " + places +
         ", where the server does not look; the report says why. Once that is dealt with, run again: it hands "
         "the rest back.";
}

}  // namespace veltramo
