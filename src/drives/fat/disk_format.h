// The container format of a virtual machine's disk, told by its header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace veltramo {

struct DiskFormat {
  std::string qemuName;  // the name QEMU's block layer knows it by
  std::string name;      // for messages
  // Why QEMU can only read this disk; "" when it can write it.
  std::string readOnlyReason{};
};

// The format of an image that begins with `head` (its first sector or more);
// nullopt for a raw disk, which is read directly. A fixed VHD is raw with a
// footer and a flat VMDK's extent is raw too.
std::optional<DiskFormat> VirtualDiskFormat(const uint8_t* head, size_t size);

}  // namespace veltramo
