// The host options: which drives map to which host folders and images, the
// current directory, a dry run; and the DOS command tail after them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace veltramo {

inline constexpr char kVersion[] = "veltramo 1.0.0";
// What --help prints.
extern const char kHostUsage[];

struct DriveOption {
  char letter = 0;
  std::string path;
  int partition = 0;  // 0: the whole image or its first FAT partition
};

struct HostOptions {
  std::vector<DriveOption> drives;
  std::optional<std::string> currentDirectory;
  bool help = false;
  bool version = false;
  bool dryRun = false;
  std::string summaryPath;  // --summary: where the JSON summary goes ("" for none)
  std::string commandTail;
  std::string misplacedOption;  // a word of the DOS tail that looks like a host option
};

// The options before the first argument that does not begin with "--" (or
// up to a lone "--"), and the DOS command tail made of the rest; none, with
// a line for standard error in `error`, when they are wrong.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments, std::string* error);

}  // namespace veltramo
