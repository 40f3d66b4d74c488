#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for the given number
# of seconds (default 60), starting from the seeds in fuzz/corpus/<target>.
# Prints, per target, the executions and whether it failed; exits 1 when any
# target found a crash, a hang, a leak or a sanitizer report.
#   scripts/fuzz.sh [seconds]        BUILD_DIR (default build/fuzz)
# What a target found is kept in $BUILD_DIR/artifacts/<target>/; the inputs
# it grew, in $BUILD_DIR/corpus/<target>/ (kept for the next run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
VELTRAMO_FUZZ=1 bash scripts/setup.sh
build=${BUILD_DIR:-build/fuzz}
targets=(control_file_fuzz text_ops_fuzz fat_image_fuzz compaction_fuzz)

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELTRAMO_TESTS=OFF \
  -DVELTRAMO_FUZZ=ON >/dev/null
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}" >/dev/null

failed=0
summary=()
for target in "${targets[@]}"; do
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target"
  log="$build/logs/$target.log"
  mkdir -p "$corpus" "$artifacts" "$(dirname "$log")"
  options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
           -artifact_prefix="$artifacts/")
  # A control file or a text may grow past its seeds; an image keeps the seeds' length.
  case $target in control_file_fuzz | text_ops_fuzz) options+=(-max_len=4096) ;; esac
  echo "--- $target for $seconds s"
  status=0
  seeds=(fuzz/corpus/"$target")
  # The image walk also starts from the spool images of the compaction.
  if [ "$target" = fat_image_fuzz ]; then seeds+=(fuzz/corpus/compaction_fuzz); fi
  "$build/fuzz/$target" "${options[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
  if [ "$status" -eq 0 ]; then
    line="$target: ${executions:-?} executions in $seconds s, no failure"
  else
    failed=1
    line="$target: FAILED (exit $status) after ${executions:-?} executions; see $log"
    grep -E '^==[0-9]+==ERROR|runtime error|^SUMMARY|Test unit written to|broken promise|ALARM|out-of-memory' "$log" | head -n 8
  fi
  echo "$line"
  summary+=("$line")
done
echo "--- fuzzing summary"
printf '%s\n' "${summary[@]}"
exit "$failed"
