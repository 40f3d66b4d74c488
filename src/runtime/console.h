// Console output rules shared by every message: the verbose line and the
// text of a number.
#pragma once

#include <cstdint>
#include <string>

namespace veltramo {

// "[V] " and the text as one line, only in verbose mode.
void LogVerbose(const std::string& text);
bool VerboseMode();
// The same for a text in parts, which is put together only in verbose
// mode: a line for every entry costs nothing otherwise.
template <class... Parts>
  requires(sizeof...(Parts) > 1)
void LogVerbose(const Parts&... parts) {
  if (!VerboseMode()) return;
  std::string text;
  ((text += parts), ...);
  LogVerbose(text);
}

// " 7" for 7, "-1" for -1: a blank or "-" and the decimal digits.
std::string FormatNumber(int64_t value);

}  // namespace veltramo
