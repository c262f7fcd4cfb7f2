#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Files decoded per second by one Python thread and by four at once, in
one run, side by side.

    python/bench/threads.py [rounds] [threads]     (defaults: 5, 4)

Run it with the interpreter the module is installed in (scripts/test.sh
leaves one in BUILD/python/python-venv). Two files of 16-bit mono samples
(a random walk), made in memory: 32 MiB, which korva.decode already
decodes on the library's threads (one per processor, up to 16, from 4 MiB
of samples on), so that more Python threads add less; and 2 MiB, which it
decodes on the calling thread. Each is also fed to a korva.Decoder in
pieces of 64 KiB, which decodes on the calling thread alone. Each round
decodes each file 64 MiB of samples' worth times 'threads' each way, on
one thread and then on `threads`; the figures are medians of the rounds.
"""

import os
import statistics
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

import korva
from machine import machine

PIECE = 65536




def whole(file):
    return len(korva.decode(file))


def streamed(file):
    decoder = korva.Decoder()
    view = memoryview(file)
    given = sum(len(decoder.push(view[i:i + PIECE])) for i in range(0, len(file), PIECE))
    decoder.finish()
    return given


def files_per_second(decode, file, threads, count):
    with ThreadPoolExecutor(threads) as pool:
        start = time.perf_counter()
        sizes = list(pool.map(decode, [file] * count))
        seconds = time.perf_counter() - start
    assert len(set(sizes)) == 1
    return count / seconds


def main():
    rounds = int(sys.argv[1]) if len(sys.argv) > 1 else 5
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    rng = np.random.default_rng(1)
    ways = (("korva.decode", whole), ("korva.Decoder, 64 KiB pushes", streamed))
    print(f"{machine()}; median of {rounds} rounds")
    print(f"| file | way | files/s, 1 thread | files/s, {threads} threads | ratio |")
    print("|---|---|---:|---:|---:|")
    for mebibytes in (32, 2):
        samples = np.cumsum(rng.integers(-40, 41, mebibytes << 19)).astype(np.int16)
        file = korva.encode(samples.tobytes(), 44100, 16, 1)
        count = 64 // mebibytes * threads
        figures = {}
        for _ in range(rounds):
            for name, decode in ways:
                for n in (1, threads):
                    figures.setdefault((name, n), []).append(
                        files_per_second(decode, file, n, count))
        for name, _ in ways:
            one = statistics.median(figures[(name, 1)])
            many = statistics.median(figures[(name, threads)])
            print(f"| {mebibytes} MiB | {name} | {one:.1f} | {many:.1f} | {many / one:.2f} |")


if __name__ == "__main__":
    main()
