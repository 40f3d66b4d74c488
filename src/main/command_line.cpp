#include "main/command_line.h"

#include <cmath>
#include <cstdint>

#include "runtime/internal_error.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr const char* kHelpText[] = {
    "",
    "This tool is designed to be run before the KOVA boots or before defragmenting",
    "the disk drive. It will look in the current directory followed by the C:\\KOVA",
    "directory for the KOVA.CTL file. If MAIL_IN or MAIL_OUT directories are",
    "referenced in the KOVA.CTL they will be compacted to remove any unnecessary",
    "DOS sub-directory extensions which slow the disk performance.",
    "",
    "Syntax: VELTRAMO [age] [/v] [/?]",
    "",
    "age = Files older than this number of DAYS will be erased. If the age",
    "      is negative one (-1) the Bounce/Bad/Kill time in the KOVA.CTL",
    "      is used as the age. The default age of Zero (0) will not erase",
    "      any files.",
    "/v  = Verbose mode. This puts a lot of stuff to the screen and may be",
    "      redirected to a file if desired.",
    "/?  = Show this help text.",
};

// The whole part of the age as a 16-bit value. Beyond the 16-bit range a
// large age keeps meaning "only very old files" (32767 days) and any
// negative one still asks for the control file's age.
int16_t WholeAge(double number) {
  const double whole = std::floor(number);
  if (whole >= INT16_MAX) return INT16_MAX;
  if (whole < 0) return -1;
  return static_cast<int16_t>(whole);
}

}  // namespace

bool ParseCommandLine(const std::string& tail, RunSettings& settings) {
  int helpAt = 0;
  Store(helpAt, FindText(1, tail, "?"), Location::kCommandTailScan);
  if (helpAt > 0) return true;

  std::string rest = tail;
  int switchAt = 0;
  Store(switchAt, FindText(1, UpperCase(rest), "/V"), Location::kVerboseSwitchScan);
  if (switchAt > 0) {
    settings.verbose = true;
    // The byte after the letter goes with the switch, whatever it is.
    std::string before;
    std::string after;
    Store(before, LeftPart(rest, switchAt - 1), Location::kVerboseSwitchBefore);
    Store(after, MidPart(rest, switchAt + 3), Location::kVerboseSwitchAfter);
    rest = before + TrimLeftBlanks(after);
  }

  const int16_t age = WholeAge(NumberValue(rest));
  if (age > 0) settings.ageDays = age;
  if (age < 0) settings.ageDays = -1;  // the age is to come from the control file
  return false;
}

void PrintHelp() {
  for (const char* line : kHelpText) WriteLine(line);
}

}  // namespace veltramo
