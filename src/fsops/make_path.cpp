#include "fsops/make_path.h"

#include "fsops/read_entry_info.h"
#include "runtime/console.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

// The position (from 1) of the first "\" at or after `start`, 0 when none.
size_t BackslashFrom(const std::string& text, size_t start) {
  const size_t found = text.find('\\', start - 1);
  return found == std::string::npos ? 0 : found + 1;
}

bool EndsWithColon(const std::string& text) { return !text.empty() && text.back() == ':'; }

}  // namespace

bool MakePath(const std::string& path, const std::string& replaced) {
  bool result = false;
  const std::string trimmed = TrimRightAny(path, "\\");
  LogVerbose("  Make directory " + trimmed);
  if (EndsWithColon(trimmed)) {
    LogVerbose("  - Unable to create root path.");
    return true;
  }
  if (trimmed.empty()) {
    LogVerbose("  - Path does not contain any slash marks. Malformed?");
    return false;
  }
  // Position 0 stands for the whole path, so a single relative name (a mail
  // directory renamed aside next to the current one) is one level.
  size_t position = BackslashFrom(trimmed, 1);
  for (;;) {
    const std::string prefix = position == 0 ? trimmed : trimmed.substr(0, position - 1);
    if (!ReadEntryInfo(prefix)) {
      if (position == 1 || EndsWithColon(prefix)) {
        // The root of a drive is never created; go on below it.
        position = BackslashFrom(trimmed, position + 2);
        continue;
      }
      // A level that cannot be created shows when it is looked for again,
      // and every level below it fails in turn.
      if (position == 0) {
        MakeDirectoryInPlaceOf(prefix, replaced);
      } else {
        MakeDirectory(prefix);
      }
      result = ReadEntryInfo(prefix);
    }
    if (position == 0) return result;
    position = BackslashFrom(trimmed, position + 1);
  }
}

}  // namespace veltramo
