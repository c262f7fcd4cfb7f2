#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# korva packing as users meet it, whole process, peers side by side in one
# run: a file on every core, to standard output, from a pipe (its length
# stated, and unstated as ffmpeg writes a stream), one job on one core, the
# engine alone (encode_bench's streaming encoder) and flac -5 on the same
# WAV when flac is installed. Best of `runs` per row, the rows taking turns;
# peak RSS is the process's (the shell's pipeline: korva's).
#
#   bench/pack/korva_pack.sh [build-dir] [megabytes] [runs]
#
# Defaults: build, 210, 3. The input is made as bench/pack/encode.sh makes
# it (TARVELIN_BENCH_CORPUS, TMPDIR) and kept for the next run.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="$(cd "${1:-build}" && pwd)"
megabytes="${2:-210}"
runs="${3:-3}"
korva="$build/korva"
bench="$build/encode_bench"
for program in "$korva" "$bench"; do
  [[ -x "$program" ]] || { echo "no $program: build with -DTARVELIN_BENCHMARKS=ON first" >&2; exit 2; }
done
corpus="${TARVELIN_BENCH_CORPUS:-tests/fixtures/audio}"
work="${TMPDIR:-/tmp}"
input="$work/encode-bench-$(basename "$corpus")-${megabytes}MB.wav"
[[ -f "$input" ]] || "$bench" make "$input" "$megabytes" "$corpus"/*.wav
# The same WAV with both lengths unstated (0xFFFFFFFF), as written to a pipe.
streamed="$work/korva-pack-streamed.wav"
python3 - "$input" "$streamed" <<'PY'
import shutil, struct, sys
src, dst = sys.argv[1], sys.argv[2]
with open(src, "rb") as f, open(dst, "wb") as g:
    head = bytearray(f.read(44))
    assert head[36:40] == b"data", "a 44-byte header expected"
    head[4:8] = head[40:44] = struct.pack("<I", 0xFFFFFFFF)
    g.write(head)
    shutil.copyfileobj(f, g, 1 << 20)
PY
out="$work/korva-pack-out"
bytes=$(($(stat -c %s "$input") - 44))
cores=$(nproc)
one="taskset -c 0"

# name;command
rows=(
  "korva FILE (every core);$korva -q -f -o $out.kor $input"
  "korva -c FILE > out;$korva -q -c $input > $out.kor"
  "cat FILE \\| korva -c > out;cat $input | $korva -q -c > $out.kor"
  "cat FILE \\| korva -c > out, length unstated;cat $streamed | $korva -q -c > $out.kor"
  "engine alone, $cores threads (encode_bench);$bench child stream $cores $input $out.kor"
  "korva -j 1 FILE, one core;$one $korva -q -j 1 -f -o $out.kor $input"
  "engine alone, 1 thread, one core;$one $bench child stream 1 $input $out.kor"
)
command -v flac >/dev/null && rows+=("flac -5, one core;$one flac -s -f -5 -o $out.flac $input")

declare -A best rss
for ((r = 0; r < runs; ++r)); do
  for row in "${rows[@]}"; do
    name=${row%%;*}
    cmd=${row#*;}
    /usr/bin/time -f "%e %M" -o "$out.time" bash -c "$cmd"
    read -r seconds kb < "$out.time"
    if [[ -z "${best[$name]:-}" ]] || awk -v a="$seconds" -v b="${best[$name]}" 'BEGIN{exit !(a<b)}'; then
      best[$name]=$seconds
      rss[$name]=$kb
    fi
  done
done
lscpu | sed -n 's/^Model name: *//p' | head -1
echo "input: $input, $((bytes / 1000000)) MB of samples; $cores cores; best of $runs"
echo "| what | seconds | MB/s | peak RSS (MB) |"
echo "|---|---:|---:|---:|"
for row in "${rows[@]}"; do
  name=${row%%;*}
  awk -v n="$name" -v s="${best[$name]}" -v k="${rss[$name]}" -v b="$bytes" \
    'BEGIN{printf "| %s | %.2f | %.0f | %.1f |\n", n, s, b / 1e6 / s, k / 1024}'
done
rm -f "$out.kor" "$out.flac" "$out.time"
