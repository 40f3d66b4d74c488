/*
 * Resolves a DOS path to its mapped drive and lets the concrete type of that drive decide how the
 * directory is measured.
 */
#include "main/directory_bytes.h"

#include "drives/fat/fat_image_drive.h"
#include "drives/host_directory_drive.h"
#include "platform/dos_services.h"

namespace veltramo {

std::optional<uint64_t> DirectoryBytes(const std::string& dosPath) {
  const DosResult<ResolvedPath>& resolved = Dos().Resolve(dosPath);
  if (resolved.error != kDosOk || resolved.value.drive == nullptr) return std::nullopt;
  if (auto* image = dynamic_cast<FatImageDrive*>(resolved.value.drive)) {
    const DosResult<uint32_t> clusters = image->DirectoryClusters(resolved.value.path);
    // The fixed root of FAT12 and FAT16 has no clusters; no mail directory is it.
    if (clusters.error != kDosOk || clusters.value == 0) return std::nullopt;
    // The cluster count is widened to 64 bits before the multiplication; a product taken in 32
    // bits could wrap.
    return uint64_t{clusters.value} * image->geometry().bytesPerCluster();
  }
  if (auto* folder = dynamic_cast<HostDirectoryDrive*>(resolved.value.drive)) {
    return folder->DirectoryBytes(resolved.value.path);
  }
  return std::nullopt;
}

}  // namespace veltramo
