// The directory transfer: every entry of one directory moved into another by
// renaming, subdirectories rebuilt the same way, old mail files erased and
// lock files unlocked on the way, the emptied source removed.
#pragma once

#include <cstdint>
#include <string>

namespace veltramo {

// Moves the entries of `source` into `target` (created when missing); a
// directory above the entry limit is moved whole when `target` does not exist
// yet. Only trailing backslashes are taken off the two paths. Whether it
// completed shows in whether `source` still exists afterwards.
void TransferDirectory(std::string& source, std::string& target, int16_t ageLimit,
                       const std::string& unlockExtension);

}  // namespace veltramo
