"""End-to-end tests of korva's decoding, testing and listing, and of what
every batch shares: many files at once in input order, pipes, existing
outputs, damaged inputs, signals, limits and closed descriptors.

korva is looked for as $KORVA, else $TARVELIN_BUILD/korva; the tests are
skipped when it was not built (no libsndfile).
Run from tests/e2e:
  TARVELIN=build/tarvelin TARVELIN_BUILD=build python3 -m unittest -v test_korva_batch
"""

import ctypes
import ctypes.util
import json
import os
import pty
import random
import resource
import signal
import struct
import subprocess
import tempfile
import time
import unittest
import wave

from support import Stream, TempDirCase, random_blocks, reap, stream_of_exact_bits

BUILD = os.environ.get("TARVELIN_BUILD", "")
KORVA = os.environ.get("KORVA") or os.path.join(BUILD, "korva")
HAVE_KORVA = os.path.isfile(KORVA) and os.access(KORVA, os.X_OK)


def sanitized_build():
    """A sanitizer build reserves terabytes of address space: no memory limit."""
    try:
        with open(os.path.join(BUILD, "CMakeCache.txt"), encoding="utf-8") as f:
            return "TARVELIN_SANITIZE:BOOL=ON" in f.read()
    except OSError:
        return False


SANITIZED = sanitized_build()
HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "fixtures", "audio"))
TIMEOUT = 120

EXIT_OK, EXIT_FAILED, EXIT_BAD_INPUT = 0, 1, 2

# The library's status texts, as the messages quote them.
TRUNCATED = "stream cut short (truncated file)"
SIGNATURE = "not a KORVA file (bad signature)"
VERSION = "unsupported KORVA format version"
SHORT_HEADER = "file too short for a KORVA header"
NEGATIVE_LENGTH = "negative data length in header"


def child_setup(file_size_limit=None, memory_limit=None):
    """Signal dispositions as a user's shell leaves them (Python ignores
    SIGPIPE and may ignore SIGXFSZ), and optional resource limits."""
    def setup():
        for sig in (signal.SIGPIPE, signal.SIGINT, signal.SIGXFSZ):
            signal.signal(sig, signal.SIG_DFL)
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        if memory_limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
    return setup


def korva(args, cwd=None, stdin=b"", **limits):
    return subprocess.run([KORVA] + args, cwd=cwd, input=stdin, capture_output=True,
                          timeout=TIMEOUT, restore_signals=False,
                          preexec_fn=child_setup(**limits))


def sample_stream(length, seed, format_byte=0x07, rate=11025):
    """A stream of random blocks of every width that decodes to `length` bytes."""
    rng = random.Random(seed)
    stream = Stream(length, rng.randrange(256), format_byte=format_byte, sample_rate=rate)
    return random_blocks(stream, rng, length)


def standard_wav(rate, channels, width, data):
    """The WAV korva -d must write: 44-byte header, data, pad byte if odd."""
    pad = len(data) & 1
    fmt = struct.pack("<HHIIHH", 1, channels, rate, rate * channels * width, channels * width,
                      8 * width)
    return (b"RIFF" + struct.pack("<I", 36 + len(data) + pad) + b"WAVE" + b"fmt " +
            struct.pack("<I", 16) + fmt + b"data" + struct.pack("<I", len(data)) + data +
            b"\0" * pad)


# ------------------------------------------------------- libsndfile's view --

class SF_INFO(ctypes.Structure):
    _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                ("channels", ctypes.c_int), ("format", ctypes.c_int),
                ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]


def load_sndfile():
    name = ctypes.util.find_library("sndfile")
    if not name:
        return None
    lib = ctypes.CDLL(name)
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(SF_INFO)]
    lib.sf_command.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
    lib.sf_readf_short.restype = ctypes.c_int64
    lib.sf_readf_short.argtypes = [ctypes.c_void_p, ctypes.POINTER(ctypes.c_short),
                                   ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    return lib


SNDFILE = load_sndfile()
SFM_READ, SFC_GET_LOG_INFO = 0x10, 0x1001
ODD_LENGTH_NOTE = "*** 'data' chunk should be an even number of bytes in length."


def sndfile_read(path):
    """(rate, channels, the samples as shorts, the warnings of libsndfile's
    log: its lines that start with '***')."""
    info = SF_INFO()
    handle = SNDFILE.sf_open(os.fsencode(path), SFM_READ, ctypes.byref(info))
    if not handle:
        raise AssertionError("libsndfile cannot open %s" % path)
    try:
        log = ctypes.create_string_buffer(1 << 16)
        SNDFILE.sf_command(handle, SFC_GET_LOG_INFO, log, len(log))
        samples = (ctypes.c_short * (info.frames * info.channels))()
        got = SNDFILE.sf_readf_short(handle, samples, info.frames)
        warnings = [line.strip() for line in log.value.decode(errors="replace").splitlines()
                    if line.strip().startswith("***")]
        return info.samplerate, info.channels, list(samples[:got * info.channels]), warnings
    finally:
        SNDFILE.sf_close(handle)


def shorts_of(data, width):
    """The samples libsndfile gives for WAV data bytes of that width."""
    if width == 1:
        return [(b - 128) * 256 for b in data]
    return list(struct.unpack("<%dh" % (len(data) // 2), data[:len(data) // 2 * 2]))


@unittest.skipUnless(HAVE_KORVA, "korva was not built")
class KorvaBatchCase(TempDirCase):

    def put(self, name, data):
        path = self.path(name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def get(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def run_ok(self, args, **kwargs):
        done = korva(args, cwd=self.dir, **kwargs)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done

    def assert_no_temporaries(self):
        for root, _, files in os.walk(self.dir):
            self.assertEqual([f for f in files if f.startswith(".korva-")], [], root)


# The damaged files a batch must name, each with its message and status.
GOOD = sample_stream(3000, seed=1)
DAMAGED = [
    ("cut.kor", GOOD.file()[:-40], TRUNCATED),
    ("lies.kor", GOOD.file(data_length=GOOD.data_length + 1), TRUNCATED),
    ("huge.kor", GOOD.file(data_length=0x7FFFFFFF), TRUNCATED),
    ("sign.kor", b"KORVB" + GOOD.file()[5:], SIGNATURE),
    ("vers.kor", GOOD.file(format_byte=0x27), VERSION),
    ("short.kor", GOOD.file()[:14], SHORT_HEADER),
    ("empty.kor", b"", SHORT_HEADER),
    ("neg.kor", GOOD.file(data_length=-5), NEGATIVE_LENGTH),
]


class Decoding(KorvaBatchCase):
    # (format byte, length): mono and stereo, 8 and 16 bits, odd and even.
    FORMATS = [(0x07, 1001), (0x07, 1000), (0x17, 2000), (0x0F, 3001), (0x1F, 4000),
               (0x03, 501), (0x0B, 700)]

    def test_standard_wav_for_every_format(self):
        for format_byte, length in self.FORMATS:
            with self.subTest(format_byte=format_byte, length=length):
                stream = sample_stream(length, seed=length, format_byte=format_byte, rate=22050)
                self.put("x.kor", stream.file())
                self.run_ok(["-d", "-f", "x.kor"])
                channels = 2 if format_byte & 0x10 else 1
                width = 2 if (format_byte & 0x0F) >= 8 else 1
                data = bytes(stream.decoded[:length])
                self.assertEqual(self.get("x.wav"), standard_wav(22050, channels, width, data))
                with wave.open(self.path("x.wav"), "rb") as w:
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()),
                                     (channels, width, 22050))
                    self.assertEqual(w.readframes(w.getnframes()),
                                     data[:len(data) // (channels * width) * channels * width])
                if SNDFILE:
                    rate, got_channels, samples, warnings = sndfile_read(self.path("x.wav"))
                    self.assertEqual((rate, got_channels), (22050, channels))
                    self.assertEqual(warnings, [ODD_LENGTH_NOTE] if length % 2 else [])
                    whole = len(data) // (channels * width) * channels * width
                    self.assertEqual(samples, shorts_of(data[:whole], width))

    def test_large_files_stream_to_the_same_bytes(self):
        # Past 8 MiB of samples a file is decoded by the streaming decoder,
        # not whole: long silences, then random blocks, cut short or not.
        rng = random.Random(12)
        stream = Stream(9 * 1024 * 1024 + 3000, 0x80)
        for _ in range(9 * 1024 * 1024 // 512):
            stream.repeat(512)
        random_blocks(stream, rng, stream.data_length)
        data = stream.file()
        self.put("long.kor", data)
        expected = standard_wav(11025, 1, 1, bytes(stream.decoded[:stream.data_length]))
        self.run_ok(["-d", "long.kor"])
        self.assertEqual(self.get("long.wav"), expected)
        self.assertEqual(self.run_ok(["-d"], stdin=data).stdout, expected)
        self.put("cut.kor", data[:-3])
        done = korva(["-d", "-v", "cut.kor"], cwd=self.dir)
        self.assertEqual((done.returncode, done.stderr.decode()),
                         (EXIT_BAD_INPUT, "korva: cut.kor: %s\n" % TRUNCATED))
        self.assertFalse(os.path.exists(self.path("cut.wav")))
        self.assert_no_temporaries()

    def test_raw_and_other_formats_by_extension(self):
        stream = sample_stream(4000, seed=7, format_byte=0x17, rate=8000)
        data = bytes(stream.decoded[:4000])
        self.put("s.kor", stream.file())
        self.run_ok(["-d", "--raw", "s.kor"])
        self.assertEqual(self.get("s.snd"), data)
        if not SNDFILE:
            return
        for extension in ("aiff", "flac", "caf", "au"):
            with self.subTest(extension):
                self.run_ok(["-d", "-o", "s." + extension, "s.kor"])
                rate, channels, samples, _ = sndfile_read(self.path("s." + extension))
                self.assertEqual((rate, channels), (8000, 2))
                self.assertEqual(samples, shorts_of(data, 1))
        done = korva(["-d", "-o", "s.xyz", "s.kor"], cwd=self.dir)
        self.assertEqual(done.returncode, EXIT_FAILED)
        self.assertIn(b"korva: s.xyz: unknown output format .xyz", done.stderr)
        self.assertFalse(os.path.exists(self.path("s.xyz")))

    def test_pipes_both_ways(self):
        with open(os.path.join(FIXTURES, "speech-female-en-11k-3s.wav"), "rb") as f:
            wav = f.read()
        self.put("in.wav", wav)
        self.run_ok(["in.wav"])
        packed = self.get("in.kor")
        self.run_ok(["-d", "-o", "decoded.wav", "in.kor"])
        decoded = self.get("decoded.wav")
        # (arguments, standard input, expected standard output)
        rows = [
            ([], wav, packed),                      # cat in.wav | korva > out.kor
            (["-"], wav, packed),
            (["-c", "in.wav"], b"", packed),
            (["-d"], packed, decoded),              # korva -d < in.kor > out.wav
            (["-d", "-c", "in.kor"], b"", decoded),
            (["-d", "-o", "-", "in.kor"], b"", decoded),
            (["-d", "--raw", "-"], packed, decoded[44:44 + 33075]),
            (["-t"], packed, b"(stdin): ok\n"),
        ]
        for args, stdin, expected in rows:
            with self.subTest(args):
                done = self.run_ok(args, stdin=stdin)
                self.assertEqual(done.stdout, expected)
                self.assertEqual(done.stderr, b"")
        # A damaged stream on a pipe: the message and status, no file.
        done = korva(["-d", "-o", "p.wav"], cwd=self.dir, stdin=packed[:-100])
        self.assertEqual(done.returncode, EXIT_BAD_INPUT)
        self.assertEqual(done.stderr.decode(), "korva: (stdin): %s\n" % TRUNCATED)
        self.assertFalse(os.path.exists(self.path("p.wav")))
        self.assert_no_temporaries()

    def test_binary_output_to_a_terminal_needs_force(self):
        self.put("t.kor", GOOD.file())
        controller, terminal = pty.openpty()
        try:
            for args, status in ((["-d", "-c", "t.kor"], EXIT_FAILED),
                                 (["-c", "-d", "-f", "t.kor"], EXIT_OK)):
                with self.subTest(args):
                    done = subprocess.run([KORVA] + args, cwd=self.dir, stdout=terminal,
                                          stderr=subprocess.PIPE, timeout=TIMEOUT)
                    self.assertEqual(done.returncode, status, done.stderr)
                    if status:
                        self.assertIn(b"terminal", done.stderr)
        finally:
            os.close(controller)
            os.close(terminal)


class DamagedInBatch(KorvaBatchCase):
    def test_each_damage_among_good_files(self):
        good = GOOD.file()
        for name, data, message in DAMAGED:
            with self.subTest(name):
                self.put("a.kor", good)
                self.put(name, data)
                self.put("z.kor", good)
                done = korva(["-d", "-f", "a.kor", name, "z.kor"], cwd=self.dir)
                self.assertEqual(done.returncode, EXIT_BAD_INPUT)
                self.assertEqual(done.stderr.decode(), "korva: %s: %s\n" % (name, message))
                expected = standard_wav(11025, 1, 1, bytes(GOOD.decoded))
                self.assertEqual(self.get("a.wav"), expected)
                self.assertEqual(self.get("z.wav"), expected)
                self.assertFalse(os.path.exists(self.path(name[:-4] + ".wav")))
                self.assert_no_temporaries()
                os.remove(self.path(name))

    def test_the_highest_status_wins(self):
        self.put("a.kor", GOOD.file())
        self.put("a.wav", b"kept")
        self.put("b.kor", b"KORVA")
        self.put("c.kor", GOOD.file())
        # (arguments, status): a skipped output is 1, a bad input 2.
        rows = [(["-d", "a.kor"], EXIT_FAILED), (["-d", "b.kor"], EXIT_BAD_INPUT),
                (["-d", "a.kor", "b.kor", "c.kor"], EXIT_BAD_INPUT),
                (["-d", "a.kor", "c.kor"], EXIT_FAILED), (["-d", "-f", "a.kor", "c.kor"], EXIT_OK)]
        for args, status in rows:
            with self.subTest(args):
                self.assertEqual(korva(args, cwd=self.dir).returncode, status)


class ExistingOutputs(KorvaBatchCase):
    def test_skipped_with_a_message_unless_forced(self):
        self.put("a.kor", GOOD.file())
        self.put("b.kor", GOOD.file())
        self.put("a.wav", b"precious")
        done = korva(["-d", "a.kor", "b.kor"], cwd=self.dir)
        self.assertEqual(done.returncode, EXIT_FAILED)
        self.assertEqual(done.stderr, b"korva: a.wav: exists (-f overwrites it)\n")
        self.assertEqual(self.get("a.wav"), b"precious")
        self.assertTrue(self.get("b.wav").startswith(b"RIFF"))
        self.run_ok(["-d", "-f", "a.kor"])
        self.assertTrue(self.get("a.wav").startswith(b"RIFF"))

    def test_inputs_mapping_to_one_output(self):
        self.put("a.kor", GOOD.file())
        os.mkdir(self.path("d"))
        done = korva(["-d", "a.kor", "./a.kor"], cwd=self.dir)
        # Two different names for the outputs: the file system settles it.
        self.assertEqual(done.returncode, EXIT_FAILED)
        self.assertIn(b"exists", done.stderr)
        done = korva(["-d", "-f", "a.kor", "a.kor"], cwd=self.dir)
        self.assertEqual(done.returncode, EXIT_FAILED)
        self.assertIn(b"also the output of an earlier input", done.stderr)


class TestAndList(KorvaBatchCase):
    """Good, cut short, overshooting and trailing streams, from a file (which
    the library scans) and from standard input (which it decodes)."""

    def rows(self):
        exact = stream_of_exact_bits(8 * 40 + 4, seed=3)  # the last byte half used
        full = stream_of_exact_bits(8 * 40, seed=4)
        over = sample_stream(2000, seed=5)
        # (name, file, status, warnings)
        return [
            ("good.kor", GOOD.file(), EXIT_OK, []),
            ("cut4bits.kor", exact.file()[:-1], EXIT_BAD_INPUT, [TRUNCATED]),
            ("cut8bits.kor", full.file()[:-1], EXIT_BAD_INPUT, [TRUNCATED]),
            ("cuthalf.kor", GOOD.file()[:len(GOOD.file()) // 2], EXIT_BAD_INPUT, [TRUNCATED]),
            ("lies.kor", GOOD.file(data_length=GOOD.data_length + 1), EXIT_BAD_INPUT,
             [TRUNCATED]),
            ("sign.kor", b"RIFF" + GOOD.file()[4:], EXIT_BAD_INPUT, [SIGNATURE]),
            ("vers.kor", GOOD.file(format_byte=0x47), EXIT_BAD_INPUT, [VERSION]),
            # The codes past the data length are no part of the stream: their
            # bytes trail it.
            ("over.kor", over.file(data_length=1997), EXIT_OK,
             ["warning: the last block codes 3 byte(s) past the data length",
              "warning: 2 byte(s) after the end of the stream"]),
            ("trail.kor", GOOD.file() + b"extra", EXIT_OK,
             ["warning: 5 byte(s) after the end of the stream"]),
        ]

    def test_test_reports_each_file(self):
        for name, data, status, messages in self.rows():
            self.put(name, data)
            for source in ("file", "stdin"):
                with self.subTest(name, source=source):
                    if source == "file":
                        done = korva(["-t", name], cwd=self.dir)
                        shown = name
                    else:
                        done = korva(["-t"], cwd=self.dir, stdin=data)
                        shown = "(stdin)"
                    self.assertEqual(done.returncode, status)
                    self.assertEqual(done.stderr.decode(),
                                     "".join("korva: %s: %s\n" % (shown, m) for m in messages))
                    self.assertEqual(done.stdout.decode(),
                                     "%s: ok\n" % shown if status == EXIT_OK else "")
                    js = korva(["-t", "--json", "-"], cwd=self.dir, stdin=data)
                    record = json.loads(js.stdout)
                    self.assertEqual(record["status"], "ok" if status == EXIT_OK else "error")

    def test_list_rows_and_totals(self):
        names = []
        for name, data, status, _ in self.rows():
            self.put(name, data)
            names.append(name)
        done = korva(["-l"] + names, cwd=self.dir)
        self.assertEqual(done.returncode, EXIT_BAD_INPUT)
        lines = done.stdout.decode().splitlines()
        good_names = [n for n, _, s, _ in self.rows() if s == EXIT_OK]
        self.assertEqual(lines[0].split(), ["rate", "bits", "ch", "seconds", "samples", "sample",
                                            "bytes", "compressed", "ratio", "name"])
        self.assertEqual([line.split()[-1] for line in lines[1:-1]], good_names)
        self.assertEqual(lines[-1].split()[-3:], ["total,", "3", "files"])
        row = lines[1].split()
        compressed = len(GOOD.file())
        self.assertEqual(row[:7], ["11025", "8", "1", "%.3f" % (3000 / 11025), "3000", "3000",
                                   str(compressed)])
        self.assertEqual(row[7], "%.1f%%" % (100 * compressed / 3000))
        # Trailing bytes are not part of the stream's compressed size.
        self.assertEqual(lines[3].split()[6], str(compressed))
        errors = done.stderr.decode().splitlines()
        self.assertEqual(len(errors), len(names) - len(good_names))

        done = korva(["-l", "--json"] + good_names, cwd=self.dir)
        records = [json.loads(line) for line in done.stdout.decode().splitlines()]
        self.assertEqual([r.get("file") for r in records[:-1]], good_names)
        first = records[0]
        self.assertEqual((first["sample_rate"], first["bits_per_sample"], first["channels"],
                          first["samples"], first["compressed_size"]),
                         (11025, 8, 1, 3000, compressed))
        self.assertEqual(records[-1]["files"], 3)
        self.assertEqual(records[-1]["data_length"], 3000 + 1997 + 3000)
        # From standard input: the same figures.
        piped = korva(["-l", "--json"], cwd=self.dir, stdin=GOOD.file() + b"extra")
        self.assertEqual(json.loads(piped.stdout)["compressed_size"], compressed)


class Parallel(KorvaBatchCase):
    def make_batch(self, count):
        names = []
        for k in range(count):
            name = "f%03d.kor" % k
            if k % 7 == 3:
                data = DAMAGED[k % len(DAMAGED)][1]
            else:
                data = sample_stream(500 + 37 * k, seed=k, format_byte=(0x07, 0x17, 0x0F)[k % 3]).file()
            self.put(name, data)
            names.append(name)
            if k % 11 == 5:
                self.put("f%03d.wav" % k, b"existing")
        return names

    def test_outputs_and_messages_do_not_depend_on_jobs(self):
        names = self.make_batch(60)
        results = {}
        for jobs in ("1", "8"):
            done = korva(["-d", "-j", jobs] + names, cwd=self.dir)
            outputs = {n: self.get(n) for n in sorted(os.listdir(self.dir)) if n.endswith(".wav")}
            results[jobs] = (done.returncode, done.stdout, done.stderr, outputs)
            for n in names:
                if os.path.exists(self.path(n[:-4] + ".wav")) and self.get(n[:-4] + ".wav") != b"existing":
                    os.remove(self.path(n[:-4] + ".wav"))
        self.assertEqual(results["1"], results["8"])
        status, _, stderr, outputs = results["1"]
        self.assertEqual(status, EXIT_BAD_INPUT)
        named = [line.split(":")[1].strip() for line in stderr.decode().splitlines()]
        self.assertEqual(named, sorted(named))  # input order
        self.assertGreater(len(outputs), 40)
        for jobs in ("1", "8"):
            listing = korva(["-l", "-j", jobs] + names, cwd=self.dir)
            results["l" + jobs] = (listing.returncode, listing.stdout, listing.stderr)
        self.assertEqual(results["l1"], results["l8"])


class Recursive(KorvaBatchCase):
    def test_the_tree_is_kept_and_links_stay_inside(self):
        good = GOOD.file()
        self.put("tree/a.kor", good)
        self.put("tree/sub/b.KOR", good)
        self.put("tree/sub/deeper/c.kor", good)
        self.put("tree/notes.txt", b"not a kor file")
        self.put("outside/d.kor", good)
        os.symlink("../outside/d.kor", self.path("tree", "out-link.kor"))
        os.symlink("../outside", self.path("tree", "out-dir"))
        os.symlink("a.kor", self.path("tree", "in-link.kor"))
        done = korva(["-d", "-r", "tree"], cwd=self.dir)
        self.assertEqual(done.returncode, 0, done.stderr)
        wavs = sorted(os.path.relpath(os.path.join(root, f), self.dir)
                      for root, _, files in os.walk(self.path("tree")) for f in files
                      if f.endswith(".wav"))
        self.assertEqual(wavs, ["tree/a.wav", "tree/in-link.wav", "tree/sub/b.wav",
                                "tree/sub/deeper/c.wav"])
        self.assertFalse(os.path.exists(self.path("outside", "d.wav")))
        listing = korva(["-l", "-r", "tree"], cwd=self.dir)
        self.assertIn(b"tree/sub/deeper/c.kor", listing.stdout)
        # And packing walks for sound files.
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            self.put("sounds/x/y.wav", f.read())
        self.put("sounds/readme.txt", b"text")
        self.run_ok(["-r", "sounds"])
        self.assertTrue(os.path.isfile(self.path("sounds", "x", "y.kor")))
        self.assertEqual(sorted(os.listdir(self.path("sounds"))), ["readme.txt", "x"])


class Interrupted(KorvaBatchCase):
    def test_sigint_during_a_large_batch(self):
        # Existing targets are replaced (-f) as the batch goes: after the
        # signal each holds its old bytes or the whole new file, and no
        # temporary file is left.
        stream = sample_stream(200000, seed=9)
        data, expected = stream.file(), standard_wav(11025, 1, 1, bytes(stream.decoded))
        names = []
        for k in range(400):
            names.append(self.put("b%03d.kor" % k, data))
            self.put("b%03d.wav" % k, b"old")
        child = subprocess.Popen([KORVA, "-d", "-f", "-j", "4"] + names, cwd=self.dir,
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 restore_signals=False, preexec_fn=child_setup())
        try:
            deadline = time.monotonic() + TIMEOUT
            while time.monotonic() < deadline:
                done = sum(1 for k in range(400) if os.path.getsize(self.path("b%03d.wav" % k)) > 3)
                if done >= 20:
                    break
                time.sleep(0.005)
            child.send_signal(signal.SIGINT)
            child.wait(timeout=TIMEOUT)
        finally:
            reap(child)
        self.assertEqual(child.returncode, -signal.SIGINT)
        self.assert_no_temporaries()
        replaced = 0
        for k in range(400):
            content = self.get("b%03d.wav" % k)
            self.assertIn(content, (b"old", expected), k)
            replaced += content == expected
        self.assertGreaterEqual(replaced, 20)
        self.assertLess(replaced, 400, "the signal came too late to test anything")


class Limits(KorvaBatchCase):
    """Abnormal ends: each with a one-line message, the status, and neither a
    partial output nor a temporary file."""

    def test_a_file_size_limit(self):
        stream = sample_stream(200000, seed=11)
        self.put("big.kor", stream.file())
        with open(os.path.join(FIXTURES, "speech-female-en-11k-3s.wav"), "rb") as f:
            self.put("big.wav.in", f.read())
        os.rename(self.path("big.wav.in"), self.path("speech.wav"))
        # (arguments, the output that must not appear)
        rows = [(["-d", "big.kor"], "big.wav"), (["-d", "--raw", "big.kor"], "big.snd"),
                (["-o", "speech.kor", "speech.wav"], "speech.kor")]
        for args, output in rows:
            with self.subTest(args):
                done = korva(args, cwd=self.dir, file_size_limit=8192)
                self.assertEqual(done.returncode, EXIT_FAILED, done.stderr)
                lines = done.stderr.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                self.assertIn("File too large", lines[0])
                self.assertFalse(os.path.exists(self.path(output)))
                self.assert_no_temporaries()

    @unittest.skipIf(SANITIZED, "no address space limit under the sanitizers")
    def test_out_of_memory(self):
        # The program itself loads in about 9 MB of address space; packing
        # needs a few MB more (its buffers do not grow with the input, and a
        # thread that cannot start is done without), so 12 MB is short.
        rate, frames = 11025, 8 * 1000 * 1000
        with wave.open(self.path("long.wav"), "wb") as w:
            w.setnchannels(1)
            w.setsampwidth(1)
            w.setframerate(rate)
            w.writeframes(bytes(random.Random(1).randrange(256) for _ in range(1000)) * (frames // 1000))
        done = korva(["long.wav"], cwd=self.dir, memory_limit=12 << 20)
        self.assertEqual(done.returncode, EXIT_FAILED, done.stderr)
        self.assertEqual(done.stderr, b"korva: long.wav: out of memory\n")
        self.assertFalse(os.path.exists(self.path("long.kor")))
        self.assert_no_temporaries()

    @unittest.skipIf(SANITIZED, "no address space limit under the sanitizers")
    def test_a_header_that_claims_gigabytes(self):
        # 100 samples in a WAV whose header claims 2 GB, on a pipe: nothing is
        # set aside for the claim, and the 100 samples are packed.
        samples = bytes(range(100, 200))
        header = (b"RIFF" + struct.pack("<I", 0x7FFFFFF0) + b"WAVE" + b"fmt " +
                  struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" +
                  struct.pack("<I", 0x7FFFFF00))
        done = korva(["-o", "claim.kor"], cwd=self.dir, stdin=header + samples,
                     memory_limit=64 << 20)
        self.assertEqual(done.returncode, EXIT_OK, done.stderr)
        decoded = korva(["-d", "--raw", "-c", "claim.kor"], cwd=self.dir)
        self.assertEqual(decoded.stdout, samples)

    def test_a_closed_stderr_pipe_does_not_skip_the_cleanup(self):
        # The failure comes after the temporary file was made (the stream on
        # the pipe is cut short); the message then meets a closed pipe.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            done = subprocess.run([KORVA, "-d", "-o", "cut.wav"], cwd=self.dir,
                                  input=GOOD.file()[:-50], stdout=subprocess.PIPE,
                                  stderr=write_end, timeout=TIMEOUT, restore_signals=False,
                                  preexec_fn=child_setup())
        finally:
            os.close(write_end)
        self.assertEqual(done.returncode, EXIT_BAD_INPUT)
        self.assertEqual(os.listdir(self.dir), [])

    def test_closed_standard_descriptors(self):
        # With 0, 1 and 2 closed the first files opened would take their
        # numbers, and messages would go into them.
        self.put("a.kor", GOOD.file())
        script = "exec 0<&- 1>&- 2>&-; exec \"$0\" -d a.kor missing.kor"
        done = subprocess.run(["sh", "-c", script, KORVA], cwd=self.dir, timeout=TIMEOUT)
        self.assertEqual(done.returncode, EXIT_BAD_INPUT)
        self.assertEqual(self.get("a.wav"), standard_wav(11025, 1, 1, bytes(GOOD.decoded)))
        self.assertEqual(self.get("a.kor"), GOOD.file())
        self.assertEqual(sorted(os.listdir(self.dir)), ["a.kor", "a.wav"])


class Progress(KorvaBatchCase):
    def test_only_on_a_terminal_and_not_with_quiet(self):
        # A FIFO that is fed slowly keeps the batch going long enough for the
        # progress line to show.
        data = GOOD.file()
        for args, shown in ((["-t"], True), (["-t", "-q"], False)):
            with self.subTest(args):
                os.mkfifo(self.path("slow.kor"))
                controller, terminal = pty.openpty()
                child = subprocess.Popen([KORVA] + args + ["slow.kor"], cwd=self.dir,
                                         stdout=subprocess.PIPE, stderr=terminal)
                os.close(terminal)
                with open(self.path("slow.kor"), "wb") as feed:
                    feed.write(data[:100])
                    feed.flush()
                    time.sleep(1.2)
                    feed.write(data[100:])
                out, _ = child.communicate(timeout=TIMEOUT)
                screen = b""
                while True:
                    try:
                        chunk = os.read(controller, 4096)
                    except OSError:
                        break
                    if not chunk:
                        break
                    screen += chunk
                os.close(controller)
                self.assertEqual(child.returncode, 0)
                self.assertEqual(b"korva: 0/1 files" in screen, shown, screen)
                if shown:
                    self.assertTrue(screen.endswith(b"\r\x1b[K"), screen)  # cleared at the end
                os.remove(self.path("slow.kor"))
        # On a pipe, nothing but the report.
        self.put("x.kor", data)
        done = korva(["-t", "x.kor"], cwd=self.dir)
        self.assertEqual((done.stdout, done.stderr), (b"x.kor: ok\n", b""))


if __name__ == "__main__":
    unittest.main()
