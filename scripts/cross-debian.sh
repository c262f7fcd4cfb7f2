#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Cross-builds the Debian packages for ARCH (default arm64) from a clean
# clone of HEAD, as Debian's cross builders do
# (dpkg-buildpackage -a ARCH -Pcross,nocheck), and checks that all six come
# out with their binaries built for ARCH: the library, both programs, the
# GStreamer plugin and the Python extension.
#
#   scripts/cross-debian.sh [--install-build-deps] [ARCH]
#
# With --install-build-deps (as root) it first adds ARCH to dpkg's
# architectures and installs the cross compiler and the build dependencies
# for ARCH (apt-get build-dep -a ARCH). That changes the system: Debian 12's
# libgstreamer-plugins-base1.0-dev cannot be installed for two architectures
# at once, so apt removes the build machine's own (and a native build then
# leaves the GStreamer plugin out). Do it in a chroot or on a machine of its
# own, never on one that others build on; so this is not in CI. Without it
# the build dependencies must be there already. The packages end up in
# DEB_OUT (default build-deb-ARCH); DEB_JOBS sets the build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
install_deps=0
if [[ "${1:-}" == "--install-build-deps" ]]; then
  install_deps=1
  shift
fi
arch="${1:-arm64}"
out="$(realpath -m "${DEB_OUT:-build-deb-$arch}")"
fail() { echo "cross-debian.sh: $*" >&2; exit 1; }
export LC_ALL=C.UTF-8 LANGUAGE=
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
git clone -q --no-local . "$work/tarvelin"

if ((install_deps)); then
  [[ $(id -u) -eq 0 ]] || fail "--install-build-deps needs root"
  export DEBIAN_FRONTEND=noninteractive
  if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
    dpkg --add-architecture "$arch"
    apt-get update -qq
  fi
  apt-get install -y -qq "crossbuild-essential-$arch" >/dev/null
  apt-get build-dep -y -qq -a "$arch" -Pcross,nocheck "$work/tarvelin" >/dev/null
fi
missing="$(cd "$work/tarvelin" && dpkg-checkbuilddeps -a "$arch" -Pcross,nocheck 2>&1)" ||
  fail "$missing"

jobs="${DEB_JOBS:-$(nproc)}"
(cd "$work/tarvelin" && PATH=/usr/sbin:/usr/bin:/sbin:/bin \
  DEB_BUILD_OPTIONS="nocheck parallel=$jobs noddebs" \
  dpkg-buildpackage -a "$arch" -Pcross,nocheck -us -uc -b >"$work/build.log" 2>&1) ||
  { tail -n 60 "$work/build.log" >&2; fail "dpkg-buildpackage -a $arch failed (log above)"; }

rm -rf "$out" && mkdir -p "$out"
packages=(libkorva1 libkorva-dev korva tarvelin gstreamer1.0-korva python3-korva)
for p in "${packages[@]}"; do
  mv "$work"/${p}_*_"$arch".deb "$out/" 2>/dev/null || fail "no package $p for $arch"
done
# Every ELF file in them is built for ARCH (the machine field of an
# ARCH binary, as dpkg-architecture names its GNU CPU).
machine="$(dpkg-architecture -a "$arch" -qDEB_HOST_GNU_CPU 2>/dev/null)"
case "$machine" in
  aarch64) machine=AArch64 ;;
  x86_64) machine=X86-64 ;;
  s390x) machine="IBM S/390" ;;
  *) machine="" ;;
esac
root="$work/root"
for deb in "$out"/*.deb; do dpkg-deb -x "$deb" "$root"; done
count=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | cmp -s - <(printf '\177ELF') || continue
  count=$((count + 1))
  [[ -z "$machine" ]] || readelf -h "$file" | grep -q "Machine: *$machine" ||
    fail "${file#"$root"}: not built for $arch"
done < <(find "$root" -type f -print0)
((count >= 5)) || fail "only $count binaries in the packages"
echo "packages for $arch: $(cd "$out" && echo *.deb) ($count binaries, all for $arch)"
