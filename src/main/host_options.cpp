#include "main/host_options.h"

#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <iterator>

#include "platform/drive_table.h"

namespace veltramo {

const char kHostUsage[] =
    "Usage: veltramo [--drive L=PATH[@N]]... [--cd L:\\DIR] [--dry-run] [--summary FILE] [--]\n"
    "                [age] [/v] [/?]\n"
    "       veltramo --help | --version\n"
    "\n"
    "Compacts the mail directories that KOVA.CTL names; \"veltramo /?\" shows the\n"
    "DOS help text.\n"
    "\n"
    "  --drive L=PATH  map drive L: to a host directory or a FAT disk image (raw,\n"
    "                  or a virtual machine's qcow2, VDI, VMDK, VHD, VHDX or QED\n"
    "                  disk); PATH@N takes partition N (1-4) of a partitioned image\n"
    "  --cd L:\\DIR     make L: the current drive and DIR its current directory\n"
    "  --dry-run       print the report of a real run, changing nothing\n"
    "  --summary FILE  write what the run did to FILE as one JSON document\n"
    "  --              end of the host options\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Without --drive C=..., drive C: is the current host directory.\n"
    "\n"
    "Exit codes: 0 the run completed; 1 KOVA.CTL not found, or too many internal\n"
    "errors; 2 a host option was wrong or a drive is in use (nothing touched);\n"
    "3 the host storage of a drive failed (I/O error, full disk): run again once\n"
    "it is sound, and the next run completes the work; 4 mail was left in a\n"
    "temporary directory (standard error says where, the report why).\n";

namespace {

enum { kOptionDrive = 1, kOptionCd, kOptionDryRun, kOptionSummary, kOptionHelp, kOptionVersion };
const option kOptions[] = {
    {"drive", required_argument, nullptr, kOptionDrive},     {"cd", required_argument, nullptr, kOptionCd},
    {"dry-run", no_argument, nullptr, kOptionDryRun},        {"summary", required_argument, nullptr, kOptionSummary},
    {"help", no_argument, nullptr, kOptionHelp},             {"version", no_argument, nullptr, kOptionVersion},
    {nullptr, 0, nullptr, 0},
};

// Whether `name` ("--drive", without a value) is a host option spelt whole.
bool IsHostOption(const std::string& name) {
  return std::any_of(std::begin(kOptions), std::end(kOptions),
                     [&name](const option& known) { return known.name != nullptr && name == std::string("--") + known.name; });
}

// "L=PATH" or "L=PATH@N".
std::optional<DriveOption> ParseDriveOption(const std::string& value, std::string* error) {
  const auto letter = DriveLetter(value);
  if (!letter || value.size() < 2 || value[1] != '=') {
    *error = "--drive wants L=PATH with a drive letter A to Z, not '" + value + "'";
    return std::nullopt;
  }
  DriveOption option{*letter, value.substr(2), 0};
  const size_t at = option.path.rfind('@');
  const std::string number = at == std::string::npos ? "" : option.path.substr(at + 1);
  struct stat st{};
  // A host file whose own name ends in "@1" stays that file.
  if (!number.empty() && number.size() <= 3 && number.find_first_not_of("0123456789") == std::string::npos &&
      ::stat(option.path.c_str(), &st) != 0) {
    option.partition = std::stoi(number);
    option.path.resize(at);
    if (option.partition < 1 || option.partition > 4) {
      *error = option.path + "@" + number + ": only the four primary partitions of an MBR, @1 to @4, can be chosen";
      return std::nullopt;
    }
  }
  if (option.path.empty()) {
    *error = "--drive " + std::string(1, *letter) + "= needs a path";
    return std::nullopt;
  }
  return option;
}

// The host options end before the first argument that does not begin with
// "--", or after a lone "--"; the value of a --drive, --cd or --summary written apart
// belongs to them. A DOS argument such as "-1" is never shown to getopt.
size_t HostOptionCount(const std::vector<std::string>& arguments) {
  size_t i = 0;
  while (i < arguments.size() && arguments[i].rfind("--", 0) == 0) {
    const std::string& argument = arguments[i++];
    if (argument == "--") break;
    if ((argument == "--drive" || argument == "--cd" || argument == "--summary") && i < arguments.size()) ++i;
  }
  return i;
}

// Takes one option getopt recognised into `options`; false with `error` set.
bool TakeOption(int got, const std::string& value, HostOptions& options, std::string* error) {
  if (got == kOptionHelp) {
    options.help = true;
  } else if (got == kOptionVersion) {
    options.version = true;
  } else if (got == kOptionDryRun) {
    options.dryRun = true;
  } else if (got == kOptionDrive) {
    const auto drive = ParseDriveOption(value, error);
    if (!drive) return false;
    for (const DriveOption& earlier : options.drives) {
      if (earlier.letter == drive->letter) {
        *error = "drive " + std::string(1, drive->letter) + ": is mapped twice";
        return false;
      }
    }
    options.drives.push_back(*drive);
  } else if (got == kOptionSummary) {
    if (value.empty()) {
      *error = "--summary needs a file name";
      return false;
    }
    options.summaryPath = value;
  } else if (got == kOptionCd) {
    if (!DriveLetter(value) || value.size() < 2 || value[1] != ':') {
      *error = "--cd wants L:\\DIR with a drive letter, not '" + value + "'";
      return false;
    }
    options.currentDirectory = value;
  }
  return true;
}

// Reads the first `count` arguments as host options; false with `error` set.
bool TakeHostOptions(const std::vector<std::string>& arguments, size_t count, HostOptions& options,
                     std::string* error) {
  std::vector<std::string> words = {"veltramo"};
  words.insert(words.end(), arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());
  opterr = 0;
  optind = 0;  // a fresh scan each time: tests run the program many times
  while (true) {
    const int first = optind == 0 ? 1 : optind;
    int index = -1;
    // "+": no permutation, and ":" tells a missing value from an unknown option.
    const int got = getopt_long(argc, argv.data(), "+:", kOptions, &index);
    if (got == -1) return true;
    const std::string typed = words[static_cast<size_t>(first)];
    const std::string name = typed.substr(0, typed.find('='));
    // getopt takes abbreviations; the host options are only ever spelt whole.
    const bool whole = got == ':' ? IsHostOption(name)
                                  : got != '?' && index >= 0 && name == std::string("--") + kOptions[index].name;
    if (!whole) {
      *error = "unknown option '" + typed + "' (see --help)";
      return false;
    }
    if (got == ':') {
      *error = name + " needs a value";
      return false;
    }
    if (!TakeOption(got, optarg != nullptr ? optarg : "", options, error)) return false;
  }
}

// A word of a dash and a letter ("-n", "-dry-run") is how other tools spell
// their options; as DOS text it would be ignored and the run would be real.
// The hint names what was most likely meant; "" when `word` is DOS text
// (a dash and a digit is an age).
std::string DashWordHint(const std::string& word) {
  const bool letter = word.size() >= 2 && word[0] == '-' && std::isalpha(static_cast<unsigned char>(word[1]));
  if (!letter) return "";
  std::string name = word.substr(0, word.find('='));
  name.insert(name.begin(), '-');
  if (IsHostOption(name)) return "the host option is " + name;
  if (word.size() == 2) {
    switch (std::tolower(static_cast<unsigned char>(word[1]))) {
      case 'n': return "a dry run is --dry-run";
      case 'h': return "the help is --help (the DOS help text /?)";
      case 'v': return "verbose mode is /v";
      default: break;
    }
  }
  return "host options begin with -- (see --help), the DOS switches with / (/v, /?), and an age is a number";
}

}  // namespace

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments, std::string* error) {
  const size_t count = HostOptionCount(arguments);
  HostOptions options;
  if (!TakeHostOptions(arguments, count, options, error)) return std::nullopt;
  std::string tail;
  for (size_t k = count; k < arguments.size(); ++k) {
    if (k > count) tail += ' ';
    tail += arguments[k];
    if (arguments[k].rfind("--", 0) == 0 && options.misplacedOption.empty()) options.misplacedOption = arguments[k];
  }
  // After a lone "--" the user said that what follows is DOS text.
  const bool saidDosText = count > 0 && arguments[count - 1] == "--";
  if (saidDosText) options.misplacedOption.clear();
  for (size_t k = count; k < arguments.size() && !saidDosText; ++k) {
    const std::string hint = DashWordHint(arguments[k]);
    if (hint.empty()) continue;
    *error = "'" + arguments[k] + "' is no option: " + hint + ". Nothing was done";
    return std::nullopt;
  }
  // A host option after the DOS arguments would be taken as DOS text and
  // the run would go on without it: a --dry-run so placed would erase mail.
  const std::string late = options.misplacedOption.substr(0, options.misplacedOption.find('='));
  if (IsHostOption(late)) {
    *error = "'" + late + "' comes after the DOS arguments; host options go first (veltramo " + late +
             " ... 30 /v), or write -- before DOS text that begins with --. Nothing was done";
    return std::nullopt;
  }
  // Leading blanks are removed, as from the DOS command tail.
  options.commandTail = tail.substr(std::min(tail.size(), tail.find_first_not_of(' ')));
  return options;
}

}  // namespace veltramo
