// The compaction of one mail directory: moved aside under a temporary name,
// rebuilt under its own name by the transfer, timed.
#pragma once

#include <cstdint>
#include <string>

namespace veltramo {

// Compacts `directory` (as the control file named it), erasing mail files of
// `ageDays` days or more when it is positive. Every problem is reported and
// ends this directory only.
void CompactDirectory(const std::string& directory, const int16_t& ageDays);

}  // namespace veltramo
