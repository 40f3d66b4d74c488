#include "control/locate_control_file.h"

#include "runtime/internal_error.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

// Mask 0 matches ordinary files only: a hidden or system KOVA.CTL, or a
// directory of that name, is not the control file. A failing search (a drive
// not ready) counts as one that found nothing.
bool Finds(const std::string& pattern) {
  const Outcome<std::string> found = NextName(pattern, 0);
  return !found.failure && !found.value.empty();
}

}  // namespace

bool LocateControlFile(RunSettings& settings) {
  if (Finds("KOVA.CTL")) {
    std::string directory;
    Store(directory, CurrentDirectory(""), Location::kControlPathDirectory);
    settings.controlPath = TrimRightText(directory, "\\") + "\\KOVA.CTL";
    return true;
  }
  // From the root of whichever drive is current, not necessarily C:.
  if (Finds("\\kova\\kova.ctl")) {
    settings.controlPath = "\\KOVA\\KOVA.CTL";
    return true;
  }
  std::string directory;
  Store(directory, CurrentDirectory(""), Location::kControlMissingDirectory);
  std::string tail;
  Store(tail, RightPart(directory, 5), Location::kControlMissingDirectoryTail);
  if (tail == "\\KOVA") {
    WriteLine("Error: Can't locate the KOVA.CTL file.");
  } else {
    WriteLine("Error: Can't locate the KOVA.CTL in the current directory or \\KOVA.");
  }
  return false;
}

}  // namespace veltramo
