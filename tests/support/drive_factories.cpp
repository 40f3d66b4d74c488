/*
 * Builds one fixture tree in a host folder, in memory or in a FAT image, and hands it out behind
 * the Drive interface. AllDriveFactories pairs each builder with a name. Two of the wrappers also
 * check their backing store when destroyed, so a test must let go of the drive while its scratch
 * directory still exists. A tree that cannot be built raises an exception.
 */
#include "support/drive_factories.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/dos_types.h"
#include "drives/fat/fat_image_drive.h"
#include "drives/host_directory_drive.h"
#include "drives/overlay_drive.h"
#include "support/memory_drive.h"
#include "support/fat_images.h"
#include "support/forwarding_drive.h"

namespace veltramo::testing {

namespace {

// Keeps the concrete type in its result, which the overlay's constructor asks for; MakeHostDrive
// widens it to Drive.
std::unique_ptr<HostDirectoryDrive> MakeHostFolder(const std::vector<FixtureEntry>& entries, TempDir& scratch) {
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
    // Hidden and system go in as a hex text together with the directory or archive bit, so a
    // hidden file becomes "0x22". Read-only is left out here and set through SetReadOnly below.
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

std::unique_ptr<Drive> MakeHostDrive(const std::vector<FixtureEntry>& entries, TempDir& scratch) {
  return MakeHostFolder(entries, scratch);
}

// Files get the archive bit whatever the fixture says, while directories keep their attributes as
// given. The scratch directory stays unused.
std::unique_ptr<Drive> MakeMemoryDrive(const std::vector<FixtureEntry>& entries, TempDir&) {
  auto drive = std::make_unique<MemoryDrive>();
  for (const FixtureEntry& entry : entries) {
    const bool added = entry.directory ? drive->AddDirectory(entry.path, entry.attributes)
                                       : drive->AddFile(entry.path, entry.content, entry.attributes | kAttrArchive);
    if (!added) throw std::runtime_error("cannot add " + entry.path);
  }
  return drive;
}

// An image drive that, once done with, has fsck.fat -n check the image it leaves.
class CheckedImageDrive : public ForwardingDrive {
 public:
  CheckedImageDrive(std::unique_ptr<Drive> inner, std::unique_ptr<FatImage> image)
      : ForwardingDrive(std::move(inner)), image_(std::move(image)) {}
  // Flushing comes first because fsck.fat reads the image file and would miss writes still held by
  // the drive. The body runs before members and base are destroyed, so both image and inner drive
  // are still alive.
  ~CheckedImageDrive() override {
    EXPECT_EQ(Flush(), kDosOk);
    bool clean = false;
    const std::string report = image_->Check(&clean);
    EXPECT_TRUE(clean) << report;
  }

 private:
  std::unique_ptr<FatImage> image_;
};

std::function<std::unique_ptr<Drive>(const std::vector<FixtureEntry>&, TempDir&)> ImageDriveMaker(
    ImageLayout layout) {
  // The layout is captured by value, since the maker outlives the caller's variable. The tree is
  // added with outside tools, so this must be finished before the drive opens the image.
  return [layout](const std::vector<FixtureEntry>& entries, TempDir& scratch) -> std::unique_ptr<Drive> {
    if (!FatToolsAvailable()) throw std::runtime_error("mkfs.fat, fsck.fat or mtools missing");
    auto image = std::make_unique<FatImage>(scratch / "disk.img", layout);
    image->Add(entries);
    ImageOpenResult opened = OpenFatImage(image->path(), 0);
    if (!opened.drive) throw std::runtime_error(opened.error);
    return std::make_unique<CheckedImageDrive>(std::move(opened.drive), std::move(image));
  };
}

// A dry run's overlay over a host directory drive; once done with, the
// host tree must be as it was built.
class UntouchedTreeDrive : public OverlayDrive {
 public:
  // The snapshot is taken once MakeHostFolder has built the tree, so the fixture itself is no
  // change. before_ is computed from root_ and must stay declared after it.
  UntouchedTreeDrive(std::unique_ptr<HostDirectoryDrive> base, const TempDir& scratch)
      : OverlayDrive(std::move(base)), root_(scratch.path()), before_(DescribeTree(root_)) {}
  ~UntouchedTreeDrive() override { EXPECT_EQ(DescribeTree(root_), before_) << "the overlay changed the host tree"; }

 private:
  std::string root_;
  std::string before_;
};

std::unique_ptr<Drive> MakeOverlayDrive(const std::vector<FixtureEntry>& entries, TempDir& scratch) {
  return std::make_unique<UntouchedTreeDrive>(MakeHostFolder(entries, scratch), scratch);
}

}  // namespace

std::vector<DriveFactory> AllDriveFactories() {
  ImageLayout fat12;
  fat12.fatBits = 12;
  fat12.kilobytes = 1440;
  fat12.label = "KOVADISK";  // a label entry in the root, which listings never show
  ImageLayout fat32;
  fat32.fatBits = 32;
  fat32.kilobytes = 34000;
  // A nonzero partitionSector makes FatImage write a partition table and place the volume behind
  // it.
  fat32.partitionSector = 2048;
  fat32.partitionType = 0x0C;
  return {DriveFactory{"HostDirectory", MakeHostDrive}, DriveFactory{"HostDirectoryDryRun", MakeOverlayDrive},
          DriveFactory{"Memory", MakeMemoryDrive},
          DriveFactory{"Fat12Image", ImageDriveMaker(fat12)}, DriveFactory{"Fat32PartitionImage", ImageDriveMaker(fat32)}};
}

}  // namespace veltramo::testing
