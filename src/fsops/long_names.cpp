#include "fsops/long_names.h"

#include <cstdio>

#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr uint8_t kWindowsEnhancedMode4 = 0x04;
constexpr uint16_t kDriverSignature = 0xB2D2;

}  // namespace

void RemoveEmptyDirectory(const std::string& path) {
  if (LongNamesAvailable()) {
    RemoveDirectoryLong(path);  // reports only through the carry flag, which nobody reads
  } else {
    // A directory that stays (not empty, current, write-protected) is found
    // again by the caller; the failure itself is expected.
    RemoveDirectory(path);
  }
}

bool LongNamesAvailable() {
  if (WindowsMultiplexProbe() == kWindowsEnhancedMode4) return true;
  return LongNameDriverVersion() != 0;
}

int16_t LongNameDriverVersion() {
  const LongNameProbeReply reply = LongNameDriverProbe();
  if (reply.cx != kDriverSignature) return 0;
  // The hexadecimal digits with a point before the last two: the high byte
  // without leading zeros, so a word below 0100h reads as 0.xx. A digit A to F
  // ends the number where it stands (read on, "1.E5" would be an exponent).
  char digits[8];
  std::snprintf(digits, sizeof digits, "%X.%02X", reply.ax >> 8, reply.ax & 0xFFu);
  const std::string text = digits;
  const double version = NumberValue(text.substr(0, text.find_first_of("ABCDEF")));
  return static_cast<int16_t>(RoundHalfEven(version));
}

}  // namespace veltramo
