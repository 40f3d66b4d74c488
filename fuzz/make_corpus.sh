#!/usr/bin/env bash
# Rebuilds the seed corpus under fuzz/corpus/: small FAT images made with
# mkfs.fat and mtools (trailing zeros cut off: the targets zero-extend an
# image to the length its boot sector claims), control files, texts.
# Needs dosfstools, mtools and python3.
set -euo pipefail
cd "$(dirname "$0")"
corpus=corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# A fixed moment for what the tools date themselves (new directories), so
# that the images come out the same on every run.
export MTOOLS_SKIP_CHECK=1 SOURCE_DATE_EPOCH=1717236000

# The targets run at 15 June 2024, midday UTC.
old="2024-03-01 10:00"
recent="2024-06-14 10:00"

# Cuts the trailing zeros of an image, to a whole sector.
trim() {
  python3 - "$1" "$2" <<'PY'
import sys
data = open(sys.argv[1], "rb").read().rstrip(b"\0")
data += b"\0" * (-len(data) % 512)
open(sys.argv[2], "wb").write(data)
PY
}

# put IMAGE DOSPATH DATE [CONTENT]: a file dated DATE (local time).
put() {
  local image=$1 path=$2 date=$3 content=${4:-mail for $2}
  printf '%s\r\n' "$content" >"$work/file"
  touch -d "$date" "$work/file"
  mcopy -m -i "$image" "$work/file" "::$path"
}

control() {
  printf 'HOST IP_ADDRESS=192.168.1.10 ; main system\r\n'
  printf 'SMTP BOUNCE=259200 BAD=86400 KILL=604800\r\n'
  printf '# mail directories\r\n'
  printf 'MAIL_IN %s\r\n' "$1"
  printf 'MAIL_OUT %s\r\n' "$2"
}

# A mail spool: KOVA.CTL in the root, old and new mail, lock files, a
# subdirectory, read-only and hidden files, a long name and the index file.
spool() {
  local image=$1
  control 'C:\KOVA\MAIL\IN' 'C:/KOVA/MAIL/OUT/' >"$work/KOVA.CTL"
  mcopy -i "$image" "$work/KOVA.CTL" ::KOVA.CTL
  mmd -i "$image" ::KOVA ::KOVA/MAIL ::KOVA/MAIL/IN ::KOVA/MAIL/OUT ::KOVA/MAIL/IN/SUB
  put "$image" KOVA/MAIL/IN/00000001.MSG "$old"
  put "$image" KOVA/MAIL/IN/00000002.MSG "$recent"
  put "$image" KOVA/MAIL/IN/00000003.BSY "$recent"
  put "$image" KOVA/MAIL/IN/00000004.CMZ "$old"
  put "$image" KOVA/MAIL/IN/00000004.CMD "$recent"
  put "$image" KOVA/MAIL/IN/KOVALANG.IDX "$old"
  put "$image" "KOVA/MAIL/IN/Long mail name.msg" "$recent"
  put "$image" KOVA/MAIL/IN/READONLY.MSG "$old"
  mattrib -i "$image" +r ::KOVA/MAIL/IN/READONLY.MSG
  put "$image" KOVA/MAIL/IN/SUB/00000005.MSG "$old"
  put "$image" KOVA/MAIL/IN/SUB/00000006.BSY "$recent"
  put "$image" KOVA/MAIL/OUT/00000007.MSG "$recent"
  put "$image" KOVA/MAIL/OUT/HIDDEN.MSG "$old"
  mattrib -i "$image" +h ::KOVA/MAIL/OUT/HIDDEN.MSG
}

# A directory with more entries than one cluster holds.
many() {
  local image=$1 dir=$2 count=$3
  for i in $(seq 1 "$count"); do put "$image" "$dir/$(printf 'M%07d.MSG' "$i")" "$old" x; done
}

# The cluster size decides how a directory is rebuilt: with clusters of 1 KiB
# and more a directory of few entries is handed over entry by entry, with
# 512-byte clusters every directory is moved whole.
make_images() {
  rm -f "$work"/*.img
  mkfs.fat -C -F 12 -s 4 -r 32 -i 12345678 "$work/fat12.img" 200 >/dev/null
  spool "$work/fat12.img"
  mkfs.fat -C -F 12 -s 2 -r 16 -f 1 -i 12345678 "$work/fat12-one-fat.img" 128 >/dev/null
  spool "$work/fat12-one-fat.img"
  many "$work/fat12-one-fat.img" KOVA/MAIL/OUT 40
  mkfs.fat -C -F 12 -s 1 -r 32 -i 12345678 "$work/fat12-small-clusters.img" 64 >/dev/null
  spool "$work/fat12-small-clusters.img"
  # A run cut short: the directory already moved aside, its temporary name left.
  mkfs.fat -C -F 12 -s 4 -r 32 -i 12345678 "$work/fat12-leftover.img" 200 >/dev/null
  spool "$work/fat12-leftover.img"
  mren -i "$work/fat12-leftover.img" ::KOVA/MAIL/IN ::KOVA/MAIL/IN.BAK
  mmd -i "$work/fat12-leftover.img" ::KOVA/MAIL/IN
  put "$work/fat12-leftover.img" KOVA/MAIL/IN/00000008.MSG "$recent"
  mkfs.fat -C -F 16 -s 4 -r 64 -i 12345678 "$work/fat16.img" 8400 >/dev/null
  spool "$work/fat16.img"
  many "$work/fat16.img" KOVA/MAIL/IN/SUB 20
}

mkdir -p "$corpus/fat_image_fuzz" "$corpus/compaction_fuzz" "$corpus/control_file_fuzz" "$corpus/text_ops_fuzz"
rm -f "$corpus"/*/*
make_images
for image in "$work"/*.img; do
  name=$(basename "$image" .img)
  fsck.fat -n "$image" >/dev/null
  trim "$image" "$corpus/compaction_fuzz/$name"
done
# A damaged disk whose KOVA\MAIL\IN\SUB is IN itself, its ".." overwritten
# so that nothing tells the real entry: the transfer once followed it
# without end.
python3 - "$work/fat16.img" "$work/loop.img" <<'PY'
import struct, sys
d = bytearray(open(sys.argv[1], "rb").read())
word = lambda at: struct.unpack_from("<H", d, at)[0]
bps, spc, res, fats, root, spf = word(11), d[13], word(14), d[16], word(17), word(22)
root_at = (res + fats * spf) * bps
data_at = root_at + root * 32
cluster_at = lambda c: data_at + (c - 2) * bps * spc
def entry(start, name):
    return d.index(name.ljust(11).encode(), start)
mail = entry(cluster_at(word(entry(root_at, "KOVA") + 26)), "MAIL")
inbox = word(entry(cluster_at(word(mail + 26)), "IN") + 26)
sub = entry(cluster_at(inbox), "SUB")
struct.pack_into("<H", d, sub + 26, inbox)
d[cluster_at(inbox) + 32:cluster_at(inbox) + 34] = b"XX"
open(sys.argv[2], "wb").write(d)
PY
trim "$work/loop.img" "$corpus/compaction_fuzz/fat16-directory-loop"

# The image walk starts from these seeds too, and from two of its own: an MBR
# with one FAT16 partition, and a FAT32 volume with one FAT copy (large for
# its FAT alone, so not compacted).
mkfs.fat -C -F 16 -s 1 -r 64 -i 12345678 "$work/part.img" 2100 >/dev/null
spool "$work/part.img"
python3 - "$work/part.img" "$work/mbr.img" <<'PY'
import struct, sys
volume = open(sys.argv[1], "rb").read()
start = 63
mbr = bytearray(512)
mbr[446:462] = struct.pack("<B3sB3sII", 0, b"\0\0\0", 0x06, b"\0\0\0", start, len(volume) // 512)
mbr[510:512] = b"\x55\xaa"
open(sys.argv[2], "wb").write(bytes(mbr) + b"\0" * (start * 512 - 512) + volume)
PY
trim "$work/mbr.img" "$corpus/fat_image_fuzz/fat16-partition"
mkfs.fat -C -F 32 -s 1 -f 1 -i 12345678 "$work/fat32.img" 34000 >/dev/null
spool "$work/fat32.img"
fsck.fat -n "$work/fat32.img" >/dev/null
trim "$work/fat32.img" "$corpus/fat_image_fuzz/fat32-one-fat"

# Control files: a selector byte (command tail, place, current directory,
# cluster size), then KOVA.CTL.
seed() { { printf "\\x$1"; cat; } >"$corpus/control_file_fuzz/$2"; }
control 'C:\KOVA\MAIL\IN' 'C:\KOVA\MAIL\OUT' | seed 00 typical
control 'C:\KOVA\MAIL\IN' 'C:/KOVA/MAIL/OUT/' | seed 29 slashes-in-kova
printf 'SMTP KILL=2147483647\r\nMAIL_IN C:\\KOVA\\MAIL\\IN\\\\  more words\r\n' | seed 04 largest-kill
printf 'SMTP nothing here\r\nSMTP BAD=-90000.5\r\nmail_out \\KOVA\\MAIL\\OUT\r\n' | seed 44 no-smtp-key
printf 'MAIL_IN &\r\n; a comment between\r\n  C:\\KOVA\\MAIL\\IN &;cut\r\nMAIL_OUT .\r\n' | seed 01 continued
printf '; POP3 server &\r\nMAIL_IN C:\\KOVA\\MAIL\\IN\r\nHOST IP_ADDRESS=10.0.0\r\nHOST IP_ADDRESS=1..2.3.\r\n' | seed 02 pop3-and-addresses
printf 'MAIL_IN D:\\SPOOL\\NEW\\DEEP\rMAIL_OUT KOVA\\MAIL\\IN\r\n\x1aMAIL_IN C:\\IGNORED\r\n' | seed 15 other-drive-and-eof
printf 'HOST IP_ADDRESS=&H10.&O17.1E2.0.5\r\n#MAIL_IN C:\\NOT\r\n\tMAIL_IN C:\\TAB\r\nMAIL_IN C:\\KOVA\\MAIL\\IN.BAK\r\n' | seed a3 numbers-and-tabs

# Texts: a position (two bytes), then text, NUL, piece, NUL, replacement.
text() { printf "$2" >"$corpus/text_ops_fuzz/$1"; }
text numbers '\x00\x01&H7FFF.5E+3\x00.\x00,'
text exponent '\x01\x02  -1.5D-2xyz\x00D\x00E'
text octal '\xff\x03&O777777777777777777777\x00&O\x00'
text halves '\x00\x02 2.5 0.5 -3.5 1E308 9D99\x00 \x00  '
text letters '\x02\x00abc\x84\x94\x81\x82\xa4\x86\x87 ; POP3 \x00; \x00;;'
du -sh "$corpus"/*
