// Local time in DOS words, clamped to what DOS can say.
#include "platform/dos_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace veltramo {
namespace {

// Runs the test under a time zone of its choosing, the host's one restored after.
class DosStampOfTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  void UseZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
  }

 private:
  std::optional<std::string> saved_ =
      std::getenv("TZ") != nullptr ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

struct StampCase {
  const char* zone;
  std::time_t seconds;
  uint16_t date;
  uint16_t time;
  uint8_t tenths;
};

TEST_F(DosStampOfTest, GivesLocalTimeClampedTo1980Through2107) {
  const StampCase cases[] = {
      {"UTC0", 315532800, 0x0021, 0x0000, 0},      // 1980-01-01 00:00:00
      {"UTC0", 315532801, 0x0021, 0x0000, 100},    // an odd second
      {"UTC0", 1798178265, 0x5D99, 0x2F36, 100},   // 2026-12-25 05:57:45
      {"EST5", 1798178265, 0x5D99, 0x0736, 100},   // the same moment at 00:57:45 local
      {"UTC0", 4354819199, 0xFF9F, 0xBF7D, 100},   // 2107-12-31 23:59:59
      {"UTC0", 315532799, 0x0021, 0x0000, 0},      // 1979 becomes the first DOS day
      {"EST5", 315550799, 0x0021, 0x0000, 0},      // 1980 in UTC, still 1979 local
      {"UTC0", 0, 0x0021, 0x0000, 0},
      {"UTC0", 4354819200, 0xFF9F, 0xBF7D, 100},   // 2108 becomes the last DOS second
  };
  for (const StampCase& c : cases) {
    UseZone(c.zone);
    const DosStamp stamp = DosStampOf(c.seconds);
    EXPECT_EQ(stamp.date, c.date) << c.zone << " " << c.seconds;
    EXPECT_EQ(stamp.time, c.time) << c.zone << " " << c.seconds;
    EXPECT_EQ(stamp.tenths, c.tenths) << c.zone << " " << c.seconds;
  }
}

// What localtime_r itself gives, in DOS words, for the test to hold against.
DosStamp StampByLocaltime(std::time_t seconds) {
  std::tm local{};
  localtime_r(&seconds, &local);
  const int year = local.tm_year + 1900;
  if (year < 1980) return DosStamp{(1 << 5) | 1, 0, 0};
  if (year > 2107) return DosStamp{0xFF9F, 0xBF7D, 100};
  return DosStamp{static_cast<uint16_t>(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday),
                  static_cast<uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2)),
                  static_cast<uint8_t>((local.tm_sec % 2) * 100)};
}

// Across the changes of summer time (an hour, half an hour, at half past the
// UTC hour, south of the equator) and the days around them, as the files of a
// directory come: many on one day, the zone switched in between.
TEST_F(DosStampOfTest, AgreesWithLocaltimeAcrossChangesOfOffset) {
  const char* zones[] = {"UTC0", "CET-1CEST,M3.5.0,M10.5.0/3", "NST3:30NDT,M3.2.0,M11.1.0",
                         "LHST-10:30LHDT-11,M10.1.0,M4.1.0", "EST5EDT,M3.2.0,M11.1.0"};
  const std::time_t starts[] = {1774224000,   // 2026-03-23, before the European change
                                1772668800,   // 2026-03-05, before the American one
                                1791072000,   // 2026-10-04, the southern one
                                1792540800,   // 2026-10-21, the autumn ones
                                315446400,    // 1979-12-31, into the first DOS year
                                4354732800};  // 2107-12-31, out of the last
  for (const char* zone : zones) {
    for (const std::time_t start : starts) {
      UseZone(zone);
      // Eleven days in steps of 7 minutes 13 seconds, then back to the start.
      for (std::time_t seconds = start; seconds < start + 11 * 86400; seconds += 433) {
        const DosStamp got = DosStampOf(seconds);
        const DosStamp want = StampByLocaltime(seconds);
        ASSERT_EQ(got.date, want.date) << zone << " " << seconds;
        ASSERT_EQ(got.time, want.time) << zone << " " << seconds;
        ASSERT_EQ(got.tenths, want.tenths) << zone << " " << seconds;
      }
    }
  }
  // A zone switched back gives its own times again, not the last zone's.
  UseZone("UTC0");
  EXPECT_EQ(DosStampOf(1798178265).time, 0x2F36);
  UseZone("EST5");
  EXPECT_EQ(DosStampOf(1798178265).time, 0x0736);
}

}  // namespace
}  // namespace veltramo
