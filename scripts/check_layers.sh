#!/usr/bin/env bash
# Fails when a source file includes a header from a layer it may not use.
# Each folder below src/ is a layer; it may include itself and the layers
# listed for it (the layers below). The drives are included only by the
# program's spine (src/main) and by tests; tests (*_test.cpp) may also use
# the test doubles in tests/support. Quoted and angle-bracket includes are
# read alike, and an include that climbs with ".." is refused wherever it
# points, since it could reach any folder.
#   usage: scripts/check_layers.sh [ROOT]
set -euo pipefail
root=${1:-$(dirname "$0")/..}
declare -A allowed=(
  [text]="text"
  [platform]="platform text"
  [drives]="drives platform text"
  [runtime]="runtime platform text"
  [fsops]="fsops runtime platform text"
  [control]="control fsops runtime platform text"
  [checks]="checks fsops runtime platform text"
  [compact]="compact fsops runtime platform text"
  [main]="main drives control checks compact fsops runtime platform text"
)
# Headers a layer may not include although its layers allow them:
# a drive stores things and never calls back into the DOS services.
declare -A forbidden=(
  [drives]="platform/dos_services.h"
)
status=0
cd "$root"
complain() {
  echo "$1" >&2
  status=1
}
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  if [ -z "${allowed[$layer]+set}" ]; then
    complain "$file: folder src/$layer is no layer known to scripts/check_layers.sh"
    continue
  fi
  permitted=" ${allowed[$layer]} "
  case $file in *_test.cpp) permitted+="drives support " ;; esac
  while IFS=$'\t' read -r open included; do
    shown="\"$included\""
    [ "$open" = "<" ] && shown="<$included>"
    target=${included%%/*}
    if [[ /$included/ == */../* ]]; then
      complain "$file: includes $shown, which climbs out of its folder with \"..\""
      continue
    fi
    # An angle-bracket include of a system header (<string>, <sys/stat.h>)
    # names no folder of ours; one that does is held to the same rule.
    if [ "$open" = "<" ] && [[ $included != */* || ( -z "${allowed[$target]+set}" && $target != support ) ]]; then
      continue
    fi
    if [[ $included != */* || $permitted != *" $target "* ]]; then
      complain "$file: includes $shown, which layer $layer may not use (allowed: ${allowed[$layer]})"
    elif [[ $file != *_test.cpp && -n "${forbidden[$layer]+set}" ]] && [[ " ${forbidden[$layer]} " == *" $included "* ]]; then
      complain "$file: includes $shown, which layer $layer may not use: a drive does not call the DOS services"
    fi
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*("([^"]*)"|<([^>]*)>).*/\1/p' "$file" |
             sed -E 's/^"(.*)"$/"\t\1/; s/^<(.*)>$/<\t\1/')
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
exit $status
