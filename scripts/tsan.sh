#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Builds the library and its C API test under ThreadSanitizer and runs the
# test, whose last part decodes and encodes on several threads at once.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${BUILD_DIR:-build-tsan}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
cmake --build "$build" -j"$(nproc)" --target korva_api_test
TSAN_OPTIONS=halt_on_error=1 "$build/lib/api/korva_api_test"
echo "korva_api_test: clean under ThreadSanitizer"

# korva's reading ahead of the encoder, on a thread of its own (libsndfile
# needed: without it the target does not exist).
if cmake --build "$build" --target help | grep '\bsound_input_tests\b' >/dev/null; then
  cmake --build "$build" -j"$(nproc)" --target sound_input_tests
  TSAN_OPTIONS=halt_on_error=1 "$build/programs/sound_input/sound_input_tests" \
    --gtest_filter='Files.ReadingAhead*'
  echo "sound_input_tests (reading ahead): clean under ThreadSanitizer"
fi

# The decoder's kept threads (every thread count, piece after piece) and
# korva -d's reading ahead and writing behind, on a file and on a pipe.
cmake --build "$build" -j"$(nproc)" --target tarvelin_tests
TSAN_OPTIONS=halt_on_error=1 "$build/tarvelin_tests" \
  --gtest_filter='KorvaDecoder.ThreadsOnLargePieces:KorvaDecoder.Keeps*:KorvaDecodeWith.*'
echo "tarvelin_tests (decoding threads): clean under ThreadSanitizer"
if cmake --build "$build" --target help | grep '\bkorva_cli\b' >/dev/null; then
  cmake --build "$build" -j"$(nproc)" --target korva_cli
  work="$(mktemp -d)"
  trap 'rm -rf "$work"' EXIT
  python3 - "$work/noise.wav" <<'PY'
import random, struct, sys
data = random.Random(26).randbytes(20 << 20)
with open(sys.argv[1], "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" +
            struct.pack("<I", len(data)) + data)
PY
  "$build/korva" -q -o "$work/noise.kor" "$work/noise.wav"
  export TSAN_OPTIONS=halt_on_error=1
  "$build/korva" -d --raw -c "$work/noise.kor" | cmp - <(tail -c +45 "$work/noise.wav")
  "$build/korva" -d --raw -c - <"$work/noise.kor" | cmp - <(tail -c +45 "$work/noise.wav")
  "$build/korva" -t - <"$work/noise.kor" >/dev/null
  echo "korva -d and -t (reading ahead, writing behind): clean under ThreadSanitizer"
fi
