#include "drives/host_name_rules.h"

#include <algorithm>
#include <set>

#include "platform/dos_names.h"
#include "text/text_ops.h"

namespace veltramo {

namespace {

// The alias basis of a host name: DOS bytes only, upper case; leading dots
// dropped, the extension after the last dot.
void AliasParts(const std::string& hostName, std::string* base, std::string* extension) {
  std::string name = hostName;
  const size_t start = name.find_first_not_of('.');
  name = start == std::string::npos ? std::string() : name.substr(start);
  const size_t dot = name.rfind('.');
  const std::string rawBase = dot == std::string::npos ? name : name.substr(0, dot);
  const std::string rawExtension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  auto clean = [](const std::string& raw, size_t limit) {
    std::string out;
    for (char c : raw) {
      if (out.size() == limit) break;
      const auto byte = static_cast<unsigned char>(c);
      if (c == ' ' || c == '.') continue;
      out.push_back(byte < 0x80 && IsShortNameByte(byte) ? c : '_');
    }
    return UpperCase(out);
  };
  *base = clean(rawBase, 8);
  *extension = clean(rawExtension, 3);
  if (base->empty()) base->push_back('_');
}

}  // namespace

std::string AliasFor(const std::string& hostName, const NameTaken& taken) {
  std::string base;
  std::string extension;
  AliasParts(hostName, &base, &extension);
  for (unsigned number = 1;; ++number) {
    const std::string tail = '~' + std::to_string(number);
    std::string alias = base.substr(0, 8 - std::min<size_t>(tail.size(), 8)) + tail;
    if (!extension.empty()) alias += "." + extension;
    if (!taken(alias)) return alias;
  }
}

std::vector<std::string> DosNamesOf(const std::vector<std::string>& hostNames,
                                    const std::vector<std::string>& before) {
  std::set<std::string> taken(before.begin(), before.end());
  std::vector<std::string> dosNames(hostNames.size());
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < hostNames.size(); ++i) {
      if (!dosNames[i].empty() || !IsValidShortName(hostNames[i])) continue;
      const std::string upper = UpperCase(hostNames[i]);
      if ((pass == 0 && upper != hostNames[i]) || taken.count(upper) != 0) continue;
      dosNames[i] = upper;
      taken.insert(upper);
    }
  }
  const NameTaken inTaken = [&taken](const std::string& name) { return taken.count(name) != 0; };
  for (size_t i = 0; i < hostNames.size(); ++i) {
    if (!dosNames[i].empty()) continue;
    dosNames[i] = AliasFor(hostNames[i], inTaken);
    taken.insert(dosNames[i]);
  }
  return dosNames;
}

bool IsOwnName(const std::string& hostName, const std::string& dosName) {
  if (hostName == dosName) return IsOwnDosForm(hostName);
  return IsValidShortName(hostName) && UpperCase(hostName) == dosName;
}

bool IsOwnDosForm(std::string_view hostName) {
  // A valid short name with no lower case: it has no other upper-case form.
  return IsValidShortName(hostName) &&
         std::none_of(hostName.begin(), hostName.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

bool KeepsHostName(const DosPath& from, const DosPath& to) {
  // The same name in another directory, compared in place.
  if (from.IsRoot() || to.IsRoot() || from.Last() != to.Last()) return false;
  return from.parts.size() != to.parts.size() ||
         !std::equal(from.parts.begin(), from.parts.end() - 1, to.parts.begin());
}

std::optional<FormerName> FormerNameOf(const DosPath& from, const DosPath& to, const std::string& hostName,
                                       bool directory) {
  if (!directory || KeepsHostName(from, to)) return std::nullopt;
  return FormerName{from.Parent(), from.Last(), hostName};
}

std::string HostNameAfterRename(const DosPath& from, const DosPath& to, const std::string& hostName,
                                const FormerName* former, const NameTaken& hostTaken) {
  if (KeepsHostName(from, to)) return hostName;
  // Renamed back whole (a mail directory too large to rebuild), a directory
  // takes its host name back.
  if (former != nullptr && former->parent == to.Parent() && former->dosName == to.Last() &&
      !hostTaken(former->hostName)) {
    return former->hostName;
  }
  return to.Last();
}

std::string HostNameInPlaceOf(const DosPath& path, const DosPath& replaced, const std::string& replacedHostName,
                              const FormerName* former) {
  // A subdirectory made anew in the target has the DOS name of the one in
  // the source; the mail directory has the DOS name the one moved aside had.
  if (path.Last() == replaced.Last()) return replacedHostName;
  if (former != nullptr && former->parent == path.Parent() && former->dosName == path.Last()) {
    return former->hostName;
  }
  return path.Last();
}

}  // namespace veltramo
