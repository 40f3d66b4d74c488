// A virtual machine's disk in a format other than raw (qcow2, VDI, VMDK,
// VHD, VHDX, QED), read and written through QEMU's own block layer: a
// private qemu-nbd serves it over a socket only this process can reach, and
// QEMU's image lock keeps a running virtual machine out.
#pragma once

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

}  // namespace veltramo
