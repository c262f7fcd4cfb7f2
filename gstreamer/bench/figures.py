#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Figures of the GStreamer plugin, side by side with wavparse on the same
samples in one run:

  gstreamer/bench/figures.py BUILD_DIR [MINUTES]

makes a sound of MINUTES (default 60) minutes from the test clip (8-bit
stereo, 22050 Hz, looped), as a WAV file and as a KORVA file (korva), then
decodes each to a fakesink, pulled from the file and pushed through a pipe,
with wall time and peak memory (GNU time's maximum resident set size) for
each, best of three; then seeks in both files (pipeline_check seek: korvadec
or wavparse through decodebin, pulled, and korvadec pushed through a queue
that passes seeks on as byte seeks): first far forward, then back and
forth, a second of sound each, with the time from each seek to its first
sample, and the time the pipeline took to preroll (korvadec's includes the
library's scan of the whole file for its seek points).
"""

import os
import shutil
import subprocess
import sys
import tempfile
import wave

here = os.path.dirname(os.path.abspath(__file__))
clip = os.path.join(here, "..", "..", "tests", "fixtures", "audio",
                    "music-guitar-em9-stereo-22k-2s.wav")


def timed(command, stdin=None):
    """(seconds, peak KB) of a command, through GNU time."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M"] + command, stdin=stdin,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, check=True)
    seconds, kilobytes = result.stderr.decode().split()[-2:]
    return float(seconds), int(kilobytes)


def best(runs, command, source=None):
    results = []
    for _ in range(runs):
        if source:
            with open(source, "rb") as data:
                cat = subprocess.Popen(["cat"], stdin=data, stdout=subprocess.PIPE)
                results.append(timed(command, stdin=cat.stdout))
                cat.stdout.close()
                cat.wait()
        else:
            results.append(timed(command))
    return min(r[0] for r in results), max(r[1] for r in results)


def main():
    build = os.path.abspath(sys.argv[1])
    minutes = float(sys.argv[2]) if len(sys.argv) > 2 else 60
    os.environ["GST_PLUGIN_PATH"] = os.path.join(build, "gstreamer", "plugin")
    work = tempfile.mkdtemp(prefix="korva-gst-figures-")
    os.environ["GST_REGISTRY"] = os.path.join(work, "registry.bin")
    try:
        with wave.open(clip, "rb") as source:
            params, frames = source.getparams(), source.readframes(source.getnframes())
        wav, kor = os.path.join(work, "long.wav"), os.path.join(work, "long.kor")
        with wave.open(wav, "wb") as out:
            out.setparams(params)
            for _ in range(int(minutes * 30)):
                out.writeframes(frames)
        subprocess.run([os.path.join(build, "korva"), "-q", wav], check=True)
        print("%.0f minutes: %d sample bytes, KORVA file %d bytes" %
              (minutes, os.path.getsize(wav) - 44, os.path.getsize(kor)))
        # The registry is built once, before anything is measured.
        subprocess.run(["gst-inspect-1.0", "korva"], stdout=subprocess.DEVNULL, check=True)
        launch = ["gst-launch-1.0", "-q"]
        for name, path in (("korvadec", kor), ("wavparse", wav)):
            pulled = best(3, launch + ["filesrc", "location=" + path, "!", "decodebin", "!",
                                       "fakesink"])
            pushed = best(3, launch + ["fdsrc", "!", "decodebin", "!", "fakesink"], path)
            print("%-8s pulled %.2f s %6d KB   pushed from a pipe %.2f s %6d KB" %
                  ((name,) + pulled + pushed))
        seconds = int(minutes * 60)
        times = [seconds - 10, seconds // 2, seconds - 11, 1, seconds // 3]
        check = os.path.join(build, "gstreamer", "tests", "pipeline_check")
        for mode, path, how in (("seek", kor, "korvadec pulled"), ("seek", wav, "wavparse pulled"),
                                ("seek-pushed", kor, "korvadec pushed through a queue")):
            result = subprocess.run([check, mode, path, os.path.join(work, "seek")] +
                                    ["%d-%d" % (t * 10**9, (t + 1) * 10**9) for t in times],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=True)
            preroll = int(result.stderr.decode().split("preroll ")[1].split()[0])
            print("%s: preroll %.1f ms" % (how, preroll / 1000))
            for line, time in zip(result.stdout.decode().splitlines(), times):
                n, _, _, micros = line.split()
                print("  seek %s to %5d s: first sample after %6.2f ms" %
                      (n, time, int(micros) / 1000))
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
