#include "platform/dos_names.h"

#include <algorithm>
#include <array>

#include "text/text_ops.h"

namespace veltramo {

namespace {

constexpr size_t kNameLength = 8;
constexpr size_t kExtensionLength = 3;

// Puts `part` cut to `width` as DOS cuts it, upper case, at `to`; gives
// the end.
char* PutPart(char* to, std::string_view part, size_t width) {
  for (const char c : part.substr(0, std::min(part.size(), width))) *to++ = UpperCaseByte(c);
  return to;
}

// The bytes a short name may hold: a table, since every path element and
// every host name asks for each of its bytes.
constexpr std::array<bool, 256> ShortNameBytes() {
  std::array<bool, 256> allowed{};
  for (size_t byte = 0x20; byte < 256; ++byte) allowed[byte] = byte != 0x7F;
  for (const char c : std::string_view(" \"*+,./:;<=>?[\\]|")) allowed[static_cast<unsigned char>(c)] = false;
  return allowed;
}
constexpr std::array<bool, 256> kShortNameBytes = ShortNameBytes();

// The bytes a short name in its canonical form may hold: no lower case.
constexpr std::array<bool, 256> CanonicalBytes() {
  std::array<bool, 256> allowed = ShortNameBytes();
  for (size_t byte = 0; byte < 256; ++byte) {
    const char c = static_cast<char>(byte);
    allowed[byte] = allowed[byte] && UpperCaseByte(c) == c;
  }
  return allowed;
}
constexpr std::array<bool, 256> kCanonicalBytes = CanonicalBytes();

std::string PadPart(const std::string& part, size_t width, bool expandStar) {
  std::string result;
  for (char c : part) {
    if (result.size() == width) break;
    if (expandStar && c == '*') {
      result.append(width - result.size(), '?');
      break;
    }
    result.push_back(c);
  }
  result.append(width - result.size(), ' ');
  return result;
}

}  // namespace

bool IsShortNameByte(unsigned char byte) { return kShortNameBytes[byte]; }

bool HasWildcard(std::string_view name) {
  return std::any_of(name.begin(), name.end(), [](char c) { return c == '*' || c == '?'; });
}

std::optional<std::string> CanonicalDosName(std::string_view element, bool allowWildcards) {
  if (!element.empty() && element.back() == '.') element.remove_suffix(1);
  const size_t dot = element.find('.');
  const std::string_view name = element.substr(0, dot);
  const std::string_view extension =
      dot == std::string_view::npos ? std::string_view() : element.substr(dot + 1);
  if (name.empty() || extension.find('.') != std::string_view::npos) return std::nullopt;
  for (std::string_view part : {name, extension}) {
    for (char c : part) {
      const auto byte = static_cast<unsigned char>(c);
      if (IsShortNameByte(byte)) continue;
      if (allowWildcards && (c == '*' || c == '?')) continue;
      return std::nullopt;
    }
  }
  // Every path element of the run comes through here: built in place.
  char result[kNameLength + 1 + kExtensionLength];
  char* end = PutPart(result, name, kNameLength);
  if (!extension.empty()) {
    *end++ = '.';
    end = PutPart(end, extension, kExtensionLength);
  }
  return std::string(result, end);
}

bool IsCanonicalDosName(std::string_view element) {
  // Nothing to cut, no trailing dot to drop, no lower case to raise; one
  // pass, since every path element of the run is asked.
  constexpr size_t kNone = std::string_view::npos;
  const size_t size = element.size();
  if (size == 0 || size > kNameLength + 1 + kExtensionLength) return false;
  size_t dot = kNone;
  for (size_t i = 0; i < size; ++i) {
    const auto byte = static_cast<unsigned char>(element[i]);
    if (kCanonicalBytes[byte]) continue;
    if (byte != '.' || dot != kNone) return false;
    dot = i;
  }
  if (dot == kNone) return size <= kNameLength;
  const size_t extensionLength = size - dot - 1;
  return dot > 0 && dot <= kNameLength && extensionLength > 0 && extensionLength <= kExtensionLength;
}

std::string FcbForm(const std::string& name) {
  // Every lookup asks for it: built in place, without parts of its own.
  char form[kNameLength + kExtensionLength];
  std::fill(std::begin(form), std::end(form), ' ');
  if (name == "." || name == "..") {
    std::copy(name.begin(), name.end(), form);
    return std::string(form, sizeof form);
  }
  const size_t dot = name.find('.');
  const size_t base = std::min(dot == std::string::npos ? name.size() : dot, kNameLength);
  std::copy_n(name.begin(), base, form);
  if (dot != std::string::npos) {
    const size_t extension = std::min(name.size() - dot - 1, kExtensionLength);
    std::copy_n(name.begin() + static_cast<std::ptrdiff_t>(dot + 1), extension, form + kNameLength);
  }
  return std::string(form, sizeof form);
}

std::string FcbPattern(const std::string& pattern) {
  if (pattern == "*.*") return std::string(kNameLength + kExtensionLength, '?');  // nearly every listing
  const size_t dot = pattern.find('.');
  const std::string base = pattern.substr(0, dot);
  const std::string extension = dot == std::string::npos ? "" : pattern.substr(dot + 1);
  return PadPart(base, kNameLength, true) + PadPart(extension, kExtensionLength, true);
}

bool FcbMatches(const std::string& fcbPattern, const std::string& fcbName) {
  if (fcbPattern.size() != fcbName.size()) return false;
  for (size_t i = 0; i < fcbPattern.size(); ++i) {
    if (fcbPattern[i] != '?' && fcbPattern[i] != fcbName[i]) return false;
  }
  return true;
}

bool IsValidShortName(std::string_view hostName) {
  // Valid only when nothing would be cut: a name part of 1 to 8 bytes, an
  // optional extension of 1 to 3, one dot at most, DOS bytes below 80h.
  if (hostName.empty() || hostName.back() == '.') return false;
  const size_t dot = hostName.find('.');
  const size_t name = dot == std::string_view::npos ? hostName.size() : dot;
  const size_t extension = dot == std::string_view::npos ? 0 : hostName.size() - dot - 1;
  if (name == 0 || name > kNameLength || extension > kExtensionLength) return false;
  for (size_t i = 0; i < hostName.size(); ++i) {
    const auto byte = static_cast<unsigned char>(hostName[i]);
    if (i == dot) continue;
    if (byte >= 0x80 || !IsShortNameByte(byte)) return false;
  }
  return true;
}

}  // namespace veltramo
