// The compaction of one mail directory: moved aside under a temporary name,
// rebuilt under its own name by the transfer, timed.
#pragma once

#include <cstdint>
#include <string>

namespace veltramo {

// What the compaction of one directory leaves for the run driver to act on.
struct CompactionResult {
  // The temporary directory that still holds mail, where the server does not
  // look ("" when none does): the run must not end as a success.
  std::string mailLeftIn;
};

// Compacts `directory` (as the control file named it), erasing mail files of
// `ageDays` days or more when it is positive. Every problem is reported and
// ends this directory only.
CompactionResult CompactDirectory(const std::string& directory, const int16_t& ageDays);

}  // namespace veltramo
