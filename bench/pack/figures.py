#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Prints the korva encoder figures as a Markdown table: for each clip, the
sample bytes, KORVA bytes from the optimal and from the greedy plan, gzip -9,
xz -9 and FLAC sizes of the very same sample bytes (where those tools are
installed), and the optimal encoder's speed in MB/s of sample bytes (best of
several in-memory runs on one core).

  bench/pack/figures.py [--build DIR] [-8] [--runs N] clip...

DIR is the build directory holding korva_pack_bench (default: build).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def compressed_size(command, path):
    with open(path, "rb") as f:
        done = subprocess.run(command, stdin=f, capture_output=True, check=True)
    return len(done.stdout)


def flac_size(path, bits, channels, rate):
    # Without the padding and seek table that flac adds by default, which
    # would weigh on the short clips.
    sign = "unsigned" if bits == 8 else "signed"
    return compressed_size(["flac", "-s", "-8", "-c", "--no-padding", "--no-seektable",
                            "--force-raw-format", "--endian=little", "--sign=" + sign,
                            "--channels=%d" % channels, "--bps=%d" % bits,
                            "--sample-rate=%d" % rate, "-"], path)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build")
    parser.add_argument("-8", dest="eight", action="store_true")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("clips", nargs="+")
    args = parser.parse_args()

    bench = os.path.join(args.build, "korva_pack_bench")
    tools = {name: shutil.which(name) for name in ("gzip", "xz", "flac")}
    with tempfile.TemporaryDirectory() as pcm_dir:
        command = [bench, "-r", str(args.runs), "-p", pcm_dir]
        if args.eight:
            command.append("-8")
        done = subprocess.run(command + args.clips, capture_output=True, text=True)
        if done.returncode != 0:
            sys.stderr.write(done.stderr)
            return 1
        lines = done.stdout.splitlines()
        header = lines[0].split("\t")
        rows = [dict(zip(header, line.split("\t"))) for line in lines[1:]]

        def pct(n, whole):
            return "%d (%.1f%%)" % (n, 100.0 * n / whole)

        print("| clip | format | sample bytes | KORVA optimal | KORVA greedy | gzip -9 | xz -9 "
              "| FLAC -8 | optimal MB/s | greedy MB/s |")
        print("|---|---|---:|---:|---:|---:|---:|---:|---:|---:|")
        totals = {}
        for row in rows:
            pcm = os.path.join(pcm_dir, row["clip"] + ".pcm")
            bits, channels, rate = int(row["bits"]), int(row["channels"]), int(row["rate"])
            whole = int(row["pcm_bytes"])
            sizes = {"optimal": int(row["optimal_bytes"]), "greedy": int(row["greedy_bytes"])}
            if tools["gzip"]:
                sizes["gzip"] = compressed_size(["gzip", "-9", "-c", "-n"], pcm)
            if tools["xz"]:
                sizes["xz"] = compressed_size(["xz", "-9", "-c"], pcm)
            if tools["flac"]:
                sizes["flac"] = flac_size(pcm, bits, channels, rate)
            for key, value in list(sizes.items()) + [("pcm", whole)]:
                totals[key] = totals.get(key, 0) + value
            cells = [pct(sizes[k], whole) if k in sizes else "n/a"
                     for k in ("optimal", "greedy", "gzip", "xz", "flac")]
            fmt = "%d-bit %s %d Hz" % (bits, "stereo" if channels == 2 else "mono", rate)
            print("| %s | %s | %d | %s | %s | %s | %s | %s | %s | %s |" % (
                row["clip"], fmt, whole, *cells, row["optimal_MBps"], row["greedy_MBps"]))
        whole = totals["pcm"]
        cells = [pct(totals[k], whole) if k in totals else "n/a"
                 for k in ("optimal", "greedy", "gzip", "xz", "flac")]
        print("| **all** | | %d | %s | %s | %s | %s | %s | | |" % (whole, *cells))
    return 0


if __name__ == "__main__":
    sys.exit(main())
