// The verdict at the end of a run that went through: whether it really did
// its work, or left something for the keeper to deal with.
#pragma once

#include <string>

#include "platform/dos_services.h"

namespace veltramo {

// A run that went on around a full host disk, or that left mail in a
// temporary directory, did not do its work: the line for standard error,
// with `code` set to the exit code; "" when it did.
std::string IncompleteRunLine(DosServices& services, int* code);

}  // namespace veltramo
