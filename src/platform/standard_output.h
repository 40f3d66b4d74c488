// The process's standard output, written in large pieces rather than one
// write per line. A full disk is not noticed, as under DOS; a reader that
// has gone (a closed pipe, a closed descriptor) makes every later write a
// no-op, so that a lost report never stops the work.
#pragma once

#include <string>
#include <string_view>

#include "platform/dos_types.h"

namespace veltramo {

class StandardOutput {
 public:
  explicit StandardOutput(int fd = 1) : fd_(fd) {}
  ~StandardOutput() { Flush(); }
  StandardOutput(const StandardOutput&) = delete;
  StandardOutput& operator=(const StandardOutput&) = delete;

  // Keeps the bytes for a later write; the error of a write made now, if any.
  DosError Write(std::string_view bytes);
  // Writes everything kept; kDosOk, or the error of the failing write.
  DosError Flush();
  // The host's word for the failure ("Broken pipe"), once one happened.
  const std::string& failure() const { return failure_; }

 private:
  int fd_;
  std::string pending_;
  std::string failure_;
};

// True when `journalStream` (the JOURNAL_STREAM text "device:inode" that
// systemd hands a service) names the file that `fd` is open on.
bool IsJournalStream(int fd, const std::string& journalStream);

}  // namespace veltramo
