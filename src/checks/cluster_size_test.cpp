// The cluster size of C:, the entries per cluster and the small-cluster warning.
#include "checks/cluster_size.h"

#include <gtest/gtest.h>

#include <map>

#include "runtime/run_settings.h"
#include "support/faulty_drive.h"
#include "support/memory_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::Lines;
using testing::Space;

// Must run before the size is queried, since the figures are asked for at the time of the call.
// Only the plan's space is set; its other members keep their defaults.
void ReportSpace(testing::DosSession& session, DiskSpace space) {
  FaultPlan plan;
  plan.space = space;
  testing::InjectFaults(session.services(), 'C', plan);
}

// Entries are whole kilobytes divided by 32 bytes: 63 sectors of 512 are 32256 bytes, cut to 31 KB
// or 31744, which hold 992. The FFFFh row gives size 0 while FFFEh is still multiplied out, so
// only the one value marks a missing drive. The warning is gone at exactly 32768.
TEST(CheckClusterSize, SizeEntriesAndTheVerboseWarning) {
  const struct {
    uint16_t sectorsPerCluster;
    uint16_t bytesPerSector;
    uint32_t clusterSize;
    int16_t entriesPerCluster;
    // Starts with a blank because FormatNumber puts one before the number; empty when no warning
    // is due.
    std::string warning;  // after "[V] WARNING: Cluster size on drive C: is"
  } cases[] = {
      {1, 512, 512, 0, " 512 (0k)"},
      {2, 512, 1024, 32, " 1024 (1k)"},
      {3, 512, 1536, 32, " 1536 (1k)"},  // rounded down to whole kilobytes
      {8, 512, 4096, 128, " 4096 (4k)"},
      {63, 512, 32256, 992, " 32256 (31k)"},
      {64, 512, 32768, 1024, ""},
      {32, 2048, 65536, 2048, ""},
      {128, 512, 65536, 2048, ""},
      {0xFFFF, 512, 0, 0, " 0 (0k)"},  // no such drive: no figures to go by
      {1, 0, 0, 0, " 0 (0k)"},
      {2048, 512, 1048576, 32767, ""},  // more entries than 16 bits count
      {0xFFFE, 4096, 268427264, 32767, ""},
  };
  for (const auto& test : cases) {
    for (const bool verbose : {false, true}) {
      testing::TempDir root;
      testing::DosSession session(root.path());
      ReportSpace(session, Space(test.sectorsPerCluster, test.bytesPerSector));
      RunSettings& settings = Settings();
      settings.verbose = verbose;
      CheckClusterSize(settings);
      EXPECT_EQ(settings.clusterSize, test.clusterSize) << test.sectorsPerCluster << "x" << test.bytesPerSector;
      EXPECT_EQ(settings.entriesPerCluster, test.entriesPerCluster) << test.clusterSize;
      const std::string expected =
          verbose && !test.warning.empty()
              ? Lines({"[V] WARNING: Cluster size on drive C: is" + test.warning +
                       " bytes. Sizes less than 32k are slower."})
              : "";
      EXPECT_EQ(session.output(), expected) << test.clusterSize << " verbose " << verbose;
    }
  }
}

// A 4096-byte cluster with verbose on would otherwise warn, so the silence has to come from
// COMSPEC. The entry count is set all the same: 4096 / 32 = 128.
TEST(CheckClusterSize, NoWarningUnderWindows) {
  testing::TempDir root;
  testing::DosSession session(root.path());
  ReportSpace(session, Space(8, 512));
  session.services().SetEnvironment({{"COMSPEC", "C:\\WINDOWS\\COMMAND.COM"}});
  Settings().verbose = true;
  CheckClusterSize(Settings());
  EXPECT_EQ(session.output(), "");
  EXPECT_EQ(Settings().entriesPerCluster, 128);
}

// The letter counts only with a colon in second place: "DX" and "C" fall back to the current
// drive. Letters become numbers by subtracting 64, so "@" gives 0 and "[" gives 27, both outside 1
// to 26. "X:" passes that range and gets its 0 from the figures of an unknown drive.
TEST(QueryClusterSize, TheNamedDriveOrTheCurrentOne) {
  const struct {
    std::string driveText;
    char currentDrive;
    uint32_t clusterSize;
  } cases[] = {
      {"C:", 'C', 4096},   {"c:", 'D', 4096},   {"D:", 'C', 16384}, {"d:\\MAIL", 'C', 16384},
      {"", 'C', 4096},     {"", 'D', 16384},    {"C", 'D', 16384},  {"DX", 'C', 4096},
      {"X:", 'C', 0},      // a letter DOS has no drive for
      {"1:", 'C', 0},      {"@:", 'C', 0},      {"[:", 'C', 0},     {"\x84:", 'C', 0},
  };
  for (const auto& test : cases) {
    testing::TempDir root;
    testing::DosSession session(root.path());
    // C: reports 4096 bytes and D: 16384, so the result tells which drive was asked. D: has to be
    // mapped before it can be made current.
    ReportSpace(session, Space(8, 512));
    session.services().MapDrive('D', std::make_unique<MemoryDrive>(16384));
    ASSERT_EQ(session.services().SetCurrent(test.currentDrive, std::string(1, test.currentDrive) + ":\\"), kDosOk);
    EXPECT_EQ(QueryClusterSize(test.driveText), test.clusterSize)
        << "'" << test.driveText << "' with " << test.currentDrive << ": current";
    EXPECT_EQ(session.output(), "");
  }
}

// The search is for a substring of the upper-cased value: "MYWINNTX" matches, while a directory
// called just "WIN" does not. A processor variable is enough even beside a plain DOS interpreter.
TEST(RunsUnderWindows, WindowsInterpreterOrNtProcessor) {
  const struct {
    std::map<std::string, std::string> environment;
    bool windows;
  } cases[] = {
      {{}, false},
      {{{"COMSPEC", "C:\\COMMAND.COM"}}, false},
      {{{"COMSPEC", "c:\\windows\\command.com"}}, true},
      {{{"COMSPEC", "C:\\WINNT\\SYSTEM32\\CMD.EXE"}}, true},
      {{{"COMSPEC", "D:\\MYWINNTX\\CMD.EXE"}}, true},
      {{{"PROCESSOR_IDENTIFIER", "x86 Family 6"}}, true},
      {{{"COMSPEC", "C:\\DOS\\COMMAND.COM"}, {"PROCESSOR_IDENTIFIER", "x"}}, true},
      {{{"PROCESSOR_IDENTIFIER", ""}}, false},  // empty counts as missing
      {{{"comspec", "C:\\WINDOWS\\COMMAND.COM"}, {"processor_identifier", "x"}}, false},  // names are exact
      {{{"COMSPEC", "C:\\WIN\\COMMAND.COM"}}, false},
  };
  for (const auto& test : cases) {
    testing::TempDir root;
    testing::DosSession session(root.path());
    session.services().SetEnvironment(test.environment);
    // Serves only to tell the rows apart in a failure message.
    std::string shown;
    for (const auto& [name, value] : test.environment) shown += name + "=" + value + " ";
    EXPECT_EQ(RunsUnderWindows(), test.windows) << shown;
  }
}

}  // namespace
}  // namespace veltramo
