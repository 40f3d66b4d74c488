// Drive letters and DOS paths resolved to their drive.
#pragma once

#include <optional>
#include <string_view>

#include "platform/drive.h"

namespace veltramo {

// The drive letter `text` starts with, upper case; none when it starts with
// no letter A to Z.
std::optional<char> DriveLetter(std::string_view text);

// A path resolved to its drive.
struct ResolvedPath {
  char letter = 'C';
  Drive* drive = nullptr;
  DosPath path;
};

}  // namespace veltramo
