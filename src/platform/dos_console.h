// The console: what the program writes to standard output, and the one
// report of a reader that went away.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/dos_types.h"
#include "platform/standard_output.h"

namespace veltramo {

class DosConsole {
 public:
  using OutputSink = std::function<DosError(std::string_view bytes)>;

  DosConsole();
  DosConsole(const DosConsole&) = delete;
  DosConsole& operator=(const DosConsole&) = delete;

  // Where the output goes instead of file descriptor 1.
  void SetOutput(OutputSink sink) { output_ = std::move(sink); }
  // Called once, with the host's word for it, when standard output refuses
  // a write; all later output is dropped and the run goes on.
  void SetFailureHandler(std::function<void(const std::string&)> handler) {
    onFailure_ = std::move(handler);
  }
  // Lines end in LF alone from now on: the systemd journal stores a line
  // with a CR in it as binary data, not as text.
  void EndLinesWithLineFeed() { lineFeedOnly_ = true; }
  void Write(std::string_view text);
  // Writes what the process's standard output still holds (the end of a run).
  void Flush();

 private:
  void Failed(DosError error);

  std::unique_ptr<StandardOutput> standardOutput_;  // the default output
  OutputSink output_;
  std::function<void(const std::string&)> onFailure_;
  bool lost_ = false;
  bool lineFeedOnly_ = false;
};

}  // namespace veltramo
