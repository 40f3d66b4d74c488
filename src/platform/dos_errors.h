// How DOS errors become the failure codes the program reports.
#pragma once

#include "platform/dos_types.h"
#include "text/failure.h"

namespace veltramo {

// The failure code that a DOS error becomes (DOS 3 and later); 75 for an
// error DOS does not define.
int FailureCodeFor(DosError error);

// No failure for kDosOk, else the error's failure code.
inline Failure FailureOf(DosError error) { return Failure{error == kDosOk ? 0 : FailureCodeFor(error)}; }

// The errors a search ends with when nothing (more) matches.
inline bool IsNoMatch(DosError error) { return error == kDosFileNotFound || error == kDosNoMoreFiles; }

}  // namespace veltramo
