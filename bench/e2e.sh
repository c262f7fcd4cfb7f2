#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# End-to-end timing of the built program: `tarvelin -r` and `tarvelin` (WAV)
# on a compressed file of 200 MB+ of output, against `cp` of a file of the
# same size, both writing to the same directory with the page cache warm;
# start-up on a one-second file against /bin/true; peak memory from
# /usr/bin/time -v. Needs hyperfine, python3 and bc. With ffmpeg and sox installed, also their decoding of an
# IMA ADPCM WAV of the same output size. Prints medians and ratios.
#
#   bench/e2e.sh [build-dir] [runs]    (defaults: build-bench, 7)
#
# The stream is the corpus (TARVELIN_BENCH_CORPUS, default the test fixtures)
# encoded by korva and repeated, as the micro-benchmarks build it; the
# work directory is TMPDIR (default /tmp) and is removed afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-bench}"
runs="${2:-7}"
tarvelin="$build/tarvelin"
[[ -x "$tarvelin" ]] || { echo "no $tarvelin: build first" >&2; exit 2; }
[[ -x "$build/tarvelin_bench_cores" ]] || { echo "no benchmark build in $build" >&2; exit 2; }
work="$(mktemp -d "${TMPDIR:-/tmp}/tarvelin-e2e-XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$build/tarvelin_bench_cores" --write_realistic="$work/big.kor" >/dev/null
# About one second of sound for the start-up time.
"$build/korva" -q -f -o "$work/second.kor" tests/fixtures/audio/sfx-explosion-native-11k.wav

# Median wall time in seconds of a shell command over `runs` runs after two
# warm-ups; `prepare` (not timed) runs before each, e.g. to remove the output.
median() {
  local prepare="$1" command="$2"
  hyperfine -N -w 2 -r "$runs" --prepare "$prepare" --export-json "$work/t.json" "$command" \
    >/dev/null 2>&1
  python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' \
    "$work/t.json"
}
ratio() { echo "scale=2; $1 / $2" | bc -l; }
rate() { echo "scale=2; $1 / $2 / 1000000000" | bc -l; }

"$tarvelin" -r "$work/big.kor" "$work/same-size.bin" >/dev/null
size=$(stat -c %s "$work/same-size.bin")
t_raw=$(median "rm -f $work/out.snd" "$tarvelin -r $work/big.kor $work/out.snd")
t_wav=$(median "rm -f $work/out.wav" "$tarvelin $work/big.kor $work/out.wav")
t_cp=$(median "rm -f $work/cp.bin" "cp $work/same-size.bin $work/cp.bin")
rm -f "$work/out.snd" "$work/out.wav" "$work/cp.bin"

echo "output: $size bytes; medians of $runs runs"
printf '%-28s %8.3f s  %5s GB/s\n' "tarvelin -r" "$t_raw" "$(rate "$size" "$t_raw")"
printf '%-28s %8.3f s  %5s GB/s\n' "tarvelin (WAV)" "$t_wav" "$(rate "$size" "$t_wav")"
printf '%-28s %8.3f s  %5s GB/s\n' "cp of the same size" "$t_cp" "$(rate "$size" "$t_cp")"
echo "ratio tarvelin -r / cp: $(ratio "$t_raw" "$t_cp")"
echo "ratio tarvelin (WAV) / cp: $(ratio "$t_wav" "$t_cp")"

t_start=$(median "rm -f $work/one.snd" "$tarvelin -r $work/second.kor $work/one.snd")
t_true=$(median "true" "/bin/true")
printf 'start-up, one-second file: %.2f ms more than /bin/true\n' \
  "$(echo "($t_start - $t_true) * 1000" | bc -l)"

if [[ -x /usr/bin/time ]]; then
  rm -f "$work/out.snd"
  peak=$(/usr/bin/time -v "$tarvelin" -r "$work/big.kor" "$work/out.snd" 2>&1 >/dev/null |
    awk -F: '/Maximum resident/ {gsub(/ /, "", $2); print $2}')
  echo "peak memory, tarvelin -r: ${peak} KB"
fi

if command -v ffmpeg >/dev/null && command -v sox >/dev/null; then
  # The same sound as an IMA ADPCM WAV: 16-bit mono samples of the decoded
  # bytes, so the decoders write the same number of bytes.
  sox -t raw -r 22050 -e signed -b 16 -c 1 "$work/same-size.bin" -e ima-adpcm "$work/ima.wav"
  t_ff=$(median "rm -f $work/ff.raw" "ffmpeg -v quiet -y -i $work/ima.wav -f s16le $work/ff.raw")
  t_sox=$(median "rm -f $work/sox.raw" "sox $work/ima.wav -t raw -e signed -b 16 $work/sox.raw")
  printf '%-28s %8.3f s  %5s GB/s  (%s x tarvelin -r)\n' "ffmpeg, IMA ADPCM WAV" "$t_ff" \
    "$(rate "$size" "$t_ff")" "$(ratio "$t_ff" "$t_raw")"
  printf '%-28s %8.3f s  %5s GB/s  (%s x tarvelin -r)\n' "sox, IMA ADPCM WAV" "$t_sox" \
    "$(rate "$size" "$t_sox")" "$(ratio "$t_sox" "$t_raw")"
fi
