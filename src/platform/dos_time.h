// Time as DOS keeps it in directory entries: local time in two 16-bit words.
#pragma once

#include <cstdint>
#include <ctime>

namespace veltramo {

struct DosStamp {
  uint16_t date = 0;   // year since 1980 (7 bits), month, day
  uint16_t time = 0;   // hour, minute, seconds in two-second steps
  uint8_t tenths = 0;  // 10 ms units beyond the two-second step (creation times)
};

// The zone localtime_r works in: tzset() sets these, and localtime_r takes
// up a changed TZ only through it. What is worked out from local time is
// kept while this stays the same.
struct TimeZone {
  const char* standard = nullptr;
  const char* summer = nullptr;
  long offset = 0;
  int hasSummer = 0;
  bool operator==(const TimeZone&) const = default;
};
TimeZone CurrentTimeZone();

// `seconds` since the epoch in local time, as DOS writes it. DOS cannot say a
// time before 1980 or after 2107: those become 1980-01-01 00:00:00 and
// 2107-12-31 23:59:59.
DosStamp DosStampOf(std::time_t seconds);

}  // namespace veltramo
