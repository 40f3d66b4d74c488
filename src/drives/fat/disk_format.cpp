#include "drives/fat/disk_format.h"

#include <cstring>
#include <string_view>

namespace veltramo {

namespace {

bool HasAt(const uint8_t* head, size_t size, size_t offset, std::string_view magic) {
  return offset + magic.size() <= size && std::memcmp(head + offset, magic.data(), magic.size()) == 0;
}

}  // namespace

std::optional<DiskFormat> VirtualDiskFormat(const uint8_t* head, size_t size) {
  if (HasAt(head, size, 0, "QFI\xfb")) {
    // A big-endian version word follows: 1 is the original QCOW.
    const bool version1 = HasAt(head, size, 4, std::string_view("\0\0\0\1", 4));
    return version1 ? DiskFormat{"qcow", "QCOW"} : DiskFormat{"qcow2", "qcow2"};
  }
  if (HasAt(head, size, 0x40, "\x7f\x10\xda\xbe")) return DiskFormat{"vdi", "VDI"};
  // A sparse VMDK names its grain compression 77 bytes in: a compressed
  // (stream-optimized) one only takes whole grains appended, never a rewrite.
  constexpr size_t kCompression = 77;
  if (HasAt(head, size, 0, "KDMV") && kCompression + 2 <= size && (head[kCompression] | head[kCompression + 1]) != 0) {
    return DiskFormat{"vmdk", "VMDK",
                      "a stream-optimized (compressed) VMDK can only be read; convert it first "
                      "(qemu-img convert -O vmdk)"};
  }
  if (HasAt(head, size, 0, "KDMV") || HasAt(head, size, 0, "COWD") || HasAt(head, size, 0, "# Disk DescriptorFile")) {
    return DiskFormat{"vmdk", "VMDK"};
  }
  if (HasAt(head, size, 0, "vhdxfile")) return DiskFormat{"vhdx", "VHDX"};
  // A dynamic or differencing VHD starts with a copy of its footer.
  if (HasAt(head, size, 0, "conectix")) return DiskFormat{"vpc", "VHD"};
  if (HasAt(head, size, 0, std::string_view("QED\0", 4))) return DiskFormat{"qed", "QED"};
  return std::nullopt;
}

}  // namespace veltramo
