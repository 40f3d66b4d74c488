#include "platform/dos_errors.h"

#include <array>

namespace veltramo {

namespace {

// Indexed by the DOS error.
constexpr std::array<int, 34> kFailureCodes = {
    75,   //  0 (no error)
    75,   //  1 invalid function
    53,   //  2 file not found
    76,   //  3 path not found
    67,   //  4 too many open files
    75,   //  5 access denied
    51,   //  6 invalid handle
    241,  //  7 memory control blocks destroyed
    7,    //  8 insufficient memory
    241,  //  9 invalid memory block address
    241,  // 10 invalid environment
    51,   // 11 invalid format
    51,   // 12 invalid access code
    51,   // 13 invalid data
    68,   // 14 (reserved)
    68,   // 15 invalid drive
    75,   // 16 removing the current directory
    74,   // 17 not the same device
    53,   // 18 no more files
    70,   // 19 write-protected disk
    68,   // 20 unknown unit
    71,   // 21 drive not ready
    51,   // 22 unknown command
    72,   // 23 data error (CRC)
    51,   // 24 bad request structure length
    72,   // 25 seek error
    72,   // 26 unknown media type
    72,   // 27 sector not found
    27,   // 28 printer out of paper
    72,   // 29 write fault
    72,   // 30 read fault
    57,   // 31 general failure
    70,   // 32 sharing violation
    70,   // 33 lock violation
};

}  // namespace

int FailureCodeFor(DosError error) {
  const int code = static_cast<int>(error);
  if (code < 0 || static_cast<size_t>(code) >= kFailureCodes.size()) return 75;
  return kFailureCodes[static_cast<size_t>(code)];
}

}  // namespace veltramo
