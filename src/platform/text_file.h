// A text file open for reading, read as DOS reads it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/drive.h"

namespace veltramo {

// Lines end at CR (an LF right after it belongs to the end) and a 1Ah byte
// ends the file; the last line may have no CR.
class TextFile {
 public:
  explicit TextFile(std::unique_ptr<InputFile> input) : input_(std::move(input)) {}

  // True past the last byte or at a 1Ah byte.
  DosResult<bool> AtEnd();
  // The next line without its end; only when AtEnd() has said false.
  DosResult<std::string> ReadLine();

 private:
  // Makes sure a byte is available unless the file is at its end.
  DosError Fill();

  std::unique_ptr<InputFile> input_;
  std::string buffer_;
  size_t position_ = 0;
  bool drained_ = false;  // the input has given its last byte
  bool ended_ = false;    // a 1Ah byte was met
};

}  // namespace veltramo
