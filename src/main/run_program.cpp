#include "main/run_program.h"

#include <getopt.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "main/run_sequence.h"
#include "runtime/run_settings.h"
#include "fsops/entry_info.h"
#include "drives/fat/fat_image_drive.h"
#include "drives/host_directory_drive.h"
#include "drives/overlay_drive.h"
#include "platform/drive_table.h"

extern char** environ;

namespace veltramo {

namespace {

constexpr char kVersion[] = "veltramo 1.0.0";

constexpr char kHostUsage[] =
    "Usage: veltramo [--drive L=PATH[@N]]... [--cd L:\\DIR] [--dry-run] [--] [age] [/v] [/?]\n"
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

struct DriveOption {
  char letter = 0;
  std::string path;
  int partition = 0;
};

struct HostOptions {
  std::vector<DriveOption> drives;
  std::optional<std::string> currentDirectory;
  bool help = false;
  bool version = false;
  bool dryRun = false;
  std::string commandTail;
  std::string misplacedOption;  // a word of the DOS tail that looks like a host option
};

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
// "--", or after a lone "--"; the value of a --drive or --cd written apart
// belongs to them. A DOS argument such as "-1" is never shown to getopt.
size_t HostOptionCount(const std::vector<std::string>& arguments) {
  size_t i = 0;
  while (i < arguments.size() && arguments[i].rfind("--", 0) == 0) {
    const std::string& argument = arguments[i++];
    if (argument == "--") break;
    if ((argument == "--drive" || argument == "--cd") && i < arguments.size()) ++i;
  }
  return i;
}

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments, std::string* error) {
  enum { kOptionDrive = 1, kOptionCd, kOptionDryRun, kOptionHelp, kOptionVersion };
  static const option kOptions[] = {
      {"drive", required_argument, nullptr, kOptionDrive}, {"cd", required_argument, nullptr, kOptionCd},
      {"dry-run", no_argument, nullptr, kOptionDryRun},    {"help", no_argument, nullptr, kOptionHelp},
      {"version", no_argument, nullptr, kOptionVersion},   {nullptr, 0, nullptr, 0},
  };
  const size_t count = HostOptionCount(arguments);
  std::vector<std::string> words = {"veltramo"};
  words.insert(words.end(), arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(count));
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(words.size());

  HostOptions options;
  opterr = 0;
  optind = 0;  // a fresh scan each time: tests run the program many times
  while (true) {
    const int first = optind == 0 ? 1 : optind;
    int index = -1;
    // "+": no permutation, and ":" tells a missing value from an unknown option.
    const int got = getopt_long(argc, argv.data(), "+:", kOptions, &index);
    if (got == -1) break;
    const std::string typed = words[static_cast<size_t>(first)];
    const std::string name = typed.substr(0, typed.find('='));
    // getopt takes abbreviations; the host options are only ever spelt whole.
    const auto spelt = [&name](const option& known) { return known.name != nullptr && name == std::string("--") + known.name; };
    const bool whole = got == ':' ? std::any_of(std::begin(kOptions), std::end(kOptions), spelt)
                                  : got != '?' && index >= 0 && spelt(kOptions[index]);
    if (!whole) {
      *error = "unknown option '" + typed + "' (see --help)";
      return std::nullopt;
    }
    if (got == ':') {
      *error = name + " needs a value";
      return std::nullopt;
    }
    if (got == kOptionHelp) {
      options.help = true;
    } else if (got == kOptionVersion) {
      options.version = true;
    } else if (got == kOptionDryRun) {
      options.dryRun = true;
    } else if (got == kOptionDrive) {
      const auto drive = ParseDriveOption(optarg, error);
      if (!drive) return std::nullopt;
      for (const DriveOption& earlier : options.drives) {
        if (earlier.letter == drive->letter) {
          *error = "drive " + std::string(1, drive->letter) + ": is mapped twice";
          return std::nullopt;
        }
      }
      options.drives.push_back(*drive);
    } else if (got == kOptionCd) {
      const std::string text = optarg;
      if (!DriveLetter(text) || text.size() < 2 || text[1] != ':') {
        *error = "--cd wants L:\\DIR with a drive letter, not '" + text + "'";
        return std::nullopt;
      }
      options.currentDirectory = text;
    }
  }
  std::string tail;
  for (size_t k = count; k < arguments.size(); ++k) {
    if (k > count) tail += ' ';
    tail += arguments[k];
    if (arguments[k].rfind("--", 0) == 0 && options.misplacedOption.empty()) options.misplacedOption = arguments[k];
  }
  // After a lone "--" the user said that what follows is DOS text.
  if (count > 0 && arguments[count - 1] == "--") options.misplacedOption.clear();
  // A host option after the DOS arguments would be taken as DOS text and
  // the run would go on without it: a --dry-run so placed would erase mail.
  const std::string late = options.misplacedOption.substr(0, options.misplacedOption.find('='));
  if (std::any_of(std::begin(kOptions), std::end(kOptions), [&late](const option& known) {
        return known.name != nullptr && late == std::string("--") + known.name;
      })) {
    *error = "'" + late + "' comes after the DOS arguments; host options go first (veltramo " + late +
             " ... 30 /v), or write -- before DOS text that begins with --. Nothing was done";
    return std::nullopt;
  }
  // Leading blanks are removed, as from the DOS command tail.
  options.commandTail = tail.substr(std::min(tail.size(), tail.find_first_not_of(' ')));
  return options;
}

void WriteStandardError(const HostContext& host, const std::string& line);

std::unique_ptr<Drive> OpenDrive(const DriveOption& option, const struct stat& st, bool dryRun, const HostContext& host,
                                 std::string* error) {
  if (S_ISDIR(st.st_mode)) {
    if (option.partition != 0) {
      *error = option.path + ": a partition can only be chosen on a disk image";
      return nullptr;
    }
    std::unique_ptr<Drive> directory = HostDirectoryDrive::Open(option.path, error);
    if (directory && dryRun) return std::make_unique<OverlayDrive>(std::move(directory));
    return directory;
  }
  FatImageOptions imageOptions;
  imageOptions.clock = host.clock;
  imageOptions.access = dryRun ? ImageAccess::kDryRun : ImageAccess::kWrite;
  ImageOpenResult image = OpenFatImage(option.path, option.partition, imageOptions);
  if (!image.drive) *error = image.error;
  return std::move(image.drive);
}

// The host directory behind a drive, seen through a dry run's overlay too.
HostDirectoryDrive* HostDirectoryOf(Drive& drive) {
  if (auto* overlay = dynamic_cast<OverlayDrive*>(&drive)) return dynamic_cast<HostDirectoryDrive*>(&overlay->base());
  return dynamic_cast<HostDirectoryDrive*>(&drive);
}

// A run that went on around a full host disk, or that left mail in a
// temporary directory, did not do its work: "" when it did.
std::string IncompleteRunLine(DosServices& services, int* code) {
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    Drive* drive = services.DriveFor(letter);
    HostDirectoryDrive* folder = drive != nullptr ? HostDirectoryOf(*drive) : nullptr;
    if (folder == nullptr || folder->FullDisk().empty()) continue;
    *code = kExitStorageFailed;
    return "drive " + std::string(1, letter) + ": the host disk is full (" + folder->FullDisk() +
           "); what could not be rebuilt was left as it was. Make room and run again: it completes the work.";
  }
  const std::vector<std::string>& left = Settings().mailLeftIn;
  if (left.empty()) return "";
  *code = kExitMailLeftBehind;
  std::string places;
  for (const std::string& place : left) places += (places.empty() ? "" : ", ") + place;
  return "mail is left in " + places +
         ", where the server does not look; the report says why. Once that is dealt with, run again: it hands "
         "the rest back.";
}

// Maps the drives and sets the current directory; false with a message on error.
bool SetUpDrives(const HostOptions& options, const HostContext& host, DosServices& services,
                 std::string* error) {
  std::vector<DriveOption> drives = options.drives;
  const bool hasC = std::any_of(drives.begin(), drives.end(), [](const DriveOption& d) { return d.letter == 'C'; });
  if (!hasC) drives.push_back(DriveOption{'C', host.workingDirectory, 0});
  std::vector<std::pair<char, HostDirectoryDrive*>> hostDrives;
  std::vector<std::pair<char, struct stat>> mappedFiles;
  for (const DriveOption& option : drives) {
    struct stat st{};
    if (::stat(option.path.c_str(), &st) != 0) {
      *error = option.path + ": " + std::strerror(errno);
      return false;
    }
    // Our own lock would call the second mapping "in use by another program"
    // (or, for a folder, by another run of this one).
    const char* kind = S_ISDIR(st.st_mode) ? "folder" : "image";
    for (const auto& [letter, mapped] : mappedFiles) {
      if (mapped.st_dev == st.st_dev && mapped.st_ino == st.st_ino) {
        *error = option.path + ": the " + kind + " is mapped twice, as " + std::string(1, letter) + ": and " +
                 std::string(1, option.letter) + ": (map each " + kind + " once)";
        return false;
      }
    }
    mappedFiles.emplace_back(option.letter, st);
    std::unique_ptr<Drive> drive = OpenDrive(option, st, options.dryRun, host, error);
    if (!drive) return false;
    if (auto* directory = HostDirectoryOf(*drive)) {
      directory->SetNotices([&host, letter = option.letter](const std::string& line) {
        WriteStandardError(host, std::string(1, letter) + ":" + line);
      });
      hostDrives.emplace_back(option.letter, directory);
    }
    services.MapDrive(option.letter, std::move(drive));
  }
  if (options.currentDirectory) {
    const std::string& text = *options.currentDirectory;
    if (services.SetCurrent(*DriveLetter(text), text) != kDosOk) {
      *error = "--cd " + text + ": no such directory on a mapped drive";
      return false;
    }
    return true;
  }
  // The host's working directory inside a host-directory drive makes that
  // drive and directory current; otherwise C:\ is.
  for (const auto& [letter, drive] : hostDrives) {
    const auto path = drive->DosPathOf(host.workingDirectory);
    if (path && services.SetCurrent(letter, std::string(1, letter) + ":" + path->Text()) == kDosOk) {
      return true;
    }
  }
  services.SetCurrent('C', "C:\\");
  return true;
}

void WriteStandardError(const HostContext& host, const std::string& line) {
  const std::string text = "veltramo: " + line + "\n";
  if (host.standardError) {
    host.standardError(text);
  } else {
    [[maybe_unused]] const ssize_t ignored = ::write(2, text.data(), text.size());
  }
}

void WriteStandardOutput(const HostContext& host, const std::string& text) {
  if (host.standardOutput) {
    host.standardOutput(text);
  } else {
    [[maybe_unused]] const ssize_t ignored = ::write(1, text.data(), text.size());
  }
}

}  // namespace

int RunProgram(const HostContext& host) {
  std::string error;
  const std::optional<HostOptions> options = ParseHostOptions(host.arguments, &error);
  if (!options) {
    WriteStandardError(host, error);
    return 2;
  }
  if (options->help || options->version) {
    WriteStandardOutput(host, options->help ? kHostUsage : std::string(kVersion) + "\n");
    return 0;
  }
  if (!options->misplacedOption.empty()) {
    WriteStandardError(host, "warning: '" + options->misplacedOption +
                                 "' comes after the DOS arguments and is taken as DOS text; host options go first");
  }
  DosServices services;
  if (!SetUpDrives(*options, host, services, &error)) {
    WriteStandardError(host, error);
    return 2;
  }
  services.SetCommandTail(options->commandTail);
  services.SetEnvironment(host.environment);
  if (host.clock) services.SetClock(host.clock);
  if (host.standardOutput) services.SetOutput(host.standardOutput);
  services.SetOutputFailureHandler([&host](const std::string& why) {
    WriteStandardError(host, "standard output: " + why + "; the report stops here, the run goes on");
  });
  if (host.configure) host.configure(services);

  ScopedDosServices installed(services);
  Settings() = RunSettings{};
  EntryRecord() = EntryInfo{};
  int code = 0;
  std::string reason;
  try {
    RunVeltramo();
  } catch (const RunEnded& ended) {
    code = ended.code;
    reason = ended.reason;
  }
  services.CloseAllFiles();
  services.FlushDrives();
  // A run whose last writes never reached the disk did not complete.
  if (reason.empty()) {
    reason = services.StorageFailureLine();
    if (!reason.empty()) code = kExitStorageFailed;
  }
  if (reason.empty()) reason = IncompleteRunLine(services, &code);
  services.FlushOutput();
  if (!reason.empty()) WriteStandardError(host, reason);
  return code;
}

HostContext ProcessContext(int argc, char** argv) {
  // A closed pipe on standard output is a failed write, not the end of the process.
  ::signal(SIGPIPE, SIG_IGN);
  HostContext host;
  for (int i = 1; i < argc; ++i) host.arguments.emplace_back(argv[i]);
  std::vector<char> buffer(4096);
  while (::getcwd(buffer.data(), buffer.size()) == nullptr && errno == ERANGE) {
    buffer.resize(buffer.size() * 2);
  }
  host.workingDirectory = buffer.data();
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const size_t equals = text.find('=');
    if (equals != std::string::npos) host.environment.emplace(text.substr(0, equals), text.substr(equals + 1));
  }
  return host;
}

}  // namespace veltramo
