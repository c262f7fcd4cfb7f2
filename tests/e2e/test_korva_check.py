# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The check record korva ends its files with: -t and -d verify it, -l
shows it, --no-check leaves it out, tarvelin never notices it."""

import json
import os
import random
import shutil
import subprocess
import unittest

from support import TempDirCase

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures", "audio"))
BUILD = os.environ.get("TARVELIN_BUILD", "")
KORVA = os.environ.get("KORVA") or os.path.join(BUILD, "korva")
TARVELIN = os.environ.get("TARVELIN") or os.path.join(BUILD, "tarvelin")
HAVE_KORVA = os.path.isfile(KORVA) and os.access(KORVA, os.X_OK)
TIMEOUT = 60
RECORD = 24
CLIP = os.path.join(FIXTURES, "music-destiny-facedown-16bit-22k-2s.wav")


def run(program, args, cwd, stdin=None):
    return subprocess.run([program] + args, cwd=cwd, input=stdin, capture_output=True,
                          timeout=TIMEOUT)


@unittest.skipUnless(HAVE_KORVA, "no korva program (set KORVA or TARVELIN_BUILD)")
class CheckRecord(TempDirCase):
    def setUp(self):
        super().setUp()
        shutil.copy(CLIP, self.path("clip.wav"))
        self.assertEqual(run(KORVA, ["-q", "clip.wav"], self.dir).returncode, 0)
        self.assertEqual(run(KORVA, ["-q", "--no-check", "clip.wav", "-o", "plain.kor"],
                             self.dir).returncode, 0)
        self.file = self.read("clip.kor")

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def put(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)

    def test_the_record_follows_the_smallest_stream_and_decoding_ignores_it(self):
        plain = self.read("plain.kor")
        self.assertEqual(self.file[:-RECORD], plain)
        self.assertEqual(self.file[-RECORD:-RECORD + 4], b"KVCK")
        raw = [run(KORVA, ["-d", "--raw", "-c", name], self.dir) for name in ("clip.kor",
                                                                                "plain.kor")]
        self.assertEqual(raw[0].stdout, raw[1].stdout)
        self.assertEqual([r.stderr for r in raw], [b"", b""])
        listed = [json.loads(run(KORVA, ["-l", "--json", name], self.dir).stdout)
                  for name in ("clip.kor", "plain.kor")]
        self.assertEqual([r["check"] for r in listed], ["present", "none"])
        self.assertEqual(listed[0]["compressed_size"], len(plain))
        self.assertEqual(listed[0]["warnings"], [])
        table = run(KORVA, ["-l", "clip.kor"], self.dir).stdout.decode().splitlines()
        self.assertEqual(table[1].split()[-2:], ["present", "clip.kor"])
        done = run(KORVA, ["-d", "--no-check", "clip.kor"], self.dir)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--no-check is for packing", done.stderr.decode())

    def test_every_flip_in_the_header_or_blocks_fails_and_none_in_the_record_is_silent(self):
        rng = random.Random(28)
        body = len(self.file) - RECORD
        for region, low, high in (("stream", 0, body), ("record", body, len(self.file))):
            for _ in range(100 if region == "stream" else 40):
                bit = rng.randrange(8 * low, 8 * high)
                flipped = bytearray(self.file)
                flipped[bit // 8] ^= 1 << (bit % 8)
                self.put("f.kor", flipped)
                for args, stdin in ((["-t", "f.kor"], None), (["-t", "-"], bytes(flipped))):
                    done = run(KORVA, args, self.dir, stdin)
                    with self.subTest(region=region, bit=bit, args=args):
                        if region == "stream":
                            self.assertEqual(done.returncode, 2, done.stderr)
                        else:
                            self.assertTrue(done.returncode != 0 or done.stderr, done.stdout)
        done = run(KORVA, ["-t", "clip.kor"], self.dir)
        self.assertEqual((done.returncode, done.stdout, done.stderr), (0, b"clip.kor: ok\n", b""))

    def test_mismatch_fails_a_damaged_record_fails_t_and_warns_d(self):
        # The stream with another rate in its header: the same samples, no
        # longer those the record was made for.
        rate = bytearray(self.file)
        rate[5] ^= 1
        self.put("rate.kor", rate)
        damaged = bytearray(self.file)
        damaged[-1] ^= 1
        self.put("damaged.kor", damaged)
        mismatch = "korva: rate.kor: the samples do not match the file's check\n"
        for args in (["-t", "rate.kor"], ["-d", "rate.kor", "-o", "rate.wav"]):
            done = run(KORVA, args, self.dir)
            self.assertEqual((done.returncode, done.stderr.decode()), (2, mismatch), args)
        self.assertFalse(os.path.exists(self.path("rate.wav")))
        cat = run(KORVA, ["-d", "-c", "--raw", "-"], self.dir, bytes(rate))
        self.assertEqual(cat.returncode, 2)
        self.assertIn("do not match the file's check", cat.stderr.decode())

        words = "the check record at the end is damaged: the samples cannot be verified"
        done = run(KORVA, ["-t", "damaged.kor"], self.dir)
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (2, "korva: damaged.kor: %s\n" % words))
        for stdin in (None, bytes(damaged)):
            name = "damaged.kor" if stdin is None else "-"
            done = run(KORVA, ["-d", "--raw", "-c", name], self.dir, stdin)
            self.assertEqual(done.returncode, 0)
            self.assertIn("warning: " + words, done.stderr.decode())
            self.assertEqual(done.stdout, run(KORVA, ["-d", "--raw", "-c", "plain.kor"],
                                              self.dir).stdout)

    @unittest.skipUnless(os.path.isfile(TARVELIN), "no tarvelin program")
    def test_tarvelin_plays_the_file_as_without_the_record(self):
        results = []
        for name in ("clip.kor", "plain.kor"):
            os.makedirs(self.path(name + ".d"))
            shutil.copy(self.path(name), self.path(name + ".d", "in.kor"))
            for args in (["in.kor", "out.wav"], ["-r", "in.kor", "out.snd"]):
                done = run(TARVELIN, args, self.path(name + ".d"))
                results.append((done.returncode, done.stdout, done.stderr))
            results.append((self.read(name + ".d/out.wav"), self.read(name + ".d/out.snd")))
        self.assertEqual(results[:3], results[3:])


if __name__ == "__main__":
    unittest.main()
