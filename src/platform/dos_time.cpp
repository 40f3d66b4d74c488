#include "platform/dos_time.h"

namespace veltramo {

DosStamp DosStampOf(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  const int year = local.tm_year + 1900;
  if (year < 1980) return DosStamp{(1 << 5) | 1, 0, 0};
  if (year > 2107) {
    return DosStamp{static_cast<uint16_t>((127 << 9) | (12 << 5) | 31), (23 << 11) | (59 << 5) | 29, 100};
  }
  DosStamp stamp;
  stamp.date = static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
  stamp.time = static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
  stamp.tenths = static_cast<uint8_t>((local.tm_sec % 2) * 100);
  return stamp;
}

}  // namespace veltramo
