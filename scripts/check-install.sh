#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Installs the project (built in BUILD_DIR, default build) to a temporary
# prefix staged under DESTDIR, then builds examples/kor2wav.c against that
# install as a user would, once with pkg-config and once with the CMake
# project in examples/ (shared and static libkorva), runs each on the bundled
# example and compares its WAV's sample bytes with what the installed
# `tarvelin -r` writes. The Debian packages have their own check
# (scripts/check-debian.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
TARVELIN_DEPS_EXTRA="pkg-config" scripts/deps.sh
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
fail() { echo "check-install.sh: $*" >&2; exit 1; }

# A prefix that is not the configured one, staged: both must be honoured.
DESTDIR="$work/stage" cmake --install "$build" --prefix /opt/korva >/dev/null
prefix="$work/stage/opt/korva"
[[ -x "$prefix/bin/tarvelin" ]] || fail "tarvelin not installed in $prefix/bin"
libdir="$(dirname "$(find "$prefix" -name 'libkorva.so.1' | head -n 1)")"
[[ -f "$libdir/libkorva.so.1" && -f "$libdir/libkorva.a" ]] || fail "libkorva not installed"
[[ -f "$prefix/include/korva.h" ]] || fail "korva.h not installed"
if [[ -x "$build/korva" ]]; then
  [[ -x "$prefix/bin/korva" ]] || fail "korva not installed in $prefix/bin"
  if command -v pandoc >/dev/null; then
    [[ -s "$prefix/share/man/man1/korva.1" ]] || fail "manual page man1/korva.1 not installed"
  fi
  "$prefix/bin/korva" -t -q examples/example.kor || fail "the installed korva rejects the example"
fi
if command -v pandoc >/dev/null; then
  for page in man1/tarvelin.1 man3/korva.3; do
    [[ -s "$prefix/share/man/$page" ]] || fail "manual page $page not installed"
  done
fi

# The desktop's file type and the shell's completions.
completions="$(sed -n 's/^KORVA_BASH_COMPLETION_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")"
for file in share/mime/packages/korva.xml "$completions/tarvelin"; do
  [[ -s "$prefix/$file" ]] || fail "$file not installed"
done
if [[ -x "$build/korva" ]]; then
  [[ -s "$prefix/$completions/korva" ]] || fail "$completions/korva not installed"
fi

# The sample bytes the installed tarvelin gives.
cp examples/example.kor "$work/example.kor"
"$prefix/bin/tarvelin" -r "$work/example.kor" "$work/expected.snd" </dev/null >/dev/null
length=$(stat -c %s "$work/expected.snd")

# Runs one build of kor2wav and checks its WAV against tarvelin's samples.
check_program() {
  local program="$1" how="$2" wave="$work/$2.wav"
  "$program" "$work/example.kor" "$wave"
  local pad=$((length % 2))
  [[ $(stat -c %s "$wave") -eq $((44 + length + pad)) ]] || fail "$how: WAV size"
  cmp -s <(tail -c +45 "$wave" | head -c "$length") "$work/expected.snd" ||
    fail "$how: samples differ from tarvelin -r"
  echo "kor2wav ($how): $length sample bytes as tarvelin -r writes them"
}

# korva.pc names the prefix installed to, /opt/korva; the stage is its root.
grep -qx 'prefix=/opt/korva' "$libdir/pkgconfig/korva.pc" || fail "korva.pc: prefix is not /opt/korva"
export PKG_CONFIG_PATH="$libdir/pkgconfig" PKG_CONFIG_SYSROOT_DIR="$work/stage"
cc -std=c99 -Wall -Wextra -Wpedantic -Werror examples/kor2wav.c \
  $(pkg-config --cflags --libs korva) -Wl,-rpath,"$libdir" -o "$work/kor2wav-pc"
unset PKG_CONFIG_SYSROOT_DIR
check_program "$work/kor2wav-pc" pkg-config

for linking in shared static; do
  sed_link=""
  [[ $linking == static ]] && sed_link='s/Korva::korva)/Korva::korva_static)/'
  mkdir -p "$work/src-$linking"
  cp examples/kor2wav.c "$work/src-$linking/"
  sed -e "$sed_link" examples/CMakeLists.txt >"$work/src-$linking/CMakeLists.txt"
  cmake -S "$work/src-$linking" -B "$work/cmake-$linking" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
  cmake --build "$work/cmake-$linking" >/dev/null
  check_program "$work/cmake-$linking/kor2wav" "cmake-$linking"
done
if readelf -d "$work/cmake-static/kor2wav" | grep -c 'libkorva' >/dev/null; then
  fail "Korva::korva_static linked the shared library"
fi
