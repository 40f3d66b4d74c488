/*
 * Checks the text FormatNumber gives for values at the limits of several integer widths, and what
 * LogVerbose writes to a DOS session with verbose mode off and on.
 */
#include "runtime/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "runtime/run_settings.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

TEST(FormatNumber, BlankOrMinusThenTheDigits) {
  const struct {
    int64_t value;
    const char* text;
  } cases[] = {
      {0, " 0"},
      {7, " 7"},
      {-1, "-1"},
      {static_cast<uint16_t>(65535), " 65535"},
      {-32768, "-32768"},
      {1000000, " 1000000"},
      {std::numeric_limits<uint32_t>::max(), " 4294967295"},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumber(c.value), c.text) << c.value;
}

TEST(LogVerbose, WritesThePrefixedLineOnlyInVerboseMode) {
  testing::TempDir drive;
  testing::DosSession dos(drive.path());
  LogVerbose("  Found MAIL_IN (");
  EXPECT_EQ(dos.output(), "");
  // Settings() is one record for the whole process, so the flag is cleared again below for tests
  // that run later.
  Settings().verbose = true;
  LogVerbose("  Found MAIL_IN (");
  // An empty text still gives a line, with the prefix alone.
  LogVerbose("");
  Settings().verbose = false;
  EXPECT_EQ(dos.output(), "[V]   Found MAIL_IN (\r\n[V] \r\n");
}

}  // namespace
}  // namespace veltramo
