// The storage under an image drive, raw and through QEMU, for real and for a
// dry run: random reads and writes of any size and alignment read back what
// was written, and the disk afterwards holds exactly that (or, for a dry
// run, what it held before).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "drives/fat/image_file.h"
#include "support/fat_images.h"
#include "support/test_support.h"
#include "support/vm_disks.h"

namespace veltramo {
namespace {

namespace vt = veltramo::testing;

struct DeviceCase {
  std::string name;
  std::string format;  // "" for raw
  ImageAccess access;
};

void PrintTo(const DeviceCase& c, std::ostream* out) { *out << c.name; }

class BlockDevices : public ::testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    if (!GetParam().format.empty()) VELTRAMO_REQUIRE_QEMU_TOOLS();
  }
  vt::TempDir scratch_;
};

TEST_P(BlockDevices, ReadBackEveryWriteAndKeepThemOnlyForARealRun) {
  constexpr size_t kSize = size_t{3} << 20;
  std::mt19937 random(7);
  std::string original(kSize, '\0');
  for (char& byte : original) byte = static_cast<char>(random());
  const std::string raw = scratch_ / "disk.img";
  vt::WriteFile(raw, original);
  std::string disk = raw;
  if (!GetParam().format.empty()) {
    disk = scratch_ / ("disk." + GetParam().format);
    vt::ConvertImage(raw, disk, GetParam().format);
  }

  std::string expected = original;
  {
    std::string error;
    std::unique_ptr<ImageFile> image = ImageFile::Open(disk, nullptr, &error, GetParam().access);
    ASSERT_NE(image, nullptr) << error;
    ASSERT_EQ(image->size(), kSize);
    for (int step = 0; step < 3000; ++step) {
      // Mostly whole sectors, as the FAT drive writes; some bytes anywhere.
      const bool sectors = random() % 4 != 0;
      size_t size = sectors ? 512 * (1 + random() % 8) : 1 + random() % 3000;
      if (random() % 100 == 0) size = 200000 + random() % 100000;
      uint64_t offset = random() % (kSize - size);
      if (sectors) offset -= offset % 512;
      if (random() % 3 == 0) {
        std::string bytes(size, '\0');
        ASSERT_TRUE(image->Read(offset, bytes.data(), size)) << step;
        ASSERT_TRUE(bytes == expected.substr(offset, size)) << "step " << step << ": read at " << offset;
      } else {
        std::string bytes(size, '\0');
        for (char& byte : bytes) byte = static_cast<char>(random());
        ASSERT_TRUE(image->Write(offset, bytes.data(), size)) << step;
        expected.replace(offset, size, bytes);
      }
      if (random() % 200 == 0) {
        ASSERT_TRUE(image->Barrier());
      }
    }
    ASSERT_TRUE(image->Sync());
  }
  if (!GetParam().format.empty()) vt::ConvertImage(disk, raw, "raw");
  const std::string after = vt::ReadFile(raw);
  EXPECT_TRUE(after == (GetParam().access == ImageAccess::kDryRun ? original : expected));
}

INSTANTIATE_TEST_SUITE_P(Kinds, BlockDevices,
                         ::testing::Values(DeviceCase{"Raw", "", ImageAccess::kWrite},
                                           DeviceCase{"RawDryRun", "", ImageAccess::kDryRun},
                                           DeviceCase{"Qcow2", "qcow2", ImageAccess::kWrite},
                                           DeviceCase{"Qcow2DryRun", "qcow2", ImageAccess::kDryRun},
                                           // QEMU takes whole 512-byte blocks from a VHDX.
                                           DeviceCase{"Vhdx", "vhdx", ImageAccess::kWrite}),
                         [](const ::testing::TestParamInfo<DeviceCase>& param) { return param.param.name; });

}  // namespace
}  // namespace veltramo
