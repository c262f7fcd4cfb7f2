#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Prints the decoder's figures side by side, in one run:

- end to end: `tarvelin -r` on a realistic stream of 200 MB+ of output against
  `cp` of a file of the same size and `dd bs=1M` writing the same bytes, each
  the median of interleaved runs (every round runs the three in a new random
  order, the output file removed before each), page cache warm;
- peak resident memory of `tarvelin -r` over those runs;
- `korva -d -c` of that stream to /dev/null and `korva -t`, against `lz4 -d -c`
  and `zstd -d -c` (each at -1, when installed) of the same samples, medians
  of interleaved rounds;
- `korva_decode_with` in memory by thread count;
- the cores in memory, in GB/s of output, for every kernel: the realistic
  stream and the two worst cases (tarvelin_bench_cores, Google Benchmark).

    bench/figures.py [build-dir] [rounds]     (defaults: build-bench, 9)

The build needs -DTARVELIN_BENCHMARKS=ON and Release. The work directory is
under TMPDIR (default /tmp) and is removed afterwards.
"""

import json
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def machine():
    model, cores = "?", str(os.cpu_count())
    try:
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        for line in out.splitlines():
            key, _, value = line.partition(":")
            if key.strip() == "Model name":
                model = value.strip()
    except OSError:
        pass
    return f"{model}, {cores} cores"


def timed(argv, output):
    """Wall time of one run, its output removed first."""
    if os.path.exists(output):
        os.remove(output)
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, os.environ,
                         file_actions=[(os.POSIX_SPAWN_OPEN, 1, os.devnull, os.O_WRONLY, 0)])
    _, status = os.waitpid(pid, 0)
    elapsed = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(argv)}")
    return elapsed


def peak_rss_kb(argv, output):
    """Peak resident memory of one run, from GNU time (a spawned child's own
    rusage would include the memory of this interpreter it was cloned from)."""
    if os.path.exists(output):
        os.remove(output)
    result = subprocess.run(["/usr/bin/time", "-f", "%M"] + argv, check=True,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    return int(result.stderr.strip().splitlines()[-1])


def end_to_end(build, work, rounds):
    big = os.path.join(work, "big.kor")
    subprocess.run([os.path.join(build, "tarvelin_bench_cores"), f"--write_realistic={big}"],
                   check=True, stdout=subprocess.DEVNULL)
    same = os.path.join(work, "same-size.bin")
    tarvelin = os.path.abspath(os.path.join(build, "tarvelin"))
    subprocess.run([tarvelin, "-r", big, same], check=True, stdout=subprocess.DEVNULL)
    size = os.path.getsize(same)
    out = os.path.join(work, "out.bin")
    commands = {
        "tarvelin -r": [tarvelin, "-r", big, out],
        "cp": [shutil.which("cp"), same, out],
        "dd bs=1M": [shutil.which("dd"), f"if={same}", f"of={out}", "bs=1M", "status=none"],
    }
    times = {name: [] for name in commands}
    for name, argv in commands.items():  # warm-up
        timed(argv, out)
    for _ in range(rounds):
        order = list(commands)
        random.shuffle(order)
        for name in order:
            times[name].append(timed(commands[name], out))
    peak = peak_rss_kb(commands["tarvelin -r"], out)
    os.remove(out)
    cp = statistics.median(times["cp"])
    print(f"end to end: {size} output bytes, median of {rounds} interleaved rounds")
    print(f"  {'':14} {'median s':>9} {'GB/s':>6} {'x cp':>6}  {'range x cp':>12}")
    for name, values in times.items():
        m = statistics.median(values)
        print(f"  {name:14} {m:9.3f} {size / m / 1e9:6.2f} {m / cp:6.2f}  "
              f"{min(values) / cp:5.2f}..{max(values) / cp:.2f}")
    print(f"  peak RSS of tarvelin -r: {peak / 1024:.1f} MB")


def korva_decoding(build, work, rounds):
    """`korva -d -c` of the realistic stream to /dev/null against its peers
    decompressing the same samples, and `korva -t`, medians of interleaved
    rounds."""
    korva = os.path.abspath(os.path.join(build, "korva"))
    if not os.access(korva, os.X_OK):
        print("korva decoding: no korva in the build")
        return
    big = os.path.join(work, "big.kor")
    raw = os.path.join(work, "big.raw")
    subprocess.run([korva, "-d", "--raw", "-f", "-o", raw, big], check=True)
    size = os.path.getsize(raw)
    commands = {"korva -d -c": [korva, "-d", "--raw", "-c", big],
                "korva -t": [korva, "-t", big]}
    for tool, suffix in (("lz4", "lz4"), ("zstd", "zst")):
        path = shutil.which(tool)
        if path:
            packed = f"{raw}.{suffix}"
            subprocess.run([path, "-q", "-f", "-1", raw] + (["-o"] if tool == "zstd" else [])
                           + [packed], check=True)
            commands[f"{tool} -d -c"] = [path, "-d", "-c", packed]
    os.remove(raw)
    # Output goes to /dev/null (timed's standard output); the file timed
    # removes before each run is one no command writes.
    nothing = os.path.join(work, "nothing")
    times = {name: [] for name in commands}
    for argv in commands.values():
        timed(argv, nothing)
    for _ in range(rounds):
        order = list(commands)
        random.shuffle(order)
        for name in order:
            times[name].append(timed(commands[name], nothing))
    base = statistics.median(times["korva -d -c"])
    print(f"korva decoding, {size} sample bytes to /dev/null, median of {rounds} interleaved rounds")
    print(f"  {'':14} {'median s':>9} {'GB/s':>6} {'x korva -d':>11}")
    for name, values in times.items():
        m = statistics.median(values)
        print(f"  {name:14} {m:9.3f} {size / m / 1e9:6.2f} {m / base:11.2f}")


def cores(build):
    result = subprocess.run(
        [os.path.join(build, "tarvelin_bench_cores"), "--benchmark_filter=BM_(Realistic|Worst)",
         "--benchmark_format=json"], check=True, capture_output=True, text=True)
    print(f"cores in memory, GB/s of output ({result.stderr.strip()})")
    rows = {}
    columns = []
    threads = subprocess.run(
        [os.path.join(build, "tarvelin_bench_cores"), "--benchmark_filter=BM_DecodeThreads",
         "--benchmark_format=json", "--benchmark_repetitions=5",
         "--benchmark_report_aggregates_only=true"], check=True, capture_output=True, text=True)
    print("korva_decode_with in memory, realistic stream, GB/s of output (median of 5)")
    for b in json.loads(threads.stdout)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            print(f"  {b['name'].split('/')[1]:24}{b['bytes_per_second'] / 1e9:10.3f}")
    for b in json.loads(result.stdout)["benchmarks"]:
        if "error_occurred" in b and b["error_occurred"]:
            continue
        name = b["name"]
        stream = "realistic" if name.startswith("BM_Realistic") else (
            "all width-5 literals" if name.endswith("kind:0") else "all single-sample runs")
        core = b.get("label", "?")
        if core not in columns:
            columns.append(core)
        rows.setdefault(stream, {})[core] = b["bytes_per_second"] / 1e9
    print(f"  {'':24}" + "".join(f"{c:>10}" for c in columns))
    for stream, values in rows.items():
        print(f"  {stream:24}" + "".join(
            f"{values[c]:10.3f}" if c in values else f"{'-':>10}" for c in columns))


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-bench"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 9
    print(f"machine: {machine()}")
    work = tempfile.mkdtemp(prefix="tarvelin-figures-")
    try:
        end_to_end(build, work, rounds)
        korva_decoding(build, work, rounds)
    finally:
        shutil.rmtree(work)
    cores(build)


if __name__ == "__main__":
    main()
