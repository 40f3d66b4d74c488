#include "main/drive_setup.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "drives/fat/fat_image_drive.h"
#include "drives/host_directory_drive.h"
#include "drives/open_holders.h"
#include "drives/overlay_drive.h"

namespace veltramo {

namespace {

// A drive opened from the host options, with the DOS path of the host's
// working directory when that lies inside a host folder and is asked for.
struct OpenedDrive {
  std::unique_ptr<Drive> drive;
  std::optional<DosPath> workingDirectory;
};

// A folder as a drive, behind the dry run's overlay when asked; what it
// could not keep of a directory made anew goes to standard error after its
// letter.
OpenedDrive OpenFolder(const DriveOption& option, const struct stat& st, const HostOptions& options,
                       const HostContext& host, std::string* error) {
  if (option.partition != 0) {
    *error = option.path + ": a partition can only be chosen on a disk image";
    return {};
  }
  std::unique_ptr<HostDirectoryDrive> folder = HostDirectoryDrive::Open(option.path, error);
  if (!folder) return {};
  // After the folder lock, which names a run of this program for what it is.
  if (const std::optional<OpenHolder> holder = FolderHolder(st)) {
    *error = option.path + ": the folder is in use by " + HolderText(*holder) + ", which holds " + holder->file +
             " open; stop the emulator or virtual machine first";
    return {};
  }
  folder->SetNotices([&host, letter = option.letter](const std::string& line) {
    WriteStandardError(host, std::string(1, letter) + ":" + line);
  });
  OpenedDrive opened;
  if (!options.currentDirectory) opened.workingDirectory = folder->DosPathOf(host.workingDirectory);
  if (options.dryRun) {
    opened.drive = std::make_unique<OverlayDrive>(std::move(folder));
  } else {
    opened.drive = std::move(folder);
  }
  return opened;
}

// A folder or an image, as `st` shows the path; no drive, with `error` set,
// when it cannot be used.
OpenedDrive OpenDrive(const DriveOption& option, const struct stat& st, const HostOptions& options,
                      const HostContext& host, std::string* error) {
  if (S_ISDIR(st.st_mode)) return OpenFolder(option, st, options, host, error);
  FatImageOptions imageOptions;
  imageOptions.clock = host.clock;
  imageOptions.access = options.dryRun ? ImageAccess::kDryRun : ImageAccess::kWrite;
  ImageOpenResult image = OpenFatImage(option.path, option.partition, imageOptions);
  if (!image.drive) *error = image.error;
  return {std::move(image.drive), std::nullopt};
}

}  // namespace

bool SetUpDrives(const HostOptions& options, const HostContext& host, DosServices& services,
                 std::string* error) {
  std::vector<DriveOption> drives = options.drives;
  const bool hasC = std::any_of(drives.begin(), drives.end(), [](const DriveOption& d) { return d.letter == 'C'; });
  if (!hasC) drives.push_back(DriveOption{'C', host.workingDirectory, 0});
  std::vector<std::pair<char, DosPath>> workingDirectories;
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
    OpenedDrive opened = OpenDrive(option, st, options, host, error);
    if (!opened.drive) return false;
    if (opened.workingDirectory) workingDirectories.emplace_back(option.letter, *opened.workingDirectory);
    services.MapDrive(option.letter, std::move(opened.drive));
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
  for (const auto& [letter, path] : workingDirectories) {
    if (services.SetCurrent(letter, std::string(1, letter) + ":" + path.Text()) == kDosOk) return true;
  }
  services.SetCurrent('C', "C:\\");
  return true;
}

}  // namespace veltramo
