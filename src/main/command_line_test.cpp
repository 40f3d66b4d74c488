/*
 * Runs ParseCommandLine over tables of command tails and compares the returned help flag, the
 * verbose switch and the age with each row. A row starts from a fresh RunSettings, so the expected
 * values also show the defaults the parser leaves alone. The help request is tested apart from the
 * tables, against a record that already holds an age, and PrintHelp is checked through the output
 * of a DOS session.
 */
#include "main/command_line.h"

#include <gtest/gtest.h>

#include <ostream>

#include "support/help_text.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

struct TailCase {
  std::string tail;
  bool help;
  bool verbose;
  int16_t ageDays;
};

// Used when a row is printed; a tail over 24 characters, such as the one of 401 digits, is cut
// there and ends in dots.
std::ostream& operator<<(std::ostream& out, const TailCase& c) {
  return out << '"' << c.tail.substr(0, 24) << (c.tail.size() > 24 ? "...\"" : "\"");
}

class CommandTail : public ::testing::TestWithParam<TailCase> {};

TEST_P(CommandTail, SetsVerboseAndAge) {
  const TailCase& c = GetParam();
  RunSettings settings;
  EXPECT_EQ(ParseCommandLine(c.tail, settings), c.help);
  EXPECT_EQ(settings.verbose, c.verbose);
  EXPECT_EQ(settings.ageDays, c.ageDays);
}

// In "30 /v /v" the first switch is found at position 4 and takes positions 4 to 6, so "30 /v" is
// left and the number reader still gets 30. Fractions are floored: "-0.5" becomes -1, while "0.9"
// becomes 0 and leaves the default age.
INSTANTIATE_TEST_SUITE_P(Switches, CommandTail, ::testing::Values(
    TailCase{"", false, false, 0}, TailCase{"30", false, false, 30},
    TailCase{"30 /v", false, true, 30}, TailCase{"/V 30", false, true, 30},
    TailCase{"30/v", false, true, 30},
    TailCase{"/v30", false, true, 0},  // the 3 goes with the switch
    TailCase{"/vx 30", false, true, 30}, TailCase{"-1", false, false, -1},
    TailCase{"-7", false, false, -1}, TailCase{"2.9", false, false, 2},
    TailCase{"-0.5", false, false, -1}, TailCase{"0.9", false, false, 0},
    TailCase{"7days", false, false, 7},
    TailCase{"/x 30", false, false, 0},  // the number reader stops at the slash
    TailCase{"30 /v /v", false, true, 30}, TailCase{"/v", false, true, 0},
    TailCase{"/V", false, true, 0}, TailCase{"x/vy", false, true, 0},
    TailCase{"/v \t 12", false, true, 12}, TailCase{"&H1E", false, false, 30}));

// Ages beyond 16 bits: a large one is held at 32767 days, a negative one of
// any size asks for the control file's age.
INSTANTIATE_TEST_SUITE_P(AgeRange, CommandTail, ::testing::Values(
    TailCase{"32767", false, false, 32767}, TailCase{"32768", false, false, 32767},
    TailCase{"40000 /v", false, true, 32767}, TailCase{"1e400", false, false, 32767},
    TailCase{"1" + std::string(400, '0'), false, false, 32767},
    TailCase{"&H" + std::string(40, 'F'), false, false, 32767},
    TailCase{"-32768", false, false, -1}, TailCase{"-40000", false, false, -1},
    TailCase{"-" + std::string(400, '9'), false, false, -1}));

// The preset age of 12 differs from the default 0, so a parser that reset the record before
// finding the question mark would be caught.
TEST(CommandTailHelp, AnyQuestionMarkAsksForHelpAndChangesNothing) {
  for (const std::string tail : {"30 /?", "30?", "?", "/v ?", "-1 /v x?y"}) {
    RunSettings settings;
    settings.ageDays = 12;
    EXPECT_TRUE(ParseCommandLine(tail, settings)) << tail;
    EXPECT_FALSE(settings.verbose) << tail;
    EXPECT_EQ(settings.ageDays, 12) << tail;
  }
}

TEST(PrintHelp, WritesTheSixteenLines) {
  testing::TempDir drive;
  testing::DosSession dos(drive.path());
  PrintHelp();
  EXPECT_EQ(dos.output(), testing::DosHelpText());
}

}  // namespace
}  // namespace veltramo
