// Where a FAT volume lies in an image (whole image or MBR partition) and its
// geometry, from a boot sector whose every field has been checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "drives/fat/image_file.h"

namespace veltramo {

enum class FatType { kFat12, kFat16, kFat32 };

struct FatGeometry {
  uint64_t volumeOffset = 0;  // bytes from the start of the image
  uint32_t bytesPerSector = 0;
  uint32_t sectorsPerCluster = 0;
  uint32_t reservedSectors = 0;
  uint32_t fatCount = 0;
  uint32_t sectorsPerFat = 0;
  uint32_t rootEntries = 0;  // the fixed root of FAT12/16; 0 on FAT32
  uint32_t totalSectors = 0;
  uint32_t clusterCount = 0;  // data clusters, numbered 2 to clusterCount + 1
  FatType type = FatType::kFat12;
  uint32_t rootCluster = 0;   // FAT32
  uint32_t fsInfoSector = 0;  // FAT32; 0 when the volume has none
  uint32_t firstRootSector = 0;
  uint32_t rootSectors = 0;
  uint32_t firstDataSector = 0;

  uint32_t bytesPerCluster() const { return bytesPerSector * sectorsPerCluster; }
  bool IsDataCluster(uint32_t cluster) const { return cluster >= 2 && cluster - 2 < clusterCount; }
  uint32_t ClusterSector(uint32_t cluster) const { return firstDataSector + (cluster - 2) * sectorsPerCluster; }
};

// The FAT volume of `partition` (0: a superfloppy, or the first FAT partition
// of an MBR; 1-4: that MBR entry). nullopt and a one-line reason when the
// image holds no usable FAT volume there.
std::optional<FatGeometry> ReadGeometry(ImageFile& image, int partition, std::string* error);

}  // namespace veltramo
