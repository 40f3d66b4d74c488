/*
 * Searches, cuts, trims and replaces in byte strings. Positions count from 1, and OffsetOf and
 * PositionOf convert them to and from string offsets, so a start must be checked to be at least 1
 * before OffsetOf sees it. A start below 1 or a negative count is an argument failure, while a
 * start past the end is an ordinary result: 0 from a search, an empty text from a cut.
 */
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr char kBlank = ' ';

Failure ArgumentFailure() { return Failure{kFailureArgument}; }

// A valid start position (from 1) as an offset into the text.
size_t OffsetOf(int start) { return static_cast<size_t>(start) - 1; }

// An offset that a search returned, as a position from 1 (0 for none).
int PositionOf(size_t offset) {
  return offset == std::string::npos ? 0 : static_cast<int>(offset + 1);
}

}  // namespace

std::string UpperCase(const std::string& text) {
  std::string result = text;
  for (char& c : result) c = UpperCaseByte(c);
  return result;
}

std::string TrimLeftBlanks(const std::string& text) {
  const size_t first = text.find_first_not_of(kBlank);
  return first == std::string::npos ? std::string() : text.substr(first);
}

std::string TrimRightBlanks(const std::string& text) { return TrimRightAny(text, " "); }

std::string TrimRightText(const std::string& text, const std::string& piece) {
  // An empty piece matches without shortening the text, so the loop below would never end.
  if (piece.empty()) return text;
  size_t end = text.size();
  // The length test comes first because the subtraction would wrap on a shorter rest. "A.B.B"
  // without ".B" becomes "A".
  while (end >= piece.size() && text.compare(end - piece.size(), piece.size(), piece) == 0) {
    end -= piece.size();
  }
  return text.substr(0, end);
}

std::string TrimRightAny(const std::string& text, const std::string& set) {
  const size_t last = text.find_last_not_of(set);
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

Outcome<int> FindText(int start, const std::string& text, const std::string& piece) {
  if (start < 1) return {0, ArgumentFailure()};
  // This also decides for an empty piece, which find would match at the very end: start 4 in "ABC"
  // gives 0, not 4.
  if (OffsetOf(start) >= text.size()) return {0, {}};
  return {PositionOf(text.find(piece, OffsetOf(start))), {}};
}

Outcome<int> FindAny(int start, const std::string& text, const std::string& set) {
  if (start < 1) return {0, ArgumentFailure()};
  if (OffsetOf(start) >= text.size()) return {0, {}};
  return {PositionOf(text.find_first_of(set, OffsetOf(start))), {}};
}

Outcome<std::string> LeftPart(const std::string& text, int n) {
  if (n < 0) return {{}, ArgumentFailure()};
  return {text.substr(0, static_cast<size_t>(n)), {}};
}

Outcome<std::string> RightPart(const std::string& text, int n) {
  if (n < 0) return {{}, ArgumentFailure()};
  const size_t count = static_cast<size_t>(n);
  // A count of the whole length or more returns the text itself, which keeps the subtraction from
  // wrapping.
  return {count >= text.size() ? text : text.substr(text.size() - count), {}};
}

Outcome<std::string> MidPart(const std::string& text, int start) {
  if (start < 1) return {{}, ArgumentFailure()};
  // substr throws when its offset lies beyond the end, so such a start is answered here.
  if (OffsetOf(start) >= text.size()) return {{}, {}};
  return {text.substr(OffsetOf(start)), {}};
}

Outcome<std::string> MidPart(const std::string& text, int start, int n) {
  if (start < 1 || n < 0) return {{}, ArgumentFailure()};
  if (OffsetOf(start) >= text.size()) return {{}, {}};
  // substr stops at the end of the text: start 4 and count 10 in "ABCDE" give "DE".
  return {text.substr(OffsetOf(start), static_cast<size_t>(n)), {}};
}

std::string ReplaceAll(const std::string& text, const std::string& piece,
                       const std::string& replacement) {
  // An empty piece would match between every two bytes; it replaces nothing.
  if (piece.empty()) return text;
  std::string result;
  size_t from = 0;
  // The search goes on behind the piece just replaced and never looks into the replacement: "AAA"
  // with "AA" replaced by "A" gives "AA".
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, from)) {
    result.append(text, from, at - from);
    result += replacement;
    from = at + piece.size();
  }
  result.append(text, from, std::string::npos);
  return result;
}

std::string RepeatByte(size_t n, char byte) { return std::string(n, byte); }

}  // namespace veltramo
