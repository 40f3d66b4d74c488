// The meaningful lines the reader makes of raw control file bytes.
#include "control/control_line_reader.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/run_settings.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using namespace std::string_literals;

// The raw bytes of a file and the lines expected from it, without the "" that marks the end.
struct ReaderCase {
  const char* name;
  // Bytes with a NUL inside need the "s" literal, since construction from a plain literal would
  // stop at the first NUL.
  std::string bytes;
  std::vector<std::string> lines;
};

// Only a line whose first seven bytes are exactly "; POP3 " passes whole; another case, an indent
// or a second semicolon makes it a comment. The literal "\x1a" "B" is split because B is a hex
// digit and would otherwise join the escape.
const ReaderCase kReaderCases[] = {
    {"SemicolonCommentAndBlanksBeforeItCut", "MAIL_IN C:\\MAIL\\IN ; incoming mail\r\n", {"MAIL_IN C:\\MAIL\\IN"}},
    {"HashLineIsComment", "   # old setting\r\n", {}},
    {"HashInsideTextIsText", "MAIL_IN C:\\A#B\r\n", {"MAIL_IN C:\\A#B"}},
    {"SemicolonRuleWinsOverHash", "# note ; more\r\n", {"# note"}},
    {"HashAfterTextWithSemicolon", "A # b ; c\r\n", {"A # b"}},
    {"DoubleSemicolonPop3IsComment", ";; POP3 X\r\n", {}},
    {"IndentedPop3IsComment", " ; POP3 X\r\n", {}},
    {"LowerCasePop3IsComment", "; pop3 X\r\n", {}},
    {"Pop3LineWhole", "; POP3 X  \r\n", {"; POP3 X  "}},
    {"Pop3LineOfSevenBytes", "; POP3 ", {"; POP3 "}},
    {"Pop3LineKeepsItsComment", "; POP3 A ; B  \r\n", {"; POP3 A ; B  "}},
    {"TrailingBlanksKeptWithoutComment", "HOST IP_ADDRESS=1.2.3.4  \r\n", {"HOST IP_ADDRESS=1.2.3.4  "}},
    {"LeadingBlanksRemoved", "   A  \r\n", {"A  "}},
    {"TabIsNoBlank", "\tMAIL_IN X\r\n", {"\tMAIL_IN X"}},
    {"TabBeforeCommentStays", "X\t ;c\r\n", {"X\t"}},
    {"EmptyAndCommentLinesSkipped", "\r\n; c\r\n", {}},
    {"BlanksOnlyLineSkipped", "    \r\nA\r\n", {"A"}},
    {"SkippedLinesBetween", "A\r\n\r\n  ;x\r\n#y\r\nB\r\n", {"A", "B"}},
    {"LoneLfIsPartOfTheLine", "A\nB\r\nC\r\n", {"A\nB", "C"}},
    {"LoneCrEndsALine", "A\rB\rC", {"A", "B", "C"}},
    {"LfAfterCrConsumed", "A\r\n\nB\r\n", {"A", "\nB"}},
    {"LastLineWithoutLineEnd", "A\r\nB", {"A", "B"}},
    {"EndOfFileByteEndsTheFile", "A\r\n\x1a" "B\r\n", {"A"}},
    {"EndOfFileByteInsideALine", "A\x1a B\r\nC\r\n", {"A"}},
    {"NulBytesAreText", "A\0B\r\n\0\r\n"s, {"A\0B"s, "\0"s}},
    {"AmpersandKept", "  &\r\nX & ; c\r\n", {"&", "X &"}},
    {"EmptyFile", "", {}},
};

void PrintTo(const ReaderCase& test, std::ostream* out) { *out << test.name; }

class ControlLineReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(ControlLineReader, GivesTheMeaningfulLinesThenEmptyWithoutReadingPastTheEnd) {
  const ReaderCase& test = GetParam();
  testing::TempDir root;
  testing::WriteFile(root / "KOVA.CTL", test.bytes);
  testing::DosSession session(root.path());
  const Outcome<int> file = OpenForInput("C:\\KOVA.CTL");
  // Fatal, because the reads below need a valid file number.
  ASSERT_FALSE(file.failure);
  std::vector<std::string> lines;
  // An empty string can end the loop because the reader skips lines that come out empty instead of
  // returning them.
  for (std::string line = ReadControlLine(file.value); !line.empty(); line = ReadControlLine(file.value)) {
    lines.push_back(line);
    // One surplus line is let through so that the comparison below can show it; a second one stops
    // the test. With two lines expected, the fourth ends it.
    ASSERT_LE(lines.size(), test.lines.size() + 1) << "the reader does not stop";
  }
  EXPECT_EQ(lines, test.lines);
  // The reader tests for the end before it reads, so calling it again there stays harmless and
  // gives "" once more.
  EXPECT_EQ(ReadControlLine(file.value), "") << "a second call at the end";
  EXPECT_EQ(session.output(), "") << "no internal error, no read past the end";
  EXPECT_EQ(Settings().internalErrorCount, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlLineReader, ::testing::ValuesIn(kReaderCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace veltramo
