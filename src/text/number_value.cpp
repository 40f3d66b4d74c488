// Reading a number from text the way the DOS tool's runtime does, and the
// rounding that turns such a number into an integer.
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr double kLargest = std::numeric_limits<double>::max();
// An exponent beyond this is out of the double range whatever the digits are;
// holding it there keeps the arithmetic on it finite.
constexpr int64_t kExponentLimit = 1'000'000'000;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a digit in the base, or -1 when the byte is no such digit.
int DigitValue(char c, int base) {
  int value = -1;
  if (c >= '0' && c <= '9') value = c - '0';
  if (c >= 'A' && c <= 'F') value = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') value = c - 'a' + 10;
  return value < base ? value : -1;
}

// Digits of base 2, 8 or 16 as hexadecimal digits, by way of their bits, so
// that one correctly rounded conversion serves all three bases.
std::string AsHexDigits(const std::string& text, size_t from, int base) {
  const int bitsPerDigit = base == 16 ? 4 : base == 8 ? 3 : 1;
  std::string bits;
  for (size_t i = from; i < text.size() && DigitValue(text[i], base) >= 0; ++i) {
    const int value = DigitValue(text[i], base);
    for (int bit = bitsPerDigit - 1; bit >= 0; --bit) bits += ((value >> bit) & 1) ? '1' : '0';
  }
  bits.insert(0, (4 - bits.size() % 4) % 4, '0');
  std::string hex;
  for (size_t i = 0; i < bits.size(); i += 4) {
    const int nibble = (bits[i] - '0') * 8 + (bits[i + 1] - '0') * 4 + (bits[i + 2] - '0') * 2 +
                       (bits[i + 3] - '0');
    hex += "0123456789ABCDEF"[nibble];
  }
  return hex;
}

// "&H1F", "&O17", "&Q17", "&B101", "&17": `at` is the offset of the ampersand.
double BasedValue(const std::string& text, size_t at) {
  size_t digits = at + 1;
  int base = 8;  // any other letter selects octal and is read as its first digit
  if (digits < text.size()) {
    const char letter = text[digits];
    if (letter == 'H' || letter == 'h') base = 16;
    if (letter == 'B' || letter == 'b') base = 2;
    if (base != 8 || letter == 'O' || letter == 'o' || letter == 'Q' || letter == 'q') ++digits;
  }
  const std::string hex = AsHexDigits(text, digits, base);
  double value = 0;
  const auto [end, error] =
      std::from_chars(hex.data(), hex.data() + hex.size(), value, std::chars_format::hex);
  if (error == std::errc::result_out_of_range) value = kLargest;
  return value;
}

// Sign, digits with at most one point, then E, e, D or d with an optional
// sign and digits: `at` is the offset of the first byte after the blanks.
double DecimalValue(const std::string& text, size_t at) {
  size_t i = at;
  const bool negative = i < text.size() && text[i] == '-';
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
  std::string digits;
  int64_t fractionDigits = 0;
  bool point = false;
  for (; i < text.size() && (IsDigit(text[i]) || (text[i] == '.' && !point)); ++i) {
    if (text[i] == '.') {
      point = true;
      continue;
    }
    digits += text[i];
    if (point) ++fractionDigits;
  }
  int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'E' || text[i] == 'e' || text[i] == 'D' || text[i] == 'd')) {
    ++i;
    const bool negativeExponent = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) ++i;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
      exponent = std::min(exponent * 10 + (text[i] - '0'), kExponentLimit);
    }
    if (negativeExponent) exponent = -exponent;
  }
  const size_t significant = digits.find_first_not_of('0');
  if (significant == std::string::npos) return 0;  // no digit, or only zeros
  const int64_t scale = exponent - fractionDigits;
  const std::string plain = digits.substr(significant) + "e" + std::to_string(scale);
  double value = 0;
  const auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), value);
  if (error == std::errc::result_out_of_range) {
    // Too large saturates at the largest double; too small is zero.
    const int64_t magnitude = static_cast<int64_t>(digits.size() - significant) + scale;
    value = magnitude > 0 ? kLargest : 0.0;
  }
  return negative ? -value : value;
}

}  // namespace

double NumberValue(const std::string& text) {
  const size_t start = text.find_first_not_of(" \t\n");
  if (start == std::string::npos) return 0;
  return text[start] == '&' ? BasedValue(text, start) : DecimalValue(text, start);
}

double RoundHalfEven(double value) {
  if (!std::isfinite(value)) return value;
  const double below = std::floor(value);
  const double fraction = value - below;
  if (fraction < 0.5) return below;
  if (fraction > 0.5) return below + 1;
  return std::fmod(below, 2.0) == 0 ? below : below + 1;
}

}  // namespace veltramo
