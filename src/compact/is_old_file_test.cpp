#include "compact/is_old_file.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>

#include "platform/dos_services.h"

namespace veltramo {
namespace {

struct KeyCase {
  std::string text;
  std::string key;
};

TEST(DateKey, TakesYearMonthDayAndIgnoresTheSeparators) {
  const KeyCase cases[] = {
      {"03-05-2019", "20190305"}, {"03/05/2019", "20190305"}, {"12x31y2107", "21071231"},
      {"00/00/1980", "19800000"}, {"3/05/2019", ""},          {"003/05/2019", ""},
      {"", ""},
  };
  for (const KeyCase& c : cases) EXPECT_EQ(DateKey(c.text), c.key) << c.text;
}

struct DayCase {
  std::string key;
  int32_t day;
};

TEST(JulianDayNumber, CountsGregorianDays) {
  const DayCase cases[] = {
      {"20000101", 2451545}, {"19800101", 2444240}, {"21071231", 2490990},
      {"20240115", 2460325},  // rounding the January quotient down gives 2460327
      {"20240228", 2460369}, {"20240301", 2460371}, {"20230228", 2460004},
      {"20230301", 2460005}, {"19800000", 2444208}, {"19791130", 2444208},
      {"", 0},               {"2024011", 0},        {"202401150", 0},
  };
  for (const DayCase& c : cases) EXPECT_EQ(JulianDayNumber(c.key), c.day) << c.key;
}

// A clock standing at local noon of the given day.
DosServices::Clock ClockAt(int year, int month, int day) {
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = 12;
  local.tm_isdst = -1;
  const auto when = std::chrono::system_clock::from_time_t(std::mktime(&local));
  return [when] { return when; };
}

struct AgeCase {
  int year, month, day;  // today
  std::string fileDate;
  int16_t ageLimit;
  bool old;
};

TEST(IsOldFile, OldFromTheLimitOnCountedInWholeDays) {
  const AgeCase cases[] = {
      {2024, 3, 1, "01/31/2024", 30, true},   // age 30 equals the limit
      {2024, 3, 1, "02/01/2024", 30, false},  // age 29
      {2024, 1, 2, "12/31/2023", 2, true},    // across the year end: age 2
      {2024, 1, 2, "12/31/2023", 3, false},
      {2024, 3, 1, "02/29/2024", 1, true},    // yesterday, leap day
      {2024, 3, 1, "03/01/2024", 1, false},   // today
      {2024, 3, 1, "03/02/2024", 1, false},   // tomorrow: a negative age
      {2024, 3, 1, "01/01/1980", 0, false},   // limit 0 erases nothing
      {2024, 3, 1, "03/01/2024", 0, false},
      {2024, 3, 1, "1/1/1980", 32767, true},  // no key: day number 0
  };
  for (const AgeCase& c : cases) {
    DosServices services;
    services.SetClock(ClockAt(c.year, c.month, c.day));
    ScopedDosServices installed(services);
    EXPECT_EQ(IsOldFile(c.fileDate, c.ageLimit), c.old)
        << c.fileDate << " limit " << c.ageLimit << " today " << DateText();
  }
}

TEST(IsOldFile, ReadsTheClockAtEveryCall) {
  std::chrono::system_clock::time_point now = ClockAt(2024, 3, 1)();
  DosServices services;
  services.SetClock([&now] { return now; });
  ScopedDosServices installed(services);
  EXPECT_FALSE(IsOldFile("02/29/2024", 2));
  now += std::chrono::hours(24);
  EXPECT_TRUE(IsOldFile("02/29/2024", 2));
}

// The date word decides as the date text it shows does, for every word DOS
// can store (month 0 or 13, day 0 among them) and limits about its age.
TEST(IsOldDate, DecidesAsTheDateTextOfTheWord) {
  DosServices services;
  services.SetClock(ClockAt(2024, 3, 1));
  ScopedDosServices installed(services);
  for (uint32_t word = 0; word <= 0xFFFF; ++word) {
    char text[16];
    std::snprintf(text, sizeof text, "%02u/%02u/%04u", (word & 0x01E0u) >> 5, word & 0x001Fu, 1980u + (word >> 9));
    for (const int16_t limit : {int16_t{0}, int16_t{1}, int16_t{30}, int16_t{16000}}) {
      ASSERT_EQ(IsOldDate(static_cast<uint16_t>(word), limit), IsOldFile(text, limit)) << text << " limit " << limit;
    }
  }
}

}  // namespace
}  // namespace veltramo
