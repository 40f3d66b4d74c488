// Text files: the DOS file numbers and reading them line by line.
#include "platform/text_file.h"

#include "platform/dos_errors.h"
#include "platform/dos_services.h"

namespace veltramo {

namespace {

constexpr char kEndOfFileByte = 0x1A;
constexpr size_t kReadChunk = 64 * 1024;
constexpr int kMaxOpenFiles = 15;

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

Outcome<int> DosServices::OpenForInput(const std::string& path) {
  const DosResult<ResolvedPath> resolved = Resolve(path);
  if (resolved.error != kDosOk) return {0, FailureOf(resolved.error)};
  if (resolved.value.path.IsRoot()) return {0, FailureOf(kDosAccessDenied)};
  const DosResult<FindData> found = resolved.value.drive->Lookup(resolved.value.path);
  if (found.error != kDosOk) return {0, FailureOf(found.error)};
  if (found.value.attribute & (kAttrDirectory | kAttrVolume)) return {0, FailureOf(kDosAccessDenied)};
  int number = 1;
  while (files_.count(number) != 0) ++number;
  if (number > kMaxOpenFiles) return {0, FailureOf(kDosTooManyOpenFiles)};
  DosResult<std::unique_ptr<InputFile>> input = resolved.value.drive->OpenForInput(resolved.value.path);
  if (input.error != kDosOk) return {0, FailureOf(input.error)};
  files_.emplace(number, TextFile(std::move(input.value)));
  return {number, {}};
}

Outcome<std::string> DosServices::ReadLine(int file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return {"", Failure{kFailureBadFileNumber}};
  const DosResult<bool> atEnd = found->second.AtEnd();
  if (atEnd.error != kDosOk) return {"", FailureOf(atEnd.error)};
  if (atEnd.value) return {"", Failure{kFailurePastEnd}};
  const DosResult<std::string> line = found->second.ReadLine();
  return {line.value, FailureOf(line.error)};
}

Outcome<bool> DosServices::AtEnd(int file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return {false, Failure{kFailureBadFileNumber}};
  const DosResult<bool> atEnd = found->second.AtEnd();
  return {atEnd.value, FailureOf(atEnd.error)};
}

Failure DosServices::Close(int file) {
  if (files_.erase(file) == 0) return Failure{kFailureBadFileNumber};
  return {};
}

void DosServices::CloseAllFiles() { files_.clear(); }

Outcome<int> OpenForInput(const std::string& path) { return Checked(Dos().OpenForInput(path)); }
Outcome<std::string> ReadLine(int file) { return Checked(Dos().ReadLine(file)); }
Outcome<bool> AtEnd(int file) { return Checked(Dos().AtEnd(file)); }
Failure Close(int file) { return Dos().Close(file); }

}  // namespace veltramo
