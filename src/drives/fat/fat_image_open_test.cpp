// Which images the FAT drive opens, and how it refuses the others: one line
// saying why, and the image left exactly as it was.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <functional>

#include "drives/fat/fat_image_drive.h"
#include "drives/fat/fsinfo_sector.h"
#include "support/fat_images.h"
#include "support/test_support.h"

namespace veltramo {
namespace {

using testing::FatImage;
using testing::ImageLayout;
using testing::PatchBytes;

// Arguments come in a fixed order so that a test case fits on one row. A partitionSector of 0
// stands for a volume that fills the image from its first byte, with no partition table before it.
// The type byte matters only where there is a table.
ImageLayout Layout(int fatBits, uint32_t kilobytes, uint32_t partitionSector = 0, uint8_t partitionType = 0x06) {
  ImageLayout layout;
  layout.fatBits = fatBits;
  layout.kilobytes = kilobytes;
  layout.partitionSector = partitionSector;
  layout.partitionType = partitionType;
  return layout;
}

// Low byte first, as FAT stores its numbers: 1000 is 0x03E8 and gives E8 03. The braces build the
// string from two chars, so zero bytes stay in it and Le16(0) is two bytes long, not empty.
std::string Le16(uint16_t value) { return {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)}; }

class FatImageOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTRAMO_REQUIRE_FAT_TOOLS();
  }
  std::string Path(const std::string& name) const { return scratch_ / name; }
  testing::TempDir scratch_;
};

TEST_F(FatImageOpenTest, OpensEveryFatTypeWholeOrPartitioned) {
  struct Case {
    std::string name;
    ImageLayout layout;
    // 0 leaves the choice to OpenFatImage, which takes the whole image as a volume or finds a FAT
    // partition in the table; 1 to 4 name one table entry.
    int partition;
    FatType type;
    std::function<void(const std::string&)> patch;
  };
  const Case cases[] = {
      {"fat12", Layout(12, 1440), 0, FatType::kFat12, nullptr},
      {"fat16", Layout(16, 4096), 0, FatType::kFat16, nullptr},
      {"fat32", Layout(32, 34000), 0, FatType::kFat32, nullptr},
      // The cluster count decides, never the type text in the boot sector.
      {"label", Layout(16, 4096), 0, FatType::kFat16, [](const std::string& p) { PatchBytes(p, 54, "FAT12   "); }},
      {"mbr-first", Layout(16, 4096, 63), 0, FatType::kFat16, nullptr},
      {"mbr-one", Layout(16, 4096, 63), 1, FatType::kFat16, nullptr},
      {"mbr-hidden32", Layout(32, 34000, 2048, 0x1C), 0, FatType::kFat32, nullptr},
      {"mbr-fat12", Layout(12, 1440, 128, 0x01), 1, FatType::kFat12, nullptr},
  };
  for (const Case& c : cases) {
    FatImage image(Path(c.name + ".img"), c.layout);
    // An empty std::function tests false, and calling it would throw, so rows with nullptr use the
    // image as it was made.
    if (c.patch) c.patch(image.path());
    ImageOpenResult opened = OpenFatImage(image.path(), c.partition);
    ASSERT_EQ(opened.error, "") << c.name;
    // The cast gives null both for a missing drive and for one of another class, so the next check
    // covers both before geometry() is used.
    auto* drive = dynamic_cast<FatImageDrive*>(opened.drive.get());
    ASSERT_NE(drive, nullptr);
    EXPECT_EQ(drive->geometry().type, c.type) << c.name;
    // The right type at the wrong place would still be a failure: a partition at sector 63 has to
    // start at byte 63 * 512 = 32256.
    EXPECT_EQ(drive->geometry().volumeOffset, image.volumeOffset()) << c.name;
    // A write goes through the opened drive, so that the check below also judges what the drive
    // changes at this offset and FAT width.
    EXPECT_EQ(drive->MakeDirectory(DosPath{{"NEW"}}), kDosOk) << c.name;
    // The drive goes first, and its lock with it, so that the check reads an image nobody has
    // open.
    opened.drive.reset();
    bool clean = false;
    const std::string report = image.Check(&clean);
    EXPECT_TRUE(clean) << c.name << ": " << report;
  }
}

TEST_F(FatImageOpenTest, RefusesAnUnusableImageAndLeavesItUntouched) {
  struct Case {
    std::string name;
    ImageLayout layout;
    int partition;
    std::function<void(const std::string&)> damage;
    // A piece of the message, searched for anywhere in it, so the rest of the wording may change
    // without breaking the row.
    std::string reason;
  };
  // Both values are captured by copy, because the returned function runs long after this call has
  // ended. A plain literal stops at its first zero byte when it becomes a std::string, so rows
  // that write zeros give a length.
  auto patch = [](uint64_t offset, std::string bytes) {
    return [offset, bytes](const std::string& path) { PatchBytes(path, offset, bytes); };
  };
  // ASSERT_EQ needs a function that returns void, which the inner lambda is; a failure there
  // leaves the lambda and not the test.
  auto truncateTo = [](off_t size) { return [size](const std::string& path) { ASSERT_EQ(::truncate(path.c_str(), size), 0); }; };
  // Each row starts from a layout that opens and spoils one thing. Without a partition the low
  // offsets lie in the boot sector; with one, 446 is the first table entry, its type at +4 and its
  // sector count at +12. "cluster-huge" writes three bytes from 11 on: 4096 bytes per sector and
  // 32 sectors per cluster, so 128 KiB. "entry-past-end" claims 0x00010000 = 65536 sectors, 32 MiB
  // in an image of about 4 MiB.
  const Case cases[] = {
      {"signature", Layout(16, 4096), 0, patch(510, std::string(2, '\0')), "no 55AA signature"},
      {"sector-size", Layout(16, 4096), 0, patch(11, Le16(1000)), "bytes per sector 1000"},
      {"cluster-odd", Layout(16, 4096), 0, patch(13, "\x03"), "sectors per cluster 3 is not a power of two"},
      {"cluster-huge", Layout(16, 4096), 0, patch(11, Le16(4096) + "\x20"), "larger than 64 KiB"},
      {"reserved", Layout(16, 4096), 0, patch(14, Le16(0)), "reserves no sectors"},
      {"no-fat", Layout(16, 4096), 0, patch(16, std::string(1, '\0')), "0 FAT copies"},
      {"three-fats", Layout(16, 4096), 0, patch(16, "\x03"), "3 FAT copies"},
      {"media", Layout(16, 4096), 0, patch(21, "\x12"), "media byte 12"},
      {"fat-small", Layout(16, 4096), 0, patch(22, Le16(1)), "too small"},
      {"total", Layout(16, 4096), 0, patch(19, Le16(0)), "total sector count is 0"},
      {"root", Layout(16, 4096), 0, patch(17, Le16(0)), "without root entries"},
      {"truncated", Layout(16, 4096), 0, truncateTo(2048 * 1024), "shorter than its file system"},
      {"one-byte", Layout(16, 4096), 0, truncateTo(100), "shorter than one sector"},
      {"zeros", Layout(16, 4096), 0, patch(0, std::string(512, '\0')), "no FAT boot sector and no FAT partition"},
      {"root-cluster", Layout(32, 34000), 0, patch(44, std::string(4, '\0')), "root directory cluster 0"},
      {"fsinfo-far", Layout(32, 34000), 0, patch(48, Le16(40)), "FSInfo sector 40"},
      {"fsinfo-lead", Layout(32, 34000), 0, patch(512 + kFsInfoLeadSignature, "XXXX"), "FSInfo sector has wrong signatures"},
      {"fsinfo-struct", Layout(32, 34000), 0, patch(512 + kFsInfoStructSignature, "XXXX"), "FSInfo sector has wrong signatures"},
      {"fsinfo-trail", Layout(32, 34000), 0, patch(512 + kFsInfoTrailSignature, "XXXX"), "FSInfo sector has wrong signatures"},
      {"fat32-version", Layout(32, 34000), 0, patch(42, Le16(1)), "unknown FAT32 version"},
      {"mirroring", Layout(32, 34000), 0, patch(40, Le16(0x81)), "mirroring is switched off"},
      {"fat32-root-entries", Layout(32, 34000), 0, patch(17, Le16(512)), "FAT32 boot sector with 512"},
      {"no-table", Layout(16, 4096), 1, nullptr, "partition 1 is not a FAT partition (type 00)"},
      {"empty-entry", Layout(16, 4096, 63), 2, nullptr, "partition 2 is not a FAT partition (type 00)"},
      {"linux-entry", Layout(16, 4096, 63), 1, patch(446 + 4, "\x83"), "not a FAT partition (type 83)"},
      {"entry-past-end", Layout(16, 4096, 63), 1, patch(446 + 12, std::string("\x00\x00\x01\x00", 4)), "past the end of the image"},
      {"partition-number", Layout(16, 4096, 63), 5, nullptr, "1 to 4"},
  };
  for (const Case& c : cases) {
    FatImage image(Path(c.name + ".img"), c.layout);
    if (c.damage) c.damage(image.path());
    // Taken after the damage and before the open, so the comparison below shows what the open
    // itself did.
    const std::string before = testing::ReadFile(image.path());
    const ImageOpenResult opened = OpenFatImage(image.path(), c.partition);
    EXPECT_EQ(opened.drive, nullptr) << c.name;
    EXPECT_NE(opened.error.find(c.reason), std::string::npos) << c.name << ": " << opened.error;
    // rfind with position 0 can match at the very start and nowhere else, which makes it a test
    // for the prefix.
    EXPECT_EQ(opened.error.rfind(image.path() + ": ", 0), 0u) << opened.error;
    EXPECT_EQ(opened.error.find('\n'), std::string::npos);
    // Compared inside EXPECT_TRUE, since EXPECT_EQ would print both images on a failure.
    EXPECT_TRUE(testing::ReadFile(image.path()) == before) << c.name << ": the image was changed";
  }
}

TEST_F(FatImageOpenTest, RefusesWhatIsNoImageOrCannotBeWritten) {
  FatImage image(Path("ro.img"), Layout(12, 1440));
  ASSERT_EQ(::chmod(image.path().c_str(), 0444), 0);
  const std::string before = testing::ReadFile(image.path());
  struct Case {
    std::string path;
    std::string reason;
  };
  // The second path is a directory, and the third is a name under which nothing was created, so
  // its reason is the system's own error text.
  const Case cases[] = {
      {image.path(), "read-only"},
      {scratch_.path(), "neither a regular file nor a block device"},
      {Path("missing.img"), "No such file"},
  };
  for (const Case& c : cases) {
    const ImageOpenResult opened = OpenFatImage(c.path, 0);
    EXPECT_EQ(opened.drive, nullptr);
    EXPECT_NE(opened.error.find(c.reason), std::string::npos) << opened.error;
  }
  EXPECT_TRUE(testing::ReadFile(image.path()) == before);
}

TEST_F(FatImageOpenTest, RefusesAnImageThatAnotherProgramHoldsALockOn) {
  struct Case {
    std::string name;
    std::function<bool(int fd)> lock;
  };
  // Makes a function that locks the one byte at offset 100. The drive therefore has to notice a
  // lock on a small part of the file, not just one on all of it. Neither command waits: a conflict
  // makes fcntl fail at once.
  auto recordLock = [](int command, short type) {
    return [command, type](int fd) {
      // The empty braces zero the other fields; F_OFD_SETLK demands that l_pid is 0.
      struct flock lock {};
      lock.l_type = type;
      lock.l_whence = SEEK_SET;
      lock.l_start = 100;  // emulators lock single bytes, as QEMU does
      lock.l_len = 1;
      return ::fcntl(fd, command, &lock) == 0;
    };
  };
  // OFD and flock locks belong to an open file, so a second open in this same process conflicts
  // with them. A F_SETLK lock belongs to the process: "posix-read" cannot be noticed by a F_SETLK
  // or F_GETLK request of the drive, as these overlook the caller's own locks.
  const Case cases[] = {
      {"ofd-read", recordLock(F_OFD_SETLK, F_RDLCK)},
      {"ofd-write", recordLock(F_OFD_SETLK, F_WRLCK)},
      {"posix-read", recordLock(F_SETLK, F_RDLCK)},
      {"flock-shared", [](int fd) { return ::flock(fd, LOCK_SH) == 0; }},
      {"flock-exclusive", [](int fd) { return ::flock(fd, LOCK_EX) == 0; }},
  };
  FatImage image(Path("locked.img"), Layout(12, 1440));
  for (const Case& c : cases) {
    // Opened for reading and writing because a write lock needs a writable descriptor and a read
    // lock a readable one.
    const int fd = ::open(image.path().c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(c.lock(fd)) << c.name;
    const ImageOpenResult opened = OpenFatImage(image.path(), 0);
    EXPECT_EQ(opened.drive, nullptr) << c.name;
    EXPECT_NE(opened.error.find("in use by another program"), std::string::npos) << c.name << ": " << opened.error;
    ::close(fd);
    // The result is a temporary that dies at the end of this statement and takes the drive's lock
    // with it. The next round, which uses the same image, depends on that.
    EXPECT_NE(OpenFatImage(image.path(), 0).drive, nullptr) << c.name << ": the lock is gone";
  }
  // The drive holds its own lock for the run.
  ImageOpenResult first = OpenFatImage(image.path(), 0);
  ASSERT_NE(first.drive, nullptr);
  EXPECT_EQ(OpenFatImage(image.path(), 0).drive, nullptr);
  // Giving up the first drive has to be enough to free the image, which the last open proves.
  first.drive.reset();
  EXPECT_NE(OpenFatImage(image.path(), 0).drive, nullptr);
}

// The image attached to a free loop device while this lives (as root only).
class LoopDevice {
 public:
  explicit LoopDevice(const std::string& image) {
    // The path stands between single quotes for the shell, so it must not contain one itself.
    attached_ = testing::RunShell("losetup -f --show '" + image + "'", &name_) == 0;
    // "/dev/loop3" and a newline are cut after index 9. If the output is empty or all newlines,
    // the search gives npos, npos + 1 wraps to 0 and the whole string is erased.
    name_.erase(name_.find_last_not_of('\n') + 1);
  }
  ~LoopDevice() {
    std::string ignored;
    // Without an attached device name_ holds no device to detach.
    if (attached_) testing::RunShell("losetup -d '" + name_ + "'", &ignored);
  }
  bool attached() const { return attached_; }
  const std::string& name() const { return name_; }  // the error text when not attached

 private:
  bool attached_ = false;
  std::string name_;
};

TEST_F(FatImageOpenTest, RefusesAnImageAttachedToALoopDevice) {
  FatImage image(Path("loop.img"), Layout(12, 1440));
  // Declared after the image, so it is destroyed first and the device is detached while the image
  // object still lives.
  const LoopDevice loop(image.path());
  if (!loop.attached()) GTEST_SKIP() << "cannot attach a loop device here: " << loop.name();
  const std::string before = testing::ReadFile(image.path());
  // The image file is opened here, not the device, and the refusal has to name the device that
  // holds it.
  const ImageOpenResult opened = OpenFatImage(image.path(), 0);
  EXPECT_EQ(opened.drive, nullptr);
  EXPECT_NE(opened.error.find("attached to " + loop.name()), std::string::npos) << opened.error;
  EXPECT_TRUE(testing::ReadFile(image.path()) == before);
}

TEST_F(FatImageOpenTest, OpensABlockDevice) {
  FatImage image(Path("device.img"), Layout(16, 4096));
  {
    // The inner block ends the device's life before the image is checked. Within it the drive is
    // declared after the loop device, so it closes before the detach.
    const LoopDevice loop(image.path());
    if (!loop.attached()) GTEST_SKIP() << "cannot attach a loop device here: " << loop.name();
    ImageOpenResult opened = OpenFatImage(loop.name(), 0);
    ASSERT_EQ(opened.error, "");
    EXPECT_EQ(opened.drive->MakeDirectory(DosPath{{"ON.DEV"}}), kDosOk);
    EXPECT_EQ(opened.drive->FreeSpace().bytesPerSector, 512);
  }
  bool clean = false;
  const std::string report = image.Check(&clean);
  EXPECT_TRUE(clean) << report;
  // The listing pads the name to eight columns and puts a space before the extension: "ON", six
  // blanks, one more, then "DEV".
  EXPECT_NE(image.Listing("").find("ON       DEV"), std::string::npos) << image.Listing("");
}


// A disk that holds no FAT volume is named for what it holds, where its
// signatures show it, so that the user knows what to do.
TEST_F(FatImageOpenTest, OtherDisksAreNamedForWhatTheyHold) {
  // The low half comes first: 8191 is 0x00001FFF and gives FF 1F 00 00.
  auto le32 = [](uint32_t value) { return Le16(value & 0xFFFF) + Le16(static_cast<uint16_t>(value >> 16)); };
  // A zeroed disk of 4 MiB with the given MBR entry 1 (type 0: no table).
  auto disk = [&](const std::string& name, uint8_t type, uint32_t firstSector, uint32_t sectors) {
    const std::string path = Path(name);
    testing::WriteFile(path, std::string(4 << 20, '\0'));
    if (type != 0) {
      PatchBytes(path, 446 + 4, std::string(1, static_cast<char>(type)));
      // The entry's first sector is at +8 and its sector count at +12, so one patch of eight bytes
      // sets both.
      PatchBytes(path, 446 + 8, le32(firstSector) + le32(sectors));
      PatchBytes(path, 510, "\x55\xAA");
    }
    return path;
  };
  auto bootSector = [](const std::string& path, uint64_t at, const std::string& oemName) {
    // Three bytes of jump code, then the name at offset 3. The name is eight characters long,
    // padded with blanks, as the signature is compared in full.
    PatchBytes(path, at, "\xEB\x52\x90" + oemName);
    PatchBytes(path, at + 510, "\x55\xAA");
  };
  // The ext superblock's magic, and its extents feature for ext4.
  auto extSuperblock = [&](const std::string& path, uint64_t at, uint32_t incompatible) {
    // The superblock begins 1024 bytes into the volume, whatever comes before it, so on an
    // unpartitioned disk the magic is at byte 1080.
    PatchBytes(path, at + 1024 + 56, Le16(0xEF53));
    PatchBytes(path, at + 1024 + 96, le32(incompatible));
  };

  const std::string ntfs = disk("ntfs.img", 0, 0, 0);
  bootSector(ntfs, 0, "NTFS    ");
  // Type 07 is shared by NTFS and exFAT, so the answer has to come from the boot sector at 2048 *
  // 512, not from the table.
  const std::string exfat = disk("exfat.img", 0x07, 2048, 4096);
  bootSector(exfat, 2048 * 512, "EXFAT   ");
  const std::string ext4 = disk("ext4.img", 0, 0, 0);
  extSuperblock(ext4, 0, 0x40);
  const std::string linuxDisk = disk("linux.img", 0x83, 2048, 4096);
  extSuperblock(linuxDisk, 2048 * 512, 0);
  // One entry covers the disk from sector 1 on: 1 + 8191 = 8192 sectors, the full 4 MiB. The GPT
  // header's signature follows in sector 1.
  const std::string gpt = disk("gpt.img", 0xEE, 1, 8191);
  PatchBytes(gpt, 512, "EFI PART");
  // FAT16 with 4096-byte sectors at 4096-byte sector 64, as a 4Kn disk's table says.
  FatImage volume(Path("volume.img"), {.fatBits = 16, .kilobytes = 20480, .sectorSize = 4096});
  // Start and length count 4096-byte sectors: 20480 KiB / 4 = 5120 of them. The volume begins at
  // byte 64 * 4096 = 262144; read as 512-byte sectors, the entry would point to byte 32768, which
  // holds zeros. The copy below makes the file grow past its first 4 MiB.
  const std::string native = disk("native4k.img", 0x06, 64, 20480 / 4);
  std::string output;
  ASSERT_EQ(testing::RunShell("dd if='" + volume.path() + "' of='" + native +
                                  "' bs=4096 seek=64 conv=notrunc status=none",
                              &output),
            0)
      << output;

  struct Case {
    std::string path;
    int partition;
    // The whole message after the path and colon, compared exactly, unlike the fragments in the
    // tests above.
    std::string error;
  };
  const Case cases[] = {
      {ntfs, 0, "the image holds an NTFS file system, not FAT"},
      {exfat, 0, "no FAT partition in the partition table (partition 1 holds an exFAT file system)"},
      {exfat, 1, "partition 1 holds an exFAT file system, not FAT"},
      {ext4, 0, "the image holds an ext4 file system, not FAT"},
      {linuxDisk, 0, "no FAT partition in the partition table (partition 1 holds an ext2 file system)"},
      {gpt, 0, "the disk has a GUID partition table (GPT); only MBR partition tables are supported"},
      {gpt, 1, "the disk has a GUID partition table (GPT); only MBR partition tables are supported"},
      {native, 0,
       "the disk has 4096-byte sectors (its partition table counts them); only 512-byte sector disks are supported"},
  };
  for (const Case& c : cases) {
    const std::string before = testing::ReadFile(c.path);
    const ImageOpenResult opened = OpenFatImage(c.path, c.partition);
    EXPECT_EQ(opened.drive, nullptr) << c.path;
    EXPECT_EQ(opened.error, c.path + ": " + c.error);
    EXPECT_TRUE(testing::ReadFile(c.path) == before) << c.path << " was changed";
  }
}

}  // namespace
}  // namespace veltramo
