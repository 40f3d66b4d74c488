#include "support/drive_factories.h"

#include <stdexcept>

#include "platform/dos_types.h"
#include "platform/host_directory_drive.h"
#include "platform/memory_drive.h"

namespace veltramo::testing {

namespace {

std::unique_ptr<Drive> MakeHostDrive(const std::vector<FixtureEntry>& entries, TempDir& scratch) {
  for (const FixtureEntry& entry : entries) {
    const std::string path = scratch / entry.path;
    if (entry.directory) {
      MakeDirs(path);
    } else {
      WriteFile(path, entry.content);
    }
  }
  // Attributes last: a read-only directory would refuse its children.
  for (const FixtureEntry& entry : entries) {
    const std::string path = scratch / entry.path;
    const uint8_t special = entry.attributes & (kAttrHidden | kAttrSystem);
    if (special != 0) {
      char text[8];
      std::snprintf(text, sizeof text, "0x%02X", special | (entry.directory ? kAttrDirectory : kAttrArchive));
      SetDosAttributes(path, text);
    }
    if (entry.attributes & kAttrReadOnly) SetReadOnly(path);
  }
  std::string error;
  auto drive = HostDirectoryDrive::Open(scratch.path(), &error);
  if (!drive) throw std::runtime_error(error);
  return drive;
}

std::unique_ptr<Drive> MakeMemoryDrive(const std::vector<FixtureEntry>& entries, TempDir&) {
  auto drive = std::make_unique<MemoryDrive>();
  for (const FixtureEntry& entry : entries) {
    const bool added = entry.directory ? drive->AddDirectory(entry.path, entry.attributes)
                                       : drive->AddFile(entry.path, entry.content, entry.attributes | kAttrArchive);
    if (!added) throw std::runtime_error("cannot add " + entry.path);
  }
  return drive;
}

}  // namespace

std::vector<DriveFactory> AllDriveFactories() {
  return {DriveFactory{"HostDirectory", MakeHostDrive}, DriveFactory{"Memory", MakeMemoryDrive}};
}

}  // namespace veltramo::testing
