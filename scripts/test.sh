#!/usr/bin/env bash
# Builds everything from scratch and runs every test: once as released, once
# under AddressSanitizer and UndefinedBehaviorSanitizer (VELTRAMO_QUICK=1
# skips the second).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
jobs=$(nproc)
build=${BUILD_DIR:-build/test}

# Release, as the demonstration builds it, so that its warnings fail here too.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAMO_WERROR=ON >/dev/null
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" --output-on-failure -j "$jobs"

if [ "${VELTRAMO_QUICK:-0}" != 1 ]; then
  echo "--- again under AddressSanitizer and UndefinedBehaviorSanitizer"
  cmake -S . -B "$build-sanitize" -DCMAKE_BUILD_TYPE=Debug -DVELTRAMO_WERROR=ON -DVELTRAMO_SANITIZE=ON >/dev/null
  cmake --build "$build-sanitize" -j "$jobs"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$build-sanitize" --output-on-failure -j "$jobs"
fi

# --- fuzzing: every fuzz target for a short fixed time (scripts/fuzz.sh);
# a crash, hang or sanitizer report fails the run. VELTRAMO_QUICK=1 skips it.
if [ "${VELTRAMO_QUICK:-0}" != 1 ]; then
  echo "--- fuzz targets, ${VELTRAMO_FUZZ_SECONDS:-20} s each"
  BUILD_DIR="$build-fuzz" bash scripts/fuzz.sh "${VELTRAMO_FUZZ_SECONDS:-20}"
fi
