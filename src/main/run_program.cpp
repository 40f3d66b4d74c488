#include "main/run_program.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

#include "runtime/internal_error.h"
#include "main/run_sequence.h"
#include "runtime/run_settings.h"
#include "fsops/entry_info.h"
#include "platform/fat/fat_image_drive.h"
#include "platform/host_directory_drive.h"
#include "platform/resolve_path.h"

extern char** environ;

namespace veltramo {

namespace {

constexpr char kVersion[] = "veltramo 1.0.0";

constexpr char kHostUsage[] =
    "Usage: veltramo [--drive L=PATH[@N]]... [--cd L:\\DIR] [--] [age] [/v] [/?]\n"
    "       veltramo --help | --version\n"
    "\n"
    "Compacts the mail directories that KOVA.CTL names; \"veltramo /?\" shows the\n"
    "DOS help text.\n"
    "\n"
    "  --drive L=PATH  map drive L: to a host directory or a FAT disk image;\n"
    "                  PATH@N takes partition N (1-4) of a partitioned image\n"
    "  --cd L:\\DIR     make L: the current drive and DIR its current directory\n"
    "  --              end of the host options\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Without --drive C=..., drive C: is the current host directory.\n";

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
  std::string commandTail;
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
  if (at != std::string::npos && at + 2 == option.path.size() && option.path[at + 1] >= '1' &&
      option.path[at + 1] <= '4') {
    struct stat st{};
    // A host file whose own name ends in "@1" stays that file.
    if (::stat(option.path.c_str(), &st) != 0) {
      option.partition = option.path[at + 1] - '0';
      option.path.resize(at);
    }
  }
  if (option.path.empty()) {
    *error = "--drive " + std::string(1, *letter) + "= needs a path";
    return std::nullopt;
  }
  return option;
}

std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& arguments, std::string* error) {
  HostOptions options;
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.rfind("--", 0) != 0) break;
    const size_t equals = argument.find('=');
    const std::string name = argument.substr(0, equals);
    auto value = [&]() -> std::optional<std::string> {
      if (equals != std::string::npos) return argument.substr(equals + 1);
      if (i + 1 < arguments.size()) return arguments[++i];
      *error = name + " needs a value";
      return std::nullopt;
    };
    if (name == "--help" && equals == std::string::npos) {
      options.help = true;
    } else if (name == "--version" && equals == std::string::npos) {
      options.version = true;
    } else if (name == "--drive") {
      const auto text = value();
      if (!text) return std::nullopt;
      const auto drive = ParseDriveOption(*text, error);
      if (!drive) return std::nullopt;
      for (const DriveOption& earlier : options.drives) {
        if (earlier.letter == drive->letter) {
          *error = "drive " + std::string(1, drive->letter) + ": is mapped twice";
          return std::nullopt;
        }
      }
      options.drives.push_back(*drive);
    } else if (name == "--cd") {
      const auto text = value();
      if (!text) return std::nullopt;
      if (!DriveLetter(*text) || text->size() < 2 || (*text)[1] != ':') {
        *error = "--cd wants L:\\DIR with a drive letter, not '" + *text + "'";
        return std::nullopt;
      }
      options.currentDirectory = *text;
    } else {
      *error = "unknown option '" + argument + "' (see --help)";
      return std::nullopt;
    }
  }
  std::string tail;
  for (size_t k = i; k < arguments.size(); ++k) {
    if (k > i) tail += ' ';
    tail += arguments[k];
  }
  // Leading blanks are removed, as from the DOS command tail.
  options.commandTail = tail.substr(std::min(tail.size(), tail.find_first_not_of(' ')));
  return options;
}

void WriteStandardError(const HostContext& host, const std::string& line);

std::unique_ptr<Drive> OpenDrive(const DriveOption& option, const HostContext& host, std::string* error) {
  struct stat st{};
  if (::stat(option.path.c_str(), &st) != 0) {
    *error = option.path + ": " + std::strerror(errno);
    return nullptr;
  }
  if (S_ISDIR(st.st_mode)) {
    if (option.partition != 0) {
      *error = option.path + ": a partition can only be chosen on a disk image";
      return nullptr;
    }
    return HostDirectoryDrive::Open(option.path, error);
  }
  FatImageOptions imageOptions;
  imageOptions.clock = host.clock;
  ImageOpenResult image = OpenFatImage(option.path, option.partition, imageOptions);
  if (!image.drive) *error = image.error;
  return std::move(image.drive);
}

// Maps the drives and sets the current directory; false with a message on error.
bool SetUpDrives(const HostOptions& options, const HostContext& host, DosServices& services,
                 std::string* error) {
  std::vector<DriveOption> drives = options.drives;
  const bool hasC = std::any_of(drives.begin(), drives.end(), [](const DriveOption& d) { return d.letter == 'C'; });
  if (!hasC) drives.push_back(DriveOption{'C', host.workingDirectory, 0});
  std::vector<std::pair<char, HostDirectoryDrive*>> hostDrives;
  std::vector<std::string> hostRoots;
  for (const DriveOption& option : drives) {
    std::unique_ptr<Drive> drive = OpenDrive(option, host, error);
    if (!drive) return false;
    if (auto* directory = dynamic_cast<HostDirectoryDrive*>(drive.get())) {
      directory->SetNotices([&host, letter = option.letter](const std::string& line) {
        WriteStandardError(host, std::string(1, letter) + ":" + line);
      });
      hostDrives.emplace_back(option.letter, directory);
      hostRoots.push_back(option.path);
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
  DosServices services;
  if (!SetUpDrives(*options, host, services, &error)) {
    WriteStandardError(host, error);
    return 2;
  }
  services.SetCommandTail(options->commandTail);
  services.SetEnvironment(host.environment);
  if (host.clock) services.SetClock(host.clock);
  if (host.standardOutput) services.SetOutput(host.standardOutput);
  services.SetOutputFailureHandler(
      [](int code) { ReportInternalError(code, static_cast<int>(Location::kConsoleWrite)); });
  if (host.configure) host.configure(services);

  ScopedDosServices installed(services);
  Settings() = RunSettings{};
  EntryRecord() = EntryInfo{};
  int code = 0;
  try {
    RunVeltramo();
  } catch (const RunEnded& ended) {
    code = ended.code;
  }
  services.CloseAllFiles();
  services.FlushDrives();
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
