#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""What the check record costs, side by side in one run: `korva -d` of the
same samples packed with the record and with --no-check (a file of 4 MB,
decoded whole by korva_decode, and one of --size MB, decoded in pieces by the
streaming decoder), to /dev/null and to a file; then bench's check_speed
(the checksum's own speed, korva_decode with and without the record).

The samples are the test clips (tests/fixtures/audio) repeated. Medians of
--runs interleaved runs, after one warm-up, page cache warm.

With --baseline PROGRAM (a korva built without the check record, such as
one from an older tree) its time on the file without the record is shown
too: what hashing the samples costs a reader that cannot know in advance
whether a record will come. --baseline may be given more than once (another
build of korva, with or without the record), each timed in the same runs.

  bench/check_speed.py [--build DIR] [--runs N] [--size MB] [--baseline PROGRAM]...
"""

import argparse
import glob
import os
import statistics
import subprocess
import tempfile
import time
import wave

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "fixtures", "audio")


def clip_bytes():
    """The 16-bit clips' samples, then the 8-bit ones widened by repetition."""
    data = b""
    for name in sorted(glob.glob(os.path.join(FIXTURES, "*.wav"))):
        with wave.open(name, "rb") as w:
            if w.getsampwidth() == 2 and w.getnchannels() == 1:
                data += w.readframes(w.getnframes())
    return data


def write_wav(path, data):
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(22050)
        w.writeframes(data)


def timed(args):
    start = time.perf_counter()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - start


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--build", default=os.path.join(HERE, "..", "build"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--size", type=int, default=200, help="MB of samples, large file")
    parser.add_argument("--baseline", action="append", default=[],
                        help="a korva program that knows no check record (repeatable)")
    options = parser.parse_args()
    korva = os.path.join(options.build, "korva")
    check_speed = os.path.join(options.build, "check_speed")
    base = clip_bytes()
    with tempfile.TemporaryDirectory(prefix="korva-check-") as work:
        files = {}
        for label, megabytes in (("4 MB", 4), ("%d MB" % options.size, options.size)):
            want = megabytes * 1000 * 1000 // 2 * 2
            data = (base * (want // len(base) + 1))[:want]
            wav = os.path.join(work, "%d.wav" % megabytes)
            write_wav(wav, data)
            for kind, flags in (("with", []), ("without", ["--no-check"])):
                kor = os.path.join(work, "%d-%s.kor" % (megabytes, kind))
                subprocess.run([korva, "-q", "-f"] + flags + [wav, "-o", kor], check=True)
                files[(label, kind)] = kor
            os.remove(wav)
        out = os.path.join(work, "out.snd")
        print("korva -d --raw, median of %d runs (seconds):" % options.runs)
        for n, program in enumerate(options.baseline):
            print("  baseline %d: %s" % (n + 1, program))
        for label in dict.fromkeys(label for label, _ in files):
            for target in ("/dev/null", out):
                programs = {"with": (korva, "with"), "without": (korva, "without")}
                for n, program in enumerate(options.baseline):
                    programs["baseline %d" % (n + 1)] = (program, "without")
                times = {kind: [] for kind in programs}
                for run in range(options.runs + 1):
                    for kind, (program, file) in programs.items():
                        took = timed([program, "-d", "-q", "-f", "--raw", files[(label, file)],
                                      "-o", target])
                        if run > 0:
                            times[kind].append(took)
                w, wo = (statistics.median(times[k]) for k in ("with", "without"))
                line = "  %-7s to %-9s  with the record %.4f  without %.4f  cost %+.1f%%" % (
                    label, "/dev/null" if target == "/dev/null" else "a file", w, wo,
                    100 * (w / wo - 1))
                for n in range(len(options.baseline)):
                    b = statistics.median(times["baseline %d" % (n + 1)])
                    line += "  baseline %d %.4f (with the record %+.1f%%)" % (
                        n + 1, b, 100 * (w / b - 1))
                print(line)
        large = [files[key] for key in files if key[0] != "4 MB"]
        if os.path.exists(check_speed):
            print("bench check_speed (%s):" % [k for k in files if k[0] != "4 MB"][0][0])
            subprocess.run([check_speed] + large, check=True)


if __name__ == "__main__":
    main()
