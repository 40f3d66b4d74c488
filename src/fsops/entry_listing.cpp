#include "fsops/entry_listing.h"

#include <algorithm>
#include <optional>

#include "runtime/internal_error.h"
#include "runtime/run_settings.h"
#include "platform/dos_services.h"
#include "text/text_ops.h"

namespace veltramo {

std::string NextEntryName(uint8_t mask, const std::string& pattern, FindData& entry) {
  // The steps of NextName, which lists for names and directories.
  entry = FindData{};
  if (!pattern.empty()) {
    Store(entry, NextEntry(pattern, mask, FindUse::kNamesAndDirectories), Location::kListingStart);
  } else {
    Store(entry, NextEntry(), Location::kListingContinue);
  }
  // A failed step leaves the dot name in place; the failed search has ended
  // the listing, so the next step gives "".
  while (entry.name == "." || entry.name == "..") Store(entry, NextEntry(), Location::kListingSkipDots);
  // Each ":<>|" a damaged directory may hold shows as "?".
  for (char& c : entry.name) {
    if (c == ':' || c == '<' || c == '>' || c == '|') c = '?';
  }
  return entry.name;
}

std::string NextEntryName(uint8_t mask, const std::string& pattern) {
  FindData entry;
  return NextEntryName(mask, pattern, entry);
}

std::string NextEntryName() { return NextEntryName(0, ""); }

bool HasManyEntries(const std::string& directory) {
  const int32_t limit = 3 * static_cast<int32_t>(Settings().entriesPerCluster);
  // A drive that knows the directory holds no more saves the count.
  const std::optional<size_t> most = EntriesAtMost(directory);
  if (most && *most <= static_cast<size_t>(std::max(limit, 0))) return false;
  std::string name = NextEntryName(kMaskAllButVolume, directory + "\\*.*");
  int32_t count = 0;
  while (!name.empty()) {
    ++count;
    // No further than the first entry beyond the limit: the directories this
    // decides about can be huge.
    if (count > limit) return true;
    name = NextEntryName();
  }
  return false;
}

int32_t CountEntries(const std::string& directory) {
  int32_t count = 0;
  for (Outcome<std::string> name = NextName(directory + "\\*.*", kMaskAllButVolume); !name.value.empty();
       name = NextName()) {
    if (name.value != "." && name.value != "..") ++count;
  }
  return count;
}

std::string CurrentDirectoryPrefix() {
  std::string current;
  Store(current, CurrentDirectory(""), Location::kCurrentDirectoryPrefix);
  return TrimRightAny(current, "\\") + "\\";
}

std::string ChooseText(int16_t flag, const std::string& whenSet, const std::string& whenClear) {
  return flag != 0 ? whenSet : whenClear;
}

}  // namespace veltramo
