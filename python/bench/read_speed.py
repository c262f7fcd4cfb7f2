#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""korva.read of a 200 MB file against the C korva_decode and soundfile.read
of the same samples as FLAC and WAV, in one run, side by side.

    python/bench/read_speed.py [build-dir] [rounds]     (defaults: build, 7)

Run it with the interpreter the module is installed in (scripts/test.sh
leaves one in BUILD/python/python-venv). build-dir is a Release build of the
tree: its libkorva.a makes the C program (python/bench/c_read.c). The sound
is the tree's clips as mono, repeated with a different gain and offset each
time up to 200 MB of samples, once of 8 bits (soundfile has no uint8, so it
gives int16) and once of 16; the files go to TMPDIR (kept for the next
run). Every round times each reader once, in a new random order, in
processes of their own, page cache warm; the figures are medians. The C
figure is the whole read (fread of the file, then korva_decode); korva_decode
alone, and korva.decode of bytes already in memory, are shown for the split.
numpy asks for transparent huge pages for large arrays, which the C program's
malloc does not get; "4 KB pages" is korva.read with that turned off
(NUMPY_MADVISE_HUGEPAGE=0), the like-for-like figure.
"""

import os
import random
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

import korva
from machine import machine

HERE = os.path.dirname(os.path.abspath(__file__))
TREE = os.path.normpath(os.path.join(HERE, "..", ".."))
MEGABYTES = 200




def make_sound(frames):
    """frames 16-bit mono samples from the clips."""
    clips = []
    audio = os.path.join(TREE, "tests", "fixtures", "audio")
    for name in sorted(os.listdir(audio)):
        if name.endswith(".wav"):
            samples, _ = korva.read(open_as_kor(os.path.join(audio, name)), dtype="int16")
            clips.append(samples if samples.ndim == 1 else samples[:, 0])
    rng = np.random.default_rng(1)
    out = np.empty(frames, np.int16)
    at = 0
    while at < frames:
        clip = clips[rng.integers(len(clips))]
        piece = clip.astype(np.float64) * rng.uniform(0.3, 1.0) + rng.integers(-500, 500)
        piece = np.clip(piece, -32768, 32767).astype(np.int16)[:frames - at]
        out[at:at + len(piece)] = piece
        at += len(piece)
    return out


def open_as_kor(wav):
    import io
    import wave
    with wave.open(wav, "rb") as w:
        data = w.readframes(w.getnframes())
        width, channels, rate = w.getsampwidth(), w.getnchannels(), w.getframerate()
    usable = len(data) // (width * channels) * width * channels
    return io.BytesIO(korva.encode(data[:usable], rate, 8 * width, channels))


def files(work, bits):
    """The sound as .kor, WAV and FLAC files of 8 or 16 bits."""
    import soundfile
    kor = os.path.join(work, f"korva-read-{MEGABYTES}MB-{bits}bit.kor")
    wav, flac = kor[:-4] + ".wav", kor[:-4] + ".flac"
    if not all(os.path.exists(p) for p in (kor, wav, flac)):
        sound = make_sound(MEGABYTES * 1_000_000 // (1 if bits == 8 else 2))
        if bits == 8:
            sound = ((sound >> 8) + 128).astype(np.uint8)
        korva.write(kor, sound, 22050)
        soundfile.write(wav, sound.astype(np.int16) - 128 << 8 if bits == 8 else sound, 22050,
                        subtype="PCM_U8" if bits == 8 else "PCM_16")
        soundfile.write(flac, (sound.astype(np.int16) - 128 << 8) if bits == 8 else sound, 22050,
                        subtype="PCM_S8" if bits == 8 else "PCM_16")
    return kor, wav, flac


def in_child(code, *args, env=None):
    """Seconds a reader takes, timed inside a fresh interpreter."""
    out = subprocess.run([sys.executable, "-c", code, *args], capture_output=True, text=True,
                         check=True, env=dict(os.environ, **(env or {}))).stdout
    return float(out.split()[0])


TIMED = """
import sys, time
{imports}
start = time.perf_counter()
{call}
elapsed = time.perf_counter() - start
assert samples.shape[0] > 0
print(elapsed)
"""


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build"
    rounds = int(sys.argv[2]) if len(sys.argv) > 2 else 7
    library = os.path.join(build, "libkorva.a")
    if not os.path.exists(library):
        sys.exit(f"no {library}: build the tree (Release) first")
    work = tempfile.gettempdir()
    c_read = os.path.join(work, "korva-c-read")
    subprocess.run(["cc", "-O2", "-std=c99", "-I", os.path.join(TREE, "include"),
                    os.path.join(HERE, "c_read.c"), library, "-lstdc++", "-lpthread", "-o",
                    c_read], check=True)
    print(f"{machine()}; median of {rounds} rounds")
    for bits in (8, 16):
        compare(bits, c_read, work, rounds)


def compare(bits, c_read, work, rounds):
    import soundfile
    kor, wav, flac = files(work, bits)
    with open(kor, "rb") as f:
        file = f.read()
    expected, _ = korva.read(kor)
    check = soundfile.read(flac, dtype="int16")[0]
    assert np.array_equal(check, expected if bits == 16 else (expected.astype(np.int16) - 128) << 8)
    decode_alone = []

    def c_whole():
        out = subprocess.run([c_read, kor], capture_output=True, text=True, check=True).stdout
        whole, decoding, _ = out.split()
        decode_alone.append(float(decoding))
        return float(whole)

    def sf_read(path):
        return in_child(TIMED.format(
            imports="import soundfile",
            call="samples, rate = soundfile.read(sys.argv[1], dtype='int16')"), path)

    def korva_read(env=None):
        return in_child(TIMED.format(imports="import korva",
                                     call="samples, rate = korva.read(sys.argv[1])"), kor, env=env)

    readers = {
        "korva.read (path)": korva_read,
        "korva.read, 4 KB pages": lambda: korva_read({"NUMPY_MADVISE_HUGEPAGE": "0"}),
        "C: fread + korva_decode": c_whole,
        "soundfile.read, WAV (int16)": lambda: sf_read(wav),
        "soundfile.read, FLAC (int16)": lambda: sf_read(flac),
    }
    times = {name: [] for name in readers}
    in_memory = []
    for _ in range(rounds):
        order = list(readers)
        random.shuffle(order)
        for name in order:
            times[name].append(readers[name]())
        start = time.perf_counter()
        korva.decode(file)
        in_memory.append(time.perf_counter() - start)

    mb = expected.nbytes / 1e6
    c = statistics.median(times["C: fread + korva_decode"])
    print()
    print(f"{expected.size / 1e6:.0f} M samples of {bits} bits: .kor {len(file) / 1e6:.0f} MB, "
          f"WAV {os.path.getsize(wav) / 1e6:.0f} MB, FLAC {os.path.getsize(flac) / 1e6:.0f} MB")
    print(f"{'reader':32} {'seconds':>8} {'M samples/s':>12} {'/ C':>6}")
    rows = [(n, statistics.median(t)) for n, t in times.items()]
    rows += [("C: korva_decode alone", statistics.median(decode_alone)),
             ("korva.decode (bytes in memory)", statistics.median(in_memory))]
    for name, seconds in rows:
        print(f"{name:32} {seconds:8.3f} {expected.size / 1e6 / seconds:12.0f} {seconds / c:6.2f}")
    threads(file)


def threads(file):
    """korva.decode on 1 and 4 threads at once: the GIL is released."""
    from concurrent.futures import ThreadPoolExecutor
    rates = []
    for n in (1, 4):
        with ThreadPoolExecutor(n) as pool:
            start = time.perf_counter()
            for out in pool.map(lambda _: len(korva.decode(file)), range(n)):
                assert out > 0
            rates.append(n / (time.perf_counter() - start))
    print(f"korva.decode of the file on 1 thread / 4 threads at once: {rates[0]:.1f} / "
          f"{rates[1]:.1f} files/s ({rates[1] / rates[0]:.1f} x)")


if __name__ == "__main__":
    main()
