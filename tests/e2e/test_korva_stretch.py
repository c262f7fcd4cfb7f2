# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of korva -d --start/--end: a stretch of a file, from a
held file and from a pipe, as a WAV, bare bytes or another sound format, is
exactly the whole decoding's frames of that stretch; wrong stretches are
clear errors that leave no output; from a pipe, nothing past the stretch is
read.

Run from tests/e2e:
  TARVELIN_BUILD=build python3 -m unittest -v test_korva_stretch
"""

import os
import struct
import subprocess
import unittest
import wave

from support import TempDirCase

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures", "audio"))
KORVA = os.environ.get("KORVA") or os.path.join(os.environ.get("TARVELIN_BUILD", ""), "korva")
HAVE_KORVA = os.path.isfile(KORVA) and os.access(KORVA, os.X_OK)
TIMEOUT = 60

try:
    import soundfile
except ImportError:
    soundfile = None


def korva(*args, cwd, stdin=None):
    return subprocess.run([KORVA, *args], cwd=cwd, input=stdin, capture_output=True,
                          timeout=TIMEOUT)


def wav_data(data):
    """(rate, frame bytes, data bytes, the length the header states)."""
    fmt = data.index(b"fmt ")
    channels, rate = struct.unpack("<HI", data[fmt + 10:fmt + 16])
    bits = struct.unpack("<H", data[fmt + 22:fmt + 24])[0]
    at = data.index(b"data")
    length = struct.unpack("<I", data[at + 4:at + 8])[0]
    return rate, channels * ((bits + 7) // 8), data[at + 8:at + 8 + length], length


@unittest.skipUnless(HAVE_KORVA, "korva was not built")
class Stretch(TempDirCase):
    # 16-bit mono at 22050 Hz, and 8-bit stereo at 22050 Hz: frames of two
    # bytes either way, a channel's or a sample's.
    CLIPS = ["music-destiny-facedown-16bit-22k-2s.wav", "music-guitar-em9-stereo-22k-2s.wav"]

    def packed(self, clip):
        kor = self.path(clip + ".kor")
        if not os.path.exists(kor):
            result = korva("-o", kor, os.path.join(FIXTURES, clip), cwd=self.dir)
            self.assertEqual(result.returncode, 0, result.stderr)
        whole = korva("-d", "-c", kor, cwd=self.dir)
        self.assertEqual(whole.returncode, 0, whole.stderr)
        return kor, wav_data(whole.stdout)

    def test_stretches_are_the_whole_decodings_frames(self):
        # (start, end, first frame, end frame at 22050 Hz; None: the end)
        cases = [
            ("0", "0.5", 0, 11025),
            ("0.25", "1.25", 5513, 27563),  # halves of a frame round up
            ("0:01", None, 22050, None),
            (None, "0:00:00.1", 0, 2205),
            ("1.5", "59:00", 33075, None),  # an end past the sound's is its end
            ("1", "1.00001", 22050, 22050),  # the same frame: an empty stretch
            ("00:01.999999999999", None, 44100, None),  # digits past nanoseconds dropped
        ]
        for clip in self.CLIPS:
            kor, (rate, frame, data, _) = self.packed(clip)
            self.assertEqual(rate, 22050)
            with open(kor, "rb") as f:
                stream = f.read()
            for start, end, first, last in cases:
                args = (["--start", start] if start else []) + (["--end", end] if end else [])
                want = data[first * frame:None if last is None else last * frame]
                for how, extra, stdin in [("held", [kor], None), ("piped", ["-"], stream)]:
                    label = f"{clip} {how} {args}"
                    result = korva("-d", "-c", *args, *extra, cwd=self.dir, stdin=stdin)
                    self.assertEqual(result.returncode, 0, label + result.stderr.decode())
                    _, _, got, stated = wav_data(result.stdout)
                    self.assertEqual(stated, len(want), label)
                    self.assertTrue(got == want, label)
                    raw = korva("-d", "-c", "--raw", *args, *extra, cwd=self.dir, stdin=stdin)
                    self.assertTrue(raw.stdout == want, label + " --raw")
            if soundfile is not None:
                out = self.path("cut.flac")
                result = korva("-d", "-f", "--start", "0.25", "--end", "1.25", "-o", out, kor,
                               cwd=self.dir)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(soundfile.info(out).frames, 27563 - 5513)

    def test_wrong_stretches_are_clear_errors_and_leave_no_output(self):
        kor, _ = self.packed(self.CLIPS[0])
        cases = [
            (["--start", "2.5"], 2, b"--start 2.5 is past the end of the sound (2.000 s)"),
            (["--start", "1", "--end", "0:00.5"], 1, b"--end 0:00.5 comes before --start 1"),
            (["--start", "1:60"], 1, b"--start wants a time"),
            (["--end", "1.5x"], 1, b"--end wants a time"),
            (["--start", "."], 1, b"--start wants a time"),
            (["--end"], 1, b"--end needs a value"),
        ]
        for args, status, message in cases:
            out = self.path("out.wav")
            result = korva("-d", "-o", out, kor, *args, cwd=self.dir)
            self.assertEqual(result.returncode, status, args)
            self.assertIn(message, result.stderr, args)
            self.assertFalse(os.path.exists(out), args)
        result = korva("-t", "--start", "1", kor, cwd=self.dir)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"--start and --end go with -d", result.stderr)

    def test_a_pipe_is_read_no_further_than_the_stretch_needs(self):
        kor, (_, frame, data, _) = self.packed(self.CLIPS[0])
        with open(kor, "rb") as f:
            stream = f.read()
        # The second half of the stream missing: the first half second is
        # still all there, and the decoding stops before the cut.
        cut = stream[:len(stream) // 2]
        result = korva("-d", "-c", "--raw", "--end", "0.5", "-", cwd=self.dir, stdin=cut)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout == data[:11025 * frame])
        # A stretch that runs into the cut fails as the whole decoding does.
        result = korva("-d", "-c", "--raw", "--start", "0.5", "-", cwd=self.dir, stdin=cut)
        self.assertEqual(result.returncode, 2)
        self.assertIn(b"truncated", result.stderr.lower())


if __name__ == "__main__":
    unittest.main()
