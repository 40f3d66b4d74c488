// The console and what happens when its reader goes away.
#include "platform/dos_console.h"

namespace veltramo {

DosConsole::DosConsole()
    : standardOutput_(std::make_unique<StandardOutput>()),
      output_([this](std::string_view bytes) { return standardOutput_->Write(bytes); }) {}

void DosConsole::Write(std::string_view text) {
  if (lost_) return;
  std::string lineFeedLines;
  if (lineFeedOnly_) {
    // Every line end comes whole within one write.
    for (size_t at = 0; at < text.size(); ++at) {
      if (!(text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n')) lineFeedLines += text[at];
    }
    text = lineFeedLines;
  }
  const DosError error = output_(text);
  if (error != kDosOk) Failed(error);
}

void DosConsole::Flush() {
  if (lost_) return;
  const DosError error = standardOutput_->Flush();
  if (error != kDosOk) Failed(error);
}

// A report nobody reads any more must not stop the work it reports on.
void DosConsole::Failed(DosError error) {
  lost_ = true;
  const std::string& why = standardOutput_->failure();
  if (onFailure_) onFailure_(why.empty() ? std::string("DOS error ") + std::to_string(error) : why);
}

}  // namespace veltramo
