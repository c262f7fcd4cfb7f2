#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Builds everything em++ can build for WebAssembly (the library, tarvelin and
# the unit tests; korva needs a libsndfile built for it) in BUILD_DIR
# (default build-wasm), and runs the unit tests under Node.js. Not run: the
# end-to-end suite, which drives native processes (signals, descriptors),
# the package tests, which read ELF files and installed trees, and the tests
# that need hard links or threads, which Node.js's file system layer and a
# build without -pthread do not have.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-wasm}"
TARVELIN_DEPS_EXTRA="emscripten nodejs googletest" scripts/deps.sh
export NODE_PATH=/usr/share/nodejs

# The tests read their fixtures from the real file system (NODERAWFS).
emcmake cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DTARVELIN_GTEST_SOURCE=/usr/src/googletest \
  "-DCMAKE_CROSSCOMPILING_EMULATOR=$(command -v node);--no-experimental-fetch" \
  "-DCMAKE_EXE_LINKER_FLAGS=-sNODERAWFS=1 -sALLOW_MEMORY_GROWTH=1" >/dev/null
cmake --build "$build" -j"$(nproc)"
# The two interleaving tests of decoding while writing hold the decoder and
# the writer at chosen points, which needs the second thread.
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 600 \
  -E '^(e2e\..*|package\..*|OutputFileTest\.FailureCleanupDeletesOnlyTheFileWritten|korva_api_test|DecodeWhileWriting\.(WriteFailureWhileAReadIsPending|ReadFailureMetBeforeTheWritesAreMade))$'
