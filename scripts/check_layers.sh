#!/usr/bin/env bash
# Fails when a source file includes a header from a layer it may not use.
# Each folder below src/ is a layer; it may include itself and the layers
# listed for it (the layers below). Tests (*_test.cpp) may also use the
# test doubles in tests/support.
set -euo pipefail
root=${1:-$(dirname "$0")/..}
declare -A allowed=(
  [text]="text"
  [platform]="platform text"
  [runtime]="runtime platform text"
  [fsops]="fsops runtime platform text"
  [control]="control fsops runtime platform text"
  [checks]="checks fsops runtime platform text"
  [compact]="compact fsops runtime platform text"
  [main]="main control checks compact fsops runtime platform text"
)
status=0
cd "$root"
while IFS= read -r file; do
  layer=${file#src/}
  layer=${layer%%/*}
  if [ -z "${allowed[$layer]+set}" ]; then
    echo "$file: folder src/$layer is no layer known to scripts/check_layers.sh" >&2
    status=1
    continue
  fi
  permitted=" ${allowed[$layer]} "
  case $file in *_test.cpp) permitted+="support " ;; esac
  while IFS= read -r included; do
    target=${included%%/*}
    if [[ $included != */* || $permitted != *" $target "* ]]; then
      echo "$file: includes \"$included\", which layer $layer may not use (allowed: ${allowed[$layer]})" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(find src -name '*.cpp' -o -name '*.h' | sort)
exit $status
