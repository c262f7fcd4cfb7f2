#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Runs the libFuzzer targets with ASan and UBSan, in a clang build of its own
# (BUILD_DIR, default build-fuzz), for $1 seconds each (default 60):
#   differential  every fast kernel against the literal decoder, inputs up to
#                 1 KB (the literal decoder's pace bounds the rate; the input
#                 window edges are the differential tests' job);
#   stream        the stream decoder's contract, inputs up to 20 KB, so that
#                 streams cross the 16001-byte input window;
# those two at once, then
#   api           the public API, in memory against streaming, and at once
#   encode        the streaming encoder on 1 to 16 threads against the
#                 whole-input planner, and
#   seek          seek points and ranges from them against the whole
#                 decoding (inputs up to 20 KB; sharing the time of the two
#                 before, it costs no time of its own).
# Seeds: fuzz/seeds/ (written by fuzz/make_seeds.cpp). Exits non-zero when a
# target finds something; the input that caused it is left in the build
# directory as crash-* and the logs as fuzz-*.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${BUILD_DIR:-build-fuzz}"
# clang and its fuzzer runtime, besides what every build needs.
TARVELIN_DEPS_EXTRA="clang libclang-rt-14-dev" scripts/deps.sh

CXX=clang++ CC=clang cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVELIN_FUZZER=ON -DTARVELIN_SANITIZE=ON -DTARVELIN_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" \
  --target tarvelin_fuzz_cores tarvelin_fuzz_stream tarvelin_fuzz_api tarvelin_fuzz_encode \
  tarvelin_fuzz_seek >/dev/null

seeds="$PWD/fuzz/seeds"
run() {
  local name="$1" target="$2" max_len="$3"
  mkdir -p "$build/corpus-$name"
  (cd "$build" && "fuzz/$target" -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
    -rss_limit_mb=2048 -print_final_stats=1 "corpus-$name" "$seeds") >"$build/fuzz-$name.log" 2>&1
}
report() {
  for name in "$@"; do
    printf '%-13s %s\n' "$name" "$(grep -E '^#[0-9]+.*DONE' "$build/fuzz-$name.log" | tail -n 1)"
  done
}
fail() {
  echo "fuzz.sh: finding; see $build/fuzz-*.log and $build/crash-*" >&2
  tail -n 30 "$build"/fuzz-*.log >&2
  exit 1
}

echo "fuzzing for ${seconds}s: differential and stream ($(ls fuzz/seeds | wc -l) seeds)"
status=0
run differential tarvelin_fuzz_cores 1024 & differential=$!
run stream tarvelin_fuzz_stream 20000 & stream=$!
wait "$differential" || status=1
wait "$stream" || status=1
report differential stream
[[ $status -eq 0 ]] || fail

echo "fuzzing the public API, the encoder and random access for ${seconds}s"
run api tarvelin_fuzz_api 40000 & api=$!
run encode tarvelin_fuzz_encode 4096 & encode=$!
run seek tarvelin_fuzz_seek 20000 & seek=$!
wait "$api" || status=1
wait "$encode" || status=1
wait "$seek" || status=1
report api encode seek
[[ $status -eq 0 ]] || fail
