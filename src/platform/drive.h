// One DOS drive: the narrow interface under DosServices. Paths are already
// resolved; the DOS rules (masks, wildcards, read-only, existing targets, the
// current directory) are DosServices' business, a drive only stores things.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dos_types.h"

namespace veltramo {

// One entry of a directory and its position in directory order.
struct DirectorySlot {
  uint32_t position = 0;
  FindData entry;
};

// The figures of Get Disk Free Space (INT 21h function 36h).
struct DiskSpace {
  uint16_t sectorsPerCluster = 0xFFFF;  // FFFFh: invalid drive
  uint16_t bytesPerSector = 0;
  uint16_t freeClusters = 0;
  uint16_t totalClusters = 0;
};

// A file opened for reading.
class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes; 0 at the end of the file.
  virtual DosResult<size_t> Read(char* buffer, size_t size) = 0;
};

// Every method is pure, so that a drive wrapper in the tests cannot drop one
// and quietly answer with a default.
class Drive {
 public:
  virtual ~Drive() = default;

  // The first entry of directory `dir` at `position` or later, in directory
  // order, "." and ".." included in a subdirectory. kDosNoMoreFiles past the
  // last entry; kDosPathNotFound when `dir` is no directory.
  virtual DosResult<DirectorySlot> EntryAtOrAfter(const DosPath& dir, uint32_t position) = 0;

  // The entry of exactly this name (no wildcards). kDosFileNotFound when the
  // directory has none; kDosPathNotFound when a directory on the way is missing.
  virtual DosResult<FindData> Lookup(const DosPath& path) = 0;

  // Creates an empty directory; the name is new in its parent.
  virtual DosError MakeDirectory(const DosPath& path) = 0;
  // Not a DOS service: creates `path` as MakeDirectory does, in place of the
  // directory `replaced` that the run moved aside, so that the new one keeps
  // what the drive stores of the old one beyond its DOS name (a long name,
  // the attribute byte, the host's owner and permissions). A drive that
  // stores nothing more makes a plain directory.
  virtual DosError MakeDirectoryInPlaceOf(const DosPath& path, const DosPath& replaced) = 0;
  // Removes a directory that holds nothing but "." and "..".
  virtual DosError RemoveDirectory(const DosPath& path) = 0;
  // Deletes one file (never a directory).
  virtual DosError DeleteFile(const DosPath& path) = 0;
  // Renames a file or directory within the drive; `to` does not exist and its
  // parent is a directory. Never replaces an existing entry.
  virtual DosError Rename(const DosPath& from, const DosPath& to) = 0;

  // Not a DOS service: removes the entry `duplicate` when it is a second
  // entry of the file at `original` (a move cut short between its two writes
  // leaves one), whatever its attributes; the file stays whole at `original`.
  // kDosAccessDenied when the two are not two entries of one file.
  virtual DosError RemoveDuplicate(const DosPath& duplicate, const DosPath& original) = 0;

  virtual DosResult<std::unique_ptr<InputFile>> OpenForInput(const DosPath& path) = 0;
  virtual DiskSpace FreeSpace() = 0;

  // Puts everything written so far on stable storage (the end of a run).
  virtual DosError Flush() = 0;

  // Not a DOS service: empty while the host storage behind the drive is
  // sound, else the host's error ("Input/output error"). Once it has failed,
  // no later answer of the drive can be trusted.
  virtual std::string StorageFailure() const = 0;

  // Not a DOS service: whether the DOS name of the entry at `path` is its
  // own 8.3 name, not one generated for a longer host name or standing
  // beside a long name. False when the drive cannot tell.
  virtual bool HasOwnName(const DosPath& path) = 0;

  // Not a DOS service: whether this run may take entries out of the
  // directory at `dir` (rename them away, delete them). DOS itself has no
  // such bar; a host folder the running user may not change has.
  virtual bool CanEmpty(const DosPath& dir) = 0;

  // Not a DOS service: moves the entry at `from`, known by a generated alias,
  // into directory `toDir` under its own host name when only the alias is
  // taken there; the entry gets a new alias, which is returned. Nothing is
  // ever replaced. kDosAccessDenied on a drive whose names are no aliases.
  virtual DosResult<std::string> MoveUnderHostName(const DosPath& from, const DosPath& toDir) = 0;
};

}  // namespace veltramo
