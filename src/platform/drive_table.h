// The drive table: the drive mapped to each letter, the current drive and
// each drive's current directory, and DOS paths resolved against them.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/drive.h"
#include "platform/host_names.h"

namespace veltramo {

// The drive letter `text` starts with, upper case; none when it starts with
// no letter A to Z.
std::optional<char> DriveLetter(std::string_view text);

// A path resolved to its drive.
struct ResolvedPath {
  char letter = 'C';
  Drive* drive = nullptr;
  HostNames* names = nullptr;  // the drive's answers beyond DOS, or the plain ones
  DosPath path;
};

class DriveTable {
 public:
  // A newly mapped drive's current directory is its root. The drive is
  // asked once here for its HostNames.
  void Map(char letter, std::unique_ptr<Drive> drive);
  // Replaces a mapped drive by a wrapper around it; the current directory stays.
  void Wrap(char letter, const std::function<std::unique_ptr<Drive>(std::unique_ptr<Drive>)>& wrap);
  Drive* DriveFor(char letter) const;
  // Makes `letter` current with `directory` (a DOS path) as its current directory.
  DosError SetCurrent(char letter, const std::string& directory);

  // Resolves a DOS path: drive letter, current directory, "." and "..".
  // The answer is kept for the calls that follow (every DOS call of the run
  // resolves its paths here, most of them several times): it stays valid
  // for the next seven Resolve calls at least, and no caller holds one longer.
  const DosResult<ResolvedPath>& Resolve(const std::string& dosPath) const;
  // The current directory of a mapped drive; `letter` is upper case.
  const DosPath& CurrentDirectoryOf(char letter) const;
  // "C:\" or "C:\KOVA\MAIL"; an empty drive text means the current drive.
  Outcome<std::string> CurrentDirectory(const std::string& drive) const;
  DiskSpace DiskFreeSpace(int driveNumber) const;  // 0 = the current drive, 1 = A:

  // Flushes every drive to stable storage; the first error, if any.
  DosError FlushAll();
  // The line that ends a run whose host storage failed on some drive ("" while
  // every drive is sound): the drive, the host error and what to do.
  std::string StorageFailureLine() const;
  // Whether some drive's host storage failed: asked after every DOS call.
  bool StorageFailed() const;
  // The line that ends a run on a drive whose full host disk refused a new
  // directory ("" when none did): the run went on, but is not complete.
  std::string FullDiskLine() const;

 private:
  // The letter of the first drive whose storage is in condition `kind`, with
  // its host error in `text`; "" when there is none.
  std::string FirstDriveIn(StorageCondition::Kind kind, std::string* text) const;
  // Resolves `dosPath` into `answer`, reusing its storage.
  void ResolveAfresh(const std::string& dosPath, DosResult<ResolvedPath>& answer) const;
  // The drive and starting directory of `dosPath`, with its text up to `end`
  // applied; `endsPath` when that text ends the path.
  DosResult<ResolvedPath> Start(const std::string& dosPath, size_t end, bool endsPath) const;
  // Applies the elements of `text` ("." and ".." included) to `path`; the
  // last may hold wildcards when `endsPath`.
  static DosError Apply(std::string_view text, bool endsPath, DosPath& path);

  // The directory parts of the paths resolved last, kept while the drives
  // and current directories they were resolved against stay as they are.
  struct Prefix {
    std::string text;
    ResolvedPath resolved;
  };
  void ForgetPrefixes() const;
  mutable std::array<std::optional<Prefix>, 2> lastPrefixes_;
  mutable size_t nextPrefix_ = 0;
  // Whole paths resolved last, under the same rule; a slot's storage is
  // reused for the next path it takes.
  struct Resolution {
    bool valid = false;
    uint64_t lastUse = 0;
    std::string text;
    DosResult<ResolvedPath> answer;
  };
  mutable std::array<Resolution, 8> lastResolutions_;
  mutable uint64_t resolutions_ = 0;

  std::array<std::unique_ptr<Drive>, 26> drives_;
  std::array<HostNames*, 26> names_{};
  std::vector<size_t> mapped_;  // the slots that hold a drive, in order: asked after every call
  std::array<DosPath, 26> currentDirectories_;
  char currentDrive_ = 'C';
};

}  // namespace veltramo
