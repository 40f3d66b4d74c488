#include "compact/is_old_file.h"

#include <algorithm>

#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr size_t kDateTextLength = 10;
constexpr size_t kDateKeyLength = 8;

// A piece of a date key read as a decimal number. The pieces of real dates
// are digits; anything else is held to four digits so the day arithmetic
// stays inside 32 bits.
int32_t KeyPiece(const std::string& key, size_t offset, size_t length) {
  const double value = std::clamp(NumberValue(key.substr(offset, length)), -9999.0, 9999.0);
  return static_cast<int32_t>(RoundHalfEven(value));
}

}  // namespace

std::string DateKey(const std::string& dateText) {
  if (dateText.size() != kDateTextLength) return "";
  // The separators differ ("-" from the clock, "/" from a directory entry)
  // and are never looked at.
  return dateText.substr(6, 4) + dateText.substr(0, 2) + dateText.substr(3, 2);
}

int32_t JulianDayNumber(const std::string& key) {
  if (key.size() != kDateKeyLength) return 0;
  return JulianDay(KeyPiece(key, 0, 4), KeyPiece(key, 4, 2), KeyPiece(key, 6, 2));
}

int32_t JulianDay(int32_t year, int32_t month, int32_t day) {
  // Fliegel and Van Flandern. C++ division truncates toward zero, which the
  // negative quotient for January and February needs.
  const int32_t a = (month - 14) / 12;
  int32_t j = day - 32075;
  j += (1461 * (year + 4800 + a)) / 4;
  j += (367 * (month - 2 - 12 * a)) / 12;
  j -= (3 * ((year + 4900 + a) / 100)) / 4;
  return j;
}

bool IsOldFile(const std::string& dateText, int16_t ageLimit) {
  return IsOlderThan(JulianDayNumber(DateKey(dateText)), ageLimit);
}

bool IsOldDate(uint16_t dosDate, int16_t ageLimit) {
  // The numbers the entry's date text shows, without the text.
  const auto year = static_cast<int32_t>(1980u + (dosDate >> 9));
  const auto month = static_cast<int32_t>((dosDate & 0x01E0u) >> 5);
  const auto day = static_cast<int32_t>(dosDate & 0x001Fu);
  return IsOlderThan(JulianDay(year, month, day), ageLimit);
}

bool IsOlderThan(int32_t fileDay, int16_t ageLimit) {
  // Today is read for every file, so a run that passes midnight tests the
  // files after it against the new date.
  // The day number changes with the text only.
  static std::string lastText;
  static int32_t lastDay = 0;
  const std::string todayText = DateText();
  if (todayText != lastText || lastText.empty()) {
    lastDay = JulianDayNumber(DateKey(todayText));
    lastText = todayText;
  }
  const int32_t today = lastDay;
  const int32_t age = today - fileDay;
  if (ageLimit == 0) return false;
  return age >= static_cast<int32_t>(ageLimit);
}

}  // namespace veltramo
