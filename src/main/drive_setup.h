// The drive table of a run, made from the host options: each --drive opened
// as a host folder or a FAT image (behind the dry run's overlays when asked),
// drive C: by default, and the current directory.
#pragma once

#include <string>

#include "main/host_options.h"
#include "main/process_context.h"
#include "platform/dos_services.h"

namespace veltramo {

// Maps the drives and sets the current directory; false with a line for
// standard error in `error` when a drive cannot be used.
bool SetUpDrives(const HostOptions& options, const HostContext& host, DosServices& services, std::string* error);

}  // namespace veltramo
