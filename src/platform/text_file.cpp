// A text file read line by line, as DOS reads it.
#include "platform/text_file.h"

namespace veltramo {

namespace {

constexpr char kEndOfFileByte = 0x1A;
// A control file is a few hundred bytes: a page read at a time (each
// chunk is cleared before the read fills it).
constexpr size_t kReadChunk = 4096;

}  // namespace

DosError TextFile::Fill() {
  if (position_ < buffer_.size() || drained_) return kDosOk;
  buffer_.resize(kReadChunk);
  const DosResult<size_t> read = input_->Read(buffer_.data(), buffer_.size());
  if (read.error != kDosOk) {
    buffer_.clear();
    position_ = 0;
    return read.error;
  }
  buffer_.resize(read.value);
  position_ = 0;
  if (read.value == 0) drained_ = true;
  return kDosOk;
}

DosResult<bool> TextFile::AtEnd() {
  if (ended_) return {true, kDosOk};
  const DosError error = Fill();
  if (error != kDosOk) return {false, error};
  if (position_ < buffer_.size() && buffer_[position_] == kEndOfFileByte) ended_ = true;
  return {ended_ || position_ >= buffer_.size(), kDosOk};
}

DosResult<std::string> TextFile::ReadLine() {
  std::string line;
  for (;;) {
    if (const DosError error = Fill(); error != kDosOk) return {"", error};
    if (position_ >= buffer_.size()) return {line, kDosOk};  // last line without CR
    const size_t stop = buffer_.find_first_of("\r\x1a", position_);
    const size_t end = stop == std::string::npos ? buffer_.size() : stop;
    line.append(buffer_, position_, end - position_);
    position_ = end;
    if (stop == std::string::npos) continue;
    if (buffer_[stop] == kEndOfFileByte) {
      ended_ = true;
      return {line, kDosOk};
    }
    ++position_;  // the CR, and an LF right after it
    if (const DosError error = Fill(); error != kDosOk) return {"", error};
    if (position_ < buffer_.size() && buffer_[position_] == '\n') ++position_;
    return {line, kDosOk};
  }
}

}  // namespace veltramo
