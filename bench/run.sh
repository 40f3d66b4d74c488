#!/usr/bin/env bash
# Measures VELTRAMO on mail spools of realistic size, side by side with the
# same job done with mtools (images) or mv/rm/mkdir/rmdir (host folders), and
# checks the figures the program must reach. Prints the tables; writes them,
# the raw measurements and the scaling plot to bench/out/.
#
#   ./bench/run.sh            full run (about 12 minutes)
#   QUICK=1 ./bench/run.sh    smaller spools, fewer fixtures (under 3 minutes)
#   RUNS=7 ./bench/run.sh     more runs per fixture (medians are reported)
#
# As root it installs what it needs through apt-get; otherwise it names the
# missing packages. Images are sparse files under BENCH_WORK (default
# /tmp/veltramo-bench); the largest (1 TiB, 4 KB clusters) takes about 2 GB
# of real disk, and a few copies of it are made.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
out=$repo/bench/out
work=${BENCH_WORK:-/tmp/veltramo-bench}
quick=${QUICK:-0}
if [ "$quick" = 1 ]; then runs=${RUNS:-3}; else runs=${RUNS:-5}; fi
# A host folder's run is tens to hundreds of milliseconds of kernel work on
# a disk others share, and now and then one waits on that disk for as long
# again: its medians take 11 runs (the images', whose alternative takes
# seconds, 5).
if [ "$quick" = 1 ]; then host_runs=$runs; else host_runs=${RUNS:-11}; fi
age=30

# --- what it needs --------------------------------------------------------------
VELTRAMO_BENCH=1 bash scripts/setup.sh
export MTOOLS_SKIP_CHECK=1

rm -rf "$work/fixtures" "$work/run" "$out"
mkdir -p "$work/fixtures" "$work/run" "$out/raw" "$out/bin"
echo "Building the program and the bench tools ..."
cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVELTRAMO_TESTS=OFF >/dev/null
cmake --build build/bench -j "$(nproc)" --target veltramo make_spool measure rename_job no_sync >/dev/null
veltramo=$repo/build/bench/veltramo
measure=$repo/build/bench/bench/measure
make_spool=$repo/build/bench/bench/make_spool
rename_job=$repo/build/bench/bench/rename_job
no_sync=$repo/build/bench/bench/libno_sync.so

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
declare -A kind shape note image_size fat_bits cluster_sectors fixture_runs
# Each fixture: an image or a host folder, the shape of its spool, and for an
# image its size, FAT type and sectors per cluster (of 512 bytes).
if [ "$quick" = 1 ]; then big=1000 grown=10000; else big=3000 grown=60000; fi
small=300
add_fixture() { # NAME KIND SHAPE NOTE [SIZE BITS SPC [RUNS]]
  fixtures+=("$1"); kind[$1]=$2; shape[$1]=$3; note[$1]=$4
  image_size[$1]=${5:-}; fat_bits[$1]=${6:-}; cluster_sectors[$1]=${7:-}; fixture_runs[$1]=${8:-$runs}
}
add_fixture fat16 fat "--files $big --slots $grown" "FAT16 2000 MiB, 32 KB clusters" 2000M 16 64
add_fixture fat16-300 fat "--files $small --slots $grown" "FAT16 2000 MiB, 32 KB clusters" 2000M 16 64
add_fixture fat32 fat "--files $big --slots $grown" "FAT32 8 GiB, 32 KB clusters" 8G 32 64
add_fixture fat32-300 fat "--files $small --slots $grown" "FAT32 8 GiB, 32 KB clusters" 8G 32 64
add_fixture fat32-2t fat "--files $big --slots $grown" "FAT32 2 TiB, 32 KB clusters" 2T 32 64 3
# Above the entry limit: moved whole (two renames), so it runs alone, and is
# held against the 3,000-mail rebuild of the same volume.
add_fixture fat32-whole fat "--files 30000 --slots 60000" \
  "FAT32 8 GiB, 32 KB clusters, MAIL\\IN and MAIL\\OUT of 30,000 mails each (moved whole)" 8G 32 64
if [ "$quick" != 1 ]; then
  add_fixture fat32-2t-300 fat "--files $small --slots $grown" "FAT32 2 TiB, 32 KB clusters" 2T 32 64 3
  add_fixture fat32-1t-4k fat "--files $small --slots $grown" "FAT32 1 TiB, 4 KB clusters (the largest FAT32 FAT)" 1T 32 8 3
  add_fixture fat32-unrelated fat "--files $big --slots $grown --unrelated 200000:5000" \
    "FAT32 8 GiB, 32 KB clusters, beside 200,000 unrelated files in 5,000 directories" 8G 32 64
fi
add_fixture host-300 host "--files $small --slots $grown" "host folder as C:" "" "" "" "$host_runs"
add_fixture host-d host-d "--files $big --slots $grown" "host folder as D:, C: a 32 KB-cluster image" "" "" "" "$host_runs"
# 6,000 mails, three subdirectories, "." and "..": a few entries under the
# 6,048 a host C: rebuilds entry by entry (the run below checks it was).
add_fixture host-6000 host "--files 6000 --slots $grown" "host folder as C:, just under its entry limit" "" "" "" \
  "$host_runs"
if [ "$quick" != 1 ]; then
  add_fixture host-500k host "--files 500000 --slots 500000 --out-files $small" \
    "host folder as C:, MAIL\\IN of 500,000 files (moved whole), MAIL\\OUT of $small" "" "" "" 3
fi

# fsck.fat checks every image but the 1 TiB one of 4 KB clusters: with its
# 268 million clusters, fsck.fat 4.2 crashes (a segmentation fault).
checkable() { [ "${kind[$1]}" = fat ] && [ "$1" != fat32-1t-4k ]; }

echo "Building the fixtures in $work ..."
for f in "${fixtures[@]}"; do
  master=$work/fixtures/$f.img
  # shellcheck disable=SC2086
  case ${kind[$f]} in
    fat) make_fat "$master" "${image_size[$f]}" "${fat_bits[$f]}" "${cluster_sectors[$f]}" ${shape[$f]} \
      --manifest "$work/fixtures/$f.manifest" ;;
    host | host-d)
      # A host folder cannot be copied with its grown directories: each run builds it anew.
      "$make_spool" host "$work/run/probe" ${shape[$f]} --manifest "$work/fixtures/$f.manifest" \
        $([ "$f" = host-d ] && echo --mail-drive D)
      rm -rf "$work/run/probe"
      ;;
  esac
  if checkable "$f" && ! fsck.fat -n "$master" >"$out/raw/$f.fsck-fixture" 2>&1; then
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

# place WHO: where WHO's copy of a fixture stands (the unsynced program and
# the minimal program use the program's).
place_img() { if [ "$1" = alternative ]; then echo "$alt_img"; else echo "$prog_img"; fi; }
place_dir() { if [ "$1" = alternative ]; then echo "$alt_dir"; else echo "$prog_dir"; fi; }

# prepare FIXTURE WHO: a fresh copy for WHO.
prepare() {
  local f=$1 who=$2
  if [ "${kind[$f]}" = fat ]; then
    fresh_fat "$work/fixtures/$f.img" "$(place_img "$who")"
  else
    local dir
    dir=$(place_dir "$who")
    rm -rf "$dir"
    # shellcheck disable=SC2086
    "$make_spool" host "$dir" ${shape[$f]} $([ "$f" = host-d ] && echo --mail-drive D)
    [ "$f" = host-d ] && fresh_fat "$work/fixtures/c-drive.img" "$c_img"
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

# The entry limit: three clusters' worth of entries of drive C: (a host folder
# answers as an emulator does, with 65,024-byte clusters).
entry_limit() {
  case ${kind[$1]} in
    fat) echo $((3 * ${cluster_sectors[$1]} * 512 / 32)) ;;
    host-d) echo 3072 ;;
    host) echo 6048 ;;
  esac
}
# Whether the program rebuilds every mail directory entry by entry.
entry_by_entry() {
  local files=${shape[$1]#--files }
  files=${files%% *}
  [ $((files + 3)) -le "$(entry_limit "$1")" ]
}
# Who runs on a fixture: the program, the program with its waits on the disk
# made no-ops (images: what the barriers cost), the alternative, and on host
# folders the minimal C program doing the same renames. A directory the
# program moves whole is not the alternative's job: that fixture runs alone.
whos() {
  if [ "${kind[$1]}" = fat ] && entry_by_entry "$1"; then
    echo program unsynced alternative
  elif [ "${kind[$1]}" = fat ]; then
    echo program
  elif entry_by_entry "$1"; then
    echo program alternative minimal
  else
    echo program
  fi
}

run_one() { # FIXTURE WHO SCRIPT
  local f=$1 who=$2 script=$3
  read -r -a command <<<"$(program_command "$f")"
  case $who in
    program) "$measure" -o "$out/raw/$f.program" -- "${command[@]}" >"$out/raw/$f.program.stdout" \
      2>"$out/raw/$f.program.stderr" ;;
    unsynced) LD_PRELOAD=$no_sync "$measure" -o "$out/raw/$f.unsynced" -- "${command[@]}" >/dev/null ;;
    alternative) "$measure" -o "$out/raw/$f.alternative" -- bash "$script" >"$out/raw/$f.alternative.stdout" 2>&1 ;;
    minimal) "$measure" -o "$out/raw/$f.minimal" -- "$rename_job" "$prog_dir" "$age" KOVA/MAIL/IN KOVA/MAIL/OUT ;;
  esac
}

names_of() { # FIXTURE WHO: the names WHO left
  if [ "${kind[$1]}" = fat ]; then names_fat "$(place_img "$2")"; else names_host "$(place_dir "$2")"; fi
}

# --- the fixtures, side by side ---------------------------------------------------
echo "Running each fixture ($runs times, host folders $host_runs, the largest 3) ..."
for f in "${fixtures[@]}"; do
  manifest=$work/fixtures/$f.manifest
  script=$work/run/$f.alternative.sh
  read -r -a order <<<"$(whos "$f")"
  if [ "${kind[$f]}" = fat ]; then
    bash bench/alt_jobs.sh mtools "$alt_img" "$manifest" KOVA/MAIL/IN KOVA/MAIL/OUT >"$script"
  elif [[ " ${order[*]} " == *" alternative "* ]]; then
    bash bench/alt_jobs.sh shell "$alt_dir" "$manifest" KOVA/MAIL/IN KOVA/MAIL/OUT >"$script"
  fi
  for ((r = 1; r <= ${fixture_runs[$f]}; r++)); do
    # Rotate who goes first, so that none always meets a warmer cache.
    for ((i = 0; i < ${#order[@]}; i++)); do
      who=${order[$(((i + r) % ${#order[@]}))]}
      prepare "$f" "$who"
      run_one "$f" "$who" "$script"
      if [ "$r" = 1 ]; then
        if [ "$who" = program ]; then
          if grep -q '\.BAK\|Unable\|Internal Error' "$out/raw/$f.program.stdout" ||
            [ "$(grep -c 'It took' "$out/raw/$f.program.stdout")" != 2 ]; then
            echo "bench: the program did not complete on $f:" >&2
            cat "$out/raw/$f.program.stdout" "$out/raw/$f.program.stderr" >&2
            exit 1
          fi
          # A fixture meant to be rebuilt entry by entry must not be moved whole, and the other way round.
          moved_whole=no
          grep -q 'moved back whole' "$out/raw/$f.program.stderr" && moved_whole=yes
          if { entry_by_entry "$f" && [ $moved_whole = yes ]; } || { ! entry_by_entry "$f" && [ $moved_whole = no ]; }; then
            echo "bench: on $f the program moved whole: $moved_whole, against the fixture's shape:" >&2
            cat "$out/raw/$f.program.stderr" >&2
            exit 1
          fi
          if [ "${kind[$f]}" = fat ]; then
            if checkable "$f" && ! fsck.fat -n "$prog_img" >"$out/raw/$f.fsck-program" 2>&1; then
              echo "bench: fsck.fat finds the program's image of $f unclean" >&2
              exit 1
            fi
            "$make_spool" measure "$prog_img" >"$out/raw/$f.after"
          fi
        fi
        # Every one that does the job leaves the same entries.
        [ "$who" = unsynced ] || names_of "$f" "$who" >"$out/raw/$f.names-$who"
      fi
    done
  done
  for who in "${order[@]}"; do
    [ "$who" = unsynced ] && continue
    if ! cmp -s "$out/raw/$f.names-program" "$out/raw/$f.names-$who"; then
      echo "bench: the program and the $who leave different entries on $f" >&2
      diff "$out/raw/$f.names-program" "$out/raw/$f.names-$who" | head >&2
      exit 1
    fi
  done
  [ "${kind[$f]}" = fat ] && "$make_spool" measure "$work/fixtures/$f.img" >"$out/raw/$f.before"
  if [ "${kind[$f]}" != fat ]; then
    # How often each directory is read from the kernel: one getdents64 that
    # returns 0 ends one full pass over a directory.
    for who in program alternative; do
      [ "$who" = alternative ] && ! entry_by_entry "$f" && continue
      prepare "$f" "$who"
      if [ "$who" = program ]; then
        read -r -a command <<<"$(program_command "$f")"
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
  echo "Medians; the alternative is the same job as mtools commands (images) or mv/rm/mkdir/rmdir (host folders); ratio = alternative / program. \"unsynced\" is the program with fsync and fdatasync made no-ops (preloaded), to show what its waits on the disk cost; \"minimal\" is bench/rename_job.c, the same renames and unlinks in C."
  echo
  echo "| fixture | measure | program | unsynced | alternative | minimal | alternative / program | program / minimal |"
  echo "|---|---|---:|---:|---:|---:|---:|---:|"
  for f in "${fixtures[@]}"; do
    files=${shape[$f]#--files }
    how="rebuilt entry by entry"
    entry_by_entry "$f" || how="MAIL\\IN moved whole (no alternative: not the same job)"
    slots=${shape[$f]#*--slots }
    label="$f: ${note[$f]}; ${files%% *} mail files per directory, grown to ${slots%% *} slots, $how; ${fixture_runs[$f]} runs"
    for key in wall_ms rchar wchar syscr syscw maxrss_kb; do
      case $key in
        wall_ms) name="wall time (ms)" scale=1 ;;
        rchar) name="bytes read (MiB)" scale=1048576 ;;
        wchar) name="bytes written (MiB)" scale=1048576 ;;
        syscr) name="read system calls" scale=1 ;;
        syscw) name="write system calls" scale=1 ;;
        maxrss_kb) name="peak memory (MiB)" scale=1024 ;;
      esac
      values=()
      for who in program unsynced alternative minimal; do
        if [ -f "$out/raw/$f.$who" ]; then values+=("$(median "$out/raw/$f.$who" "$key")"); else values+=("-"); fi
      done
      awk -v l="$label" -v n="$name" -v p="${values[0]}" -v u="${values[1]}" -v a="${values[2]}" -v m="${values[3]}" -v s="$scale" '
        function show(v) { return v == "-" ? "-" : sprintf(fmt, v / s) }
        function rate(x, y) { return (x == "-" || y == "-" || y <= 0) ? "-" : sprintf("%.2f", x / y) }
        BEGIN {
          fmt = s != 1 ? "%.2f" : n ~ /ms/ ? "%.1f" : "%.0f"
          printf "| %s | %s | %s | %s | %s | %s | %s | %s |\n", l, n, show(p), show(u), show(a), show(m), rate(a, p), rate(p, m)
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
# The program $scale_runs times on fresh copies of image $1; figures to $2.
measure_program() {
  local master=$1 raw=$2
  for ((r = 1; r <= scale_runs; r++)); do
    fresh_fat "$master" "$prog_img"
    sync
    "$measure" -q -o "$raw" -- "$veltramo" --drive "C=$prog_img" --cd 'C:\KOVA' "$age"
  done
}
scale_point() {
  local sweep=$1 files=$2 slots=$3 master=$work/fixtures/scale.img raw=$out/raw/scale-$1-$2-$3
  make_fat "$master" 2000M 16 64 --files "$files" --slots "$slots"
  local before after
  before=$("$make_spool" measure "$master")
  measure_program "$master" "$raw"
  after=$("$make_spool" measure "$prog_img")
  echo -e "$sweep\t$files\t$slots\t$(field "$before" directory_bytes)\t$(field "$after" directory_bytes)\t$(field "$before" fat_bytes)\t$(median "$raw" wall_ms)\t$(median "$raw" rchar)\t$(median "$raw" syscr)\t$(median "$raw" maxrss_kb)" >>"$scaling"
}
for n in $by_entries; do scale_point entries "$n" 60000; done
for s in $by_slots; do scale_point slots 300 "$s"; done

# Over the volume's size: FAT32 with 32 KB clusters, the same spool of
# $small mail files per directory grown to $grown slots, on ever larger volumes.
if [ "$quick" = 1 ]; then by_volume="8 2048"; else by_volume="8 64 512 2048"; fi
volumes=$out/volumes.tsv
echo -e "volume_gib\tfat_bytes\tminimum_read\tverified_read\twall_ms\trchar\tmaxrss_kb" >"$volumes"
for gib in $by_volume; do
  master=$work/fixtures/volume.img raw=$out/raw/volume-$gib
  make_fat "$master" "${gib}G" 32 64 --files "$small" --slots "$grown"
  before=$("$make_spool" measure "$master")
  measure_program "$master" "$raw"
  echo -e "$gib\t$(field "$before" fat_bytes)\t$(field "$before" minimum_read)\t$(field "$before" verified_read)\t$(median "$raw" wall_ms)\t$(median "$raw" rchar)\t$(median "$raw" maxrss_kb)" >>"$volumes"
done
rm -f "$work/fixtures/volume.img"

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
  echo
  echo "Over the volume's size (FAT32, 32 KB clusters, $small mail files per directory grown to $grown slots; medians of $scale_runs runs): what the program reads against the least the job reads, and against that with every directory and one FAT copy, which a run reads that first learns every owner of every cluster."
  echo
  echo "| volume (GiB) | one FAT copy (bytes) | least the job reads | least, every owner learnt | program ms | bytes read | read / job's least | read / least with owners | peak memory (KB) |"
  echo "|---:|---:|---:|---:|---:|---:|---:|---:|---:|"
  tail -n +2 "$volumes" | while IFS=$'\t' read -r gib fat least verified wall rchar rss; do
    printf '| %s | %s | %s | %s | %.0f | %s | %s | %s | %s |\n' "$gib" "$fat" "$least" "$verified" "$wall" "$rchar" \
      "$(awk -v r="$rchar" -v l="$least" 'BEGIN { printf "%.2f", r / l }')" \
      "$(awk -v r="$rchar" -v l="$verified" 'BEGIN { printf "%.2f", r / l }')" "$rss"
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
set multiplot layout 3,2 title "VELTRAMO on FAT16 (32 KB clusters) and over FAT32 volume sizes: medians of $scale_runs runs"
set grid
set key top left
EOF
  panels entries 2 "mail files per directory (60000 slots each)"
  panels slots 3 "slots each mail directory once grew to (300 mail files each)"
  cat <<EOF
set xlabel "FAT32 volume (GiB, 32 KB clusters; $small mail files per directory)"
set logscale x 2
set ylabel "wall time (ms)"
unset logscale y
plot "$volumes" using 1:4 with linespoints title "program" lw 2
set ylabel "bytes read (MiB)"
set logscale y
plot "$volumes" using 1:(\$5/1048576) with linespoints title "program, measured" lw 2, \\
     "" using 1:(\$3/1048576) with lines dt 3 title "least the job reads", \\
     "" using 1:(\$2/1048576) with linespoints dt 2 title "one FAT copy"
EOF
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
  [ "$quick" = 1 ] && echo "(QUICK: small fixtures of $big files and $grown slots; the figures are set for the full ones, where a fixed cost weighs less.)" && echo
  echo "| figure | fixture | measured | limit | |"
  echo "|---|---|---:|---:|---|"
  for f in "${fixtures[@]}"; do
    p=$out/raw/$f.program a=$out/raw/$f.alternative
    files=${shape[$f]#--files }
    files=${files%% *}
    if [ "${kind[$f]}" = fat ] && ! entry_by_entry "$f"; then
      rebuild=$(median "$out/raw/fat32.program" wall_ms)
      limit=$(awk -v r="$rebuild" 'BEGIN { printf "%.1f", 0.5 * r }')
      echo "| wall time of a directory moved whole, at most 0.5 × the 3,000-mail rebuild (fat32) | $f | $(median "$p" wall_ms) ms against $rebuild ms ($(ratio "$(median "$p" wall_ms)" "$rebuild") ×) | $limit ms | $(verdict "$(median "$p" wall_ms)" "$limit") |"
      echo "| peak memory (ru_maxrss) | $f | $(median "$p" maxrss_kb) KB | 16384 KB | $(verdict "$(median "$p" maxrss_kb)" 16384) |"
    elif [ "${kind[$f]}" = fat ]; then
      least=$(field "$(cat "$out/raw/$f.before")" minimum_read)
      verified=$(field "$(cat "$out/raw/$f.before")" verified_read)
      read_bytes=$(median "$p" rchar)
      limit=$(awk -v l="$verified" 'BEGIN { printf "%.0f", 1.25 * l }')
      echo "| bytes read, at most 1.25 × the least a run reads that first learns every owner ($verified: the job's own $least, every directory, one FAT copy) | $f | $read_bytes ($(ratio "$read_bytes" "$verified") ×; $(ratio "$read_bytes" "$least") × the job's own) | $limit | $(verdict "$read_bytes" "$limit") |"
      want=25
      [ "$files" -ge 3000 ] && want=100
      shorter=$(ratio "$(median "$a" wall_ms)" "$(median "$p" wall_ms)")
      echo "| wall time, at least $want × shorter than mtools | $f | $shorter × shorter ($(median "$p" wall_ms) ms against $(median "$a" wall_ms) ms) | $want × | $(verdict "$want" "$shorter") |"
      unsynced=$(ratio "$(median "$a" wall_ms)" "$(median "$out/raw/$f.unsynced" wall_ms)")
      echo "| (the same with fsync and fdatasync made no-ops: what the waits on the disk cost) | $f | $unsynced × shorter ($(median "$out/raw/$f.unsynced" wall_ms) ms) | $want × | $(verdict "$want" "$unsynced") |"
      echo "| peak memory (ru_maxrss) | $f | $(median "$p" maxrss_kb) KB | 16384 KB | $(verdict "$(median "$p" maxrss_kb)" 16384) |"
    else
      read -r calls all_passes dirs most < <(passes "$out/raw/$f.program.getdents")
      echo "| reads of a directory from the kernel (full passes: a getdents64 that returns 0), at most a small constant per directory | $f | at most $most per directory ($all_passes passes over $dirs directories, $calls getdents64 calls) | 2 | $(verdict "$most" 2) |"
      if entry_by_entry "$f"; then
        m=$out/raw/$f.minimal
        limit=$(awk -v m="$(median "$m" wall_ms)" 'BEGIN { printf "%.1f", 1.2 * m }')
        echo "| wall time, at most 1.2 × the minimal C program | $f | $(median "$p" wall_ms) ms against $(median "$m" wall_ms) ms ($(ratio "$(median "$p" wall_ms)" "$(median "$m" wall_ms)") ×) | $limit ms | $(verdict "$(median "$p" wall_ms)" "$limit") |"
        echo "| wall time, not slower than the shell script | $f | $(median "$p" wall_ms) ms against $(median "$a" wall_ms) ms | shell's | $(verdict "$(median "$p" wall_ms)" "$(median "$a" wall_ms)") |"
      fi
      echo "| peak memory (ru_maxrss) | $f | $(median "$p" maxrss_kb) KB | 32768 KB | $(verdict "$(median "$p" maxrss_kb)" 32768) |"
    fi
  done
} >>"$results"

{
  echo
  echo "Machine: $(nproc) CPUs, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo) memory; $work on $(df -T "$work" | awk 'NR == 2 { print $2 }'); $(uname -sr)."
} >>"$results"

cat "$results"
echo
echo "Written: $results, $out/scaling.png, raw measurements in $out/raw/"
