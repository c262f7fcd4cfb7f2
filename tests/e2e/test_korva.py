"""End-to-end tests of korvapack: sound files in, KORVA files out, decoded
back by tarvelin byte for byte; conversions, names, refusals and the
guarantee that a failed or interrupted run leaves no output behind.

korvapack is looked for as $KORVAPACK, else $TARVELIN_BUILD/korvapack; the
tests are skipped when it was not built (no libsndfile).
Run from tests/e2e:
  TARVELIN=build/tarvelin TARVELIN_BUILD=build python3 -m unittest -v test_korvapack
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

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures", "audio"))
TARVELIN = os.environ.get("TARVELIN", "")
KORVAPACK = os.environ.get("KORVAPACK") or os.path.join(os.environ.get("TARVELIN_BUILD", ""),
                                                        "korvapack")
HAVE_KORVAPACK = os.path.isfile(KORVAPACK) and os.access(KORVAPACK, os.X_OK)
TIMEOUT = 60

EXIT_FAILED = 1
EXIT_USAGE = 2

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
    return subprocess.run([KORVAPACK] + args, cwd=cwd, stdin=subprocess.DEVNULL,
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


@unittest.skipUnless(HAVE_KORVAPACK, "korvapack was not built")
class KorvapackCase(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)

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
        self.assertTrue(lines[0].startswith("korvapack: "), lines[0])
        self.assertEqual(sorted(os.listdir(self.dir)), sorted(leaves or []))
        return lines[0]


class RoundTrips(KorvapackCase):
    def test_every_clip_decodes_to_its_samples(self):
        for name, samples_from in CLIPS:
            with self.subTest(name):
                out = self.path(name + ".kor")
                self.pack([fixture(name), out])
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
                        self.pack(["-f", source, out])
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
                self.pack(["-f", source, out])
                self.assert_round_trip(out, 11025, 1, 1, data)


def to_unsigned8(sample):
    """The 8-bit level nearest a 16-bit sample, halves rounded up."""
    return max(-128, min(127, (sample + 128) >> 8)) + 128


class Conversions(KorvapackCase):
    def test_eight_bit_rounds_sixteen_bit_samples(self):
        source = fixture("music-destiny-facedown-16bit-22k-2s.wav")
        rate, _, _, data = read_wav(source)
        samples = struct.unpack("<%dh" % (len(data) // 2), data)
        out = self.path("8.kor")
        self.pack(["-8", source, out])
        self.assert_round_trip(out, rate, 1, 1, bytes(to_unsigned8(s) for s in samples))

    def test_extremes_convert_without_wrapping(self):
        data = struct.pack("<6h", -32768, -129, -128, 127, 128, 32767)
        source = self.path("x.wav")
        write_wav(source, 8000, 1, 2, data)
        self.pack(["-8", source, self.path("x.kor")])
        self.assert_round_trip(self.path("x.kor"), 8000, 1, 1, bytes([0, 127, 128, 128, 129, 255]))

    def test_float_sources_scale_to_sixteen_bits(self):
        source = self.path("float.wav")
        write_float_wav(source, 48000, [0.0, 0.5, -0.5, 1.0, -1.0, 1.5, -2.0, 3 / 32768])
        self.pack([source, self.path("float.kor")])
        expected = struct.pack("<8h", 0, 16384, -16384, 32767, -32768, 32767, -32768, 3)
        self.assert_round_trip(self.path("float.kor"), 48000, 1, 2, expected)

    def test_mono_mixes_stereo_down(self):
        source = fixture("music-guitar-em9-stereo-22k-2s.wav")
        rate, _, _, data = read_wav(source)
        # The mean of the two channels, a half rounded up.
        mixed = bytes((data[k] + data[k + 1] + 1) // 2 for k in range(0, len(data), 2))
        out = self.path("m.kor")
        self.pack(["-m", source, out])
        self.assert_round_trip(out, rate, 1, 1, mixed)

    def test_mono_takes_more_than_two_channels(self):
        frames = [(10, 20, 60), (-300, 0, 0), (32767, 32767, 32767)]
        source = self.path("three.wav")
        write_wav(source, 16000, 3, 2, b"".join(struct.pack("<3h", *f) for f in frames))
        out = self.path("three.kor")
        self.pack(["-m", "-8", source, out])
        self.assert_round_trip(out, 16000, 1, 1, bytes([128, 128, 255]))
        os.remove(out)
        self.pack(["-m8", source, out])  # the same options, clustered
        self.assert_round_trip(out, 16000, 1, 1, bytes([128, 128, 255]))


class OutputNames(KorvapackCase):
    # (input name, output name korvapack derives from it)
    ROWS = [
        ("voice.wav", "voice.kor"),
        ("voice", "voice.kor"),
        ("two.dots.aiff", "two.dots.kor"),
        (".hidden", ".hidden.kor"),
        ("dir.x/voice", "dir.x/voice.kor"),
        ("dir.x/voice.WAV", "dir.x/voice.kor"),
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

    def test_options_end_at_the_first_name(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        self.pack(["--", clip, "-f"], cwd=self.dir)
        self.assertTrue(os.path.isfile(self.path("-f")))


class Refusals(KorvapackCase):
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
                done = run([self.path(source), self.path("out.kor")])
                line = self.assert_refused(done, leaves=before)
                self.assertIn(source, line)
                self.assertIn(words, line)

    def test_bad_command_lines(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        rows = [
            [],
            ["-x", clip],
            ["--frobnicate", clip],
            [clip, "a.kor", "b.kor"],
            [""],
            ["-f"],
        ]
        for args in rows:
            with self.subTest(args):
                self.assert_refused(run(args, cwd=self.dir), status=EXIT_USAGE)

    def test_an_existing_output_is_kept_unless_forced(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        out = self.write("out.kor", b"precious")
        line = self.assert_refused(run([clip, out]), leaves=["out.kor"])
        self.assertIn("-f", line)
        with open(out, "rb") as f:
            self.assertEqual(f.read(), b"precious")
        self.pack(["-f", clip, out])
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
                line = self.assert_refused(run(["-f", source, out]),
                                           leaves=["same.wav", "alias.kor"])
                self.assertIn("input", line)
                with open(source, "rb") as f:
                    self.assertEqual(f.read(), original)

    def test_only_regular_files_are_replaced(self):
        os.mkdir(self.path("out.kor"))
        clip = fixture("sfx-explosion-native-11k.wav")
        for out in (self.path("out.kor"), "/dev/null"):
            with self.subTest(out):
                self.assert_refused(run(["-f", clip, out]), leaves=["out.kor"])
        self.assertTrue(os.path.exists("/dev/null") and not os.path.isfile("/dev/null"))


class NoPartialOutput(KorvapackCase):
    def test_unwritable_place(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        self.assert_refused(run([clip, self.path("no", "such", "dir.kor")]))

    def temp_files(self):
        return [n for n in os.listdir(self.dir) if n.startswith(".out.kor.")]

    def test_a_signal_removes_the_unfinished_file(self):
        # The input is a FIFO that this test feeds a WAV header and some
        # samples and then holds open: korvapack has made its temporary file
        # and waits for more when the signal arrives.
        with open(fixture("speech-female-en-11k-3s.wav"), "rb") as f:
            header_and_some = f.read(4000)
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(sig.name):
                fifo = self.path("in.wav")
                os.mkfifo(fifo)
                child = subprocess.Popen([KORVAPACK, fifo, self.path("out.kor")],
                                         stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                         stderr=subprocess.PIPE)
                try:
                    with open(fifo, "wb") as feed:
                        feed.write(header_and_some)
                        feed.flush()
                        deadline = time.monotonic() + TIMEOUT
                        while not self.temp_files() and time.monotonic() < deadline:
                            if child.poll() is not None:
                                self.fail("korvapack ended early: %r" % child.stderr.read())
                            time.sleep(0.01)
                        self.assertTrue(self.temp_files(), "no temporary file appeared")
                        child.send_signal(sig)
                        child.wait(timeout=TIMEOUT)
                finally:
                    if child.poll() is None:
                        child.kill()
                        child.wait()
                    child.stdout.close()
                    child.stderr.close()
                self.assertEqual(child.returncode, -sig)
                self.assertEqual(sorted(os.listdir(self.dir)), ["in.wav"])
                os.remove(fifo)


class Information(KorvapackCase):
    def test_help_and_version(self):
        for args in (["-h"], ["--help"]):
            with self.subTest(args):
                done = run(args)
                self.assertEqual(done.returncode, 0)
                self.assertEqual(done.stderr, b"")
                self.assertTrue(done.stdout.startswith(b"Usage: korvapack "))
                for option in (b"-8", b"-m", b"-f", b"--version"):
                    self.assertIn(option, done.stdout)
        done = run(["--version"])
        self.assertEqual(done.returncode, 0)
        self.assertRegex(done.stdout.decode(), r"^korvapack \d")

    def test_verbose_reports_on_stderr(self):
        clip = fixture("sfx-explosion-native-11k.wav")
        done = run(["-v", clip, self.path("v.kor")])
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, b"")
        size = os.path.getsize(self.path("v.kor"))
        self.assertIn(("11929 bytes of samples -> %d bytes" % size).encode(), done.stderr)


if __name__ == "__main__":
    unittest.main()
