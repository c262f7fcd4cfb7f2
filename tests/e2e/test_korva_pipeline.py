# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of korva -d and -t on inputs read in pieces (a file
larger than korva holds whole, a pipe): reading ahead, decoding on the
decoder's kept threads and writing behind give the same bytes, messages and
statuses for every -j from 1 to 16, on whole, cut and unwritable runs, and
a failed output does not wait for a pipe that stays open.

korva is looked for as $KORVA, else $TARVELIN_BUILD/korva; the tests are
skipped when it was not built (no libsndfile).
Run from tests/e2e:
  TARVELIN_BUILD=build python3 -m unittest -v test_korva_pipeline
"""

import os
import random
import struct
import subprocess
import unittest

from support import TempDirCase, reap

BUILD = os.environ.get("TARVELIN_BUILD", "")
KORVA = os.environ.get("KORVA") or os.path.join(BUILD, "korva")
HAVE_KORVA = os.path.isfile(KORVA) and os.access(KORVA, os.X_OK)
TIMEOUT = 120
EXIT_OK, EXIT_FAILED, EXIT_BAD_INPUT = 0, 1, 2
TRUNCATED = "stream cut short (truncated file)"


def korva(args, cwd=None, stdin=b"", stdout=subprocess.PIPE):
    return subprocess.run([KORVA] + args, cwd=cwd, input=stdin, stdout=stdout,
                          stderr=subprocess.PIPE, timeout=TIMEOUT)


def samples(size, seed):
    """8-bit sound of every kind of block: silences, noise, slow ramps."""
    rng = random.Random(seed)
    parts = []
    total = 0
    while total < size:
        kind = rng.choice((0, 1, 1, 1, 1, 2))
        n = rng.randrange(1, 200000)
        if kind == 0:
            part = bytes([rng.randrange(256)]) * n
        elif kind == 1:
            part = rng.randbytes(n)
        else:
            part = (bytes(range(256)) * (n // 256 + 1))[:n]
        parts.append(part)
        total += n
    return b"".join(parts)[:size]


def wav(data):
    fmt = struct.pack("<HHIIHH", 1, 1, 11025, 11025, 1, 8)
    return (b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<I", 16) +
            fmt + b"data" + struct.pack("<I", len(data)) + data)


@unittest.skipUnless(HAVE_KORVA, "korva was not built")
class DecodingInPieces(TempDirCase):
    @classmethod
    def setUpClass(cls):
        # Past the 16 MiB korva holds whole: read in pieces from the file too.
        cls.sound = samples(26 << 20, 26)
        cls.packed = None

    def setUp(self):
        super().setUp()
        if self.packed is None:
            done = korva(["-q", "-c", "-"], stdin=wav(self.sound))
            self.assertEqual(done.returncode, EXIT_OK, done.stderr)
            type(self).packed = done.stdout
        self.assertGreater(len(self.packed), 16 << 20)
        self.put("in.kor", self.packed)

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_every_thread_count_gives_the_same_bytes(self):
        jobs = [[]] + [["-j", str(j)] for j in range(1, 17)]
        for j in jobs:
            with self.subTest(j=j):
                from_file = korva(j + ["-d", "--raw", "-c", "in.kor"], cwd=self.dir)
                self.assertEqual((from_file.returncode, from_file.stderr), (EXIT_OK, b""))
                self.assertTrue(from_file.stdout == self.sound)
                from_pipe = korva(j + ["-d", "--raw", "-c"], cwd=self.dir, stdin=self.packed)
                self.assertEqual((from_pipe.returncode, from_pipe.stderr), (EXIT_OK, b""))
                self.assertTrue(from_pipe.stdout == self.sound)
        for j in (["-j", "1"], ["-j", "3"], ["-j", "16"]):
            with self.subTest(j=j):
                done = korva(j + ["-d", "-f", "-o", "out.wav", "in.kor"], cwd=self.dir)
                self.assertEqual((done.returncode, done.stderr), (EXIT_OK, b""))
                self.assertTrue(self.get("out.wav") == wav(self.sound))
                done = korva(j + ["-t", "in.kor"], cwd=self.dir)
                self.assertEqual((done.returncode, done.stdout), (EXIT_OK, b"in.kor: ok\n"))
                done = korva(j + ["-t"], cwd=self.dir, stdin=self.packed)
                self.assertEqual((done.returncode, done.stdout), (EXIT_OK, b"(stdin): ok\n"))

    def test_failures_are_the_same_for_every_thread_count(self):
        self.put("cut.kor", self.packed[:-1000])
        self.put("trailing.kor", self.packed + b"\0" * 5)
        with open("/dev/full", "wb") as full:
            for j in ("1", "2", "3", "5", "16"):
                with self.subTest(j=j):
                    # (arguments, input, status, message)
                    rows = [
                        (["-d", "cut.kor"], b"", EXIT_BAD_INPUT, "korva: cut.kor: %s\n" % TRUNCATED),
                        (["-d", "-o", "p.wav"], self.packed[:-1000], EXIT_BAD_INPUT,
                         "korva: (stdin): %s\n" % TRUNCATED),
                        (["-t", "cut.kor"], b"", EXIT_BAD_INPUT, "korva: cut.kor: %s\n" % TRUNCATED),
                        (["-d", "-f", "trailing.kor"], b"", EXIT_OK,
                         "korva: trailing.kor: warning: 5 byte(s) after the end of the stream\n"),
                    ]
                    for args, stdin, status, message in rows:
                        done = korva(["-j", j] + args, cwd=self.dir, stdin=stdin)
                        self.assertEqual((done.returncode, done.stderr.decode()), (status, message),
                                         args)
                    self.assertFalse(os.path.exists(self.path("cut.wav")))
                    self.assertFalse(os.path.exists(self.path("p.wav")))
                    done = korva(["-j", j, "-d", "--raw", "-c", "in.kor"], cwd=self.dir,
                                 stdout=full)
                    self.assertEqual(done.returncode, EXIT_FAILED)
                    self.assertIn(b"(stdout): write error", done.stderr)
        self.assertEqual([n for n in os.listdir(self.dir) if n.startswith(".korva-")], [])

    def test_a_failed_output_does_not_wait_for_the_pipe(self):
        # The pipe stays open after 7 MiB, the first output written: once it
        # fails, korva ends
        # at once, its reader stopped, not when the pipe's writer is done.
        with open("/dev/full", "wb") as full:
            child = subprocess.Popen([KORVA, "-d", "--raw", "-c"], stdin=subprocess.PIPE,
                                     stdout=full, stderr=subprocess.PIPE)
        try:
            try:
                child.stdin.write(self.packed[:7 << 20])
                child.stdin.flush()
            except BrokenPipeError:
                pass
            child.wait(timeout=20)
            error = child.stderr.read().decode()
        finally:
            reap(child)
        self.assertEqual(child.returncode, EXIT_FAILED, error)
        self.assertIn("(stdout): write error", error)


if __name__ == "__main__":
    unittest.main()
