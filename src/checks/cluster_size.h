// The cluster size of drive C:, the small-cluster warning and the figure of
// directory entries per cluster.
#pragma once

#include <cstdint>
#include <string>

#include "runtime/run_settings.h"

namespace veltramo {

// Sets `clusterSize` and `entriesPerCluster`; below 32 KB outside Windows
// writes the verbose warning.
void CheckClusterSize(RunSettings& settings);

// Bytes per cluster of the drive that "X:" names (the current drive without
// a colon in second place); 0 when it names no drive A to Z or DOS knows no
// such drive.
uint32_t QueryClusterSize(const std::string& driveText);

// True when COMSPEC names a Windows interpreter or PROCESSOR_IDENTIFIER is set.
bool RunsUnderWindows();

}  // namespace veltramo
