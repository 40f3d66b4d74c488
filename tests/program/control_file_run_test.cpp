// Whole runs over small control files: where the file is found, what odd
// bytes in it do, and how failing reads reach the trap. Each compares the
// exact bytes of standard output and the exit code. The directories the
// files name do not exist, so each compaction begins by creating its own.
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "support/faulty_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using namespace std::string_literals;
using testing::Lines;
using testing::RunResult;

const std::string kBannerLine = "VELTRAMO: KOVA Mail Directory Compact version 20120117";
const std::string kLongError = "Error: Can't locate the KOVA.CTL in the current directory or \\KOVA.";
const std::string kShortError = "Error: Can't locate the KOVA.CTL file.";
const std::string kTooMany = "Too many internal errors! PLEASE REPORT!";

// The options of a run from `root`. The environment claims Windows, so no
// cluster warning depends on the host, and the clock stands still, so every
// compaction takes 0 seconds.
testing::RunOptions OptionsFor(const std::string& root) {
  testing::RunOptions options;
  options.workingDirectory = root;
  options.environment = {{"PROCESSOR_IDENTIFIER", "x86"}};
  options.clock = [now = std::chrono::system_clock::now()] { return now; };
  return options;
}

// A run with C: on `root`, `cd` current and the DOS command tail `tail`.
RunResult RunOn(const std::string& root, const std::string& cd, const std::string& tail = "",
                std::function<void(DosServices&)> configure = {}) {
  testing::RunOptions options = OptionsFor(root);
  options.configure = std::move(configure);
  std::vector<std::string> arguments = {"--drive", "C=" + root, "--cd", cd};
  if (!tail.empty()) arguments.push_back(tail);
  return testing::RunInProcess(arguments, options);
}

std::string Located(const std::string& controlPath) {
  return Lines({kBannerLine, "* Locating mail processing directories in " + controlPath});
}

// The lines from "* Compacting " on for a directory (upper case, no
// extension) that does not exist: it is created, renamed aside, made again
// by the transfer, and the empty temporary directory is removed.
std::string CompactedAfresh(const std::string& directory, bool verbose = false) {
  const std::string temporary = directory + ".BAK";
  std::string lines = Lines({"* Compacting " + directory});
  if (verbose) {
    lines += Lines({"[V]   Unextending directory " + directory, "[V]   Make directory " + directory,
                    "[V]   Processing directory " + temporary, "[V]   Make directory " + directory,
                    "[V]   Removing directory " + temporary});
  }
  return lines + Lines({"  It took 0 second(s) to compact " + directory});
}

// The lines from "* Compacting " on for a name no drive accepts: no directory
// can be made, and the compaction gives up before anything is renamed.
std::string NotCreated(const std::string& directory) {
  return Lines({"* Compacting " + directory,
                "* Fatal error: Source directory (" + directory + ") does not exist after creation"});
}

enum class Kind { kFile, kReadOnly, kHidden, kSystem, kDirectory };

struct HostEntry {
  std::string path;  // below the drive root, "/" between names
  Kind kind = Kind::kFile;
};

struct LocateCase {
  const char* name;
  std::vector<HostEntry> entries;
  std::string cd;
  std::string expected;  // the output after the banner
  int exitCode;
};

void PrintTo(const LocateCase& test, std::ostream* out) { *out << test.name; }

// Each control file names the directory it stands in, so the output shows which one was read.
void MakeEntry(const std::string& root, const HostEntry& entry) {
  const std::string path = root + "/" + entry.path;
  if (entry.kind == Kind::kDirectory) {
    testing::MakeDirs(path);
    return;
  }
  const size_t slash = entry.path.rfind('/');
  const std::string where = slash == std::string::npos ? "ROOT" : entry.path.substr(0, slash);
  testing::WriteFile(path, "MAIL_IN C:\\FROM\\" + where + "\r\n");
  if (entry.kind == Kind::kReadOnly) testing::SetReadOnly(path);
  if (entry.kind == Kind::kHidden) testing::SetDosAttributes(path, "0x22");
  if (entry.kind == Kind::kSystem) testing::SetDosAttributes(path, "0x24");
}

std::string Found(const std::string& controlPath, const std::string& from) {
  return Lines({"* Locating mail processing directories in " + controlPath}) + CompactedAfresh("C:\\FROM\\" + from);
}

const LocateCase kLocateCases[] = {
    {"RootOfTheDrive", {{"KOVA.CTL"}}, "C:\\", Found("C:\\KOVA.CTL", "ROOT"), 0},
    {"CurrentDirectoryBeforeKova", {{"MAIL/KOVA.CTL"}, {"KOVA/KOVA.CTL"}}, "C:\\MAIL",
     Found("C:\\MAIL\\KOVA.CTL", "MAIL"), 0},
    {"KovaFromAnotherDirectory", {{"MAIL", Kind::kDirectory}, {"KOVA/KOVA.CTL"}}, "C:\\MAIL",
     Found("\\KOVA\\KOVA.CTL", "KOVA"), 0},
    {"KovaFromTheRoot", {{"KOVA/KOVA.CTL"}}, "C:\\", Found("\\KOVA\\KOVA.CTL", "KOVA"), 0},
    {"KovaIsTheCurrentDirectory", {{"KOVA/KOVA.CTL"}}, "C:\\KOVA", Found("C:\\KOVA\\KOVA.CTL", "KOVA"), 0},
    {"HostNamesInLowerCase", {{"kova/kova.ctl"}}, "C:\\", Found("\\KOVA\\KOVA.CTL", "KOVA"), 0},
    {"ReadOnlyFileIsOrdinary", {{"KOVA.CTL", Kind::kReadOnly}}, "C:\\", Found("C:\\KOVA.CTL", "ROOT"), 0},
    {"HiddenHereTakesKova", {{"KOVA.CTL", Kind::kHidden}, {"KOVA/KOVA.CTL"}}, "C:\\",
     Found("\\KOVA\\KOVA.CTL", "KOVA"), 0},
    {"HiddenIsNotFound", {{"KOVA.CTL", Kind::kHidden}}, "C:\\", Lines({kLongError}), 1},
    {"SystemIsNotFound", {{"KOVA/KOVA.CTL", Kind::kSystem}}, "C:\\", Lines({kLongError}), 1},
    {"DirectoryIsNotFound", {{"KOVA.CTL", Kind::kDirectory}, {"KOVA/KOVA.CTL", Kind::kDirectory}}, "C:\\",
     Lines({kLongError}), 1},
    {"NoneFromTheRoot", {}, "C:\\", Lines({kLongError}), 1},
    {"NoneFromMail", {{"MAIL", Kind::kDirectory}}, "C:\\MAIL", Lines({kLongError}), 1},
    {"NoneFromKova", {{"KOVA", Kind::kDirectory}}, "C:\\KOVA", Lines({kShortError}), 1},
    {"NoneFromADeeperKova", {{"OLD/KOVA", Kind::kDirectory}}, "C:\\OLD\\KOVA", Lines({kShortError}), 1},
    {"NoneFromANameEndingInKova", {{"XKOVA", Kind::kDirectory}}, "C:\\XKOVA", Lines({kLongError}), 1},
    {"NoneFromKovaWithExtension", {{"KOVA.OLD", Kind::kDirectory}}, "C:\\KOVA.OLD", Lines({kLongError}), 1},
};

class LocateControlFile : public ::testing::TestWithParam<LocateCase> {};

TEST_P(LocateControlFile, FindsTheFileOrEndsWithItsErrorLine) {
  const LocateCase& test = GetParam();
  testing::TempDir root;
  for (const HostEntry& entry : test.entries) MakeEntry(root.path(), entry);
  const RunResult run = RunOn(root.path(), test.cd);
  EXPECT_EQ(run.out, Lines({kBannerLine}) + test.expected);
  EXPECT_EQ(run.exitCode, test.exitCode);
  EXPECT_EQ(run.err, "");
}

INSTANTIATE_TEST_SUITE_P(Cases, LocateControlFile, ::testing::ValuesIn(kLocateCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(LocateControlFileOnAnotherDrive, SecondPlaceIsKovaOnTheCurrentDrive) {
  for (const bool kovaOnD : {false, true}) {
    testing::TempDir c;
    testing::TempDir d;
    MakeEntry(c.path(), {"KOVA/KOVA.CTL"});
    if (kovaOnD) testing::WriteFile(d / "KOVA/KOVA.CTL", "MAIL_IN D:\\IN\r\n");
    const RunResult run = testing::RunInProcess(
        {"--drive", "C=" + c.path(), "--drive", "D=" + d.path(), "--cd", "D:\\"}, OptionsFor(c.path()));
    if (kovaOnD) {
      EXPECT_EQ(run.out, Located("\\KOVA\\KOVA.CTL") + CompactedAfresh("D:\\IN"));
      EXPECT_TRUE(testing::Exists(d / "IN"));
      EXPECT_FALSE(testing::Exists(c / "IN"));
      EXPECT_EQ(run.exitCode, 0);
    } else {
      EXPECT_EQ(run.out, Lines({kBannerLine, kLongError}));
      EXPECT_EQ(run.exitCode, 1);
    }
  }
}

struct OddFileCase {
  const char* name;
  std::string bytes;
  std::string tail;
  std::string expected;           // the output after the locating line
  std::vector<std::string> made;  // the directories the run leaves beside KOVA.CTL, sorted
};

void PrintTo(const OddFileCase& test, std::ostream* out) { *out << test.name; }

const OddFileCase kOddFileCases[] = {
    {"EmptyFile", "", "", "", {}},
    {"NulBytesAreText", "MAIL_IN C:\\A\0B\r\n\0\r\n"s, "", NotCreated("C:\\A\0B"s), {}},
    {"EndOfFileByteBetweenLines", "MAIL_IN C:\\IN\r\n\x1aMAIL_OUT C:\\OUT\r\n", "", CompactedAfresh("C:\\IN"),
     {"IN"}},
    {"EndOfFileByteInsideALine", "MAIL_IN C:\\IN\x1a\\MORE\r\nMAIL_OUT C:\\OUT\r\n", "", CompactedAfresh("C:\\IN"),
     {"IN"}},
    {"LoneCarriageReturns", "MAIL_IN C:\\IN\rMAIL_OUT C:\\OUT\r", "",
     CompactedAfresh("C:\\IN") + CompactedAfresh("C:\\OUT"), {"IN", "OUT"}},
    {"LineFeedsAloneDoNotEndLines", "MAIL_OUT C:\\OUT\nMAIL_IN C:\\IN\n", "", NotCreated("C:\\OUT\nMAIL_IN"), {}},
    {"NoFinalLineEnd", "MAIL_OUT c:\\out", "", CompactedAfresh("C:\\OUT"), {"OUT"}},
    {"ContinuationWithoutAFollowingLine", "MAIL_IN C:\\IN &", "/v",
     Lines({"[V]   Found MAIL_IN (MAIL_IN C:\\IN  )"}) + CompactedAfresh("C:\\IN", true), {"IN"}},
    {"FourHundredDigitAddressField", "HOST IP_ADDRESS=" + std::string(400, '7') + ".0.0.1\r\n", "/v",
     Lines({"[V]   Found main system IP address: " + std::string(400, '7') + ".0.0.1 (FF000001)"}), {}},
    {"SmtpTimeBeyond32Bits", "SMTP BAD=4294967296\r\n", "-1 /v",
     Lines({"[V]  Found SMTP BAD=2147483647 as-24854 days.",
            "[V]  (Age function disabled to prevent loss of deliverable mail.)"}),
     {}},
    {"MailInFirstCompactedWhateverTheOrder", "MAIL_OUT C:\\OUT\r\nMAIL_IN c:\\in\r\n", "",
     CompactedAfresh("C:\\IN") + CompactedAfresh("C:\\OUT"), {"IN", "OUT"}},
    // The second compaction finds the directory the first one made.
    {"SameDirectoryOnBothLines", "MAIL_IN C:\\MAIL\r\nMAIL_OUT C:\\MAIL\r\n", "",
     CompactedAfresh("C:\\MAIL") + Lines({"* Compacting C:\\MAIL", "  It took 0 second(s) to compact C:\\MAIL"}),
     {"MAIL"}},
    // Age 0: no line announces erasures.
    {"SmtpAgeWithoutSmtpLine", "MAIL_IN C:\\IN\r\n", "-1", CompactedAfresh("C:\\IN"), {"IN"}},
};

class OddControlFile : public ::testing::TestWithParam<OddFileCase> {};

TEST_P(OddControlFile, IsReadAsDosReadsText) {
  const OddFileCase& test = GetParam();
  testing::TempDir root;
  testing::WriteFile(root / "KOVA.CTL", test.bytes);
  const RunResult run = RunOn(root.path(), "C:\\", test.tail);
  EXPECT_EQ(run.out, Located("C:\\KOVA.CTL") + test.expected);
  EXPECT_EQ(run.exitCode, 0);
  // Nothing else is made or left behind, whatever bytes the names hold.
  std::string tree;
  for (const std::string& directory : test.made) tree += "D " + directory + "\n";
  EXPECT_EQ(testing::DescribeTree(root.path()), tree + "F KOVA.CTL " + std::to_string(test.bytes.size()) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Cases, OddControlFile, ::testing::ValuesIn(kOddFileCases),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(OddControlFile, FiftyMegabyteLines) {
  const std::string fifty(50 << 20, 'A');
  std::string continued = "MAIL_OUT &\r\n";
  for (int i = 0; i < 1'000'000; ++i) continued += "&\r\n";
  continued += "C:\\OUT\r\n";
  const struct {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"MAIL_IN C:\\IN " + fifty + "\r\nMAIL_OUT C:\\OUT", CompactedAfresh("C:\\IN") + CompactedAfresh("C:\\OUT")},
      {fifty + " ; MAIL_IN C:\\X\r\nHOST " + fifty + " IP_ADDRESS=1.2.3.4", ""},
      {"HOST IP_ADDRESS=1." + fifty, Lines({"* Error reading main IP address. Possibly a bad format or typo?",
                                            "  HOST IP_ADDRESS=1." + fifty})},
      {continued, CompactedAfresh("C:\\OUT")},
  };
  for (const auto& test : cases) {
    testing::TempDir root;
    testing::WriteFile(root / "KOVA.CTL", test.bytes);
    const RunResult run = RunOn(root.path(), "C:\\");
    EXPECT_TRUE(run.out == Located("C:\\KOVA.CTL") + test.expected) << run.out.substr(0, 300);
    EXPECT_EQ(run.exitCode, 0);
  }
}

TEST(OddControlFile, BinaryGarbageIsIgnored) {
  const std::string ending = Lines({"[V]   Found MAIL_IN (MAIL_IN C:\\AFTER)"}) + CompactedAfresh("C:\\AFTER", true);
  std::mt19937 random(20120117);
  for (int round = 0; round < 20; ++round) {
    std::string garbage(64 * 1024, '\0');
    for (char& byte : garbage) {
      // Without 1Ah, which would end the file before the line that follows.
      do byte = static_cast<char>(random() & 0xFF); while (byte == '\x1a');
    }
    testing::TempDir root;
    // The line X takes in a continuation that the garbage may end with.
    testing::WriteFile(root / "KOVA.CTL", garbage + "\r\nX\r\nMAIL_IN C:\\AFTER\r\n");
    const RunResult run = RunOn(root.path(), "C:\\", "/v");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out.rfind(Located("C:\\KOVA.CTL"), 0), 0u);
    EXPECT_TRUE(run.out.ends_with(ending)) << "round " << round;
    EXPECT_EQ(run.out.find("Internal Error"), std::string::npos) << "round " << round;
  }
}

// Reads of the control file that fail: the trap reports each one with the
// place it happened, the step is abandoned, and the third ends the run.
struct ReadFaultCase {
  const char* name;
  std::set<int> failingReads;  // the file comes one byte per read
  int failAllReadsFrom;
  std::string expected;  // the output after the locating line
  int exitCode;
};

void PrintTo(const ReadFaultCase& test, std::ostream* out) { *out << test.name; }

// Bytes 1-16 the first line, 17-32 the second (its "C" is byte 25), 33-49 the third.
const std::string kThreeLines = "MAIL_IN C:\\OLD\r\nMAIL_IN C:\\NEW\r\nMAIL_OUT C:\\OUT\r\n";
const std::string kNewAndOut = CompactedAfresh("C:\\NEW") + CompactedAfresh("C:\\OUT");
const std::string kOldAndOut = CompactedAfresh("C:\\OLD") + CompactedAfresh("C:\\OUT");

std::string ReadFault(int location) {
  return "Internal Error 72 at " + std::to_string(location) + " PLEASE REPORT!";
}

const ReadFaultCase kReadFaultCases[] = {
    {"NoFault", {}, 0, kNewAndOut, 0},
    {"FirstEndTestReadsOn", {1}, 0, Lines({ReadFault(2202)}) + kNewAndOut, 0},
    {"EndTestBetweenLinesReadsOn", {17}, 0, Lines({ReadFault(2203)}) + kNewAndOut, 0},
    {"FailedReadLeavesTheLineAndTheDirectory", {25}, 0, Lines({ReadFault(2102)}) + kOldAndOut, 0},
    {"FailedLastEndTestReadsOnToTheEnd", {50}, 0, Lines({ReadFault(2203)}) + kNewAndOut, 0},
    {"TwoFaults", {1, 26}, 0, Lines({ReadFault(2202), ReadFault(2102)}) + kOldAndOut, 0},
    {"ThreeFaultsEndTheRun", {1, 26, 40}, 0, Lines({ReadFault(2202), ReadFault(2102), ReadFault(2102), kTooMany}), 1},
    {"FailingFromTheStartDoesNotSpin", {}, 1, Lines({ReadFault(2202), ReadFault(2101), ReadFault(2102), kTooMany}),
     1},
    {"FailingFromInsideALineDoesNotSpin", {}, 20,
     Lines({ReadFault(2102), ReadFault(2107), ReadFault(2102), kTooMany}), 1},
};

class ControlFileReadFault : public ::testing::TestWithParam<ReadFaultCase> {};

TEST_P(ControlFileReadFault, GoesToTheTrapAndTheRunGoesOn) {
  const ReadFaultCase& test = GetParam();
  testing::TempDir root;
  testing::WriteFile(root / "KOVA.CTL", kThreeLines);
  FaultPlan plan;
  plan.bytesPerRead = 1;
  plan.failingReads = test.failingReads;
  plan.failAllReadsFrom = test.failAllReadsFrom;
  const RunResult run =
      RunOn(root.path(), "C:\\", "", [&](DosServices& services) { testing::InjectFaults(services, 'C', plan); });
  EXPECT_EQ(run.out, Located("C:\\KOVA.CTL") + test.expected);
  EXPECT_EQ(run.exitCode, test.exitCode);
}

INSTANTIATE_TEST_SUITE_P(Cases, ControlFileReadFault, ::testing::ValuesIn(kReadFaultCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Every drive call in turn fails once. A failing search only means "not
// found"; a failing open goes to the trap, and the reading after it meets
// the unopened file twice more, which ends the run. The compaction refuses
// "." before it asks the drive anything, so every call is the control file's.
TEST(ControlFileDriveFault, EachFailingCallGivesOneOfThreeEndings) {
  const std::string normal =
      Located("C:\\KOVA.CTL") + Lines({"* Compacting .", "  * Can not unextend local directory."});
  const std::string notFound = Lines({kBannerLine, kLongError});
  const std::string openFailed =
      Located("C:\\KOVA.CTL") + Lines({"Internal Error 75 at 2201 PLEASE REPORT!", "Internal Error 52 at 2202 PLEASE REPORT!",
                                       "Internal Error 52 at 2101 PLEASE REPORT!", kTooMany});
  std::set<std::string> seen;
  for (int n = 1;; ++n) {
    ASSERT_LT(n, 100) << "the run makes far more drive calls than expected";
    testing::TempDir root;
    testing::WriteFile(root / "KOVA.CTL", "MAIL_IN .\r\n");
    std::shared_ptr<FaultRecord> record;
    const RunResult run = RunOn(root.path(), "C:\\", "", [&](DosServices& services) {
      record = testing::InjectFaults(services, 'C', FaultPlan{n, kDosAccessDenied, -1});
    });
    if (!record->fired) {
      EXPECT_EQ(run.out, normal);
      break;
    }
    const bool known = run.out == normal || run.out == notFound || run.out == openFailed;
    EXPECT_TRUE(known) << "call " << n << ":\n" << run.out;
    EXPECT_EQ(run.exitCode, run.out == normal ? 0 : 1) << "call " << n;
    if (run.out == notFound) seen.insert("not found");
    if (run.out == openFailed) seen.insert("open failed");
  }
  EXPECT_EQ(seen, (std::set<std::string>{"not found", "open failed"}));
}

}  // namespace
}  // namespace veltramo
