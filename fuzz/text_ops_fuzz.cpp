// The input is split at its first two NUL bytes into a text, a piece and a
// third text; two bytes give a position. Every text operation runs on them,
// and what each promises is checked: a broken promise aborts.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "text/text_ops.h"

namespace {

using namespace veltramo;

// Aborts rather than returns, since libFuzzer treats an abort as a crash and keeps the input that
// caused it.
void Require(bool holds, const char* promise) {
  if (holds) return;
  std::fprintf(stderr, "broken promise: %s\n", promise);
  std::abort();
}

// Cuts the bytes before the first NUL off `rest` and drops the NUL: "ab", NUL, "c", NUL, "d" gives
// "ab", then "c", and leaves "d". Without a NUL the whole of `rest` is the part and `rest` becomes
// empty.
std::string TakePart(std::string& rest) {
  const size_t nul = rest.find('\0');
  std::string part = rest.substr(0, nul);
  rest = nul == std::string::npos ? std::string() : rest.substr(nul + 1);
  return part;
}

// Positions count from 1 and 0 means not found, so a result of 2 is compared from offset 1. A
// start below 1 may fail but need not; from 1 on, failure is a broken promise.
void CheckSearches(const std::string& text, const std::string& piece, int start) {
  const Outcome<int> found = FindText(start, text, piece);
  Require(!found.failure || start < 1, "FindText fails only for a start before 1");
  if (found.value != 0) {
    Require(found.value >= start && text.compare(static_cast<size_t>(found.value) - 1, piece.size(), piece) == 0,
            "FindText points at the piece, at or after the start");
  }
  const Outcome<int> any = FindAny(start, text, piece);
  Require(!any.failure || start < 1, "FindAny fails only for a start before 1");
  if (any.value != 0) {
    Require(any.value >= start && piece.find(text[static_cast<size_t>(any.value) - 1]) != std::string::npos,
            "FindAny points at a byte of the set, at or after the start");
  }
}

// With n = 2, "hello" splits into "he" and "llo", and the counted middle part is "ll". For an n
// past the end the two parts must still add up to the text.
void CheckParts(const std::string& text, int n) {
  const Outcome<std::string> left = LeftPart(text, n);
  const Outcome<std::string> right = RightPart(text, n);
  Require(!left.failure == (n >= 0) && !right.failure == (n >= 0), "a part fails exactly for a negative count");
  if (n < 0) return;
  const Outcome<std::string> rest = MidPart(text, n + 1);
  Require(!rest.failure && left.value + rest.value == text, "the left part and the rest make the text");
  // The size test comes first because the subtraction after it would wrap for a part longer than
  // the text.
  Require(text.size() >= right.value.size() &&
              text.compare(text.size() - right.value.size(), std::string::npos, right.value) == 0,
          "the right part ends the text");
  const Outcome<std::string> middle = MidPart(text, n + 1, n);
  Require(!middle.failure && rest.value.compare(0, middle.value.size(), middle.value) == 0 &&
              middle.value.size() <= static_cast<size_t>(n),
          "a counted middle part starts the rest and is no longer than the count");
}

void CheckTrims(const std::string& text, const std::string& set) {
  const std::string trimmed = TrimRightAny(text, set);
  Require(text.compare(0, trimmed.size(), trimmed) == 0, "TrimRightAny keeps a prefix");
  Require(trimmed.empty() || set.find(trimmed.back()) == std::string::npos, "TrimRightAny leaves no byte of the set last");
  const std::string cut = TrimRightText(text, set);
  Require(text.compare(0, cut.size(), cut) == 0, "TrimRightText keeps a prefix");
  // An empty piece ends every text, so nothing is asked of it; the size test keeps the subtraction
  // from wrapping.
  Require(set.empty() || cut.size() < set.size() || cut.compare(cut.size() - set.size(), set.size(), set) != 0,
          "TrimRightText leaves no copy of the piece at the end");
  const std::string left = TrimLeftBlanks(text);
  Require(left.empty() || left.front() != ' ', "TrimLeftBlanks leaves no leading blank");
  const std::string right = TrimRightBlanks(text);
  Require(right.empty() || right.back() != ' ', "TrimRightBlanks leaves no trailing blank");
}

void CheckNumbers(const std::string& text) {
  const double value = NumberValue(text);
  Require(!std::isnan(value), "NumberValue is never NaN");
  // Infinity minus infinity is NaN, which would fail the distance check below.
  if (!std::isfinite(value)) return;
  const double rounded = RoundHalfEven(value);
  Require(rounded == std::floor(rounded) && std::fabs(rounded - value) <= 0.5, "RoundHalfEven gives a nearest whole number");
  // 2.5 must go to 2 and 3.5 to 4.
  if (std::fabs(rounded - value) == 0.5) Require(std::fmod(rounded, 2.0) == 0.0, "a half goes to the even neighbour");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  // The signed first byte times 4 plus the two low bits of the second covers -512 to 511: bytes
  // FFh and 02h give -4 + 2 = -2. The number serves both as a start and as a count, so negative
  // ones are tried for each.
  const int start = static_cast<int8_t>(data[0]) * 4 + static_cast<int>(data[1] & 3);
  std::string rest(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string text = TakePart(rest);
  const std::string piece = TakePart(rest);
  const std::string other = rest;

  const std::string upper = UpperCase(text);
  Require(upper.size() == text.size() && UpperCase(upper) == upper, "UpperCase keeps the length and is settled");
  CheckSearches(text, piece, start);
  CheckParts(text, start);
  CheckTrims(text, piece);
  CheckNumbers(text);
  Require(ReplaceAll(text, piece, piece) == text, "replacing a piece by itself changes nothing");
  // The third text is the replacement here, and must leave no trace when there is nothing to
  // replace.
  if (!piece.empty() && text.find(piece) == std::string::npos) {
    Require(ReplaceAll(text, piece, other) == text, "a text without the piece is left as it is");
  }
  Require(RepeatByte(static_cast<size_t>(data[1]), 'x').size() == data[1], "RepeatByte gives n bytes");
  return 0;
}
