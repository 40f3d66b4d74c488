// What the control file's lines put into the run record, and the lines they write.
#include "control/control_entries.h"

#include <gtest/gtest.h>

#include "runtime/run_settings.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::Lines;

TEST(NormalizeAddress, TwoHexDigitsPerFieldOrEmpty) {
  // Clamped to 32 bits, this number ends in the byte FF (7FFFFFFF) and its negative in 00
  // (80000000), which is why the two rows that use it differ in their first field.
  const std::string fourHundredDigits(400, '9');
  const struct {
    std::string text;
    std::string address;
  } cases[] = {
      {"192.168.1.10", "C0A8010A"},
      {"10.0.0.1", "0A000001"},
      {"1..2.3", "01000203"},         // an empty field is 0
      {"1.2.3.", "010203"},           // ends with its third dot: three fields
      {"...", "000000"},
      {"256.300.-1.255", "002CFFFF"},  // the low eight bits
      {"25e-1.35e-1.&HFF.&B11", "0204FF03"},  // halves to even; other bases
      {" 7.8.9.10", "0708090A"},
      {"a.b.c.d", "00000000"},
      {"1.2.3.4\\x", "01020304"},     // the number ends where a digit cannot follow
      {fourHundredDigits + ".1.2.3", "FF010203"},  // beyond 32 bits: the largest value
      {"-" + fourHundredDigits + ".1.2.3", "00010203"},
      {"10.0.0", ""},
      {"1.2.3.4.5", ""},
      {"1234", ""},
      {"", ""},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(NormalizeAddress(test.text), test.address) << test.text;
  }
}

// The step lies one second before a full day: 86398 + 1 is still 0 whole days and gives 1, 86399 +
// 1 is one day and gives 2. The division cuts toward zero: the wrapped sum -2147483648 holds
// -24855 whole days, and one more is -24854, where rounding down would give -24855.
TEST(SmtpAgeDays, OneMoreThanTheWholeDaysInOneSecondMore) {
  const struct {
    int32_t seconds;
    int16_t days;
  } cases[] = {
      {0, 1},           {86400 - 2, 1},  {86400 - 1, 2},  {86400, 2},
      {2 * 86400 - 1, 3}, {3 * 86400, 4}, {7 * 86400, 8},
      {2147483646, 24856},
      {2147483647, -24854},  // the sum wraps to the most negative value
      {-1, 1},          {-86401, 0},
  };
  for (const auto& test : cases) {
    EXPECT_EQ(SmtpAgeDays(test.seconds), test.days) << test.seconds;
  }
}

// One control file with the state before the run and everything expected after it. Fields are
// filled by position, so a new one in the middle shifts the values of every row.
struct EntryCase {
  const char* name;
  std::string file;
  // With -1 the first SMTP line sets the age; the rows starting from 0 or 30 show that an age
  // already set keeps SMTP lines from changing it or writing anything.
  int16_t ageBefore;
  bool verbose;
  // The session's complete output, compared exactly; "" demands that nothing is written.
  std::string output;
  std::string serverAddress;
  int16_t ageDays;
  std::string mailInDir;
  std::string mailOutDir;
};

// GoogleTest finds this overload by the argument's type and shows the case name in messages
// instead of a dump of the struct's bytes.
void PrintTo(const EntryCase& test, std::ostream* out) { *out << test.name; }

// Expected with verbose off as well, hence no "[V]" mark. These strings stand above the table
// because objects in one source file are initialized in order, and the table copies them.
const std::string kUnableLine =
    " Unable to find SMTP BOUNCE/BAD/KILL on SMTP line in C:\\KOVA.CTL? Using 7 days.";
// Also independent of verbose; the joined line that caused it follows, indented by two blanks.
const std::string kAddressError = "* Error reading main IP address. Possibly a bad format or typo?";
// Follows a day count that came out negative. The age then becomes 0, and it does so silently when
// verbose is off.
const std::string kAgeDisabled = "[V]  (Age function disabled to prevent loss of deliverable mail.)";

// BOUNCE is preferred to BAD and BAD to KILL, whatever their order on the line. Seconds are
// rounded before days are counted: 172798.5 becomes 172798 and gives 2 days, 172798.50001 becomes
// 172799 and gives 3. In "as-24854" the sign takes the place of the blank seen in "as 3". A
// continuation replaces the final "&" with one blank, so "MAIL_OUT &", "&" and "C:\Z" join with
// three blanks. MAIL_OUT loses a backslash that ends the line, but keeps one that ends its first
// word when more text follows.
const EntryCase kEntryCases[] = {
    // HOST
    {"HostAddressFirstWordOnly", "HOST IP_ADDRESS=10.0.0.1 more text\r\n", 0, true,
     Lines({"[V]   Found main system IP address: 10.0.0.1 (0A000001)"}), "0A000001", 0, "", ""},
    {"HostKeywordsInAnyCase", "host name ip_address=192.168.1.10\r\n", 0, false, "", "C0A8010A", 0, "", ""},
    {"HostTwoDotsIsAnError", "HOST IP_ADDRESS=10.0.0\r\n", 0, true,
     Lines({"[V]   Found main system IP address: 10.0.0 ()", kAddressError, "  HOST IP_ADDRESS=10.0.0"}),
     "", 0, "", ""},
    {"HostErrorLinesAlsoWithoutVerbose", "HOST IP_ADDRESS= 1.2.3.4 ; empty value\r\n", 0, false,
     Lines({kAddressError, "  HOST IP_ADDRESS= 1.2.3.4"}), "", 0, "", ""},
    {"HostWithoutAddressChangesNothing", "HOST IP_ADDRESS=1.2.3.4\r\nHOST KOVA1\r\n", 0, true,
     Lines({"[V]   Found main system IP address: 1.2.3.4 (01020304)"}), "01020304", 0, "", ""},
    {"LastHostWinsEvenUnusable", "HOST IP_ADDRESS=1.2.3.4\r\nHOST IP_ADDRESS=1.2\r\n", 0, false,
     Lines({kAddressError, "  HOST IP_ADDRESS=1.2"}), "", 0, "", ""},
    {"HostSlashBecomesBackslash", "HOST IP_ADDRESS=1.2.3.4/24\r\n", 0, true,
     Lines({"[V]   Found main system IP address: 1.2.3.4\\24 (01020304)"}), "01020304", 0, "", ""},
    {"HostNeedsItsBlank", "HOST\tIP_ADDRESS=1.2.3.4\r\nHOSTIP_ADDRESS=1.2.3.4\r\n", 0, true, "", "", 0, "", ""},
    // SMTP
    {"SmtpBadBeforeKill", "SMTP KILL=86400 BAD=172800\r\n", -1, true,
     Lines({"[V]  Found SMTP BAD=172800 as 3 days."}), "", 3, "", ""},
    {"SmtpBounceAnywhereWins", "smtp bad=1 kill=2 bounce=604800\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=604800 as 8 days."}), "", 8, "", ""},
    {"SmtpKillAlone", "SMTP KILL=0,1\r\n", -1, true, Lines({"[V]  Found SMTP KILL=0 as 1 days."}), "", 1, "", ""},
    {"SmtpKeyAsEndOfLongerWord", "SMTP XBAD=86399\r\n", -1, true,
     Lines({"[V]  Found SMTP BAD=86399 as 2 days."}), "", 2, "", ""},
    {"SmtpNegativeUsesAbsoluteValue", "SMTP BOUNCE=-86400\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=86400 as 2 days."}), "", 2, "", ""},
    {"SmtpNoNumberIsZeroSeconds", "SMTP BOUNCE=,5\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=0 as 1 days."}), "", 1, "", ""},
    {"SmtpHalfRoundsToEvenDown", "SMTP BOUNCE=172798.5\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=172798 as 2 days."}), "", 2, "", ""},
    {"SmtpHalfRoundsToEvenUp", "SMTP BOUNCE=172798.50001\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=172799 as 3 days."}), "", 3, "", ""},
    {"SmtpOtherNumberForms", "SMTP BOUNCE=&H15180\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=86400 as 2 days."}), "", 2, "", ""},
    {"SmtpLargestTimeDisablesTheAge", "SMTP BOUNCE=2147483647\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=2147483647 as-24854 days.", kAgeDisabled}), "", 0, "", ""},
    {"SmtpBeyond32BitsIsTheLargestTime", "SMTP BOUNCE=99999999999\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=2147483647 as-24854 days.", kAgeDisabled}), "", 0, "", ""},
    {"SmtpHugeExponentIsTheLargestTime", "SMTP KILL=-1E400\r\n", -1, false, "", "", 0, "", ""},
    {"SmtpWithoutKeysGivesSevenDays", "SMTP PORT=25\r\n", -1, false, Lines({kUnableLine}), "", 7, "", ""},
    {"SecondSmtpLineIgnored", "SMTP PORT=25\r\nSMTP BOUNCE=86400\r\n", -1, true, Lines({kUnableLine}), "", 7, "", ""},
    {"SmtpIgnoredWithAgeFromCommandLine", "SMTP BOUNCE=86400\r\nSMTP X\r\n", 30, true, "", "", 30, "", ""},
    {"SmtpIgnoredWithAgeZero", "SMTP X\r\n", 0, true, "", "", 0, "", ""},
    {"SmtpNeedsItsBlank", "SMTP\tBOUNCE=86400\r\nSMTP\r\n", -1, true, "", "", -1, "", ""},
    {"SmtpContinued", "SMTP &\r\n  BOUNCE=86400\r\n", -1, true,
     Lines({"[V]  Found SMTP BOUNCE=86400 as 2 days."}), "", 2, "", ""},
    // MAIL_OUT and MAIL_IN
    {"MailOutSlashesAndTrailingBackslash", "MAIL_OUT C:/KOVA/MAIL/OUT/\r\n", 0, true,
     Lines({"[V]   Found MAIL_OUT (MAIL_OUT C:\\KOVA\\MAIL\\OUT\\)"}), "", 0, "", "C:\\KOVA\\MAIL\\OUT"},
    {"MailOutFirstWordKeepsItsBackslash", "MAIL_OUT C:\\OUT\\ more text\r\n", 0, false, "", "", 0, "", "C:\\OUT\\"},
    {"MailInTrailingBackslashesAndBlanksMixed", "MAIL_IN   c:\\mail\\in\\ \\\\  \r\n", 0, false, "", "", 0,
     "c:\\mail\\in", ""},
    {"MailInOnlyBackslashesIsEmpty", "MAIL_IN C:\\OLD\r\nMAIL_IN \\ \\\\ \r\n", 0, true,
     Lines({"[V]   Found MAIL_IN (MAIL_IN C:\\OLD)", "[V]   Found MAIL_IN (MAIL_IN \\ \\\\ )"}), "", 0, "", ""},
    {"LastMailLinesWin", "MAIL_OUT C:\\O1\r\nMAIL_IN C:\\I1\r\nmail_out C:\\O2\r\nMail_In C:\\I2\r\n", 0, false,
     "", "", 0, "C:\\I2", "C:\\O2"},
    {"MailKeywordsNeedTheirBlank", "MAIL_IN\tC:\\X\r\nMAIL_OUT\r\nMAIL_INX C:\\Y\r\n", 0, true, "", "", 0, "", ""},
    {"ContinuationOverACommentLine", "MAIL_IN &\r\n; the directory:\r\nC:\\MAIL\\IN\r\n", 0, true,
     Lines({"[V]   Found MAIL_IN (MAIL_IN  C:\\MAIL\\IN)"}), "", 0, "C:\\MAIL\\IN", ""},
    {"AmpersandBeforeCommentContinues", "MAIL_OUT & ; dir follows\r\nC:\\X\r\n", 0, false, "", "", 0, "",
     "C:\\X"},
    {"AmpersandBeforeTrailingBlanksDoesNot", "MAIL_IN C:\\X &  \r\nMAIL_OUT C:\\Y\r\n", 0, false, "", "", 0,
     "C:\\X", "C:\\Y"},
    {"ContinuationChain", "MAIL_OUT &\r\n&\r\nC:\\Z\r\n", 0, true,
     Lines({"[V]   Found MAIL_OUT (MAIL_OUT   C:\\Z)"}), "", 0, "", "C:\\Z"},
    {"ContinuationAtTheEndOfTheFile", "MAIL_IN C:\\X&\r\n;\r\n", 0, true,
     Lines({"[V]   Found MAIL_IN (MAIL_IN C:\\X )"}), "", 0, "C:\\X", ""},
    // POP3 lines
    {"Pop3LineYieldsNothing", "; POP3 MAIL_IN C:\\X\r\n", 0, true, "", "", 0, "", ""},
    {"Pop3ContinuationSwallowsTheNextLine", "; POP3 &\r\nMAIL_IN C:\\X\r\nMAIL_OUT C:\\Y\r\n", 0, true,
     Lines({"[V]   Found MAIL_OUT (MAIL_OUT C:\\Y)"}), "", 0, "", "C:\\Y"},
    // All of them, in file order
    {"WholeFile",
     "; KOVA control file\r\n"
     "HOST KOVA IP_ADDRESS=192.168.1.10 ; main system\r\n"
     "SMTP KILL=259200\r\n"
     "MAIL_OUT C:/KOVA/MAIL/OUT\r\n"
     "MAIL_IN C:\\KOVA\\MAIL\\IN\r\n",
     -1, true,
     Lines({"[V]   Found main system IP address: 192.168.1.10 (C0A8010A)", "[V]  Found SMTP KILL=259200 as 4 days.",
            "[V]   Found MAIL_OUT (MAIL_OUT C:\\KOVA\\MAIL\\OUT)", "[V]   Found MAIL_IN (MAIL_IN C:\\KOVA\\MAIL\\IN)"}),
     "C0A8010A", 4, "C:\\KOVA\\MAIL\\IN", "C:\\KOVA\\MAIL\\OUT"},
};

class ControlEntries : public ::testing::TestWithParam<EntryCase> {};

// Only the age, the verbose flag and the path are set here, so the rows that expect an empty
// address or directory rely on the record starting out empty.
TEST_P(ControlEntries, SetTheRecordAndWriteTheirLines) {
  const EntryCase& test = GetParam();
  // Declared before the session and therefore destroyed after it, so the directory outlives the
  // session that uses it.
  testing::TempDir root;
  testing::WriteFile(root / "KOVA.CTL", test.file);
  testing::DosSession session(root.path());
  RunSettings& settings = Settings();
  settings.ageDays = test.ageBefore;
  settings.verbose = test.verbose;
  settings.controlPath = "C:\\KOVA.CTL";
  ReadControlEntries(settings);
  EXPECT_EQ(session.output(), test.output);
  EXPECT_EQ(settings.serverAddress, test.serverAddress);
  EXPECT_EQ(settings.ageDays, test.ageDays);
  EXPECT_EQ(settings.mailInDir, test.mailInDir);
  EXPECT_EQ(settings.mailOutDir, test.mailOutDir);
  // Holds for the rows with a bad address too: a faulty entry is reported in the output but is not
  // an internal error.
  EXPECT_EQ(settings.internalErrorCount, 0);
  // A read from file number 1 must fail as a number that is not open; had the file stayed open
  // under it, the read would give another result.
  EXPECT_EQ(ReadLine(1).failure.code, kFailureBadFileNumber) << "the control file is closed again";
}

// The case name becomes the last part of the test's name, so it must be unique in the table and
// free of blanks and punctuation.
INSTANTIATE_TEST_SUITE_P(Cases, ControlEntries, ::testing::ValuesIn(kEntryCases),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace veltramo
