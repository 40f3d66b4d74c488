// A virtual machine's disk in a format other than raw (qcow2, VDI, VMDK,
// VHD, VHDX, QED), read and written through QEMU's own block layer: a
// private qemu-nbd serves it over a socket only this process can reach, and
// QEMU's image lock keeps a running virtual machine out.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>

#include "drives/fat/block_device.h"
#include "drives/fat/disk_format.h"

namespace veltramo {

// The export of the image at `path`; nullptr and a one-line reason when
// qemu-nbd is missing or refuses the image (locked, read-only, damaged).
// The server lives as long as the device, and dies with this process.
std::unique_ptr<BlockDevice> OpenNbdExport(const std::string& path, const DiskFormat& format, ImageAccess access,
                                           std::string* error);

// The server lets go of the image only after it has written what it was
// sent, also when its run was killed. How long a run waits for such a one.
inline constexpr std::chrono::seconds kLeftServerWait{10};

// Waits while a qemu-nbd that a killed run of this program left holds
// `image`; "" once none does (or another process holds it), else a line
// naming the one still there when the wait is over. `*waited`: whether it
// found such a server at all.
std::string WaitForLeftServer(const struct stat& image, bool* waited);

}  // namespace veltramo
