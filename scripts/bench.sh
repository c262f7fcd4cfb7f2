#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# Every speed and memory figure of the decoder and the packer in one run,
# each beside its peers on the same bytes: the kernels on one core and the
# library's threads (tarvelin_bench_cores); whole processes, medians of runs
# that take turns row by row, with the peak memory of each: korva -d to
# /dev/null, to a file and from a pipe beside lz4 -d -c, zstd -d -c,
# dd bs=1M and cp; tarvelin -r beside cp and dd; korva packing on every
# processor and on one beside flac -5. The processor is named as
# /proc/cpuinfo names it, with the load of the machine before and after.
#
#   scripts/bench.sh [build-dir] [runs]        (defaults: build, 9)
#
# The build needs -DTARVELIN_BENCHMARKS=ON. BENCH_BASELINE=<build-dir> adds
# the same rows for another build (the one before a change), side by side
# in the same turns. The 200 MB stream is the test fixtures' sound encoded
# and repeated (as the micro-benchmarks build it), in a work directory under
# TMPDIR that is removed afterwards. lz4, zstd and flac rows need those
# programs (Debian: apt-get install lz4 zstd flac); without them the row says
# so.
set -euo pipefail
cd "$(dirname "$0")/.."
build="$(cd "${1:-build}" && pwd)"
runs="${2:-9}"
for program in korva tarvelin tarvelin_bench_cores; do
  [[ -x "$build/$program" ]] || {
    echo "no $build/$program: configure with -DTARVELIN_BENCHMARKS=ON and build first" >&2
    exit 2
  }
done
baseline="${BENCH_BASELINE:-}"
[[ -z "$baseline" ]] || baseline="$(cd "$baseline" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/korva-bench-XXXXXX")"
trap 'rm -rf "$work"' EXIT

"$build/tarvelin_bench_cores" --write_realistic="$work/big.kor" >/dev/null
"$build/korva" -q -d --raw -o "$work/big.snd" "$work/big.kor"
"$build/korva" -q -d -o "$work/big.wav" "$work/big.kor"
command -v lz4 >/dev/null && lz4 -q -f "$work/big.snd" "$work/big.snd.lz4"
command -v zstd >/dev/null && zstd -q -f "$work/big.snd" -o "$work/big.snd.zst"

python3 - "$build" "$baseline" "$work" "$runs" <<'PY'
import json, os, re, shutil, statistics, subprocess, sys, time

build, baseline, work, runs = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
os.chdir(work)
size = os.path.getsize("big.snd")
wav_size = os.path.getsize("big.wav")
cpus = sorted(os.sched_getaffinity(0))

def cpuinfo():
    fields = {}
    with open("/proc/cpuinfo") as f:
        for line in f:
            key, _, value = line.partition(":")
            fields.setdefault(key.strip(), value.strip())
    return fields

info = cpuinfo()
flags = set(info.get("flags", "").split())
print("processor: %s, family %s, model %s; %d processors for this run; %s" % (
    info.get("model name", "?"), info.get("cpu family", "?"), info.get("model", "?"), len(cpus),
    ", ".join(f for f in ("avx2", "avx512bw", "avx512vbmi", "avx512_vbmi2") if f in flags)))
print("load average before: %.2f %.2f %.2f" % os.getloadavg())
print("stream: %d bytes of samples, %d bytes packed; medians of %d runs taking turns" % (
    size, os.path.getsize("big.kor"), runs))

# --- the cores and the library's threads -----------------------------------
def bench(program, pattern, pin):
    prefix = ["taskset", "-c", str(cpus[0])] if pin and shutil.which("taskset") else []
    env = dict(os.environ, LD_LIBRARY_PATH=os.path.dirname(program))
    out = subprocess.run(prefix + [program, "--benchmark_filter=" + pattern,
                                   "--benchmark_repetitions=5", "--benchmark_format=json"],
                         capture_output=True, text=True, env=env).stdout
    rows = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            rows[b["run_name"]] = (b.get("label", ""), b.get("bytes_per_second", 0) / 1e9)
    return rows

print("\nkernels, one core (BM_Realistic, median of 5; the literal decoder left out):")
builds = [("", build)] + ([("baseline ", baseline)] if baseline else [])
for tag, b in builds:
    for name, (label, rate) in bench(os.path.join(b, "tarvelin_bench_cores"),
                                     "BM_Realistic/core:[1-9]", True).items():
        print("  %s%-22s %6.2f GB/s" % (tag, label, rate))
print("korva_decode_with in memory, by threads (BM_DecodeThreads, median of 5):")
for tag, b in builds:
    for name, (label, rate) in bench(os.path.join(b, "tarvelin_bench_cores"), "BM_DecodeThreads",
                                     False).items():
        print("  %s%-22s %6.2f GB/s" % (tag, label, rate))

# --- whole processes ----------------------------------------------------------
# Each build's programs with its own library (a baseline's binaries may
# name the other build's directory as where to find it).
def korva(b):
    return "env LD_LIBRARY_PATH=%s %s" % (b, os.path.join(b, "korva"))

def tarvelin(b):
    return "env LD_LIBRARY_PATH=%s %s" % (b, os.path.join(b, "tarvelin"))

one = str(cpus[0])
five = ",".join(str(c) for c in cpus[:5])
rows = []  # (section, name, shell command, bytes, preparation)

def row(section, name, command, nbytes=size, prepare=None, needs=None):
    if needs and not shutil.which(needs):
        rows.append((section, name, None, nbytes, None))
    else:
        rows.append((section, name, command, nbytes, prepare))

for tag, b in builds:
    k, t = korva(b), tarvelin(b)
    row("to /dev/null", tag + "korva -d --raw -c", k + " -d --raw -c big.kor >/dev/null")
    row("to /dev/null", tag + "korva -d --raw -c, 5 processors",
        "taskset -c %s %s -d --raw -c big.kor >/dev/null" % (five, k), needs="taskset")
    row("to /dev/null", tag + "korva -t", k + " -q -t big.kor")
    row("to a file", tag + "korva -d --raw -o out.snd", k + " -d -f --raw -o out.snd big.kor",
        prepare="rm -f out.snd")
    row("from a pipe", tag + "cat | korva -d --raw -c", "cat big.kor | %s -d --raw -c >/dev/null" % k)
    row("tarvelin", tag + "tarvelin -r", t + " -r big.kor t.snd", prepare="rm -f t.snd")
    row("tarvelin", tag + "tarvelin -r, 2 processors",
        "taskset -c %s %s -r big.kor t.snd" % (",".join(map(str, cpus[:2])), t),
        prepare="rm -f t.snd", needs="taskset")
    row("packing", tag + "korva big.wav", k + " -q -f -o p.kor big.wav", wav_size,
        prepare="rm -f p.kor")
    row("packing", tag + "korva -j 1 big.wav, one processor",
        "taskset -c %s %s -j 1 -q -f -o p.kor big.wav" % (one, k), wav_size,
        prepare="rm -f p.kor", needs="taskset")
row("to /dev/null", "lz4 -d -c", "lz4 -d -c big.snd.lz4 >/dev/null", needs="lz4")
row("to /dev/null", "zstd -d -c", "zstd -q -d -c big.snd.zst >/dev/null", needs="zstd")
row("to a file", "dd bs=1M", "dd if=big.snd of=dd.snd bs=1M status=none", prepare="rm -f dd.snd")
row("tarvelin", "cp", "cp big.snd cp.snd", prepare="rm -f cp.snd")
row("packing", "flac -5, one processor",
    "taskset -c %s flac -5 -s -f -o p.flac big.wav" % one, wav_size, prepare="rm -f p.flac",
    needs="flac")

times = {i: [] for i in range(len(rows))}
for turn in range(runs + 1):  # the first turn warms the caches and is not counted
    for i, (_, _, command, _, prepare) in enumerate(rows):
        if command is None:
            continue
        if prepare:
            subprocess.run(prepare, shell=True)
        start = time.perf_counter()
        subprocess.run(command, shell=True, stdout=subprocess.DEVNULL)
        if turn > 0:
            times[i].append(time.perf_counter() - start)

def peak(command, prepare):
    if not os.path.exists("/usr/bin/time"):
        return None
    if prepare:
        subprocess.run(prepare, shell=True)
    # The pipeline's own programs: the last one's peak is what GNU time shows.
    done = subprocess.run(["/usr/bin/time", "-f", "%M", "bash", "-c", command],
                          stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    lines = done.stderr.strip().splitlines()
    return int(lines[-1]) / 1024 if lines and lines[-1].isdigit() else None

section = None
order = sorted(range(len(rows)), key=lambda i: [r[0] for r in rows].index(rows[i][0]))
for i in order:
    sect, name, command, nbytes, prepare = rows[i]
    if sect != section:
        section = sect
        print("\n%s:" % sect)
    if command is None:
        print("  %-40s (not installed)" % name)
        continue
    m = statistics.median(times[i])
    memory = peak(command, prepare)
    print("  %-40s %7.3f s  %6.2f GB/s  %s" % (name, m, nbytes / m / 1e9,
          "%6.1f MB peak" % memory if memory is not None else ""))

def median_of(name):
    for i, r in enumerate(rows):
        if r[1] == name and r[2] is not None:
            return statistics.median(times[i])
    return None

print("\nratios (same turns):")
for a, b in (("korva -d --raw -c", "lz4 -d -c"), ("korva -d --raw -c", "zstd -d -c"),
             ("korva -d --raw -o out.snd", "dd bs=1M"),
             ("cat | korva -d --raw -c", "korva -d --raw -c"),
             ("tarvelin -r", "cp"), ("tarvelin -r", "dd bs=1M"),
             ("korva -j 1 big.wav, one processor", "flac -5, one processor")) + tuple(
                 ((n, "baseline " + n) for n in ("korva -d --raw -c", "korva -d --raw -o out.snd",
                                                  "cat | korva -d --raw -c", "tarvelin -r",
                                                  "korva big.wav")) if baseline else ()):
    x, y = median_of(a), median_of(b)
    if x and y:
        print("  %-34s / %-34s %5.2f x" % (a, b, x / y))
print("\nload average after: %.2f %.2f %.2f" % os.getloadavg())
PY
