#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Cross-builds for ARCH (aarch64 or s390x) with Debian's cross compiler and
# runs every test under qemu-user: the unit tests (with the differential
# tests of each kernel the target has) and the end-to-end suite against the
# cross-built programs. BUILD_DIR defaults to build-ARCH. The korva program
# is left out unless libsndfile is installed for the target.
set -euo pipefail
cd "$(dirname "$0")/.."
arch="${1:?usage: scripts/cross-test.sh aarch64|s390x}"
case "$arch" in
  aarch64 | s390x) ;;
  *) echo "cross-test.sh: no toolchain file for '$arch'" >&2; exit 2 ;;
esac
build="${BUILD_DIR:-build-$arch}"
TARVELIN_DEPS_EXTRA="g++-$arch-linux-gnu qemu-user googletest" scripts/deps.sh

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="cmake/toolchains/$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release ${CMAKE_FLAGS:-} >/dev/null
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
