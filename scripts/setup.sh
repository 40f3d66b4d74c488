#!/usr/bin/env bash
# Installs what building and testing need, on Debian: as root through
# apt-get; otherwise it names what is missing and stops.
set -euo pipefail

# systemd (systemd-analyze), man-db, dpkg-dev and file check the unit examples and
# the Debian package.
packages=(cmake g++ make pkg-config libgtest-dev libgmock-dev libnbd-dev dosfstools mtools qemu-utils acl
  nlohmann-json3-dev systemd man-db dpkg-dev file)
if [ "${VELTRAMO_FUZZ:-0}" = 1 ] || [ "${VELTRAMO_SANITIZE:-0}" = 1 ]; then
  packages+=(clang libclang-rt-dev)
fi
if [ "${VELTRAMO_BENCH:-0}" = 1 ]; then
  packages+=(gnuplot-nox strace)
fi

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [ "$status" = "install ok installed" ] || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "veltramo setup: missing Debian packages: ${missing[*]}" >&2
  echo "Install them with: sudo apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing ${missing[*]} ..."
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
