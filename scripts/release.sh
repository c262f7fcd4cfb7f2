#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Makes a release from the tree:
#
#   scripts/release.sh [-o DIR] VERSION [YYYY-MM-DD]
#     writes VERSION into korva.h (KORVA_VERSION_*, the one place the
#     version is written: CMake and the Python module read it there), the
#     date (default today, UTC) into CMakeLists.txt's TARVELIN_RELEASE_DATE
#     and an entry VERSION-1 into debian/changelog, then makes the tarball;
#     commit the three files, and tag, once they are right.
#   scripts/release.sh [-o DIR]
#     only makes the tarball of the tree's version (after checking that
#     korva.h, CMakeLists.txt and debian/changelog agree on it).
#
# The tarball, DIR/tarvelin-VERSION.tar.xz (DIR defaults to the tree's
# build-release),
# holds the files git tracks as they are in the work tree, but debian/, under
# tarvelin-VERSION/; it is the same bytes for the same files and date
# (sorted, owned by root, dated with the release day). Beside it go its
# SHA-256 checksum (tarvelin-VERSION.tar.xz.sha256, as sha256sum -c reads it)
# and the name Debian's source package wants, tarvelin_VERSION.orig.tar.xz,
# a link to it.
set -euo pipefail
fail() { echo "release.sh: $*" >&2; exit 1; }
tree="$(cd "$(dirname "$0")/.." && pwd)"
out="$tree/build-release"
if [[ "${1:-}" == "-o" ]]; then
  [[ $# -ge 2 ]] || fail "-o needs a directory"
  out="$(realpath -m -- "$2")"
  shift 2
fi
[[ $# -le 2 ]] || fail "usage: scripts/release.sh [-o DIR] [VERSION [YYYY-MM-DD]]"
cd "$tree"
git rev-parse --is-inside-work-tree >/dev/null 2>&1 ||
  fail "the tarball is made of the files git tracks: $tree is no git work tree"

header_version() {
  local parts=() part
  for part in MAJOR MINOR PATCH; do
    parts+=("$(sed -n "s/^#define KORVA_VERSION_$part \([0-9][0-9]*\)$/\1/p" include/korva.h)")
  done
  local IFS=.
  echo "${parts[*]}"
}
release_date() { sed -n 's/^set(TARVELIN_RELEASE_DATE \([0-9-]*\))$/\1/p' CMakeLists.txt; }
changelog_version() { sed -n '1s/^tarvelin (\([^)]*\)).*/\1/p' debian/changelog; }

if [[ $# -ge 1 ]]; then
  version="$1"
  day="${2:-$(date -u +%F)}"
  [[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "'$version' is no version MAJOR.MINOR.PATCH"
  [[ "$day" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] && date -u -d "$day" >/dev/null 2>&1 ||
    fail "'$day' is no date YYYY-MM-DD"
  IFS=. read -r major minor patch <<<"$version"
  sed -i -e "s/^#define KORVA_VERSION_MAJOR [0-9]*$/#define KORVA_VERSION_MAJOR $major/" \
    -e "s/^#define KORVA_VERSION_MINOR [0-9]*$/#define KORVA_VERSION_MINOR $minor/" \
    -e "s/^#define KORVA_VERSION_PATCH [0-9]*$/#define KORVA_VERSION_PATCH $patch/" include/korva.h
  sed -i "s/^set(TARVELIN_RELEASE_DATE [0-9-]*)$/set(TARVELIN_RELEASE_DATE $day)/" CMakeLists.txt
  if [[ "$(changelog_version)" != "$version-1" ]]; then
    # The maintainer of debian/control, unless DEBFULLNAME and DEBEMAIL say.
    maintainer="$(sed -n 's/^Maintainer: //p' debian/control)"
    [[ -z "${DEBFULLNAME:-}" || -z "${DEBEMAIL:-}" ]] || maintainer="$DEBFULLNAME <$DEBEMAIL>"
    entry="$(mktemp)"
    {
      echo "tarvelin ($version-1) unstable; urgency=medium"
      echo
      echo "  * New release $version."
      echo
      echo " -- $maintainer  $(LC_ALL=C date -u -R -d "$day 12:00")"
      echo
      cat debian/changelog
    } >"$entry"
    cat "$entry" >debian/changelog
    rm -f "$entry"
  fi
fi

version="$(header_version)"
day="$(release_date)"
[[ "$version" =~ ^[0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "include/korva.h states no version"
[[ -n "$day" ]] || fail "CMakeLists.txt states no TARVELIN_RELEASE_DATE"
[[ "$(changelog_version)" == "$version-"* ]] ||
  fail "debian/changelog's entry $(changelog_version) is not of version $version (korva.h)"

mkdir -p "$out"
name="tarvelin-$version"
tarball="$out/$name.tar.xz"
git ls-files -z -- . ':(exclude)debian' |
  LC_ALL=C tar --create --format=gnu --sort=name --transform="s,^,$name/," --owner=0 --group=0 \
    --numeric-owner --mode='u+rw,go=rX' --mtime="$day 00:00:00Z" --null --no-recursion \
    --files-from=- |
  xz -9 -T1 >"$tarball.part"
mv "$tarball.part" "$tarball"
(cd "$out" && sha256sum "$name.tar.xz" >"$name.tar.xz.sha256")
ln -sfn "$name.tar.xz" "$out/tarvelin_$version.orig.tar.xz"
echo "$tarball ($(cut -c1-16 "$tarball.sha256")...), $out/tarvelin_$version.orig.tar.xz"
