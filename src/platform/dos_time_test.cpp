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

}  // namespace
}  // namespace veltramo
