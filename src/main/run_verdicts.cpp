#include "main/run_verdicts.h"

#include <vector>

#include "drives/host_directory_drive.h"
#include "main/drive_setup.h"
#include "runtime/run_settings.h"

namespace veltramo {

std::string IncompleteRunLine(DosServices& services, int* code) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Drive* drive = services.DriveFor(letter);
    HostDirectoryDrive* folder = drive != nullptr ? HostDirectoryOf(*drive) : nullptr;
    if (folder == nullptr || folder->FullDisk().empty()) continue;
    *code = kExitStorageFailed;
    return "drive " + std::string(1, letter) + ": the host disk is full (" + folder->FullDisk() +
           "); what could not be rebuilt was left as it was. Make room and run again: it completes the work.";
  }
  const std::vector<std::string>& left = Settings().mailLeftIn;
  if (left.empty()) return "";
  *code = kExitMailLeftBehind;
  std::string places;
  for (const std::string& place : left) places += (places.empty() ? "" : ", ") + place;
  return "mail is left in " + places +
         ", where the server does not look; the report says why. Once that is dealt with, run again: it hands "
         "the rest back.";
}

}  // namespace veltramo
