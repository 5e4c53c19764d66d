#!/bin/sh
# Installs the Debian packages the build, the tests and the benchmarks need,
# only those that are missing: apt-get update once, then one install.
set -eu

packages="cmake ninja-build g++ clang libclang-rt-14-dev make pkg-config
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libpugixml-dev libssl-dev libhivex-dev libarchive-dev zlib1g-dev libicu-dev libblkid-dev
  dosfstools mtools ntfs-3g fusefat exfat-fuse exfatprogs sleuthkit libhivex-bin p7zip-full libarchive-tools zip
  liblnk-utils busybox"

missing=""
for p in $packages; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing="$missing $p"
  fi
done
[ -z "$missing" ] && exit 0

echo "installing:$missing"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
# shellcheck disable=SC2086
$SUDO apt-get install -y -qq --no-install-recommends $missing
