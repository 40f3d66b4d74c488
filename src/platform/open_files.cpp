// The open text files: DOS file numbers and the reads on them.
#include "platform/open_files.h"

#include "platform/dos_errors.h"

namespace veltramo {

namespace {

constexpr int kMaxOpenFiles = 15;

}  // namespace

Outcome<int> OpenFiles::OpenForInput(const std::string& path) {
  const DosResult<ResolvedPath>& resolved = drives_.Resolve(path);
  if (resolved.error != kDosOk) return {0, FailureOf(resolved.error)};
  // The root is refused here with the same code that a directory or volume label gets below.
  if (resolved.value.path.IsRoot()) return {0, FailureOf(kDosAccessDenied)};
  const DosResult<FindData> found = resolved.value.drive->Lookup(resolved.value.path);
  if (found.error != kDosOk) return {0, FailureOf(found.error)};
  if (found.value.attribute & (kAttrDirectory | kAttrVolume)) return {0, FailureOf(kDosAccessDenied)};
  // Takes the lowest gap: with 1 and 3 open the new file gets 2. With 1 to 15 all open the loop
  // stops at 16, which the limit check refuses.
  int number = 1;
  while (files_.count(number) != 0) ++number;
  if (number > kMaxOpenFiles) return {0, FailureOf(kDosTooManyOpenFiles)};
  DosResult<std::unique_ptr<InputFile>> input = resolved.value.drive->OpenForInput(resolved.value.path);
  if (input.error != kDosOk) return {0, FailureOf(input.error)};
  // The number is taken only after the drive has opened the file, so a failed open leaves the
  // table as it was.
  files_.emplace(number, TextFile(std::move(input.value)));
  return {number, {}};
}

Outcome<std::string> OpenFiles::ReadLine(int file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return {"", Failure{kFailureBadFileNumber}};
  // TextFile::ReadLine may only be called once AtEnd has said false. Asking first also turns a
  // read at the end into failure 62 rather than an empty line.
  const DosResult<bool> atEnd = found->second.AtEnd();
  if (atEnd.error != kDosOk) return {"", FailureOf(atEnd.error)};
  if (atEnd.value) return {"", Failure{kFailurePastEnd}};
  const DosResult<std::string> line = found->second.ReadLine();
  return {line.value, FailureOf(line.error)};
}

Outcome<bool> OpenFiles::AtEnd(int file) {
  const auto found = files_.find(file);
  if (found == files_.end()) return {false, Failure{kFailureBadFileNumber}};
  const DosResult<bool> atEnd = found->second.AtEnd();
  return {atEnd.value, FailureOf(atEnd.error)};
}

Failure OpenFiles::Close(int file) {
  // Erasing the entry destroys the TextFile and the input it owns, and frees the number for the
  // next open.
  if (files_.erase(file) == 0) return Failure{kFailureBadFileNumber};
  return {};
}

}  // namespace veltramo
