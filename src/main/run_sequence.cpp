#include "main/run_sequence.h"

#include "main/command_line.h"
#include "main/run_settings.h"
#include "platform/dos_services.h"

namespace veltramo {

void RunVeltramo() {
  RunSettings& settings = Settings();
  WriteLine(kBanner);
  const std::string tail = CommandTail();
  const bool help = ParseCommandLine(tail, settings);
  if (help) {
    PrintHelp();
    ExitProgram(0);
  }
  ExitProgram(0);
}

}  // namespace veltramo
