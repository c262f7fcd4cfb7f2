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
# Most runs of api and encode are small (outputs of at most 70000 bytes; at
# most 4096 samples, in short runs, on 1 to 4 threads), so that a minute is
# tens of thousands of cases. One input in 32, by a hash of the whole input,
# is run large: api's multi-megabyte streams decoded in pieces of up to
# 2 MiB and on threads, encode's half-megabyte inputs with silences long
# enough to be cut out, on up to 16 threads. Each target's line below gives
# its runs, its rate and its count of large runs. On a 2-core machine
# running api and encode together they make some 270 and 440 runs a second:
# the default 60 s reaches about 600 large runs of api (as many as a minute
# gave when every fourth input was made large) and 1000 of encode; 150 s
# gives encode as many large runs as a minute of nothing but large ones
# did, and every further 100 s adds some 1000 (api) and 1600 (encode).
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
# Per target: its last libFuzzer line, then its runs, their rate and, for
# api and encode, how many were large.
report() {
  local name log done runs rate large
  for name in "$@"; do
    log="$build/fuzz-$name.log"
    done="$(grep -E '^#[0-9]+.*DONE' "$log" | tail -n 1)"
    runs="$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$done")"
    rate="$(sed -n 's/.*exec\/s: \([0-9]*\).*/\1/p' <<<"$done")"
    large="$(sed -n 's/^fuzz_[a-z]*: \([0-9]*\) of [0-9]* runs large$/, \1 large/p' "$log" | tail -n 1)"
    printf '%-13s %s\n%-13s %s runs, %s a second%s\n' "$name" "$done" "" "${runs:-?}" "${rate:-?}" "$large"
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
