#!/usr/bin/env bash
# Fuzzes the fast decoding core against the literal one for $1 seconds
# (default 60), then the public API (in memory against streaming) as long,
# with libFuzzer, ASan and UBSan, in a clang build of its own
# (BUILD_DIR, default build-fuzz). Exits non-zero when a difference or a
# sanitizer finding turns up; the input that caused it is left in the build
# directory as crash-* and the log as fuzz.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${BUILD_DIR:-build-fuzz}"
# clang and its fuzzer runtime, besides what every build needs.
TARVELIN_DEPS_EXTRA="clang libclang-rt-14-dev" scripts/deps.sh

CXX=clang++ CC=clang cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARVELIN_FUZZER=ON -DTARVELIN_SANITIZE=ON -DTARVELIN_TESTS=OFF -DTARVELIN_PACK=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target tarvelin_fuzz_cores tarvelin_fuzz_api tarvelin_fuzz_seeds >/dev/null

# Seeds: the generated streams, and every compressed file the tests and
# examples carry.
seeds="$build/seeds"
corpus="$build/corpus"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
"$build/fuzz/tarvelin_fuzz_seeds" "$seeds" >/dev/null
find examples tests -name '*.kor' -size -64k -exec cp {} "$seeds/" \; 2>/dev/null || true

echo "fuzzing the decoding cores for ${seconds}s ($(ls "$seeds" | wc -l) seeds)"
status=0
(cd "$build" && fuzz/tarvelin_fuzz_cores -max_total_time="$seconds" -max_len=40000 -timeout=30 \
  -rss_limit_mb=4096 -print_final_stats=1 corpus seeds) >"$build/fuzz.log" 2>&1 || status=$?
tail -n 12 "$build/fuzz.log"
if [[ $status -ne 0 ]]; then
  echo "fuzz.sh: finding (status $status); see $build/fuzz.log" >&2
  exit 1
fi

echo "fuzzing the public API for ${seconds}s"
mkdir -p "$build/corpus-api"
(cd "$build" && fuzz/tarvelin_fuzz_api -max_total_time="$seconds" -max_len=40000 -timeout=30 \
  -rss_limit_mb=4096 -print_final_stats=1 corpus-api seeds) >"$build/fuzz-api.log" 2>&1 || status=$?
tail -n 6 "$build/fuzz-api.log"
if [[ $status -ne 0 ]]; then
  echo "fuzz.sh: finding in the API (status $status); see $build/fuzz-api.log" >&2
  exit 1
fi
