#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# The encoders' whole-process figures on a long input of real sound, in one
# run: builds the input (the clips joined and repeated, with a different gain
# and offset each time) unless it exists, then prints encode_bench's table.
#
#   bench/pack/encode.sh [build-dir] [megabytes] [runs] [threads...]
#
# Defaults: build, 210, 3, and 1, 4 and every core. The clips are
# TARVELIN_BENCH_CORPUS/*.wav (default tests/fixtures/audio); the input and
# the outputs go to TMPDIR (default /tmp), the input is kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
megabytes="${2:-210}"
runs="${3:-3}"
shift $(($# < 3 ? $# : 3))
threads=("$@")
[[ ${#threads[@]} -gt 0 ]] || threads=(1 4 "$(nproc)")
bench="$build/encode_bench"
[[ -x "$bench" ]] || { echo "no $bench: build with -DTARVELIN_BENCHMARKS=ON first" >&2; exit 2; }
corpus="${TARVELIN_BENCH_CORPUS:-tests/fixtures/audio}"
work="${TMPDIR:-/tmp}"
input="$work/encode-bench-$(basename "$corpus")-${megabytes}MB.wav"
[[ -f "$input" ]] || "$bench" make "$input" "$megabytes" "$corpus"/*.wav
lscpu | sed -n 's/^Model name: *//p' | head -1
"$bench" -r "$runs" -o "$work" "$input" "${threads[@]}"
