// Removal of an emptied directory, through the long-file-name service where
// Windows 4 or a resident long-name driver offers it.
#pragma once

#include <cstdint>
#include <string>

namespace veltramo {

// Removes the directory; the caller looks again to learn whether it went.
// Nothing is printed and no failure is reported.
void RemoveEmptyDirectory(const std::string& path);

// True under Windows 4 enhanced mode or with a long-name driver (asked anew
// every time).
bool LongNamesAvailable();

// 0 when no long-name driver answers; otherwise its version word read as
// hexadecimal digits with a point before the last two, rounded half to even
// (0140h gives 1, 0050h gives 0, 0150h gives 2).
int16_t LongNameDriverVersion();

}  // namespace veltramo
