#!/usr/bin/env bash
# Writes the script of commands that does the program's job the way a user
# would without it, from a fixture's manifest (make_spool --manifest):
#   alt_jobs.sh mtools IMAGE MANIFEST MAILDIR...   mtools commands on an image
#   alt_jobs.sh shell ROOT MANIFEST MAILDIR...     mv/rm/mkdir/rmdir on a folder
# MAILDIR is a path below the drive root, "/" between names (KOVA/MAIL/IN).
# Each directory level is rebuilt as the program rebuilds it: renamed aside,
# made anew, old files deleted, lock files moved back as *.CMD, each
# subdirectory rebuilt the same way, the remaining files moved back with one
# wildcard command, and the emptied directory removed. The script is given
# the lists of old and lock files, which a user would first have to find.
set -euo pipefail
kind=$1 where=$2 manifest=$3
shift 3

q() { printf '%q' "$1"; }

# The files of the manifest directly in directory $1 (backslash path) with
# flag column $2 (3: old, 4: lock) equal to $3.
files_in() {
  awk -v dir="$1" -v col="$2" -v want="$3" '
    $1 == "F" {
      n = split($2, part, "/")
      parent = part[1]; for (i = 2; i < n; i++) parent = parent "/" part[i]
      if (n == 1) parent = ""
      if (parent == dir && $col == want) print part[n]
    }' "$manifest"
}
subdirs_in() {
  awk -v dir="$1" '
    $1 == "D" {
      n = split($2, part, "/")
      parent = part[1]; for (i = 2; i < n; i++) parent = parent "/" part[i]
      if (n == 1) parent = ""
      if (parent == dir) print part[n]
    }' "$manifest"
}

mt() { echo "$1 -i $(q "$where") ${*:2}"; }
img() { q "::/$1"; }
host() { q "$where/$1"; }

# transfer ORIGINAL SOURCE TARGET: ORIGINAL is the manifest path of the
# directory whose entries now stand in SOURCE.
transfer() {
  local original=$1 source=$2 target=$3
  local old=() locks=() name
  mapfile -t old < <(files_in "$original" 3 1)
  mapfile -t locks < <(awk -v dir="$original" '
    $1 == "F" && $3 == 0 && $4 == 1 {
      n = split($2, part, "/")
      parent = part[1]; for (i = 2; i < n; i++) parent = parent "/" part[i]
      if (parent == dir) print part[n]
    }' "$manifest")
  if [ "$kind" = mtools ]; then
    if [ ${#old[@]} -gt 0 ]; then
      local args=()
      for name in "${old[@]}"; do args+=("$(img "$source/$name")"); done
      mt mdel "${args[@]}"
    fi
    for name in "${locks[@]}"; do mt mmove "$(img "$source/$name")" "$(img "$target/${name%???}CMD")"; done
    while read -r name; do
      [ -n "$name" ] || continue
      mt mmd "$(img "$target/$name")"
      transfer "$original/$name" "$source/$name" "$target/$name"
      mt mrd "$(img "$source/$name")"
    done < <(subdirs_in "$original")
    # The wildcard stays for mtools to expand; nothing to move is no error here.
    echo "mmove -i $(q "$where") $(img "$source")/'*' $(img "$target") 2>/dev/null || true"
  else
    if [ ${#old[@]} -gt 0 ]; then
      local args=()
      for name in "${old[@]}"; do args+=("$(host "$source/$name")"); done
      echo "rm -f ${args[*]}"
    fi
    for name in "${locks[@]}"; do echo "mv -n $(host "$source/$name") $(host "$target/${name%???}CMD")"; done
    while read -r name; do
      [ -n "$name" ] || continue
      echo "mkdir $(host "$target/$name")"
      transfer "$original/$name" "$source/$name" "$target/$name"
      echo "rmdir $(host "$source/$name")"
    done < <(subdirs_in "$original")
    echo "find $(host "$source") -mindepth 1 -maxdepth 1 -exec mv -n -t $(host "$target") {} +"
  fi
}

echo "#!/usr/bin/env bash"
[ "$kind" = mtools ] && echo "export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1"
for dir in "$@"; do
  leaf=${dir##*/}
  if [ "$kind" = mtools ]; then
    mt mren "$(img "$dir")" "$(q "$leaf.BAK")"
    mt mmd "$(img "$dir")"
  else
    echo "mv -n $(host "$dir") $(host "$dir.BAK")"
    echo "mkdir $(host "$dir")"
  fi
  transfer "$dir" "$dir.BAK" "$dir"
  if [ "$kind" = mtools ]; then mt mrd "$(img "$dir.BAK")"; else echo "rmdir $(host "$dir.BAK")"; fi
done
