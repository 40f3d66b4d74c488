// What a drive over host storage answers about names and permissions that
// DOS itself never asks: whether a DOS name is an entry's own, whether the
// run may empty a directory, and a move under a host name. A drive that has
// such answers implements HostNames beside Drive; the drive table asks for
// them once, when it maps the drive, and every other drive gets the plain
// answers.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "platform/dos_types.h"

namespace veltramo {

class Drive;

class HostNames {
 public:
  virtual ~HostNames() = default;

  // Whether the DOS name of the entry at `path` is its own 8.3 name, not one
  // generated for a longer host name or standing beside a long name. False
  // when the drive cannot tell.
  virtual bool HasOwnName(const DosPath& path) = 0;

  // Whether this run may take entries out of the directory at `dir` (rename
  // them away, delete them). DOS itself has no such bar; a host folder the
  // running user may not change has.
  virtual bool CanEmpty(const DosPath& dir) = 0;
  // False when CanEmpty answers true for every directory (a drive without
  // host permissions): a run then need not ask it at all.
  virtual bool MayBar() const = 0;

  // Whether the find data a listing gives of an entry is what a search for
  // its name, asked next, finds: each DOS name stands for one entry of its
  // directory, and neither the listing nor the search changes what an
  // entry shows. False where a directory may hold one name twice (a damaged
  // image) or the drive cannot tell.
  virtual bool ListingShowsFound() const { return false; }

  // Whether the drive's Rename itself refuses a source that is not there and
  // a target that is, or whose directory is not, as the DOS rename does:
  // then nothing need look both up before it.
  virtual bool RenameRefusesAsDosDoes() const { return false; }

  // At most how many entries, "." and ".." aside, a listing of the directory
  // at `dir` gives now, where the drive knows without listing it (a host
  // directory it has read to its end); none where it does not.
  virtual std::optional<size_t> EntriesAtMost(const DosPath& /*dir*/) { return std::nullopt; }

  // Moves the entry at `from`, known by a generated alias, into directory
  // `toDir` under its own host name when only the alias is taken there; the
  // entry gets a new alias, which is returned. Nothing is ever replaced.
  // kDosAccessDenied on a drive whose names are no aliases.
  virtual DosResult<std::string> MoveUnderHostName(const DosPath& from, const DosPath& toDir) = 0;
};

// The answers of a drive that stores 8.3 names only and bars no one: every
// name is its entry's own, every directory may be emptied, and there is no
// host name to move under. A drive with only some answers of its own (an
// image keeps long names, but no host permissions) overrides those; one that
// overrides CanEmpty overrides MayBar too.
class PlainNames : public HostNames {
 public:
  bool HasOwnName(const DosPath& path) override;
  bool CanEmpty(const DosPath& dir) override;
  bool MayBar() const override;
  DosResult<std::string> MoveUnderHostName(const DosPath& from, const DosPath& toDir) override;
};

// The drive's own answers where it has them, else the plain ones (which
// live as long as the program).
HostNames& HostNamesOf(Drive& drive);

}  // namespace veltramo
