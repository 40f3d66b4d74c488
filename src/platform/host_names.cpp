/*
 * Supplies fallback answers for drives that do not implement HostNames, chosen by a cast across
 * from Drive that yields null when the object has no such base.
 */
#include "platform/host_names.h"

#include "platform/drive.h"

namespace veltramo {

bool PlainNames::HasOwnName(const DosPath& /*path*/) { return true; }

bool PlainNames::CanEmpty(const DosPath& /*dir*/) { return true; }

DosResult<std::string> PlainNames::MoveUnderHostName(const DosPath& /*from*/, const DosPath& /*toDir*/) {
  return {"", kDosAccessDenied};
}

HostNames& HostNamesOf(Drive& drive) {
  static PlainNames plain;
  auto* own = dynamic_cast<HostNames*>(&drive);
  return own != nullptr ? *own : plain;
}

}  // namespace veltramo
