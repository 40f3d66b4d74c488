// One DOS drive: the narrow interface under DosServices. Paths are already
// resolved; the DOS rules (masks, wildcards, read-only, existing targets, the
// current directory) are DosServices' business, a drive only stores things.
// What only a drive over host storage can answer (host names, host
// permissions) is on HostNames (platform/host_names.h), not here.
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

// The condition of the host storage behind a drive. Each kind names what
// the run does about it, so a new kind of trouble is one more value here.
struct StorageCondition {
  enum class Kind {
    kSound,
    // The storage failed (an I/O error, a full disk under a write, a failed
    // flush): no later answer of the drive can be trusted, the run stops.
    kFailed,
    // A full disk refused a new directory and changed nothing: the run went
    // on around it, but did not complete its work.
    kFull,
  };
  Kind kind = Kind::kSound;
  std::string text;  // the host's error ("Input/output error"); empty while sound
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

  // Not a DOS service: the condition of the host storage behind the drive.
  virtual StorageCondition Condition() const = 0;
  // Whether Condition() would say kFailed: asked around every DOS call, so
  // it builds no text.
  virtual bool StorageFailed() const = 0;

  // Not a DOS service: whether the entries handed out from now on carry
  // their hidden and system bits (the default). A drive that asks the host
  // for them entry by entry (a host folder) may leave them out while this is
  // off, and reads them once it is on again; others always carry them.
  // Gives the setting before.
  virtual bool ReadHiddenAndSystem(bool read) = 0;
};

// Turns the hidden and system bits of `drive` off for a caller that reads
// neither (or on again, inside such a caller) while it lives.
class HiddenAndSystemScope {
 public:
  HiddenAndSystemScope(Drive& drive, bool read) : drive_(drive), before_(drive.ReadHiddenAndSystem(read)) {}
  ~HiddenAndSystemScope() { drive_.ReadHiddenAndSystem(before_); }
  HiddenAndSystemScope(const HiddenAndSystemScope&) = delete;
  HiddenAndSystemScope& operator=(const HiddenAndSystemScope&) = delete;

 private:
  Drive& drive_;
  bool before_;
};

}  // namespace veltramo
