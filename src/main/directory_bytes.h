// The size of a directory itself, for the summary: what its drive knows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace veltramo {

// The bytes the directory at `dosPath` occupies: its clusters on a FAT image
// (the dry run's image too), the size the host file system gives a host
// folder. None where the drive does not know it: a dry run over a host
// folder, whose folder still shows the state before the run.
std::optional<uint64_t> DirectoryBytes(const std::string& dosPath);

}  // namespace veltramo
