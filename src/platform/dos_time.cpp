#include "platform/dos_time.h"

#include <array>
#include <limits>

namespace veltramo {

namespace {

constexpr std::time_t kSecondsPerDay = 86400;

std::time_t FloorDiv(std::time_t value, std::time_t by) {
  return value / by - (value % by < 0 ? 1 : 0);
}

// Year, month and day of a day count since 1970-01-01 (proleptic Gregorian).
void CivilDate(std::time_t days, std::tm* out) {
  days += 719468;
  const std::time_t era = FloorDiv(days, 146097);
  const std::time_t dayOfEra = days - era * 146097;
  const std::time_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::time_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::time_t shifted = (5 * dayOfYear + 2) / 153;  // months from March
  const std::time_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  out->tm_year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0) - 1900);
  out->tm_mon = static_cast<int>(month - 1);
  out->tm_mday = static_cast<int>(dayOfYear - (153 * shifted + 2) / 5 + 1);
}

// localtime_r for the times of a directory's files, which fall on a limited
// set of days: on a day whose offset from UTC is the same at its first and
// last second, local time is UTC moved by that offset (no zone changes it
// twice a day).
void LocalTime(std::time_t seconds, std::tm* local) {
  struct Day {
    std::time_t day = std::numeric_limits<std::time_t>::min();
    bool even = false;
    long offset = 0;
  };
  // Old mail spans a year or more: room for three years of days.
  static std::array<Day, 1024> days;
  static TimeZone zone;
  // Far outside what DOS can say the day arithmetic could overflow.
  constexpr std::time_t kReach = std::time_t{1} << 40;
  if (seconds <= -kReach || seconds >= kReach) {
    localtime_r(&seconds, local);
    return;
  }
  if (!(CurrentTimeZone() == zone)) days.fill(Day{});
  const std::time_t day = FloorDiv(seconds, kSecondsPerDay);
  Day& kept = days[static_cast<size_t>(day) % days.size()];
  if (kept.day != day) {
    std::tm first{};
    std::tm last{};
    const std::time_t start = day * kSecondsPerDay;
    const std::time_t end = start + kSecondsPerDay - 1;
    const bool known = localtime_r(&start, &first) != nullptr && localtime_r(&end, &last) != nullptr;
    // The zone is read on the first call: its key is taken after it.
    if (!(CurrentTimeZone() == zone)) {
      days.fill(Day{});
      zone = CurrentTimeZone();
    }
    kept = Day{day, known && first.tm_gmtoff == last.tm_gmtoff, first.tm_gmtoff};
  }
  if (!kept.even) {
    localtime_r(&seconds, local);
    return;
  }
  const std::time_t moved = seconds + kept.offset;
  const std::time_t localDay = FloorDiv(moved, kSecondsPerDay);
  const std::time_t second = moved - localDay * kSecondsPerDay;
  CivilDate(localDay, local);
  local->tm_hour = static_cast<int>(second / 3600);
  local->tm_min = static_cast<int>(second / 60 % 60);
  local->tm_sec = static_cast<int>(second % 60);
}

}  // namespace

TimeZone CurrentTimeZone() { return TimeZone{tzname[0], tzname[1], timezone, daylight}; }

DosStamp DosStampOf(std::time_t seconds) {
  std::tm local{};
  LocalTime(seconds, &local);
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
