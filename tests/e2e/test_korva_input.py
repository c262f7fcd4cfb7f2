# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of what korva reads to pack: every way the sound can
arrive (files, pipes, files that change while they are read), damaged
sources, the one narrowing rule on lossy sources, and messages that stay
with their files whatever -j.

korva is looked for as $KORVA, else $TARVELIN_BUILD/korva; the tests are
skipped when it was not built (no libsndfile).
Run from tests/e2e:
  TARVELIN_BUILD=build python3 -m unittest -v test_korva_input
"""

import ctypes
import math
import os
import random
import signal
import struct
import subprocess
import time
import unittest

from sndfile import SF_INFO, SNDFILE
from support import TempDirCase, reap

BUILD = os.environ.get("TARVELIN_BUILD", "")
KORVA = os.environ.get("KORVA") or os.path.join(BUILD, "korva")
HAVE_KORVA = os.path.isfile(KORVA) and os.access(KORVA, os.X_OK)
TIMEOUT = 120
EXIT_OK, EXIT_BAD_INPUT = 0, 2


def slow_build():
    """korva built with the sanitizers, or run under an emulator (its wrapper
    is a script): many times slower than itself."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
            if "TARVELIN_SANITIZE:BOOL=ON" in f.read():
                return True
    except OSError:
        pass
    try:
        with open(KORVA, "rb") as f:
            return f.read(2) == b"#!"
    except OSError:
        return False


def korva(args, cwd=None, stdin=b""):
    return subprocess.run([KORVA] + args, cwd=cwd, input=stdin, capture_output=True,
                          timeout=TIMEOUT)


# ------------------------------------------------ libsndfile, for fixtures --

SFM_READ, SFM_WRITE = 0x10, 0x20
SF_WAV, SF_AIFF, SF_FLAC, SF_OGG = 0x010000, 0x020000, 0x170000, 0x200000
SF_PCM_S8, SF_PCM_16, SF_PCM_24, SF_DOUBLE, SF_VORBIS = 0x0001, 0x0002, 0x0003, 0x0007, 0x0060


def sndfile_write(path, fmt, rate, channels, values):
    """A file of the doubles `values` (channels interleaved), full scale 1.0."""
    info = SF_INFO(samplerate=rate, channels=channels, format=fmt)
    handle = SNDFILE.sf_open(os.fsencode(path), SFM_WRITE, ctypes.byref(info))
    if not handle:
        raise AssertionError("libsndfile cannot write %s" % path)
    data = (ctypes.c_double * len(values))(*values)
    SNDFILE.sf_writef_double(handle, data, len(values) // channels)
    SNDFILE.sf_close(handle)


def sndfile_doubles(path):
    info = SF_INFO()
    handle = SNDFILE.sf_open(os.fsencode(path), SFM_READ, ctypes.byref(info))
    if not handle:
        raise AssertionError("libsndfile cannot read %s" % path)
    data = (ctypes.c_double * (info.frames * info.channels))()
    got = SNDFILE.sf_readf_double(handle, data, info.frames)
    SNDFILE.sf_close(handle)
    return list(data[:got * info.channels])


def narrow16(x):
    """The rule: nearest, ties to even (Python's round), clipped."""
    return max(-32768, min(32767, round(x * 32768)))


# ------------------------------------------------------- WAV layouts --

def fmt_chunk(channels, rate, width):
    return b"fmt " + struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * channels * width,
                                 channels * width, 8 * width)


def wav(data, channels=2, rate=8000, width=2, data_size=None, riff_size=None):
    size = len(data) if data_size is None else data_size
    body = b"WAVE" + fmt_chunk(channels, rate, width) + b"data" + struct.pack("<I", size) + data
    riff = len(body) if riff_size is None else riff_size
    return b"RIFF" + struct.pack("<I", riff) + body


def rf64(data, channels=2, rate=8000, width=2):
    ds64 = b"ds64" + struct.pack("<IQQQI", 28, 0xFFFFFFFF, len(data),
                                 len(data) // (channels * width), 0)
    return (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 +
            fmt_chunk(channels, rate, width) + b"data" + struct.pack("<I", 0xFFFFFFFF) + data)


def aiff(data, channels=2, rate=8000, width=2, frames=None):
    """A plain AIFF of big-endian samples; `frames` may state another count
    (the sample chunk's size follows it)."""
    count = len(data) // (channels * width) if frames is None else frames
    exponent, mantissa = 16383 + rate.bit_length() - 1, rate << (64 - rate.bit_length())
    comm = b"COMM" + struct.pack(">IhIhHQ", 18, channels, count, 8 * width, exponent, mantissa)
    ssnd = b"SSND" + struct.pack(">III", count * channels * width + 8, 0, 0) + data
    body = b"AIFF" + comm + ssnd
    return b"FORM" + struct.pack(">I", len(body)) + body


def swapped16(data):
    """Little-endian 16-bit samples as big-endian ones, or back."""
    return b"".join(data[k + 1:k + 2] + data[k:k + 1] for k in range(0, len(data), 2))


def noise(size, seed):
    return random.Random(seed).randbytes(size)


@unittest.skipUnless(HAVE_KORVA, "korva was not built")
class InputCase(TempDirCase):
    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def unpacked(self, kor):
        done = korva(["-d", "--raw", "-c", "-"], stdin=kor)
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        return done.stdout

    def assert_refused(self, done, *parts):
        self.assertEqual(done.returncode, EXIT_BAD_INPUT, done.stderr)
        text = done.stderr.decode()
        self.assertEqual(len(text.splitlines()), 1, text)
        for part in parts:
            self.assertIn(part, text)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".korva-")], [])


class Pipes(InputCase):
    def test_a_pipe_gives_what_the_file_gives(self):
        samples = noise(3 * 40000, 1)  # 30000 16-bit stereo frames
        cases = [
            ("wav", wav(samples), samples),
            ("rf64", rf64(samples), samples),
            # As ffmpeg writes a WAV to a pipe: the lengths not stated.
            ("streamed 0xFFFFFFFF", wav(samples, data_size=0xFFFFFFFF, riff_size=0xFFFFFFFF),
             samples),
            ("streamed 0", wav(samples, data_size=0, riff_size=0), samples),
            # Unstated, and a frame cut by the end: left out.
            ("streamed, cut frame", wav(samples + b"xyz", data_size=0xFFFFFFFF), samples),
            ("8-bit mono", wav(samples, channels=1, width=1), samples),
        ]
        for name, file, want in cases:
            with self.subTest(name):
                path = self.write("in.wav", file)
                self.assertEqual(self.unpacked(korva(["-c", path]).stdout), want)
                for args in (["-c"], ["-f", "-o", "out.kor"]):
                    done = korva(args, cwd=self.dir, stdin=file)
                    self.assertEqual(done.returncode, EXIT_OK, done.stderr)
                    if args != ["-c"]:
                        with open(self.path("out.kor"), "rb") as f:
                            done.stdout = f.read()
                    self.assertEqual(self.unpacked(done.stdout), want, args)

    @unittest.skipUnless(SNDFILE, "libsndfile not found")
    def test_every_format_comes_through_a_pipe(self):
        # AIFF is read directly; the others need libsndfile, which seeks.
        values = [math.sin(k / 9.0) * 0.7 for k in range(2 * 20000)]
        for name, fmt in (("x.aiff", SF_AIFF | SF_PCM_16), ("x8.aiff", SF_AIFF | SF_PCM_S8),
                          ("x.flac", SF_FLAC | SF_PCM_16), ("x.wav", SF_WAV | SF_PCM_24),
                          ("x.ogg", SF_OGG | SF_VORBIS), ("streamed24.wav", SF_WAV | SF_PCM_24)):
            with self.subTest(name):
                sndfile_write(self.path(name), fmt, 22050, 2, values)
                with open(self.path(name), "rb") as f:
                    data = bytearray(f.read())
                if name.startswith("streamed"):  # lengths unstated, as ffmpeg streams
                    at = data.index(b"data")
                    data[4:8] = data[at + 4:at + 8] = b"\xff" * 4
                    self.write(name, data)
                from_file = korva(["-c", self.path(name)])
                self.assertEqual(from_file.returncode, EXIT_OK, from_file.stderr)
                from_pipe = korva(["-c"], stdin=bytes(data))
                self.assertEqual(from_pipe.returncode, EXIT_OK, from_pipe.stderr)
                self.assertEqual(from_pipe.stdout, from_file.stdout)

    @unittest.skipUnless(SNDFILE, "libsndfile not found")
    def test_lengths_a_stream_writer_puts_in_its_header_mean_to_the_end(self):
        # sox on a pipe cannot go back to its header: it states the largest
        # whole number of frames in 0x7FFFF000 bytes (WAV) or 0x7F000000
        # (AIFF). The samples run to the end on every route, as from the same
        # bytes in a file.
        samples = noise(4 * 3000, 5)
        values = [math.sin(k / 5.0) * 0.6 for k in range(2 * 3000)]
        sndfile_write(self.path("w24.wav"), SF_WAV | SF_PCM_24, 8000, 2, values)
        with open(self.path("w24.wav"), "rb") as f:
            w24 = bytearray(f.read())
        at = w24.index(b"data")
        w24[at + 4:at + 8] = struct.pack("<I", 0x7FFFF000 // 6 * 6)
        w24[4:8] = struct.pack("<I", 0x7FFFF000 // 6 * 6 + at)
        cases = [("wav", wav(samples, data_size=0x7FFFF000, riff_size=0x7FFFF024),
                  wav(samples)),
                 ("aiff", aiff(swapped16(samples), frames=0x7F000000 // 4),
                  aiff(swapped16(samples))),
                 ("24-bit wav", bytes(w24), None)]
        for name, streamed, whole in cases:
            with self.subTest(name):
                packed = (korva(["-c", self.path("w24.wav")]) if whole is None
                          else korva(["-c"], stdin=whole))
                self.assertEqual(packed.returncode, EXIT_OK, packed.stderr)
                want = packed.stdout
                self.write("streamed", streamed)
                for args, stdin in ((["-c"], streamed), (["-f", "-o", "out.kor", "-"], streamed),
                                    (["-c", "streamed"], b"")):
                    done = korva(args, cwd=self.dir, stdin=stdin)
                    self.assertEqual(done.returncode, EXIT_OK, (args, done.stderr))
                    if "-o" in args:
                        with open(self.path("out.kor"), "rb") as f:
                            done.stdout = f.read()
                    self.assertEqual(done.stdout, want, args)


    def test_a_failed_output_does_not_wait_for_the_pipe(self):
        # The writer keeps the pipe open after 5 MB of a stated 100 MB: once
        # the output fails, korva ends at once, not when the writer does.
        header = wav(b"", channels=1, width=1, data_size=100 << 20)
        with open("/dev/full", "wb") as full:
            child = subprocess.Popen([KORVA, "-c"], stdin=subprocess.PIPE, stdout=full,
                                     stderr=subprocess.PIPE)
        try:
            try:
                child.stdin.write(header + noise(5 << 20, 4))
                child.stdin.flush()
            except BrokenPipeError:
                pass  # korva may fail and leave before it has read it all
            child.wait(timeout=20)
            error = child.stderr.read().decode()
        finally:
            reap(child)
        self.assertEqual(child.returncode, 1, error)
        self.assertIn("(stdout): write error", error)


class DamagedSources(InputCase):
    @unittest.skipUnless(SNDFILE, "libsndfile not found")
    def test_a_source_cut_short_is_damaged_on_every_route(self):
        # Half of what the header states: from a file, through a pipe, into a
        # file or to standard output, read directly or by libsndfile, the
        # same status and reason, and no output file.
        samples = noise(4 * 4000, 6)
        values = [math.sin(k / 5.0) * 0.6 for k in range(2 * 4000)]
        sndfile_write(self.path("w24.wav"), SF_WAV | SF_PCM_24, 8000, 2, values)
        with open(self.path("w24.wav"), "rb") as f:
            w24 = f.read()
        sources = {"wav": wav(samples), "aiff": aiff(samples), "rf64": rf64(samples),
                   "8-bit wav": wav(samples, channels=1, width=1), "24-bit wav": w24}
        routes = ((["cut"], False), (["-c", "cut"], False), (["-o", "out.kor", "-"], False),
                  (["-o", "out.kor", "-"], True), (["-c"], True))
        for name, whole in sources.items():
            cut = whole[:len(whole) // 2]
            missing = None
            for args, pipe in routes:
                self.write("cut", cut)
                with self.subTest(name, args=args, pipe=pipe):
                    if pipe:
                        done = korva(args, cwd=self.dir, stdin=cut)
                    else:
                        with open(self.path("cut"), "rb") as f:
                            done = subprocess.run([KORVA] + args, cwd=self.dir, stdin=f,
                                                  capture_output=True, timeout=TIMEOUT)
                    self.assert_refused(done, "cut short: it ends ",
                                        " bytes short of the samples its header states")
                    said = done.stderr.decode().split("it ends ")[1]
                    missing = missing or said
                    self.assertEqual(said, missing)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["cut", "w24.wav"])
                    if not pipe:
                        self.assertEqual(done.stdout, b"")

    @unittest.skipUnless(SNDFILE, "libsndfile not found")
    def test_a_truncated_flac_is_refused_with_the_reason(self):
        values = [math.sin(k / 7.0) * 0.5 + math.sin(k / 3.1) * 0.3 for k in range(200000)]
        sndfile_write(self.path("long.flac"), SF_FLAC | SF_PCM_16, 44100, 1, values)
        with open(self.path("long.flac"), "rb") as f:
            whole = f.read()
        ways = ((["cut.flac"], False), (["-c", "cut.flac"], False), (["-o", "out.kor"], True),
                (["-c"], True))
        for cut, (args, pipe) in [(cut, way) for cut in (2, 4) for way in ways]:
            self.write("cut.flac", whole[:len(whole) // cut])
            stdin = whole[:len(whole) // cut] if pipe else b""
            with self.subTest(args=args, pipe=pipe, cut=cut):
                done = korva(args, cwd=self.dir, stdin=stdin)
                self.assert_refused(done, "read error: ", "flac")
                self.assertNotIn(b"invalid argument", done.stderr)
                self.assertFalse(os.path.exists(self.path("cut.kor")))
                self.assertFalse(os.path.exists(self.path("out.kor")))

    def test_too_long_says_what_helps(self):
        # Sparse files whose headers state more than a KORVA file holds: -8
        # is named only where it would narrow the samples.
        def rf64_header(channels, width, size):
            ds64 = b"ds64" + struct.pack("<IQQQI", 28, 0, size, size // (channels * width), 0)
            return (b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 +
                    fmt_chunk(channels, 8000, width) + b"data" + struct.pack("<I", 0xFFFFFFFF))
        rows = [(wav(b"", channels=1, width=1, data_size=0x90000000), [], False),
                (wav(b"", channels=1, width=2, data_size=0x90000000), [], True),
                (rf64_header(1, 2, 1 << 33), ["-8"], False)]
        for header, args, hint in rows:
            with self.subTest(args=args, hint=hint, width=header[34]):
                path = self.write("big.wav", header)
                os.truncate(path, len(header) + (1 << 33 if args else 0x90000000))
                done = korva(args + ["big.wav"], cwd=self.dir)
                self.assert_refused(done, "big.wav: too long: a KORVA file holds at most "
                                    "2147483647 bytes of samples")
                self.assertEqual(b"(-8 halves them)" in done.stderr, hint, done.stderr)
                self.assertFalse(os.path.exists(self.path("big.kor")))

    @unittest.skipIf(slow_build(), "2 GiB through a sanitized or emulated korva")
    def test_a_stream_of_unstated_length_past_the_limit_is_too_long(self):
        # Found by counting, after 2 GiB have gone through the encoder.
        child = subprocess.Popen([KORVA, "-o", "big.kor", "-"], cwd=self.dir,
                                 stdin=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            zeros = bytes(4 << 20)
            try:
                child.stdin.write(wav(b"", channels=1, width=1, data_size=0xFFFFFFFF))
                for _ in range((2 << 30) // len(zeros) + 1):
                    child.stdin.write(zeros)
                child.stdin.close()
            except BrokenPipeError:
                pass  # korva stopped reading at the limit
            error = child.stderr.read()
            child.wait(timeout=TIMEOUT)
        finally:
            reap(child)
        self.assertEqual(child.returncode, EXIT_BAD_INPUT, error)
        self.assertEqual(error, b"korva: (stdin): too long: a KORVA file holds at most "
                         b"2147483647 bytes of samples\n")
        self.assertEqual(os.listdir(self.dir), [])

    def test_a_file_cut_while_it_is_read(self):
        # Standard output is a pipe read only after the input was cut: korva
        # waits on it meanwhile, then finds the file shorter than it was. The
        # file is larger than what the decoder fills before its first write.
        samples = noise(80 << 20, 3)
        self.write("big.wav", wav(samples))
        packed = korva(["-o", "big.kor", "big.wav"], cwd=self.dir)
        self.assertEqual(packed.returncode, EXIT_OK, packed.stderr)
        for args, name in ((["-d", "-c", "big.kor"], "big.kor"), (["-c", "big.wav"], "big.wav")):
            with self.subTest(args=args):
                child = subprocess.Popen([KORVA] + args, cwd=self.dir, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                try:
                    first = child.stdout.read(1 << 20)
                    self.assertEqual(len(first), 1 << 20)
                    os.truncate(self.path(name), os.path.getsize(self.path(name)) // 2)
                    child.stdout.read()
                    error = child.stderr.read().decode()
                    child.wait(timeout=TIMEOUT)
                finally:
                    reap(child)
                self.assertEqual(child.returncode, EXIT_BAD_INPUT, error)
                self.assertIn("shrank while it was read", error)
                self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".korva-")], [])
            if name == "big.wav":
                break
            self.write("big.wav", wav(samples))


@unittest.skipUnless(SNDFILE, "libsndfile not found")
class LossySources(InputCase):
    def test_overshooting_samples_clip_by_the_rule(self):
        # A full-scale square wave: Vorbis rings past full scale at its edges.
        values = [0.999 if (k // 50) % 2 else -0.999 for k in range(40000)]
        sndfile_write(self.path("loud.ogg"), SF_OGG | SF_VORBIS, 44100, 1, values)
        decoded = sndfile_doubles(self.path("loud.ogg"))
        self.assertGreater(max(abs(x) for x in decoded), 1.0, "the fixture overshoots")
        done = korva(["-c", self.path("loud.ogg")])
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        got = struct.unpack("<%dh" % len(decoded), self.unpacked(done.stdout))
        self.assertEqual(list(got), [narrow16(x) for x in decoded])

    def test_double_samples_round_once(self):
        # Within a hair of a tie: read as float32 they would tie and go even.
        step = 1 / 32768
        values = [(2.5 + 1e-9) * step, (-2.5 - 1e-9) * step, 2.5 * step, 3.5 * step, 1.5, -1.5]
        sndfile_write(self.path("d.wav"), SF_WAV | SF_DOUBLE, 8000, 1, values)
        done = korva(["-c", self.path("d.wav")])
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        self.assertEqual(struct.unpack("<6h", self.unpacked(done.stdout)),
                         (3, -3, 2, 4, 32767, -32768))


class MessagesInParallel(InputCase):
    def test_each_message_stays_with_its_file(self):
        kinds = {
            "text": (b"this is no sound at all\n", "Format not recognised"),
            "cut": (b"RIFF\x24\0\0\0WAVEfmt \x10\0\0\0\x01\0\x01\0", "No 'data' chunk"),
        }
        names = []
        for k in range(80):
            kind = "text" if k % 3 else "cut"
            names.append("%s%02d.wav" % (kind, k))
            self.write(names[-1], kinds[kind][0])
        for _ in range(3):
            done = korva(["-j", "8"] + names, cwd=self.dir)
            self.assertEqual(done.returncode, EXIT_BAD_INPUT)
            lines = done.stderr.decode().splitlines()
            self.assertEqual(len(lines), len(names))
            for name, line in zip(names, lines):
                self.assertTrue(line.startswith("korva: %s: " % name), line)
                self.assertIn(kinds[name[:-6]][1], line)


if __name__ == "__main__":
    unittest.main()
