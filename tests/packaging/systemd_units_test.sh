#!/usr/bin/env bash
# The example service and timer, as the build installs them, pass
# "systemd-analyze verify" without a single complaint. The service names the
# installed program and its manual page, which need not be installed yet:
# that one path is pointed at the built binary, the page is found beside
# it, and the rest is checked as it stands.
# Usage: systemd_units_test.sh UNIT_DIR INSTALLED_BINARY BUILT_BINARY
set -euo pipefail
unit_dir=$1 installed=$2 built=$3
if ! command -v systemd-analyze >/dev/null; then
  echo "systemd-analyze is missing (Debian package systemd)"
  [ "${CI:-}" = true ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
grep -q "^ExecStart=$installed " "$unit_dir/veltramo.service" || {
  echo "veltramo.service does not start $installed"
  exit 1
}
sed "s|^ExecStart=$installed |ExecStart=$built |" "$unit_dir/veltramo.service" >"$work/veltramo.service"
cp "$unit_dir/veltramo.timer" "$work/"
# Documentation= is checked with man: the page is found where it will be.
mkdir -p "$work/man/man1"
cp "$(dirname "$0")/../../docs/veltramo.1" "$work/man/man1/"
# A warning (an unknown key, a bad value) does not change the exit code, so
# any output at all fails the test.
status=0
output=$(cd "$work" && MANPATH="$work/man" systemd-analyze verify ./veltramo.service ./veltramo.timer 2>&1) ||
  status=$?
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "systemd-analyze verify (exit $status):"
  echo "$output"
  exit 1
fi
for key in 'Before=' 'User=' 'Type=oneshot'; do
  grep -q "^$key" "$work/veltramo.service" || { echo "veltramo.service has no $key"; exit 1; }
done
grep -q '^User=root$' "$work/veltramo.service" && { echo "veltramo.service runs as root"; exit 1; }
for key in 'OnCalendar=' 'Persistent=true'; do
  grep -q "^$key" "$work/veltramo.timer" || { echo "veltramo.timer has no $key"; exit 1; }
done
echo "systemd-analyze verify accepts veltramo.service and veltramo.timer"
