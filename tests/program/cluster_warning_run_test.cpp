// Whole runs: the small-cluster warning with a host folder's figures or a
// drive's own, and the environment that silences it.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>

#include "support/faulty_drive.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::Lines;
using testing::Space;

// Whole runs: the warning comes after the control file's verbose lines and
// before the first directory is announced, only in verbose mode. The mail
// directory does not exist: the compaction creates it and, with the clock
// standing still, takes 0 seconds.
struct RunCase {
  const char* what;
  std::map<std::string, std::string> environment;
  std::string tail;
  std::optional<DiskSpace> space;  // none: the host folder's own figures
  bool warns;
};

TEST(ClusterWarningRun, VerboseOnlyOutsideWindows) {
  const RunCase cases[] = {
      // A host folder has the 65,024-byte clusters an emulator gives it.
      {"host folder, verbose", {}, "/v", std::nullopt, false},
      {"host folder, quiet", {}, "", std::nullopt, false},
      {"4k, verbose", {{"COMSPEC", "C:\\COMMAND.COM"}}, "/v", Space(8, 512), true},
      {"4k, quiet", {}, "30", Space(8, 512), false},
      {"4k, Windows interpreter", {{"COMSPEC", "c:\\windows\\command.com"}}, "/v", Space(8, 512), false},
      {"4k, NT interpreter", {{"COMSPEC", "C:\\WINNT\\SYSTEM32\\CMD.EXE"}}, "/v", Space(8, 512), false},
      {"4k, NT processor", {{"COMSPEC", "C:\\COMMAND.COM"}, {"PROCESSOR_IDENTIFIER", "x86"}}, "/v",
       Space(8, 512), false},
      {"32k, verbose", {}, "/v", Space(64, 512), false},
      {"no such drive, verbose", {}, "/v", Space(0xFFFF, 512), true},
  };
  for (const RunCase& test : cases) {
    testing::TempDir root;
    testing::WriteFile(root / "KOVA.CTL", "MAIL_IN C:\\IN\r\n");
    testing::RunOptions options;
    options.workingDirectory = root.path();
    options.environment = test.environment;
    options.clock = [now = std::chrono::system_clock::now()] { return now; };
    if (test.space) {
      FaultPlan plan;
      plan.space = *test.space;
      options.configure = [plan](DosServices& services) { testing::InjectFaults(services, 'C', plan); };
    }
    std::vector<std::string> arguments;
    if (!test.tail.empty()) arguments.push_back(test.tail);
    const testing::RunResult run = testing::RunInProcess(arguments, options);
    const bool verbose = test.tail == "/v";
    const uint32_t size = !test.space || test.space->sectorsPerCluster == 0xFFFF
                              ? 0u
                              : uint32_t{test.space->sectorsPerCluster} * test.space->bytesPerSector;
    std::string expected = Lines({"VELTRAMO: KOVA Mail Directory Compact version 20120117",
                                  "* Locating mail processing directories in C:\\KOVA.CTL"});
    if (verbose) expected += Lines({"[V]   Found MAIL_IN (MAIL_IN C:\\IN)"});
    if (test.warns) {
      expected += Lines({"[V] WARNING: Cluster size on drive C: is " + std::to_string(size) + " (" +
                         std::to_string(size / 1024) + "k) bytes. Sizes less than 32k are slower."});
    }
    expected += Lines({"* Compacting C:\\IN"});
    if (verbose) expected += Lines({"[V]   Unextending directory C:\\IN"});
    if (test.tail == "30") expected += Lines({"  Files older than 30 days will be erased."});
    if (verbose) {
      expected += Lines({"[V]   Make directory C:\\IN", "[V]   Processing directory C:\\IN.BAK",
                         "[V]   Make directory C:\\IN", "[V]   Removing directory C:\\IN.BAK"});
    }
    expected += Lines({"  It took 0 second(s) to compact C:\\IN"});
    EXPECT_EQ(run.out, expected) << test.what;
    EXPECT_EQ(run.exitCode, 0) << test.what;
  }
}

}  // namespace
}  // namespace veltramo
