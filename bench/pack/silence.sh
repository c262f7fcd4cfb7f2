#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Peak memory and speed of the encoders on digital silence, in one run: a
# WAV of 8-bit samples that are all the same byte (a sparse file, made
# unless it exists), then encode_bench's table. The streaming encoder's
# memory must not grow with the silence.
#
#   bench/pack/silence.sh [build-dir] [megabytes] [threads...]
#
# Defaults: build, 1074 (1 GiB), and 1 and every core. The input goes to
# TMPDIR (default /tmp) and is kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build}"
megabytes="${2:-1074}"
shift $(($# < 2 ? $# : 2))
threads=("$@")
[[ ${#threads[@]} -gt 0 ]] || threads=(1 "$(nproc)")
bench="$build/encode_bench"
[[ -x "$bench" ]] || { echo "no $bench: build with -DTARVELIN_BENCHMARKS=ON first" >&2; exit 2; }
input="${TMPDIR:-/tmp}/encode-bench-silence-${megabytes}MB.wav"
if [[ ! -f "$input" ]]; then
  python3 - "$input" "$megabytes" <<'PY'
import struct, sys
path, n = sys.argv[1], int(float(sys.argv[2]) * 1e6)
with open(path, "wb") as f:
    f.write(b"RIFF" + struct.pack("<I", 36 + n) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 22050, 22050, 1, 8) + b"data" + struct.pack("<I", n))
    f.truncate(44 + n)  # zero bytes, never written
PY
fi
lscpu | sed -n 's/^Model name: *//p' | head -1
"$bench" -r 1 -o "${TMPDIR:-/tmp}" "$input" "${threads[@]}"
