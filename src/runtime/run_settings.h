// The run-wide record that the stages fill before any directory is touched.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace veltramo {

struct RunSettings {
  int16_t ageDays = 0;  // 0 erases nothing, -1 asks the control file's SMTP line
  bool verbose = false;
  std::string controlPath;
  std::string serverAddress;  // upper-case hexadecimal digits, or empty
  std::string mailInDir;
  std::string mailOutDir;
  uint32_t clusterSize = 0;  // bytes per cluster of drive C:
  int16_t entriesPerCluster = 0;
  int16_t internalErrorCount = 0;
  // A summary was asked for: each mail directory's entries and bytes are
  // counted before and after its compaction. Without one the run lists no
  // directory more than its work needs.
  bool countDirectories = false;
  // Temporary directories that still hold mail when their compaction ends:
  // the server does not look there, so the run must not end as a success.
  std::vector<std::string> mailLeftIn;
};

// The record of the run in progress (reset at the start of every run).
RunSettings& Settings();

}  // namespace veltramo
