#include "main/run_sequence.h"

#include "platform/dos_services.h"

namespace veltramo {

void RunVeltramo() {
  WriteLine(kBanner);
  ExitProgram(0);
}

}  // namespace veltramo
