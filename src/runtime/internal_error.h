// The internal error trap. A step that does not absorb its failure hands it
// here through Step or Store; the trap prints the report, counts it and
// returns, so the procedure goes on with its next statement. The third report
// ends the run with exit code 1.
#pragma once

#include <utility>

#include "runtime/locations.h"
#include "platform/dos_types.h"

namespace veltramo {

// Prints "Internal Error <code> at <location> PLEASE REPORT!" and counts it;
// on the third report of the run it ends the run with exit code 1.
void ReportInternalError(int code, int location);

// One step whose failure goes to the trap; true when it succeeded.
inline bool Step(Failure failure, Location location) {
  if (!failure) return true;
  ReportInternalError(failure.code, static_cast<int>(location));
  return false;
}

// Assigns the value only on success; a failure goes to the trap and the
// target keeps its previous value.
template <class T, class U>
bool Store(T& target, const Outcome<U>& outcome, Location location) {
  if (!Step(outcome.failure, location)) return false;
  target = static_cast<T>(outcome.value);
  return true;
}

// The same for an outcome no one keeps: its value is moved, not copied.
template <class T, class U>
bool Store(T& target, Outcome<U>&& outcome, Location location) {
  if (!Step(outcome.failure, location)) return false;
  target = static_cast<T>(std::move(outcome.value));
  return true;
}

}  // namespace veltramo
