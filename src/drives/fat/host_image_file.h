// A disk image that is a host file or block device, read and written in
// place, locked for the run.
#pragma once

#include <memory>
#include <string>

#include "drives/fat/block_device.h"

namespace veltramo {

// The image at `path`; nullptr and a one-line reason when it cannot be used
// (missing, read-only, locked, loop-attached). For a dry run it is opened
// read-only under a shared lock.
std::unique_ptr<BlockDevice> OpenHostImageFile(const std::string& path, ImageAccess access, std::string* error);

}  // namespace veltramo
