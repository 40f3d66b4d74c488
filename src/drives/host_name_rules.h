// How host names appear under DOS on a host directory drive, in one place:
// the folder drive names what it reads by these rules, and the dry run's
// overlay asks them for what it changes in memory, so that both show the
// same names and refuse the same moves.
//   - A host name that is a valid 8.3 name in any letter case appears under
//     its upper-case form; any other (a long name, bytes DOS does not allow,
//     an upper-case form another entry has) under a generated NAME~N.EXT
//     alias, stable for the run.
//   - An entry moved to another directory under the same DOS name keeps its
//     host name (a long name survives compaction); a new DOS name becomes
//     the host name. The host never replaces an entry: a host name taken in
//     the target refuses the move.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_types.h"

namespace veltramo {

// Whether a DOS name is taken in the directory asked about.
using NameTaken = std::function<bool(const std::string&)>;

// The DOS names of a host directory's entries, in the order of `hostNames`:
// names already in DOS form keep it first, then names valid in another
// letter case, and everything else gets an alias that avoids both, and
// avoids the DOS names in `taken` (entries of the directory named before).
std::vector<std::string> DosNamesOf(const std::vector<std::string>& hostNames,
                                    const std::vector<std::string>& taken = {});

// A generated alias for `hostName` (its DOS bytes, upper case, NAME~N.EXT
// with the lowest N) that `taken` does not hold.
std::string AliasFor(const std::string& hostName, const NameTaken& taken);

// Whether `dosName` is the host name's own 8.3 form rather than an alias.
bool IsOwnName(const std::string& hostName, const std::string& dosName);
// Whether `hostName` is its own DOS name as it stands (a valid 8.3 name in
// upper case): IsOwnName(hostName, hostName), built for every name a
// directory listing reads.
bool IsOwnDosForm(std::string_view hostName);

// The names a directory had before a rename gave it a new DOS name: the
// directory made anew in its place under the old DOS name takes the old
// host name back (the mail directory that compaction moved aside).
struct FormerName {
  DosPath parent;
  std::string dosName;
  std::string hostName;
};

// Whether renaming `from` to `to` keeps the entry's host name: the same DOS
// name in another directory.
bool KeepsHostName(const DosPath& from, const DosPath& to);

// The former name a rename leaves behind: for a directory given a new DOS
// name, the one it had; none otherwise.
std::optional<FormerName> FormerNameOf(const DosPath& from, const DosPath& to, const std::string& hostName,
                                       bool directory);

// The host name a rename of the entry `hostName` from `from` to `to` gives
// it: its own under the same DOS name; a directory renamed back where its
// `former` name was takes that host name back while `hostTaken` shows it
// free in the target; otherwise the new DOS name.
std::string HostNameAfterRename(const DosPath& from, const DosPath& to, const std::string& hostName,
                                const FormerName* former, const NameTaken& hostTaken);

// The host name of directory `path` made anew in place of directory
// `replaced` (host name `replacedHostName`, former name `former`): the old
// host name under the same DOS name (a subdirectory rebuilt in the target),
// the former one where the mail directory moved aside had it, else the DOS
// name. Taken on the host, the DOS name is the fallback.
std::string HostNameInPlaceOf(const DosPath& path, const DosPath& replaced, const std::string& replacedHostName,
                              const FormerName* former);

}  // namespace veltramo
