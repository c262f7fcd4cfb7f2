# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of korva's packing: sound files in, KORVA files out,
decoded back by tarvelin byte for byte; conversions, names, refusals and the
guarantee that a failed or interrupted run leaves no output behind. Its
decoding, testing, listing and batch behaviour are in test_korva_batch.py.

korva is looked for as $KORVA, else $TARVELIN_BUILD/korva; the tests are
skipped when it was not built (no libsndfile).
Run from tests/e2e:
  TARVELIN=build/tarvelin TARVELIN_BUILD=build python3 -m unittest -v test_korva
"""

import os
import random
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import wave

from support import TempDirCase, reap

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures", "audio"))
TARVELIN = os.environ.get("TARVELIN", "")
KORVA = os.environ.get("KORVA") or os.path.join(os.environ.get("TARVELIN_BUILD", ""), "korva")
HAVE_KORVA = os.path.isfile(KORVA) and os.access(KORVA, os.X_OK)
TIMEOUT = 60

EXIT_FAILED = 1  # also a wrong command line
EXIT_BAD_INPUT = 2

# Each clip, with the WAV that holds its samples (the FLAC clip's twin).
CLIPS = [
    ("sfx-explosion-native-11k.wav", None),
    ("sfx-clock-ticking-native-11k.wav", None),
    ("speech-female-en-11k-3s.wav", None),
    ("music-guitar-em9-stereo-22k-2s.wav", None),
    ("music-destiny-facedown-16bit-22k-2s.wav", None),
    ("music-destiny-facedown-16bit-22k-2s.flac", "music-destiny-facedown-16bit-22k-2s.wav"),
]


def fixture(name):
    return os.path.join(FIXTURES, name)


def read_wav(path):
    """(rate, channels, bytes per sample, data bytes) of a PCM WAV file."""
    with wave.open(path, "rb") as w:
        return (w.getframerate(), w.getnchannels(), w.getsampwidth(),
                w.readframes(w.getnframes()))


def write_wav(path, rate, channels, width, data):
    with wave.open(path, "wb") as w:
        w.setnchannels(channels)
        w.setsampwidth(width)
        w.setframerate(rate)
        w.writeframes(data)


def write_float_wav(path, rate, samples):
    """A mono 32-bit float WAV (format tag 3), which the wave module cannot write."""
    data = struct.pack("<%df" % len(samples), *samples)
    fmt = struct.pack("<HHIIHH", 3, 1, rate, rate * 4, 4, 32)
    body = (b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt +
            b"fact" + struct.pack("<II", 4, len(samples)) +
            b"data" + struct.pack("<I", len(data)) + data)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", len(body)) + body)


def parse_header(kor):
    signature, rate, length, format_byte, first = struct.unpack("<5siiBB", kor[:15])
    return signature, rate, length, format_byte, first


def run(args, cwd=None, **kwargs):
    return subprocess.run([KORVA] + args, cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=TIMEOUT, **kwargs)


def unpack(kor_path, directory):
    """The bytes that tarvelin decodes from kor_path, raw and as WAV data."""
    raw_path = os.path.join(directory, "decoded.snd")
    wav_path = os.path.join(directory, "decoded.wav")
    for path in (raw_path, wav_path):
        if os.path.exists(path):
            os.remove(path)
    for args in (["-r", kor_path, raw_path], [kor_path, wav_path]):
        done = subprocess.run([TARVELIN] + args, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=TIMEOUT)
        if done.returncode != 0:
            raise AssertionError("tarvelin %s failed: %r" % (args, done.stdout))
    with open(raw_path, "rb") as f:
        raw = f.read()
    return raw, read_wav(wav_path)


def random_pcm(rng, frames, channels, width):
    """A noisy random walk per channel with stretches of silence and jumps,
    so that every block kind and width occurs."""
    out = bytearray()
    level = [0] * channels
    full = 127 if width == 1 else 32767
    step = 1
    for k in range(frames):
        if k % 97 == 0:
            step = rng.choice([0, 0, 1, 3, 40, full // 4, full])
        for c in range(channels):
            level[c] = max(-full, min(full, level[c] + rng.randint(-step, step)))
            if width == 1:
                out.append(level[c] + 128)
            else:
                out += struct.pack("<h", level[c])
    return bytes(out)


@unittest.skipUnless(HAVE_KORVA, "korva was not built")
class KorvaCase(TempDirCase):

    def pack(self, args, cwd=None):
        done = run(args, cwd=cwd)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout, b"")
        self.assertEqual(done.stderr, b"", "quiet on success")
        return done

    def assert_round_trip(self, kor_path, rate, channels, width, data):
        with open(kor_path, "rb") as f:
            kor = f.read()
        signature, got_rate, length, format_byte, first = parse_header(kor)
        self.assertEqual(signature, b"KORVA")
        self.assertEqual(got_rate, rate)
        self.assertEqual(length, len(data))
        self.assertEqual(format_byte, (8 * width - 1) | (0x10 if channels == 2 else 0))
        self.assertEqual(first, data[0])
        raw, (wav_rate, wav_channels, wav_width, wav_data) = unpack(kor_path, self.dir)
        self.assertEqual(raw, data)
        self.assertEqual((wav_rate, wav_channels, wav_width), (rate, channels, width))
        self.assertEqual(wav_data, data)
        return kor

    def assert_refused(self, done, status=EXIT_FAILED, leaves=None):
        """One line on standard error, nothing on standard output, and no file
        left in the test directory apart from `leaves`."""
        self.assertEqual(done.returncode, status, done.stderr)
        self.assertEqual(done.stdout, b"")
        lines = done.stderr.decode().splitlines()
        self.assertEqual(len(lines), 1, done.stderr)
        self.assertTrue(lines[0].startswith("korva: "), lines[0])
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(leaves or []))
        return lines[0]


class RoundTrips(KorvaCase):
    def test_every_clip_decodes_to_its_samples(self):
        for name, samples_from in CLIPS:
            with self.subTest(name):
                out = self.path(name + ".kor")
                self.pack(["-o", out, fixture(name)])
                rate, channels, width, data = read_wav(fixture(samples_from or name))
                kor = self.assert_round_trip(out, rate, channels, width, data)
                if width == 1:
                    self.assertLess(len(kor), len(data))
                os.remove(out)

    def test_random_sound_in_every_format(self):
        rng = random.Random(4711)
        for channels in (1, 2):
            for width in (1, 2):
                for frames in (1, 2, 257, 9000):
                    with self.subTest(channels=channels, width=width, frames=frames):
                        data = random_pcm(rng, frames, channels, width)
                        source = self.path("random.wav")
                        write_wav(source, 8000 + frames, channels, width, data)
                        out = self.path("random.kor")
                        self.pack(["-f", "-o", out, source])
                        self.assert_round_trip(out, 8000 + frames, channels, width, data)

    def test_long_silence_and_decoder_buffer_edges(self):
        # 16001 and 16002 bytes sit at the decoder's output buffer edge; a
        # silence of 20000 bytes is many full repeat blocks.
        for data in (bytes([128]) * 20000, bytes(range(256)) * 62 + bytes(129),
                     bytes(range(256)) * 62 + bytes(130)):
            with self.subTest(length=len(data)):
                source = self.path("edge.wav")
                write_wav(source, 11025, 1, 1, data)
                out = self.path("edge.kor")
                self.pack(["-f", "-o", out, source])
                self.assert_round_trip(out, 11025, 1, 1, data)


def to_unsigned8(sample):
    """The 8-bit level nearest a 16-bit sample, ties to even (Python's round)."""
    return max(-128, min(127, round(sample / 256))) + 128


class Conversions(KorvaCase):
    def test_eight_bit_rounds_sixteen_bit_samples(self):
        source = fixture("music-destiny-facedown-16bit-22k-2s.wav")
        rate, _, _, data = read_wav(source)
        samples = struct.unpack("<%dh" % (len(data) // 2), data)
        out = self.path("8.kor")
        self.pack(["-8", "-o", out, source])
        self.assert_round_trip(out, rate, 1, 1, bytes(to_unsigned8(s) for s in samples))

    def test_extremes_convert_without_wrapping(self):
        # -384 and 384 are ties that go to the even level, -128 and 128 to 0.
        data = struct.pack("<9h", -32768, -384, -129, -128, 127, 128, 384, 32640, 32767)
        source = self.path("x.wav")
        write_wav(source, 8000, 1, 2, data)
        self.pack(["-8", "-o", self.path("x.kor"), source])
        self.assert_round_trip(self.path("x.kor"), 8000, 1, 1,
                               bytes([0, 126, 127, 128, 128, 128, 130, 255, 255]))

    def test_float_sources_scale_to_sixteen_bits(self):
        source = self.path("float.wav")
        write_float_wav(source, 48000, [0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -2.0, 3 / 32768])
        self.pack(["-o", self.path("float.kor"), source])
        expected = struct.pack("<8h", 0, 16384, -16384, 32767, -32768, 32767, -32768, 3)
        self.assert_round_trip(self.path("float.kor"), 48000, 1, 2, expected)

    def test_mono_mixes_stereo_down(self):
        source = fixture("music-guitar-em9-stereo-22k-2s.wav")
        rate, _, _, data = read_wav(source)
        # The mean of the two channels, a half rounded up.
        mixed = bytes((data[k] + data[k + 1] + 1) // 2 for k in range(0, len(data), 2))
        out = self.path("m.kor")
        self.pack(["-m", "-o", out, source])
        self.assert_round_trip(out, rate, 1, 1, mixed)

    def test_mono_takes_more_than_two_channels(self):
        frames = [(10, 20, 60), (-300, 0, 0), (32767, 32767, 32767)]
        source = self.path("three.wav")
        write_wav(source, 16000, 3, 2, b"".join(struct.pack("<3h", *f) for f in frames))
        out = self.path("three.kor")
        self.pack(["-m", "-8", "-o", out, source])
        self.assert_round_trip(out, 16000, 1, 1, bytes([128, 128, 255]))
        os.remove(out)
        self.pack(["-m8", "-o", out, source])  # the same options, clustered
        self.assert_round_trip(out, 16000, 1, 1, bytes([128, 128, 255]))


class OutputNames(KorvaCase):
    # (input name, output name korva derives from it): the extension of the
    # last component is replaced; leading dots never start an extension.
    ROWS = [
        ("voice.wav", "voice.kor"),
        ("voice", "voice.kor"),
        ("two.dots.aiff", "two.dots.kor"),
        (".hidden", ".hidden.kor"),
        ("..song", "..song.kor"),
        ("...", "....kor"),
        (".hidden.wav", ".hidden.kor"),
        ("dir.x/voice", "dir.x/voice.kor"),
        ("dir.x/voice.WAV", "dir.x/voice.kor"),
        ("dir.x/..a", "dir.x/..a.kor"),
    ]

    def test_the_extension_is_replaced_by_kor(self):
        os.mkdir(self.path("dir.x"))
        clip = fixture("sfx-explosion-native-11k.wav")
        for source, target in self.ROWS:
            with self.subTest(source):
                with open(clip, "rb") as f, open(self.path(source), "wb") as g:
                    g.write(f.read())
                self.pack([source], cwd=self.dir)
                self.assertTrue(os.path.isfile(self.path(target)))
                os.remove(self.path(target))
                os.remove(self.path(source))

    def test_two_dotted_names_get_two_outputs(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        for name in ("..a", "..b"):
            with open(clip, "rb") as f, open(self.path(name), "wb") as g:
                g.write(f.read())
        self.pack(["..a", "..b"], cwd=self.dir)
        self.assertEqual(sorted(os.listdir(self.dir)), ["..a", "..a.kor", "..b", "..b.kor"])

    def test_names_up_to_the_file_system_limit(self):
        # The longest name a directory holds is 255 bytes; the temporary name
        # does not grow with the target's, so a 255-byte output is written,
        # and one byte more is refused as too long, without a temporary file.
        clip = fixture("sfx-explosion-native-11k.wav")
        for length, status in ((251, 0), (252, EXIT_FAILED)):
            with self.subTest(length):
                source = "s" * length
                with open(clip, "rb") as f, open(self.path(source), "wb") as g:
                    g.write(f.read())
                done = run([source], cwd=self.dir)
                if status == 0:
                    self.assertEqual(done.returncode, 0, done.stderr)
                    self.assertTrue(os.path.isfile(self.path(source + ".kor")))
                    os.remove(self.path(source + ".kor"))
                else:
                    line = self.assert_refused(done, leaves=[source])
                    self.assertIn("name too long", line)
                os.remove(self.path(source))

    def test_options_end_at_the_double_dash(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        with open(clip, "rb") as f, open(self.path("-f.wav"), "wb") as g:
            g.write(f.read())
        self.pack(["--", "-f.wav"], cwd=self.dir)
        self.assertTrue(os.path.isfile(self.path("-f.kor")))


class Refusals(KorvaCase):
    def write(self, name, content):
        with open(self.path(name), "wb") as f:
            f.write(content)
        return self.path(name)

    def test_bad_input_gets_one_line(self):
        write_wav(self.path("empty.wav"), 8000, 1, 1, b"")
        write_wav(self.path("three.wav"), 8000, 3, 1, bytes(30))
        self.write("text.wav", b"this is not sound\n" * 20)
        os.mkdir(self.path("folder.wav"))
        # (input, words the message must hold)
        rows = [
            ("missing.wav", "No such file"),
            ("folder.wav", "directory"),
            ("text.wav", "not a sound file"),
            ("empty.wav", "no samples"),
            ("three.wav", "3 channels"),
        ]
        before = sorted(os.listdir(self.dir))
        for source, words in rows:
            with self.subTest(source):
                done = run(["-o", self.path("out.kor"), self.path(source)])
                line = self.assert_refused(done, status=EXIT_BAD_INPUT, leaves=before)
                self.assertIn(source, line)
                self.assertIn(words, line)

    def test_bad_command_lines(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        rows = [
            ["-x", clip],
            ["--frobnicate", clip],
            ["-o", "a.kor", clip, clip],
            [""],
            ["-o"],
            ["-d", "-t", clip],
            ["-j", "0", clip],
        ]
        for args in rows:
            with self.subTest(args):
                self.assert_refused(run(args, cwd=self.dir), status=EXIT_FAILED)

    def test_an_existing_output_is_kept_unless_forced(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        out = self.write("out.kor", b"precious")
        line = self.assert_refused(run(["-o", out, clip]), leaves=["out.kor"])
        self.assertIn("-f", line)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"precious")
        self.pack(["-f", "-o", out, clip])
        rate, channels, width, data = read_wav(clip)
        self.assert_round_trip(out, rate, channels, width, data)

    def test_the_input_is_never_the_output(self):
        source = self.path("same.wav")
        with open(fixture("sfx-explosion-native-11k.wav"), "rb") as f:
            original = f.read()
        self.write("same.wav", original)
        os.link(source, self.path("alias.kor"))
        for out in (source, self.path("alias.kor")):
            with self.subTest(out):
                line = self.assert_refused(run(["-f", "-o", out, source]),
                                           leaves=["same.wav", "alias.kor"])
                self.assertIn("input", line)
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), original)

    def test_only_regular_files_are_replaced(self):
        os.mkdir(self.path("out.kor"))
        clip = fixture("sfx-explosion-native-11k.wav")
        # (/dev/null is the exception: output thrown away, as zstd allows.)
        for out in (self.path("out.kor"), "/dev/zero"):
            with self.subTest(out):
                self.assert_refused(run(["-f", "-o", out, clip]), leaves=["out.kor"])
        self.assertTrue(os.path.exists("/dev/zero") and not os.path.isfile("/dev/zero"))


def temp_files(directory):
    return [n for n in os.listdir(directory) if n.startswith(".korva-")]


class NoPartialOutput(KorvaCase):
    def test_unwritable_place(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        self.assert_refused(run(["-o", self.path("no", "such", "dir.kor"), clip]))

    def test_a_signal_removes_the_unfinished_file(self):
        # The input is a FIFO that this test feeds a WAV header and some
        # samples and then holds open: korva has made its temporary file and
        # waits for more when the signal arrives.
        with open(fixture("speech-female-en-11k-3s.wav"), "rb") as f:
            header_and_some = f.read(4000)
        for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(sig.name):
                fifo = self.path("in.wav")
                os.mkfifo(fifo)
                child = subprocess.Popen([KORVA, "-o", self.path("out.kor"), fifo],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                try:
                    with open(fifo, "wb") as feed:
                        feed.write(header_and_some)
                        feed.flush()
                        deadline = time.monotonic() + TIMEOUT
                        while not temp_files(self.dir) and time.monotonic() < deadline:
                            if child.poll() is not None:
                                self.fail("korva ended early: %r" % child.stderr.read())
                            time.sleep(0.01)
                        self.assertTrue(temp_files(self.dir), "no temporary file appeared")
                        child.send_signal(sig)
                        child.wait(timeout=TIMEOUT)
                finally:
                    reap(child)
                self.assertEqual(child.returncode, -sig)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"])
                os.remove(fifo)


class Information(KorvaCase):
    def test_help_and_version(self):
        for args in (["-h"], ["--help"]):
            with self.subTest(args):
                done = run(args)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, b"")
                self.assertTrue(done.stdout.startswith(b"Usage: korva "))
                for option in (b"-8", b"-m", b"-f", b"-d", b"-t", b"-l", b"-j", b"--version"):
                    self.assertIn(option, done.stdout)
        for args in (["-V"], ["--version"]):
            with self.subTest(args):
                done = run(args)
                self.assertEqual(done.returncode, 0)
                self.assertRegex(done.stdout.decode(), r"^korva \d+\.\d+\.\d+ \(libkorva \d")

    def test_verbose_reports_on_stderr(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        done = run(["-v", "-o", self.path("v.kor"), clip])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"")
        size = os.path.getsize(self.path("v.kor"))
        self.assertIn(("11929 bytes of samples -> %d bytes" % size).encode(), done.stderr)


if __name__ == "__main__":
    unittest.main()
