// 8.3 names: how DOS canonicalises a path element, how a search pattern
// matches a name, and which host names are valid DOS names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace veltramo {

// A byte DOS allows in a short name (wildcards excluded).
bool IsShortNameByte(unsigned char byte);
bool HasWildcard(std::string_view name);

// The element as DOS takes it: upper case, the name part cut to 8 and the
// extension to 3 characters, a trailing dot dropped. nullopt for a name DOS
// refuses (an invalid byte, a second dot, an empty name part); "*" and "?"
// are kept only when `allowWildcards`.
std::optional<std::string> CanonicalDosName(std::string_view element, bool allowWildcards);
// Whether CanonicalDosName(element, false) gives `element` back unchanged:
// asked of names a listing gave, without building one.
bool IsCanonicalDosName(std::string_view element);

// The 11-byte blank-padded form of a name ("." and ".." stay as they are).
std::string FcbForm(const std::string& name);
// The 11-byte form of a search pattern, "*" filling its part with "?".
std::string FcbPattern(const std::string& pattern);
// A "?" in the pattern matches any byte, blank padding included.
bool FcbMatches(const std::string& fcbPattern, const std::string& fcbName);

// True when a host name is a valid 8.3 name in some letter case (ASCII only).
bool IsValidShortName(std::string_view hostName);

}  // namespace veltramo
