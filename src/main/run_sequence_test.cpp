// Whole runs: the exact bytes of standard output and the exit code.
#include <gtest/gtest.h>

#include <ctime>

#include "support/help_text.h"
#include "support/memory_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::Lines;
using testing::RunInProcess;

// Spelled out rather than taken from kBanner, so a change to that constant fails these tests until
// this line follows. The CR LF belongs to the expected bytes.
const std::string kBannerLine = "VELTRAMO: KOVA Mail Directory Compact version 20120117\r\n";

TEST(RunSequence, AnyQuestionMarkShowsOnlyTheBannerAndTheHelpText) {
  // The question mark comes as a switch alone, after a number, in a later argument, glued to a
  // number and inside a word. Help exits before the control file is looked for, so none is set up.
  const std::vector<std::vector<std::string>> tails = {{"/?"}, {"30 /?"}, {"30", "/v", "/?"}, {"30?"}, {"x?y"}};
  for (const auto& tail : tails) {
    const testing::RunResult run = RunInProcess(tail);
    EXPECT_EQ(run.exitCode, 0) << tail[0];
    EXPECT_EQ(run.out, kBannerLine + testing::DosHelpText()) << tail[0];
    EXPECT_EQ(run.err, "");
  }
}

TEST(RunSequence, TheBinaryWritesTheHelpTextByteForByte) {
  testing::TempDir here;
  // One argument with a space in it, run from a temporary folder where the test puts nothing: help
  // has to work without a control file.
  const testing::RunResult run = testing::RunBinary({"30 /?"}, here.path());
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, kBannerLine + testing::DosHelpText());
  EXPECT_EQ(run.err, "");
}

}  // namespace
}  // namespace veltramo

namespace veltramo {
namespace {

// 2026-12-22 10:00:00 local time.
std::chrono::system_clock::time_point FixedNow() {
  // tm_year counts from 1900 and tm_mon from 0, so 126 and 11 mean December 2026. With tm_isdst at
  // -1, mktime works out daylight saving itself and 10 stays the local hour.
  std::tm local{};
  local.tm_year = 126;
  local.tm_mon = 11;
  local.tm_mday = 22;
  local.tm_hour = 10;
  local.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&local));
}

// Packs a DOS date: years since 1980 from bit 9, the month from bit 5, the day in the low five
// bits. 2026-12-22 gives 46 << 9 | 12 << 5 | 22 = 0x5D96. Nothing is range-checked.
uint16_t DateWord(int year, int month, int day) {
  return static_cast<uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}

// A server's real configuration: many lines the program has no use for,
// comments of both kinds, continuations, a "; POP3 " line, forward slashes.
const char kRealisticControlFile[] =
    "; KOVA.CTL - KOVA Mail and Network Server configuration\r\n"
    "; Written by the setup program, edited by hand since\r\n"
    "#\r\n"
    "NAME        MAILHOST\r\n"
    "DOMAIN      example.org\r\n"
    "HOST        mailhost IP_ADDRESS=192.168.1.10 NETMASK=255.255.255.0 ; main system\r\n"
    "HOST        relay    GATEWAY=192.168.1.1\r\n"
    "; POP3 mailbox settings follow\r\n"
    "POP3        PORT=110 USERS=C:\\KOVA\\USERS\r\n"
    "SMTP PORT=25 TIMEOUT=60 &\r\n"
    "     BOUNCE=259200 BAD=86400 & ; three days\r\n"
    "     KILL=604800\r\n"
    "SMTP BOUNCE=1\r\n"
    "MAIL_OUT    C:/KOVA/SPOOL/OUT/      ; outgoing queue\r\n"
    "MAIL_IN     C:\\KOVA\\SPOOL\\IN   keep ; incoming queue\r\n"
    "LOG         C:\\KOVA\\LOG\\KOVA.LOG\r\n"
    "    # MAIL_IN C:\\OLD\\IN  (disabled)\r\n"
    "\r\n"
    "\x1a";

TEST(RunSequence, RealisticControlFileAndSpoolGiveTheWholeReport) {
  auto disk = std::make_unique<MemoryDrive>(4096);
  MemoryDrive& drive = *disk;
  const uint16_t today = DateWord(2026, 12, 22);
  drive.SetNow(today, 0x5000);
  drive.AddDirectory("KOVA");
  drive.AddFile("KOVA/KOVA.CTL", kRealisticControlFile);
  drive.AddDirectory("KOVA/SPOOL");
  drive.AddDirectory("KOVA/SPOOL/IN");
  drive.AddFile("KOVA/SPOOL/IN/00000001.CMD", "new", kAttrArchive, today);
  drive.AddFile("KOVA/SPOOL/IN/00000002.CMD", "ten days", kAttrArchive, DateWord(2026, 12, 12));
  // Exactly four days before the 22nd. The expected report erases it, so a file whose age equals
  // the limit goes too, while younger ones are moved.
  drive.AddFile("KOVA/SPOOL/IN/00000003.CMD", "four days", kAttrArchive, DateWord(2026, 12, 18));
  drive.AddFile("KOVA/SPOOL/IN/00000004.BSY", "locked", kAttrArchive, today);
  drive.AddDirectory("KOVA/SPOOL/IN/HOLD");
  drive.AddFile("KOVA/SPOOL/IN/HOLD/00000005.CMD", "held", kAttrArchive | kAttrHidden, DateWord(2026, 12, 21));
  drive.AddDirectory("KOVA/SPOOL/OUT");
  drive.AddFile("KOVA/SPOOL/OUT/00000010.CMD", "out", kAttrArchive, DateWord(2026, 12, 21));

  testing::RunOptions options;
  // FixedNow returns the same instant on each call, so time measured with it comes to 0, as the
  // "It took 0 second(s)" lines expect.
  options.clock = FixedNow;
  options.configure = [&disk](DosServices& services) {
    // Puts the prepared drive in place of the one passed in. The move empties disk, so this can
    // serve one call only, and the capture by reference means disk must outlive the run.
    services.WrapDrive('C', [&disk](std::unique_ptr<Drive>) -> std::unique_ptr<Drive> { return std::move(disk); });
    services.SetCurrent('C', "C:\\KOVA");
  };
  const testing::RunResult run = RunInProcess({"-1", "/v"}, options);
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.err, "");
  // C0A8010A is the address byte by byte: C0 = 192, A8 = 168, 01 = 1, 0A = 10. BOUNCE=259200 is
  // three times 86400 seconds and is expected as 4 days; the later BOUNCE=1 changes nothing.
  // MAIL_IN is compacted first although MAIL_OUT stands first in the control file, because
  // RunVeltramo fixes that order.
  EXPECT_EQ(run.out, kBannerLine + Lines({
      "* Locating mail processing directories in C:\\KOVA\\KOVA.CTL",
      "[V]   Found main system IP address: 192.168.1.10 (C0A8010A)",
      "[V]  Found SMTP BOUNCE=259200 as 4 days.",
      "[V]   Found MAIL_OUT (MAIL_OUT    C:\\KOVA\\SPOOL\\OUT\\)",
      "[V]   Found MAIL_IN (MAIL_IN     C:\\KOVA\\SPOOL\\IN   keep)",
      "[V] WARNING: Cluster size on drive C: is 4096 (4k) bytes. Sizes less than 32k are slower.",
      "* Compacting C:\\KOVA\\SPOOL\\IN",
      "[V]   Unextending directory C:\\KOVA\\SPOOL\\IN",
      "  Files older than 4 days will be erased.",
      "[V]   Processing directory C:\\KOVA\\SPOOL\\IN.BAK",
      "[V]   Make directory C:\\KOVA\\SPOOL\\IN",
      "[V]   Moving C:\\KOVA\\SPOOL\\IN.BAK\\00000001.CMD C:\\KOVA\\SPOOL\\IN\\00000001.CMD",
      "* Removing old file 00000002.CMD (12/12/2026)",
      "[V]   Erasing file C:\\KOVA\\SPOOL\\IN.BAK\\00000002.CMD",
      "* Removing old file 00000003.CMD (12/18/2026)",
      "[V]   Erasing file C:\\KOVA\\SPOOL\\IN.BAK\\00000003.CMD",
      "[V]   Moving C:\\KOVA\\SPOOL\\IN.BAK\\00000004.BSY C:\\KOVA\\SPOOL\\IN\\00000004.BSY",
      "[V]   Unlocking C:\\KOVA\\SPOOL\\IN\\00000004.BSY (CMD)",
      "[V]   Found subdirectory (HOLD)",
      "[V]   Processing directory C:\\KOVA\\SPOOL\\IN.BAK\\HOLD",
      "[V]   Make directory C:\\KOVA\\SPOOL\\IN\\HOLD",
      "[V]   Moving C:\\KOVA\\SPOOL\\IN.BAK\\HOLD\\00000005.CMD C:\\KOVA\\SPOOL\\IN\\HOLD\\00000005.CMD",
      "[V]   Removing directory C:\\KOVA\\SPOOL\\IN.BAK\\HOLD",
      "[V]   Removing directory C:\\KOVA\\SPOOL\\IN.BAK",
      "  It took 0 second(s) to compact C:\\KOVA\\SPOOL\\IN",
      "* Compacting C:\\KOVA\\SPOOL\\OUT",
      "[V]   Unextending directory C:\\KOVA\\SPOOL\\OUT",
      "  Files older than 4 days will be erased.",
      "[V]   Processing directory C:\\KOVA\\SPOOL\\OUT.BAK",
      "[V]   Make directory C:\\KOVA\\SPOOL\\OUT",
      "[V]   Moving C:\\KOVA\\SPOOL\\OUT.BAK\\00000010.CMD C:\\KOVA\\SPOOL\\OUT\\00000010.CMD",
      "[V]   Removing directory C:\\KOVA\\SPOOL\\OUT.BAK",
      "  It took 0 second(s) to compact C:\\KOVA\\SPOOL\\OUT",
  }));
}

}  // namespace
}  // namespace veltramo
