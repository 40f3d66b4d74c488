#!/usr/bin/env bash
# "cpack -G DEB" makes a package that holds the stripped program, its
# manual page and the unit examples, depends on the shared libraries the
# program links (found by dpkg-shlibdeps) and recommends qemu-utils.
# Usage: debian_package_test.sh BUILD_DIR
set -euo pipefail
# A command that fails ends the test; it says which one.
trap 'echo "debian_package_test.sh: line $LINENO failed with status $?" >&2' ERR
build=$1
for tool in cpack dpkg-deb dpkg-shlibdeps file; do
  if ! command -v "$tool" >/dev/null; then
    echo "$tool is missing (Debian packages cmake, dpkg-dev, file)"
    [ "${CI:-}" = true ] && exit 1
    exit 77
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work" >"$work/cpack.log" 2>&1 || {
  echo "cpack failed with status $?:"
  cat "$work/cpack.log"
  exit 1
}
deb=$(ls "$work"/*.deb)
prefix=$(sed -n 's/^set(CPACK_PACKAGING_INSTALL_PREFIX "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
fail=0
for path in "bin/veltramo" "share/man/man1/veltramo.1.gz" "share/doc/veltramo/examples/veltramo.service" \
  "share/doc/veltramo/examples/veltramo.timer"; do
  grep -qx "\.$prefix/$path" <<<"$contents" || { echo "the package lacks $prefix/$path"; fail=1; }
done
dpkg-deb -x "$deb" "$work/root"
# Each output is read whole before it is searched: a reader that stops at
# its first match may end the writer with SIGPIPE, which pipefail would
# turn into a failure.
kind=$(file "$work/root$prefix/bin/veltramo")
grep -q ', stripped' <<<"$kind" || { echo "the packaged program is not stripped"; fail=1; }
zcat "$work/root$prefix/share/man/man1/veltramo.1.gz" | cmp -s - "$(dirname "$0")/../../docs/veltramo.1" ||
  { echo "the packaged manual page is not docs/veltramo.1"; fail=1; }
depends=$(dpkg-deb -f "$deb" Depends)
# The package of every shared library the packaged program needs is named
# (libstdc++ is linked in), and libnbd, which it loads only for a VM disk.
packages=(libnbd0)
for so in $(objdump -p "$work/root$prefix/bin/veltramo" | awk '$1 == "NEEDED" {print $2}'); do
  path=$(ldconfig -p | awk -v so="$so" '$1 == so && path == "" {path = $NF} END {print path}')
  # dpkg knows a file by the path its package ships, under /usr or not.
  package=
  for candidate in "$path" "/usr$path" "${path#/usr}"; do
    [ -n "$path" ] && package=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1) || true
    [ -n "$package" ] && break
  done
  [ -n "$package" ] || { echo "no package found for $so, which the program needs"; fail=1; continue; }
  packages+=("$package")
done
for library in $(printf '%s\n' "${packages[@]}" | sort -u); do
  grep -q "$library" <<<"$depends" || { echo "Depends lacks $library: $depends"; fail=1; }
done
[ "$(dpkg-deb -f "$deb" Recommends)" = qemu-utils ] || { echo "Recommends is not qemu-utils"; fail=1; }
[ "$fail" -eq 0 ] && echo "$(basename "$deb"): $(wc -l <<<"$contents") paths, Depends: $depends"
exit "$fail"
