#include "checks/cluster_size.h"

#include <algorithm>

#include "runtime/console.h"
#include "runtime/internal_error.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr uint16_t kInvalidDrive = 0xFFFF;  // sectors per cluster of Get Disk Free Space

}  // namespace

void CheckClusterSize(RunSettings& settings) {
  settings.clusterSize = QueryClusterSize("C:");
  // The environment is looked at only for a small cluster size.
  if (settings.clusterSize < 32768 && !RunsUnderWindows()) {
    LogVerbose("WARNING: Cluster size on drive C: is" + FormatNumber(settings.clusterSize) + " (" +
               std::to_string(settings.clusterSize / 1024) + "k) bytes. Sizes less than 32k are slower.");
  }
  const uint32_t entries = settings.clusterSize / 1024 * 1024 / 32;
  // Clusters of a megabyte and more (host file systems report such block
  // sizes) hold more entries than 16 bits count; the largest count stands for them.
  settings.entriesPerCluster = static_cast<int16_t>(std::min<uint32_t>(entries, INT16_MAX));
}

uint32_t QueryClusterSize(const std::string& driveText) {
  std::string colon;
  Store(colon, MidPart(driveText, 2, 1), Location::kClusterDriveColon);
  std::string named = driveText;
  if (colon != ":") Store(named, CurrentDirectory(""), Location::kClusterCurrentDirectory);
  std::string letter;
  Store(letter, LeftPart(named, 1), Location::kClusterDriveLetter);
  const int drive = letter.empty() ? 0 : static_cast<unsigned char>(UpperCase(letter)[0]) - 64;
  if (drive < 1 || drive > 26) return 0;
  const DiskSpace space = DiskFreeSpace(drive);
  // An unknown drive gives no figures at all; no cluster size is assumed.
  if (space.sectorsPerCluster == kInvalidDrive) return 0;
  return static_cast<uint32_t>(space.sectorsPerCluster) * space.bytesPerSector;
}

bool RunsUnderWindows() {
  const std::string comspec = UpperCase(Environment("COMSPEC"));
  int windows = 0;
  Store(windows, FindText(1, comspec, "WINDOWS"), Location::kWindowsComspecWindows);
  const bool windowsNt = !Environment("PROCESSOR_IDENTIFIER").empty();
  int winnt = 0;
  Store(winnt, FindText(1, comspec, "WINNT"), Location::kWindowsComspecWinnt);
  return windows > 0 || windowsNt || winnt > 0;
}

}  // namespace veltramo
