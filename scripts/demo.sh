#!/usr/bin/env bash
# Builds the program and shows it at work: a mail directory that once held
# thousands of entries is compacted, first in a host folder (as an emulator
# keeps drive C:), then on a FAT16 disk image (as a virtual machine keeps it).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build/demo}
if [ ! -x "$build/veltramo" ]; then
  echo "Building veltramo in $build (about half a minute the first time) ..."
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRAMO_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target veltramo >/dev/null
veltramo=$PWD/$build/veltramo

work=$(mktemp -d "${TMPDIR:-/tmp}/veltramo-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The spool: 4000 entries come and go, then 36 mail files of mixed ages,
# two lock files and a subdirectory stay.
make_spool() {
  local mail=$1
  mkdir -p "$mail/IN/HOLD" "$mail/OUT"
  for i in $(seq 1 4000); do : >"$mail/IN/T$i.TMP"; done
  rm -f "$mail/IN"/T*.TMP
  for i in $(seq 1 36); do
    local name; name=$(printf '%08d.CMD' "$i")
    printf 'Message %d\r\n' "$i" >"$mail/IN/$name"
    touch -d "$((i * 2)) days ago" "$mail/IN/$name"
  done
  printf 'locked\r\n' >"$mail/IN/00000101.BSY"
  printf 'locked\r\n' >"$mail/IN/00000102.CMZ"
  printf 'held\r\n' >"$mail/IN/HOLD/00000201.CMD"
  printf 'out\r\n' >"$mail/OUT/00000301.CMD"
}
control_file() {
  printf '; KOVA control file\r\nHOST IP_ADDRESS=192.168.1.10\r\nMAIL_IN C:\\KOVA\\MAIL\\IN\r\nMAIL_OUT C:\\KOVA\\MAIL\\OUT\r\n' >"$1"
}

echo "=== A host folder as drive C: ($work/c)"
mkdir -p "$work/c/KOVA/MAIL"
make_spool "$work/c/KOVA/MAIL"
control_file "$work/c/KOVA/KOVA.CTL"
echo "MAIL\\IN before: $(ls "$work/c/KOVA/MAIL/IN" | wc -l) entries, directory $(stat -c %s "$work/c/KOVA/MAIL/IN") bytes"
echo "\$ veltramo --drive C=$work/c --cd 'C:\\KOVA' 30 /v"
"$veltramo" --drive C="$work/c" --cd 'C:\KOVA' 30 /v | tr -d '\r'
echo "MAIL\\IN after:  $(ls "$work/c/KOVA/MAIL/IN" | wc -l) entries, directory $(stat -c %s "$work/c/KOVA/MAIL/IN") bytes"

echo
echo "=== A FAT16 disk image as drive C: ($work/server.img)"
image=$work/server.img
export MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1
mkfs.fat -C -F 16 -s 4 -n KOVA "$image" 65536 >/dev/null
mkdir -p "$work/img/KOVA/MAIL"
make_spool "$work/img/KOVA/MAIL"
control_file "$work/img/KOVA/KOVA.CTL"
mmd -i "$image" ::/KOVA ::/KOVA/MAIL ::/KOVA/MAIL/IN ::/KOVA/MAIL/IN/HOLD ::/KOVA/MAIL/OUT
mkdir -p "$work/grow"
for i in $(seq 1 2000); do : >"$work/grow/T$i.TMP"; done
mcopy -i "$image" "$work/grow"/* ::/KOVA/MAIL/IN/
mdel -i "$image" '::/KOVA/MAIL/IN/T*.TMP'
mcopy -m -i "$image" "$work/img/KOVA/KOVA.CTL" ::/KOVA/
mcopy -m -i "$image" "$work/img/KOVA/MAIL/IN"/*.* ::/KOVA/MAIL/IN/
mcopy -m -i "$image" "$work/img/KOVA/MAIL/IN/HOLD"/* ::/KOVA/MAIL/IN/HOLD/
mcopy -m -i "$image" "$work/img/KOVA/MAIL/OUT"/* ::/KOVA/MAIL/OUT/
# mshowfat prints a chain as runs such as "<4> <7-37>".
clusters() {
  mshowfat -i "$image" ::/KOVA/MAIL/IN | grep -o '<[0-9-]*>' | tr -d '<>' |
    awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }'
}
echo "MAIL\\IN before: $(clusters) cluster(s) of 2048 bytes"
echo "\$ veltramo --drive C=$image --cd 'C:\\KOVA' --summary $work/summary.json 30"
"$veltramo" --drive C="$image" --cd 'C:\KOVA' --summary "$work/summary.json" 30 | tr -d '\r'
echo "MAIL\\IN after:  $(clusters) cluster(s) of 2048 bytes"
echo "fsck.fat -n: $(fsck.fat -n "$image" | tail -1)"
echo
echo "=== What the run left for a monitoring check ($work/summary.json)"
cat "$work/summary.json"
