#!/usr/bin/env bash
# Measures the program on a virtual machine's disk: the benchmark's FAT16
# spool as a raw image and, beside it, the same disk as qcow2 (read and
# written through qemu-nbd), run alternately on fresh copies. Prints the
# median wall times and their ratio; the goal is qcow2 within twice raw.
#
#   ./bench/vm_formats.sh            3000 mail files in directories grown to 60000 entries
#   QUICK=1 ./bench/vm_formats.sh    1000 files, grown to 10000
#   RUNS=9 ./bench/vm_formats.sh     more runs of each (default 5)
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
out=$repo/bench/out
work=${BENCH_WORK:-/tmp/veltramo-bench}/vm
runs=${RUNS:-5}
if [ "${QUICK:-0}" = 1 ]; then files=1000 slots=10000; else files=3000 slots=60000; fi
export MTOOLS_SKIP_CHECK=1

VELTRAMO_BENCH=1 bash scripts/setup.sh
rm -rf "$work"
mkdir -p "$work" "$out/bin"
echo "Building the program and the bench tools ..."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVELTRAMO_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target veltramo >/dev/null
veltramo=$repo/build/bench/veltramo
for tool in measure make_spool; do
  g++ -O2 -std=c++20 -Wall -Wextra -o "$out/bin/$tool" "bench/$tool.cpp"
done

echo "Building the FAT16 spool ($files files, directories grown to $slots entries) ..."
truncate -s 2000M "$work/spool.img"
mkfs.fat -F 16 -s 64 -S 512 "$work/spool.img" >/dev/null
"$out/bin/make_spool" fat "$work/spool.img" --files "$files" --slots "$slots"
qemu-img convert -O qcow2 "$work/spool.img" "$work/spool.qcow2"

median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# run FORMAT: one run on a fresh copy; appends its wall time in ms.
run() {
  local format=$1 disk=$work/run.$1
  rm -f "$disk"
  cp --sparse=always "$work/spool.$format" "$disk"
  sync
  rm -f "$work/line"
  "$out/bin/measure" -o "$work/line" -- "$veltramo" --drive "C=$disk" --cd 'C:\KOVA' 30 >"$work/report.$format"
  sed -n 's/.*wall_ms=\([^ ]*\).*/\1/p' "$work/line" >>"$work/wall.$format"
}

echo "Running $runs times on each, alternately ..."
for _ in $(seq "$runs"); do
  run img
  run qcow2
done
# Timing lines aside, both print the same report.
if ! diff <(grep -v 'It took' "$work/report.img") <(grep -v 'It took' "$work/report.qcow2") >/dev/null; then
  echo "bench: the reports on raw and qcow2 differ" >&2
  exit 1
fi
qemu-img check "$work/run.qcow2" >/dev/null

raw=$(median <"$work/wall.img")
qcow2=$(median <"$work/wall.qcow2")
ratio=$(awk -v a="$qcow2" -v b="$raw" 'BEGIN { printf "%.2f", a / b }')
verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 2.0 ? "reached" : "missed") }')
{
  echo "FAT16 2000 MiB, 32 KB clusters, $files mail files in directories grown to $slots entries; $runs runs each"
  printf '%-8s %12s\n' format "median ms"
  printf '%-8s %12s\n' raw "$raw" qcow2 "$qcow2"
  echo "qcow2 / raw: $ratio (goal at most 2.00: $verdict)"
} | tee "$out/vm_formats.txt"
