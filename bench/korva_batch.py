#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Side-by-side timings of the korva program, measured in one run:

  1. 1,000 small .kor files: `korva -d` on all of them against a shell loop
     of `tarvelin`, one process per file;
  2. the same batch at `korva -d -j 1` against `-j` all online cores;
  3. a 200 MB (decoded) file: `korva -d -c > /dev/null` against
     `tarvelin -r` (to /dev/null) and `cat` of the decoded bytes.

Prints medians of --runs runs (after one warm-up) with the page cache warm.
The files are made from the test clips (tests/fixtures/audio): each clip is
packed by korva and copied until there are 1,000; the large file is the
clips' samples repeated to 200 MB and packed.

  bench/korva_batch.py [--build DIR] [--runs N] [--size MB]
"""

import argparse
import glob
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import wave

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def median_seconds(command, runs, prepare=None, shell=False, stdin=None):
    times = []
    for k in range(runs + 1):
        if prepare:
            prepare()
        start = time.perf_counter()
        done = subprocess.run(command, shell=shell, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, input=stdin)
        elapsed = time.perf_counter() - start
        if done.returncode != 0:
            sys.exit("failed: %s: %s" % (command, done.stderr.decode(errors="replace")))
        if k > 0:  # the first run warms the caches
            times.append(elapsed)
    return statistics.median(times)


def remove(pattern):
    def prepare():
        for path in glob.glob(pattern):
            os.remove(path)
    return prepare


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--size", type=int, default=200, help="MB of samples in the large file")
    parser.add_argument("--files", type=int, default=1000)
    args = parser.parse_args()
    korva = os.path.join(args.build, "korva")
    tarvelin = os.path.join(args.build, "tarvelin")
    for program in (korva, tarvelin):
        if not os.access(program, os.X_OK):
            sys.exit("no %s: build first" % program)
    clips = sorted(glob.glob(os.path.join(ROOT, "tests", "fixtures", "audio", "*.wav")))
    cores = os.cpu_count()
    work = tempfile.mkdtemp(prefix="korva-bench-")
    try:
        # The batch: each clip packed, then copied round-robin.
        batch = os.path.join(work, "batch")
        os.mkdir(batch)
        packed = []
        for k, clip in enumerate(clips):
            out = os.path.join(work, "clip%d.kor" % k)
            subprocess.run([korva, "-q", "-o", out, clip], check=True)
            packed.append(out)
        for k in range(args.files):
            shutil.copyfile(packed[k % len(packed)], os.path.join(batch, "f%04d.kor" % k))
        names = sorted(glob.glob(os.path.join(batch, "*.kor")))
        kor_bytes = sum(os.path.getsize(n) for n in names)
        clean = remove(os.path.join(batch, "*.wav"))
        loop = ('for f in %s/*.kor; do "%s" "$f" "${f%%.kor}.wav" </dev/null >/dev/null || exit 1; '
                'done' % (batch, tarvelin))
        t_korva = median_seconds([korva, "-d", "-q"] + names, args.runs, clean)
        t_one = median_seconds([korva, "-d", "-q", "-j", "1"] + names, args.runs, clean)
        t_loop = median_seconds(loop, args.runs, clean, shell=True)
        clean()

        # The large file: the clips' 8-bit mono samples repeated.
        samples = b""
        for clip in clips:
            with wave.open(clip, "rb") as w:
                if w.getsampwidth() == 1 and w.getnchannels() == 1:
                    samples += w.readframes(w.getnframes())
        target = args.size * 1000 * 1000
        big_wav = os.path.join(work, "big.wav")
        with wave.open(big_wav, "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(11025)
            written = 0
            while written < target:
                piece = samples[:target - written]
                w.writeframes(piece)
                written += len(piece)
        big = os.path.join(work, "big.kor")
        start = time.perf_counter()
        subprocess.run([korva, "-q", "-o", big, big_wav], check=True)
        t_pack = time.perf_counter() - start
        os.remove(big_wav)
        big_snd = os.path.join(work, "big.snd")
        subprocess.run([korva, "-d", "--raw", "-q", "-o", big_snd, big], check=True)
        t_big = median_seconds("'%s' -d -c -q '%s' > /dev/null" % (korva, big), args.runs,
                               shell=True)
        t_tarvelin = median_seconds([tarvelin, "-r", big, "/dev/null"], args.runs, stdin=b"y\n")
        t_cat = median_seconds("cat '%s' > /dev/null" % big_snd, args.runs, shell=True)
        big_out = os.path.getsize(big_snd)
        big_in = os.path.getsize(big)
    finally:
        shutil.rmtree(work)

    print("%d .kor files, %.1f MB in all; %d online cores; medians of %d runs"
          % (args.files, kor_bytes / 1e6, cores, args.runs))
    print("%-44s %8.3f s" % ("korva -d (all cores)", t_korva))
    print("%-44s %8.3f s" % ("korva -d -j 1", t_one))
    print("%-44s %8.3f s" % ("shell loop of tarvelin", t_loop))
    print("ratio shell loop / korva -d: %.1f x; -j 1 / all cores: %.1f x"
          % (t_loop / t_korva, t_one / t_korva))
    print()
    print("large file: %.1f MB packed, %.1f MB decoded (packed in %.2f s)"
          % (big_in / 1e6, big_out / 1e6, t_pack))
    rate = lambda t: big_out / t / 1e9
    print("%-44s %8.3f s  %5.2f GB/s" % ("korva -d -c > /dev/null", t_big, rate(t_big)))
    print("%-44s %8.3f s  %5.2f GB/s" % ("tarvelin -r to /dev/null", t_tarvelin,
                                         rate(t_tarvelin)))
    print("%-44s %8.3f s  %5.2f GB/s" % ("cat of the decoded bytes > /dev/null", t_cat,
                                         rate(t_cat)))
    print("ratio korva / tarvelin -r: %.2f x; korva / cat: %.1f x"
          % (t_big / t_tarvelin, t_big / t_cat))


if __name__ == "__main__":
    main()
