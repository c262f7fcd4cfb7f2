#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# libkorva.so.1 is one library whatever the build's options: built with
# -DTARVELIN_PACK=OFF (no korva program, no libsndfile) it exports exactly
# the symbols, under the same version nodes, of the default build in
# BUILD_DIR (default build, built here if it is not). Only the library is
# built the second time, in BUILD_DIR-pack-off.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build}"
off="$build-pack-off"
jobs="${JOBS:-$(nproc)}"
fail() { echo "check-pack-option.sh: $*" >&2; exit 1; }

[[ -f "$build/CMakeCache.txt" ]] ||
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DTARVELIN_WERROR=ON >/dev/null
grep -q '^TARVELIN_PACK:BOOL=ON$' "$build/CMakeCache.txt" || fail "$build is not built with TARVELIN_PACK=ON"
cmake --build "$build" -j"$jobs" --target korva >/dev/null
cmake -S . -B "$off" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DTARVELIN_WERROR=ON \
  -DTARVELIN_PACK=OFF -DTARVELIN_TESTS=OFF >/dev/null
cmake --build "$off" -j"$jobs" --target korva >/dev/null

# Each exported symbol with its version node, addresses left out.
exports() {
  LC_ALL=C nm -D --defined-only --with-symbol-versions "$1/libkorva.so.1" | awk '{print $2, $3}' | LC_ALL=C sort
}
on_list="$(exports "$build")"
off_list="$(exports "$off")"
grep -q ' korva_encode_stream@@' <<<"$off_list" || fail "TARVELIN_PACK=OFF: libkorva.so.1 lacks korva_encode_stream"
if [[ "$on_list" != "$off_list" ]]; then
  diff <(echo "$on_list") <(echo "$off_list") >&2 || true
  fail "libkorva.so.1 exports other symbols with TARVELIN_PACK=OFF (diff above: < ON, > OFF)"
fi
echo "check-pack-option.sh: libkorva.so.1 exports the same $(wc -l <<<"$on_list") symbols with TARVELIN_PACK ON and OFF"
