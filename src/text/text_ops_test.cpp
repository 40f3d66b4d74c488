/*
 * Checks the text helpers against fixed inputs: upper-casing, number reading, rounding, trimming,
 * searching, cutting, replacing and repeating. Number cases run as a parameterized suite, one test
 * per row, while the trim, find and part tables carry a function pointer in each row and are
 * walked by a loop. Small adapters bring functions with different parameter lists to the one
 * signature a table needs. Searching and cutting return an Outcome, so those loops compare the
 * value and the failure code, where 0 stands for success. The tests share no state and can run in
 * any order.
 */
#include "text/text_ops.h"

#include <gtest/gtest.h>

#include <ostream>

namespace veltramo {
namespace {

TEST(UpperCase, ChangesExactlyTheLettersAndTheSevenAccentedOnes) {
  // The two strings are parallel: the byte at an index here must become the byte at the same index
  // in accentedUpper, so 0x81 at index 2 becomes 0x9A. A pair has to be added or moved in both.
  const std::string accented = "\x84\x94\x81\x82\xA4\x86\x87";
  const std::string accentedUpper = "\x8E\x99\x9A\x90\xA5\x8F\x80";
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would not
  // end. Bytes in neither group keep expected equal to text, which proves that they pass through
  // unchanged.
  for (int byte = 0; byte < 256; ++byte) {
    const std::string text(1, static_cast<char>(byte));
    std::string expected = text;
    if (byte >= 'a' && byte <= 'z') expected = std::string(1, static_cast<char>(byte - 0x20));
    const size_t at = accented.find(text);
    if (at != std::string::npos) expected = accentedUpper.substr(at, 1);
    EXPECT_EQ(UpperCase(text), expected) << "byte " << byte;
  }
  EXPECT_EQ(UpperCase("c:\\kova\\mail.in" + accented), "C:\\KOVA\\MAIL.IN" + accentedUpper);
}

struct NumberCase {
  std::string text;
  double expected;
};

// Control bytes are shown escaped and long texts by their start and length,
// to keep the test names readable.
std::ostream& operator<<(std::ostream& out, const NumberCase& c) {
  // Texts of up to 24 bytes are printed whole. A "1" followed by 400 zeros appears as its first 12
  // bytes, three dots and "(401 bytes)".
  const bool longText = c.text.size() > 24;
  out << '"';
  for (const char c8 : longText ? c.text.substr(0, 12) : c.text) {
    // Where char is signed, a byte from 0x80 up would be negative, and shifting it would index
    // kHex below its start. The cast keeps both hex digits within 0 to 15.
    const auto byte = static_cast<unsigned char>(c8);
    constexpr char kHex[] = "0123456789ABCDEF";
    if (byte == '\t') {
      out << "\\t";
    } else if (byte == '\n') {
      out << "\\n";
    } else if (byte < ' ' || byte >= 0x7F) {
      out << "\\x" << kHex[byte >> 4] << kHex[byte & 15];
    } else {
      out << c8;
    }
  }
  if (longText) out << "...";
  out << '"';
  if (longText) out << " (" << c.text.size() << " bytes)";
  return out;
}

// Has no state of its own; it ties the NumberCase rows to the single test body below, which runs
// once for each row of each instantiated suite.
class NumberValueTest : public ::testing::TestWithParam<NumberCase> {};

TEST_P(NumberValueTest, ReadsTheNumberAtTheStart) {
  // The comparison is exact, without a tolerance, so "2.9" has to give the very double that the
  // literal 2.9 gives. A negative zero would still equal an expected 0.
  EXPECT_EQ(NumberValue(GetParam().text), GetParam().expected);
}

// Reading stops at the first character that can't continue the number, and what was read so far
// counts: "1.2.3" gives 1.2 and "1e2.5" gives 100. D works as an exponent letter like E, so "2D3"
// is 2000. An exponent letter without digits after it is ignored, and one without digits before it
// gives 0.
INSTANTIATE_TEST_SUITE_P(Decimal, NumberValueTest, ::testing::Values(
    NumberCase{"30 /v", 30}, NumberCase{"7days", 7}, NumberCase{"-1", -1},
    NumberCase{"/x 30", 0}, NumberCase{"2.9", 2.9}, NumberCase{"12.34", 12.34},
    NumberCase{"1E3", 1000}, NumberCase{".", 0}, NumberCase{"", 0}, NumberCase{"+5", 5},
    NumberCase{"-0.5", -0.5}, NumberCase{".5", 0.5}, NumberCase{"5.", 5},
    NumberCase{"1.2.3", 1.2}, NumberCase{"1e", 1}, NumberCase{"1e+2", 100},
    NumberCase{"1E-2", 0.01}, NumberCase{"2D3", 2000}, NumberCase{"2d-1", 0.2},
    NumberCase{"1e2.5", 100}, NumberCase{"E5", 0}, NumberCase{"-", 0},
    NumberCase{"- 5", 0}, NumberCase{"12 34", 12}, NumberCase{"1,000", 1},
    NumberCase{"0x1F", 0}, NumberCase{"007", 7}));

// Space, tab and line feed are skipped before the number, but carriage return and form feed are
// not, so a number after either of those reads as 0.
INSTANTIATE_TEST_SUITE_P(LeadingSpace, NumberValueTest, ::testing::Values(
    NumberCase{"  \t\n42", 42}, NumberCase{"\r42", 0}, NumberCase{"\f42", 0},
    NumberCase{" \t&H10", 16}, NumberCase{"   ", 0}));

// The letter after "&" picks the base: H is 16, O and Q are 8, B is 2, and no letter also means 8,
// so "&17" is 8 + 7 = 15. Digits end at the first one outside the base: "&b1012" reads 101, which
// is 5. A sign before "&" gives 0, and fractions and exponents don't apply.
INSTANTIATE_TEST_SUITE_P(OtherBases, NumberValueTest, ::testing::Values(
    NumberCase{"&H1F", 31}, NumberCase{"&h1f", 31}, NumberCase{"&HFFFF", 65535},
    NumberCase{"&HG", 0}, NumberCase{"&H", 0}, NumberCase{"&O17", 15}, NumberCase{"&o17", 15},
    NumberCase{"&Q17", 15}, NumberCase{"&q17", 15}, NumberCase{"&B101", 5},
    NumberCase{"&b1012", 5}, NumberCase{"&17", 15}, NumberCase{"&18", 1}, NumberCase{"&8", 0},
    NumberCase{"&X1", 0}, NumberCase{"&", 0}, NumberCase{"-&H10", 0},
    NumberCase{"&H10.5", 16}, NumberCase{"&1E3", 1}));

// Far beyond the double range the value saturates at the largest double;
// far below it, the value is zero.
INSTANTIATE_TEST_SUITE_P(OutOfRange, NumberValueTest, ::testing::Values(
    NumberCase{"1" + std::string(400, '0'), std::numeric_limits<double>::max()},
    NumberCase{"-9" + std::string(400, '9') + ".5", -std::numeric_limits<double>::max()},
    NumberCase{"1e400", std::numeric_limits<double>::max()},
    NumberCase{"1e99999999999999999999", std::numeric_limits<double>::max()},
    NumberCase{"1e-400", 0}, NumberCase{"0." + std::string(400, '0') + "1", 0},
    NumberCase{"0e99999", 0}, NumberCase{"1" + std::string(400, '0') + "e-400", 1},
    NumberCase{"0." + std::string(300, '0') + "1e300", 0.1},
    NumberCase{"&H" + std::string(40, 'F'), 0x1p160},
    NumberCase{"&H" + std::string(300, 'F'), std::numeric_limits<double>::max()},
    NumberCase{"&B" + std::string(64, '1'), 0x1p64},
    NumberCase{"&O" + std::string(200, '7'), 0x1p600}));

struct RoundCase {
  double value;
  double expected;
};

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  // Two rows catch rounding done by adding 0.5 and taking the floor. The double just below 0.5
  // would be carried up to 1, and 4503599627370497, where neighbouring doubles are 1 apart, would
  // become 4503599627370498.
  const RoundCase cases[] = {
      {0.5, 0},   {1.5, 2},   {2.5, 2},   {3.5, 4},     {-0.5, 0},  {-1.5, -2},
      {-2.5, -2}, {2.4, 2},   {2.6, 3},   {-2.6, -3},   {-2.4, -2}, {0, 0},
      {7, 7},     {1e300, 1e300},         {0.49999999999999994, 0},
      {4503599627370497.0, 4503599627370497.0},
  };
  for (const RoundCase& c : cases) EXPECT_EQ(RoundHalfEven(c.value), c.expected) << c.value;
}

struct TrimCase {
  const char* operation;
  // TrimRightText and TrimRightAny fit this signature directly. The blank trimmers take no
  // argument and go through the adapters below, which ignore the second parameter.
  std::string (*trim)(const std::string& text, const std::string& argument);
  std::string text;
  std::string argument;
  std::string expected;
};

std::string LeftBlanks(const std::string& text, const std::string&) { return TrimLeftBlanks(text); }
std::string RightBlanks(const std::string& text, const std::string&) { return TrimRightBlanks(text); }

TEST(Trim, RemovesOnlyWhatItNames) {
  // Blanks means spaces alone, so a tab stops the trimming. TrimRightText removes whole copies of
  // its argument, so "aaa" without "aa" leaves "a", while TrimRightAny treats the argument as a
  // set of bytes in which order doesn't matter. An empty argument removes nothing.
  const TrimCase cases[] = {
      {"TrimLeftBlanks", LeftBlanks, "  a b  ", "", "a b  "},
      {"TrimLeftBlanks", LeftBlanks, "\ta", "", "\ta"},
      {"TrimLeftBlanks", LeftBlanks, " \t x", "", "\t x"},
      {"TrimLeftBlanks", LeftBlanks, "   ", "", ""},
      {"TrimLeftBlanks", LeftBlanks, "", "", ""},
      {"TrimRightBlanks", RightBlanks, "  a b  ", "", "  a b"},
      {"TrimRightBlanks", RightBlanks, "a\t", "", "a\t"},
      {"TrimRightBlanks", RightBlanks, "a \t ", "", "a \t"},
      {"TrimRightBlanks", RightBlanks, "   ", "", ""},
      {"TrimRightText", TrimRightText, "C:\\MAIL\\\\", "\\", "C:\\MAIL"},
      {"TrimRightText", TrimRightText, "\\", "\\", ""},
      {"TrimRightText", TrimRightText, "abab", "ab", ""},
      {"TrimRightText", TrimRightText, "aab", "ab", "a"},
      {"TrimRightText", TrimRightText, "aaa", "aa", "a"},
      {"TrimRightText", TrimRightText, "xabab", "ba", "xabab"},
      {"TrimRightText", TrimRightText, "abc", "", "abc"},
      {"TrimRightText", TrimRightText, "b", "abc", "b"},
      {"TrimRightText", TrimRightText, "", "\\", ""},
      {"TrimRightAny", TrimRightAny, "NAME.$$$", "$.", "NAME"},
      {"TrimRightAny", TrimRightAny, "a\\/\\", "\\/", "a"},
      {"TrimRightAny", TrimRightAny, "xyz", "zyx", ""},
      {"TrimRightAny", TrimRightAny, "abc", "", "abc"},
      {"TrimRightAny", TrimRightAny, "abca", "a", "abc"},
  };
  for (const TrimCase& c : cases) {
    EXPECT_EQ(c.trim(c.text, c.argument), c.expected)
        << c.operation << "(\"" << c.text << "\", \"" << c.argument << "\")";
  }
}

struct FindCase {
  const char* operation;
  Outcome<int> (*find)(int start, const std::string& text, const std::string& piece);
  int start;
  std::string text;
  std::string piece;
  // A position counted from the beginning of the text, not from start: "aX" in "aXaX" searched
  // from 2 is at 3. It is 0 when nothing is found and also when the call fails, so only the
  // failure code tells the two apart.
  int expected;
  int failure;
};

TEST(Find, GivesThePositionFromOneOrZero) {
  // A start beyond the text is an ordinary miss, but a start below 1 is a failure even for an
  // empty text. An empty piece matches at start itself as long as start lies within the text: 3 in
  // "abc" gives 3, and 4 gives 0.
  const FindCase cases[] = {
      {"FindText", FindText, 1, "30 /V", "/V", 4, 0},
      {"FindText", FindText, 4, "30 /V", "/V", 4, 0},
      {"FindText", FindText, 5, "30 /V", "/V", 0, 0},
      {"FindText", FindText, 2, "aXaX", "aX", 3, 0},
      {"FindText", FindText, 1, "ab", "B", 0, 0},
      {"FindText", FindText, 1, "abc", "abcd", 0, 0},
      {"FindText", FindText, 100, "abc", "a", 0, 0},
      {"FindText", FindText, 1, "abc", "", 1, 0},
      {"FindText", FindText, 3, "abc", "", 3, 0},
      {"FindText", FindText, 4, "abc", "", 0, 0},
      {"FindText", FindText, 1, "", "", 0, 0},
      {"FindText", FindText, 1, "", "a", 0, 0},
      {"FindText", FindText, 0, "abc", "a", 0, kFailureArgument},
      {"FindText", FindText, -1, "", "", 0, kFailureArgument},
      {"FindAny", FindAny, 1, "C:\\A.B", "\\.", 3, 0},
      {"FindAny", FindAny, 4, "C:\\A.B", "\\.", 5, 0},
      {"FindAny", FindAny, 3, "abc", "ca", 3, 0},
      {"FindAny", FindAny, 2, "abc", "a", 0, 0},
      {"FindAny", FindAny, 9, "abc", "a", 0, 0},
      {"FindAny", FindAny, 1, "abc", "", 0, 0},
      {"FindAny", FindAny, 1, "", "a", 0, 0},
      {"FindAny", FindAny, 0, "abc", "a", 0, kFailureArgument},
  };
  for (const FindCase& c : cases) {
    // The pointer can't name its function in a message, so the label is built from the operation
    // field and serves both expectations.
    const std::string call = std::string(c.operation) + "(" + std::to_string(c.start) + ", \"" +
                             c.text + "\", \"" + c.piece + "\")";
    const Outcome<int> found = c.find(c.start, c.text, c.piece);
    EXPECT_EQ(found.value, c.expected) << call;
    EXPECT_EQ(found.failure.code, c.failure) << call;
  }
}

struct PartCase {
  const char* operation;
  Outcome<std::string> (*part)(const std::string& text, int start, int n);
  std::string text;
  int start;  // unused by LeftPart and RightPart
  int n;      // unused by MidPart without a count
  std::string expected;
  int failure;
};

// These four adapters give the part functions one shape by dropping the position or count that a
// function doesn't take. The last two separate MidPart without a count from MidPart with one.
Outcome<std::string> Left(const std::string& text, int, int n) { return LeftPart(text, n); }
Outcome<std::string> Right(const std::string& text, int, int n) { return RightPart(text, n); }
Outcome<std::string> MidToEnd(const std::string& text, int start, int) { return MidPart(text, start); }
Outcome<std::string> Mid(const std::string& text, int start, int n) { return MidPart(text, start, n); }

TEST(Parts, CutByPositionAndCount) {
  // A count larger than what remains is cut down, so 9 bytes from position 4 of "abcde" give "de",
  // and a start past the end gives an empty part. A negative count fails even then, as the row
  // with start 9 and count -1 shows.
  const PartCase cases[] = {
      {"LeftPart", Left, "abc", 0, 2, "ab", 0},
      {"LeftPart", Left, "abc", 0, 0, "", 0},
      {"LeftPart", Left, "abc", 0, 5, "abc", 0},
      {"LeftPart", Left, "", 0, 0, "", 0},
      {"LeftPart", Left, "abc", 0, -1, "", kFailureArgument},
      {"RightPart", Right, "abc", 0, 2, "bc", 0},
      {"RightPart", Right, "abc", 0, 3, "abc", 0},
      {"RightPart", Right, "abc", 0, 9, "abc", 0},
      {"RightPart", Right, "abc", 0, 0, "", 0},
      {"RightPart", Right, "abc", 0, -1, "", kFailureArgument},
      {"MidPart", MidToEnd, "abc", 1, 0, "abc", 0},
      {"MidPart", MidToEnd, "abc", 3, 0, "c", 0},
      {"MidPart", MidToEnd, "abc", 4, 0, "", 0},
      {"MidPart", MidToEnd, "abc", 100, 0, "", 0},
      {"MidPart", MidToEnd, "", 1, 0, "", 0},
      {"MidPart", MidToEnd, "abc", 0, 0, "", kFailureArgument},
      {"MidPart", Mid, "abcde", 2, 2, "bc", 0},
      {"MidPart", Mid, "abcde", 4, 9, "de", 0},
      {"MidPart", Mid, "abcde", 2, 0, "", 0},
      {"MidPart", Mid, "abcde", 6, 1, "", 0},
      {"MidPart", Mid, "abcde", 0, 1, "", kFailureArgument},
      {"MidPart", Mid, "abcde", 1, -1, "", kFailureArgument},
      {"MidPart", Mid, "abcde", 9, -1, "", kFailureArgument},
  };
  for (const PartCase& c : cases) {
    const std::string call = std::string(c.operation) + "(\"" + c.text + "\", start " +
                             std::to_string(c.start) + ", n " + std::to_string(c.n) + ")";
    const Outcome<std::string> part = c.part(c.text, c.start, c.n);
    // Checked for failing rows too: a rejected call must carry an empty text, not a partial one.
    EXPECT_EQ(part.value, c.expected) << call;
    EXPECT_EQ(part.failure.code, c.failure) << call;
  }
}

struct ReplaceCase {
  std::string text;
  std::string piece;
  std::string replacement;
  std::string expected;
};

TEST(ReplaceAll, ReplacesLeftToRightWithoutOverlapOrRescan) {
  // The search resumes after the inserted text. In "aaa" the first "aa" becomes "b" and the single
  // "a" left over stays, giving "ba". Replacing "a" by "aa" ends at six bytes because inserted
  // bytes aren't searched again. An empty piece leaves the text as it is.
  const ReplaceCase cases[] = {
      {"C:/KOVA/MAIL", "/", "\\", "C:\\KOVA\\MAIL"},
      {"aaa", "aa", "b", "ba"},
      {"abc", "b", "bb", "abbc"},
      {"aaa", "a", "aa", "aaaaaa"},
      {"xaby", "ab", "", "xy"},
      {"abab", "ab", "", ""},
      {"abc", "x", "y", "abc"},
      {"", "a", "b", ""},
      {"abc", "", "x", "abc"},
  };
  for (const ReplaceCase& c : cases) {
    EXPECT_EQ(ReplaceAll(c.text, c.piece, c.replacement), c.expected)
        << "\"" << c.text << "\", \"" << c.piece << "\", \"" << c.replacement << "\"";
  }
}

TEST(RepeatByte, GivesNCopies) {
  EXPECT_EQ(RepeatByte(0, 'x'), "");
  EXPECT_EQ(RepeatByte(3, '\\'), "\\\\\\");
  // The expected string is built with an explicit length because a plain literal would end at its
  // first zero byte and compare as empty.
  EXPECT_EQ(RepeatByte(2, '\0'), std::string(2, '\0'));
}

}  // namespace
}  // namespace veltramo
