#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""korva.read of the last second of a one-hour file against a whole read,
and against soundfile.read(start=) of the same samples as WAV and FLAC, in
one run, side by side; then korva -d --start of the last second against
sox trim of the WAV.

    python/bench/seek_speed.py [build-dir] [rounds]     (defaults: build, 5)

Run it with the interpreter the module is installed in (scripts/test.sh
leaves one in BUILD/python/python-venv). The sound is an hour of 16-bit
stereo at 44100 Hz (635 MB of samples) made from the tree's clips, repeated
with a different gain each time; the files go to TMPDIR (kept for the next
run). Every round times each reader once, in a new random order, page
cache warm; the figures are medians, in milliseconds. The library's scan
for the last second's seek point decodes the whole hour into a small
working window: its rate is the figure for that scan.
"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import soundfile

import korva
from machine import machine

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
RATE = 44100
SECONDS = 3600




def make_files(directory):
    base = os.path.join(directory, "korva-seek-hour")
    names = {kind: f"{base}.{kind}" for kind in ("kor", "wav", "flac")}
    if all(os.path.exists(n) for n in names.values()):
        return names
    clip, rate = soundfile.read(os.path.join(TREE, "tests", "fixtures", "audio",
                                             "music-destiny-facedown-16bit-22k-2s.wav"),
                                dtype="int16")
    clip = np.repeat(clip, 2)  # to 44100 Hz, roughly
    frames = RATE * SECONDS
    rng = np.random.default_rng(1)
    left = np.empty(frames, np.int16)
    for at in range(0, frames, len(clip)):
        n = min(len(clip), frames - at)
        left[at:at + n] = (clip[:n] * rng.uniform(0.3, 1.0)).astype(np.int16)
    sound = np.stack([left, np.roll(left, 7)], axis=1)
    korva.write(names["kor"], sound, RATE)
    soundfile.write(names["wav"], sound, RATE, subtype="PCM_16")
    soundfile.write(names["flac"], sound, RATE, subtype="PCM_16")
    return names


def median_ms(call, rounds):
    times = []
    for _ in range(rounds):
        start = time.perf_counter()
        call()
        times.append(time.perf_counter() - start)
    return 1000 * statistics.median(times)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    names = make_files(tempfile.gettempdir())
    last = -RATE
    frames = RATE * SECONDS
    tail, _ = korva.read(names["kor"], start=last, dtype="int16")
    assert np.array_equal(tail, soundfile.read(names["wav"], start=last, dtype="int16")[0])
    readers = {
        "korva.read, the last second": lambda: korva.read(names["kor"], start=last, dtype="int16"),
        "korva.read, the last second, float64":
            lambda: korva.read(names["kor"], start=last),
        "korva.read, the whole hour": lambda: korva.read(names["kor"], dtype="int16"),
        "korva.read, the whole hour, float64": lambda: korva.read(names["kor"]),
        "soundfile.read WAV, the last second":
            lambda: soundfile.read(names["wav"], start=last, dtype="int16"),
        "soundfile.read FLAC, the last second":
            lambda: soundfile.read(names["flac"], start=last, dtype="int16"),
        "soundfile.read FLAC, the whole hour":
            lambda: soundfile.read(names["flac"], dtype="int16"),
    }
    korva_cli = os.path.join(build, "korva")
    out = os.path.join(tempfile.gettempdir(), "korva-seek-out.wav")
    start = f"{SECONDS - 1}"
    commands = {
        "korva -d --start (the last second)":
            [korva_cli, "-q", "-f", "-d", "--start", start, "-o", out, names["kor"]],
        "sox trim (the last second)": ["sox", names["wav"], out, "trim", start],
        "korva -d (the whole hour)": [korva_cli, "-q", "-f", "-d", "-o", out, names["kor"]],
    }
    for name, command in commands.items():
        readers[name] = lambda command=command: subprocess.run(command, check=True)
    figures = {name: [] for name in readers}
    for _ in range(rounds):
        order = list(readers)
        random.shuffle(order)
        for name in order:
            figures[name].append(median_ms(readers[name], 1))
    print(f"{machine()}; one hour of 16-bit stereo at 44100 Hz ({frames * 4 / 1e6:.0f} MB of "
          f"samples), .kor {os.path.getsize(names['kor']) / 1e6:.0f} MB, "
          f".flac {os.path.getsize(names['flac']) / 1e6:.0f} MB; median of {rounds} rounds")
    whole = statistics.median(figures["korva.read, the whole hour"])
    for name, times in figures.items():
        ms = statistics.median(times)
        print(f"  {name:42s} {ms:9.1f} ms  ({ms / whole:.3f} of korva.read whole)")
    scan = statistics.median(figures["korva.read, the last second"])
    print(f"  the scan for the last second's seek point: {frames * 4 / scan / 1e6:.1f} GB/s "
          "of samples")


if __name__ == "__main__":
    main()
