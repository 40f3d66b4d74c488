#!/usr/bin/env bash
# Measures VELTRAMO on mail spools of realistic size, side by side with the
# same job done with mtools (images) or mv/rm/mkdir/rmdir (host folders), and
# checks the figures the program must reach. Prints the tables; writes them,
# the raw measurements and the scaling plot to bench/out/.
#
#   ./bench/run.sh            full run (about 7 minutes)
#   QUICK=1 ./bench/run.sh    smaller spools, fewer runs (under 2 minutes)
#   RUNS=7 ./bench/run.sh     more runs per fixture (medians are reported)
#
# As root it installs what it needs through apt-get; otherwise it names the
# missing packages. Images are sparse files under BENCH_WORK (default
# /tmp/veltramo-bench); the largest takes about 150 MB of real disk.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
out=$repo/bench/out
work=${BENCH_WORK:-/tmp/veltramo-bench}
quick=${QUICK:-0}
if [ "$quick" = 1 ]; then runs=${RUNS:-3}; else runs=${RUNS:-5}; fi
age=30

# --- what it needs --------------------------------------------------------------
VELTRAMO_BENCH=1 bash scripts/setup.sh
export MTOOLS_SKIP_CHECK=1

rm -rf "$work/fixtures" "$work/run" "$out"
mkdir -p "$work/fixtures" "$work/run" "$out/raw" "$out/bin"
echo "Building the program and the bench tools ..."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVELTRAMO_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target veltramo >/dev/null
veltramo=$repo/build/bench/veltramo
for tool in measure make_spool; do
  g++ -O2 -std=c++20 -Wall -Wextra -o "$out/bin/$tool" "bench/$tool.cpp"
done
measure=$out/bin/measure
make_spool=$out/bin/make_spool

# --- helpers --------------------------------------------------------------------
# median FILE KEY: the median of KEY=value over the lines of FILE.
median() {
  tr ' ' '\n' <"$1" | awk -F= -v key="$2" '$1 == key { print $2 }' | sort -g |
    awk '{ v[NR] = $1 } END { if (NR == 0) print "nan"; else if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.1f", a / b; else print "-" }'; }
field() { sed -n "s/.*\\b$2=\\([^ ]*\\).*/\\1/p" <<<"$1"; }

# fresh_fat MASTER COPY: a fresh copy of a fixture image (holes stay holes).
fresh_fat() { rm -f "$2"; cp --sparse=always "$1" "$2"; }

# make_fat IMAGE SIZE FATBITS SECTORS_PER_CLUSTER [make_spool options]
make_fat() {
  local image=$1 size=$2 bits=$3 spc=$4
  shift 4
  rm -f "$image"
  truncate -s "$size" "$image"
  mkfs.fat -F "$bits" -s "$spc" -S 512 "$image" >/dev/null
  "$make_spool" fat "$image" "$@"
}

# names_fat IMAGE / names_host ROOT: every path below \KOVA, sorted.
names_fat() { mdir -/ -b -a -i "$1" ::/KOVA | sort; }
names_host() { (cd "$1" && find KOVA | sort); }

fixtures=()
declare -A kind shape note
# Each fixture: an image or a host folder, and the shape of its mail directories.
if [ "$quick" = 1 ]; then big=1000 grown=10000; else big=3000 grown=60000; fi
small=300
add_fixture() { fixtures+=("$1"); kind[$1]=$2; shape[$1]=$3; note[$1]=$4; }
add_fixture fat16 fat "--files $big --slots $grown" "FAT16 2000 MiB, 32 KB clusters"
add_fixture fat32 fat "--files $big --slots $grown" "FAT32 8 GiB, 4 KB clusters"
add_fixture fat32-300 fat "--files $small --slots $grown" "FAT32 8 GiB, 4 KB clusters"
[ "$quick" = 1 ] || add_fixture fat32x8-300 fat "--files $small --slots $grown" "FAT32 64 GiB, 4 KB clusters"
add_fixture host "host" "--files $big --slots $grown" "host folder as C:"
add_fixture host-300 "host" "--files $small --slots $grown" "host folder as C:"
add_fixture host-d "host-d" "--files $big --slots $grown" "host folder as D:, C: a 32 KB-cluster image"

echo "Building the fixtures in $work ..."
for f in "${fixtures[@]}"; do
  master=$work/fixtures/$f.img
  # shellcheck disable=SC2086
  case $f in
    fat16) make_fat "$master" 2000M 16 64 ${shape[$f]} --manifest "$work/fixtures/$f.manifest" ;;
    fat32 | fat32-300) make_fat "$master" 8G 32 8 ${shape[$f]} --manifest "$work/fixtures/$f.manifest" ;;
    fat32x8-300) make_fat "$master" 64G 32 8 ${shape[$f]} --manifest "$work/fixtures/$f.manifest" ;;
    host | host-300 | host-d)
      # A host folder cannot be copied with its grown directories: each run builds it anew.
      "$make_spool" host "$work/run/probe" ${shape[$f]} --manifest "$work/fixtures/$f.manifest" \
        $([ "$f" = host-d ] && echo --mail-drive D)
      rm -rf "$work/run/probe"
      ;;
  esac
  if [ "${kind[$f]}" = fat ] && ! fsck.fat -n "$master" >"$out/raw/$f.fsck-fixture" 2>&1; then
    echo "bench: the fixture $f is not a clean file system:" >&2
    cat "$out/raw/$f.fsck-fixture" >&2
    exit 1
  fi
done
make_fat "$work/fixtures/c-drive.img" 256M 16 64 --ctl-only --mail-drive D

prog_img=$work/run/program.img
alt_img=$work/run/alternative.img
prog_dir=$work/run/program
alt_dir=$work/run/alternative
c_img=$work/run/c-drive.img

# prepare FIXTURE WHO: a fresh copy for the program or the alternative.
prepare() {
  local f=$1 who=$2
  if [ "${kind[$f]}" = fat ]; then
    if [ "$who" = program ]; then fresh_fat "$work/fixtures/$f.img" "$prog_img"; else fresh_fat "$work/fixtures/$f.img" "$alt_img"; fi
  else
    local dir=$prog_dir
    [ "$who" = program ] || dir=$alt_dir
    rm -rf "$dir"
    # shellcheck disable=SC2086
    "$make_spool" host "$dir" ${shape[$f]} $([ "$f" = host-d ] && echo --mail-drive D)
    [ "$f" = host-d ] && [ "$who" = program ] && fresh_fat "$work/fixtures/c-drive.img" "$c_img"
  fi
  sync
}

program_command() {
  case ${kind[$1]} in
    fat) echo "$veltramo" --drive "C=$prog_img" --cd 'C:\KOVA' "$age" ;;
    host) echo "$veltramo" --drive "C=$prog_dir" --cd 'C:\KOVA' "$age" ;;
    host-d) echo "$veltramo" --drive "C=$c_img" --drive "D=$prog_dir" --cd 'C:\KOVA' "$age" ;;
  esac
}

# Whether the program rebuilds the mail directories entry by entry: only at
# or below three clusters' worth of entries of drive C:.
entry_by_entry() {
  local files=${shape[$1]#--files }
  files=${files%% *}
  case $1 in
    fat16 | host-d) [ $((files + 3)) -le 3072 ] ;;
    *) [ $((files + 3)) -le 384 ] ;;
  esac
}

# --- the fixtures, side by side ---------------------------------------------------
echo "Running $runs times on each fixture ..."
for f in "${fixtures[@]}"; do
  manifest=$work/fixtures/$f.manifest
  script=$work/run/$f.alternative.sh
  if [ "${kind[$f]}" = fat ]; then
    bash bench/alt_jobs.sh mtools "$alt_img" "$manifest" KOVA/MAIL/IN KOVA/MAIL/OUT >"$script"
  else
    bash bench/alt_jobs.sh shell "$alt_dir" "$manifest" KOVA/MAIL/IN KOVA/MAIL/OUT >"$script"
  fi
  read -r -a command <<<"$(program_command "$f")"
  for ((r = 1; r <= runs; r++)); do
    # Alternate which goes first, so that neither always meets a warmer cache.
    for who in $([ $((r % 2)) = 1 ] && echo program alternative || echo alternative program); do
      prepare "$f" "$who"
      if [ "$who" = program ]; then
        "$measure" -o "$out/raw/$f.program" -- "${command[@]}" >"$out/raw/$f.program.stdout"
      else
        "$measure" -o "$out/raw/$f.alternative" -- bash "$script" >"$out/raw/$f.alternative.stdout" 2>&1
      fi
    done
    if [ "$r" = 1 ]; then
      # Both did the whole job: the same names remain, the images are clean.
      if grep -q '\.BAK\|Unable\|Internal Error' "$out/raw/$f.program.stdout" ||
        [ "$(grep -c 'It took' "$out/raw/$f.program.stdout")" != 2 ]; then
        echo "bench: the program did not complete on $f:" >&2
        cat "$out/raw/$f.program.stdout" >&2
        exit 1
      fi
      if [ "${kind[$f]}" = fat ]; then
        fsck.fat -n "$prog_img" >"$out/raw/$f.fsck-program" 2>&1 || { echo "bench: fsck.fat finds the program's image of $f unclean" >&2; exit 1; }
        "$make_spool" measure "$prog_img" >"$out/raw/$f.after"
        if entry_by_entry "$f"; then
          names_fat "$prog_img" >"$out/raw/$f.names-program"
          prepare "$f" alternative
          bash "$script" >/dev/null 2>&1
          names_fat "$alt_img" >"$out/raw/$f.names-alternative"
        fi
      elif entry_by_entry "$f"; then
        names_host "$prog_dir" >"$out/raw/$f.names-program"
        prepare "$f" alternative
        bash "$script" >/dev/null 2>&1
        names_host "$alt_dir" >"$out/raw/$f.names-alternative"
      fi
      if [ -f "$out/raw/$f.names-program" ] && ! cmp -s "$out/raw/$f.names-program" "$out/raw/$f.names-alternative"; then
        echo "bench: the program and the alternative leave different entries on $f" >&2
        diff "$out/raw/$f.names-program" "$out/raw/$f.names-alternative" | head >&2
        exit 1
      fi
    fi
  done
  [ "${kind[$f]}" = fat ] && "$make_spool" measure "$work/fixtures/$f.img" >"$out/raw/$f.before"
  if [ "${kind[$f]}" != fat ]; then
    # How often each directory is read from the kernel: one getdents64 that
    # returns 0 ends one full pass over a directory.
    for who in program alternative; do
      prepare "$f" "$who"
      if [ "$who" = program ]; then
        strace -f -qq -y -e trace=getdents64 -o "$out/raw/$f.$who.getdents" "${command[@]}" >/dev/null
      else
        strace -f -qq -y -e trace=getdents64 -o "$out/raw/$f.$who.getdents" bash "$script" >/dev/null 2>&1
      fi
    done
  fi
  echo "  $f done"
done

# --- the table ------------------------------------------------------------------------
results=$out/results.md
{
  echo "Medians of $runs runs; the alternative is the same job as mtools commands (images) or mv/rm/mkdir/rmdir (host folders); ratio = alternative / program."
  echo
  echo "| fixture | measure | program | alternative | alternative / program |"
  echo "|---|---|---:|---:|---:|"
  for f in "${fixtures[@]}"; do
    p=$out/raw/$f.program a=$out/raw/$f.alternative
    files=${shape[$f]#--files }
    how="rebuilt entry by entry"
    entry_by_entry "$f" || how="moved whole by the program"
    label="$f: ${note[$f]}; ${files%% *} mail files in each of 2 directories of ${shape[$f]##* } slots, $how"
    for key in wall_ms rchar wchar syscr syscw maxrss_kb; do
      case $key in
        wall_ms) name="wall time (ms)" scale=1 ;;
        rchar) name="bytes read (MiB)" scale=1048576 ;;
        wchar) name="bytes written (MiB)" scale=1048576 ;;
        syscr) name="read system calls" scale=1 ;;
        syscw) name="write system calls" scale=1 ;;
        maxrss_kb) name="peak memory (MiB)" scale=1024 ;;
      esac
      pm=$(median "$p" "$key") am=$(median "$a" "$key")
      awk -v l="$label" -v n="$name" -v p="$pm" -v a="$am" -v s="$scale" 'BEGIN {
        fmt = s != 1 ? "%.2f" : n ~ /ms/ ? "%.1f" : "%.0f"
        printf "| %s | %s | " fmt " | " fmt " | %s |\n", l, n, p / s, a / s, (p > 0 ? sprintf("%.1f", a / p) : "-")
      }'
      label=""
    done
  done
} >"$results"

# --- scaling on FAT16 (32 KB clusters: up to 3,072 entries are rebuilt entry by entry) ---
echo "Scaling ..."
if [ "$quick" = 1 ]; then
  by_entries="300 3000"
  by_slots="1000 60000"
  scale_runs=3
else
  by_entries="300 600 1200 2000 3000"
  by_slots="1000 4000 15000 30000 60000"
  scale_runs=3
fi
scaling=$out/scaling.tsv
echo -e "sweep\tfiles\tslots\tchain_before\tchain_after\tfat_bytes\twall_ms\trchar\tsyscr\tmaxrss_kb" >"$scaling"
scale_point() {
  local sweep=$1 files=$2 slots=$3 master=$work/fixtures/scale.img raw=$out/raw/scale-$1-$2-$3
  make_fat "$master" 2000M 16 64 --files "$files" --slots "$slots"
  local before after
  before=$("$make_spool" measure "$master")
  for ((r = 1; r <= scale_runs; r++)); do
    fresh_fat "$master" "$prog_img"
    sync
    "$measure" -q -o "$raw" -- "$veltramo" --drive "C=$prog_img" --cd 'C:\KOVA' "$age"
  done
  after=$("$make_spool" measure "$prog_img")
  echo -e "$sweep\t$files\t$slots\t$(field "$before" directory_bytes)\t$(field "$after" directory_bytes)\t$(field "$before" fat_bytes)\t$(median "$raw" wall_ms)\t$(median "$raw" rchar)\t$(median "$raw" syscr)\t$(median "$raw" maxrss_kb)" >>"$scaling"
}
for n in $by_entries; do scale_point entries "$n" 60000; done
for s in $by_slots; do scale_point slots 300 "$s"; done

{
  echo
  echo "Scaling on the FAT16 fixture (both mail directories of the same shape; chains: the bytes of every directory chain before and after the run; medians of $scale_runs runs). A drive that re-read a directory's whole chain at each listing restart would read about restarts × chain bytes, the last column."
  echo
  echo "| mail files per directory | slots per directory | chains before + after | program ms | bytes read | read / (chains + FAT) | restarts × chain bytes |"
  echo "|---:|---:|---:|---:|---:|---:|---:|"
  tail -n +2 "$scaling" | while IFS=$'\t' read -r sweep files slots before after fat wall rchar syscr rss; do
    printf '| %s | %s | %s | %.0f | %s | %s | %s |\n' "$files" "$slots" "$((before + after))" "$wall" "$rchar" \
      "$(awk -v r="$rchar" -v c="$((before + after))" -v f="$fat" 'BEGIN { printf "%.2f", r / (c + f) }')" \
      "$(awk -v n="$files" -v c="$before" 'BEGIN { printf "%.0f", (n + 3) * c }')"
  done
} >>"$results"

# panels SWEEP COLUMN XLABEL: time and bytes read against one sweep's variable.
panels() {
  local x="(stringcolumn(1) eq \"$1\" ? \$$2 : 1/0)"
  cat <<EOF
set xlabel "$3"
set ylabel "wall time (ms)"
unset logscale y
plot "$scaling" using $x:7 with linespoints title "program" lw 2
set ylabel "bytes read (MiB)"
set logscale y
plot "$scaling" using $x:(\$8/1048576) with linespoints title "program, measured" lw 2, \\
     "" using $x:((\$2+3)*\$4/1048576) with linespoints dt 2 title "restarts x chain bytes (a drive re-reading the chain)", \\
     "" using $x:(2*(\$4+\$5+\$6)/1048576) with lines dt 3 title "limit: 2 x (chains + FAT)"
EOF
}
{
  cat <<EOF
set terminal pngcairo size 1200,900 font ",10"
set output "$out/scaling.png"
set datafile separator "\t"
set multiplot layout 2,2 title "VELTRAMO on FAT16 (32 KB clusters): medians of $scale_runs runs"
set grid
set key top left
EOF
  panels entries 2 "mail files per directory (60000 slots each)"
  panels slots 3 "slots each mail directory once grew to (300 mail files each)"
  echo "unset multiplot"
} | gnuplot

# --- the figures ------------------------------------------------------------------------
# passes STRACE_LOG: getdents64 calls, full passes, directories, most passes over one directory.
passes() {
  awk '/getdents64\(/ {
      calls++
      if (match($0, /<[^>]*>/)) dir = substr($0, RSTART, RLENGTH); else dir = "?"
      if ($0 ~ /= 0$/) { pass[dir]++; total++ }
    }
    END { for (d in pass) { n++; if (pass[d] > most) most = pass[d] }; print calls + 0, total + 0, n + 0, most + 0 }' "$1"
}
verdict() { if awk -v v="$1" -v l="$2" 'BEGIN { exit !(v <= l) }'; then echo met; else echo "NOT MET"; fi; }
{
  echo
  echo "Figures:"
  echo
  [ "$quick" = 1 ] && echo "(QUICK: small fixtures of $big files and $grown slots; the figures are set for the full ones, where a fixed cost such as reading the FAT weighs less.)" && echo
  echo "| figure | fixture | measured | limit | |"
  echo "|---|---|---:|---:|---|"
  for f in "${fixtures[@]}"; do
    p=$out/raw/$f.program a=$out/raw/$f.alternative
    if [ "${kind[$f]}" = fat ]; then
      before=$(cat "$out/raw/$f.before") after=$(cat "$out/raw/$f.after")
      budget=$((2 * ($(field "$before" directory_bytes) + $(field "$after" directory_bytes) + $(field "$before" fat_bytes))))
      read_bytes=$(median "$p" rchar)
      echo "| bytes read, at most 2 × (directory chains before and after + one FAT copy) | $f | $read_bytes | $budget | $(verdict "$read_bytes" "$budget") |"
      what="wall time, at least 10 × shorter than mtools"
      [ "$f" = fat32x8-300 ] && what="$what (this image is here for the memory figure)"
      echo "| $what | $f | $(ratio "$(median "$a" wall_ms)" "$(median "$p" wall_ms)") × shorter | 10 × | $(verdict 10 "$(ratio "$(median "$a" wall_ms)" "$(median "$p" wall_ms)")") |"
    else
      read -r calls all_passes dirs most < <(passes "$out/raw/$f.program.getdents")
      read -r _ alt_passes alt_dirs alt_most < <(passes "$out/raw/$f.alternative.getdents")
      echo "| reads of a directory from the kernel (full passes: a getdents64 that returns 0), at most a small constant per directory | $f | at most $most per directory ($all_passes passes over $dirs directories, $calls getdents64 calls; shell: at most $alt_most, $alt_passes over $alt_dirs) | 2 | $(verdict "$most" 2) |"
      echo "| wall time, not slower than the shell script | $f | $(median "$p" wall_ms) ms vs $(median "$a" wall_ms) ms | shell's | $(verdict "$(median "$p" wall_ms)" "$(median "$a" wall_ms)") |"
    fi
    echo "| peak memory (ru_maxrss) | $f | $(median "$p" maxrss_kb) KB | 32768 KB | $(verdict "$(median "$p" maxrss_kb)" 32768) |"
  done
} >>"$results"

{
  echo
  echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory; $work on $(df -T "$work" | awk 'NR == 2 { print $2 }'); $(uname -sr)."
} >>"$results"

cat "$results"
echo
echo "Written: $results, $out/scaling.png, raw measurements in $out/raw/"
