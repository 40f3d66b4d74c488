#!/usr/bin/env bash
# Builds the program and shows it on a demonstration spool.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build/demo}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAMO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target veltramo >/dev/null
"$build/veltramo" /?
