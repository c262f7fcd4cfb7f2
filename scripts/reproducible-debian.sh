#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Builds the Debian packages twice from clean clones of HEAD, in build
# directories whose paths differ in length, and compares the .debs byte for
# byte: the packages must not depend on where they were built. Two whole
# builds (the tests left out unless DEB_BUILD_OPTIONS says otherwise), so not
# in CI, which checks the cheap part (scripts/check-debian.sh: no file holds
# the build directory's path). DEB_JOBS sets each build's parallelism.
set -euo pipefail
cd "$(dirname "$0")/.."
TARVELIN_DEPS_EXTRA="dpkg-dev debhelper dh-python pkgconf git" scripts/deps.sh
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "reproducible-debian.sh: $*" >&2; exit 1; }
jobs="${DEB_JOBS:-$(nproc)}"
dirs=("$work/a" "$work/a-build-directory-whose-path-is-much-longer/b")
for dir in "${dirs[@]}"; do
  mkdir -p "$dir"
  git clone -q --no-local . "$dir/tarvelin"
  (cd "$dir/tarvelin" && scripts/release.sh -o "$dir" >/dev/null)
  (cd "$dir/tarvelin" && PATH=/usr/sbin:/usr/bin:/sbin:/bin LC_ALL=C.UTF-8 \
    DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-nocheck} parallel=$jobs noddebs" \
    dpkg-buildpackage -us -uc -b >"$dir/build.log" 2>&1) ||
    { tail -n 40 "$dir/build.log" >&2; fail "the build in $dir failed (log above)"; }
done
differ=0
for deb in "${dirs[0]}"/*.deb; do
  name="$(basename "$deb")"
  if cmp -s "$deb" "${dirs[1]}/$name"; then
    echo "same bytes: $name"
  else
    echo "differ: $name" >&2
    differ=1
  fi
done
((differ == 0)) || fail "the packages differ with the build path (diffoscope shows where)"
echo "the packages are the same bytes from both build directories"
