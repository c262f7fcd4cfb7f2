# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of korva's decoding, testing and listing, and of what
every batch shares: many files at once in input order, pipes, existing
outputs, damaged inputs, signals, limits and closed descriptors.

korva is looked for as $KORVA, else $TARVELIN_BUILD/korva; the tests are
skipped when it was not built (no libsndfile).
Run from tests/e2e:
  TARVELIN=build/tarvelin TARVELIN_BUILD=build python3 -m unittest -v test_korva_batch
"""

import ctypes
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
import sys
import unittest
import unittest.mock
import wave

from sndfile import SF_INFO, SNDFILE
from support import (Stream, TempDirCase, null_device, random_blocks, reap, still_null_device,
                     stream_of_exact_bits)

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


def open_terminal():
    """A pseudo-terminal, (controller, terminal); a test that needs one is
    skipped where the system gives none (a build chroot without /dev/pts)."""
    try:
        return pty.openpty()
    except OSError as error:
        raise unittest.SkipTest("no pseudo-terminal here: %s" % error) from error


def child_setup(file_size_limit=None, memory_limit=None, open_files=None, one_cpu=False):
    """Signal dispositions as a user's shell leaves them (Python ignores
    SIGPIPE and may ignore SIGXFSZ), optional resource limits, and optionally
    one CPU for all the child's threads (as on a loaded machine)."""
    def setup():
        if one_cpu:
            os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})
        for sig in (signal.SIGPIPE, signal.SIGINT, signal.SIGXFSZ):
            signal.signal(sig, signal.SIG_DFL)
        if file_size_limit is not None:
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        if memory_limit is not None:
            resource.setrlimit(resource.RLIMIT_AS, (memory_limit, memory_limit))
        if open_files is not None:
            resource.setrlimit(resource.RLIMIT_NOFILE, (open_files, open_files))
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

    def test_eight_bit_samples_in_other_formats(self):
        # AIFF holds 8-bit samples signed, in a plain AIFF file (not AIFC).
        # (An even length: libsndfile 1.2 counts the pad byte after odd 8-bit
        # data as one more frame.)
        stream = sample_stream(3000, seed=8, format_byte=0x07, rate=8000)
        data = bytes(stream.decoded[:3000])
        self.put("e.kor", stream.file())
        self.run_ok(["-d", "-o", "e.aiff", "e.kor"])
        aiff = self.get("e.aiff")
        self.assertEqual((aiff[:4], aiff[8:12]), (b"FORM", b"AIFF"))
        comm = aiff.index(b"COMM")
        channels, frames, bits = struct.unpack(">hIh", aiff[comm + 8:comm + 16])
        self.assertEqual((channels, frames, bits), (1, 3000, 8))
        ssnd = aiff.index(b"SSND")
        self.assertEqual(aiff[ssnd + 16:], bytes((b - 128) & 0xFF for b in data))
        if not SNDFILE:
            return
        for extension in ("aiff", "caf", "au", "w64"):
            with self.subTest(extension):
                self.run_ok(["-d", "-f", "-o", "e." + extension, "e.kor"])
                rate, channels, samples, _ = sndfile_read(self.path("e." + extension))
                self.assertEqual((rate, channels, samples), (8000, 1, shorts_of(data, 1)))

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

    def test_a_pipe_that_delivers_a_header_in_two_pieces(self):
        # The first piece a pipe delivers ends inside a block header, with
        # each count of its 12 bits already there; the rest comes later, in
        # pieces large enough for the library's fast path. Decoding, testing
        # and listing must see what they see in the file.
        cut = 732
        for held in range(12):
            with self.subTest(held=held):
                stream = Stream(0, 0x80)
                self.fill_bits(stream, 8 * (cut - 15) - held)
                stream.repeat(512)  # a header of ones: no lost bit goes unseen
                random_blocks(stream, random.Random(held), 70000)
                stream.data_length = len(stream.decoded)
                self.put("in.kor", stream.file())
                feed = '(head -c %d in.kor; sleep 0.1; tail -c +%d in.kor) | "$0" "$@"' % (
                    cut, cut + 1)
                def piped(args):
                    return subprocess.run(["bash", "-c", feed, KORVA] + args, cwd=self.dir,
                                          capture_output=True, timeout=TIMEOUT)
                done = piped(["-d", "--raw", "-c"])
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual(done.stdout, bytes(stream.decoded[:stream.data_length]))
                done = piped(["-t"])
                self.assertEqual((done.returncode, done.stdout, done.stderr),
                                 (0, b"(stdin): ok\n", b""))
                listed = json.loads(piped(["-l", "--json"]).stdout)
                from_file = json.loads(korva(["-l", "--json", "in.kor"], cwd=self.dir)
                                       .stdout.splitlines()[0])
                for record in (listed, from_file):
                    record.pop("file", None)
                self.assertEqual(listed, from_file)

    @staticmethod
    def fill_bits(stream, bits):
        """Blocks that take exactly `bits` stream bits: one of width 2 (3
        bits a code) to set the remainder, then blocks of width 7."""
        for codes in range(1, 512):
            rest = bits - 12 - 3 * codes
            if rest % 4 == 0 and rest >= 20:
                break
        stream.differences(2, [1] * codes)
        blocks = 3 if rest % 8 == 4 else 2
        width7 = (rest - 12 * blocks) // 8
        sizes = [width7 // blocks + (1 if i < width7 % blocks else 0) for i in range(blocks)]
        for size in sizes:
            stream.differences(7, [3] * size)
        assert stream.bits.bit_count == bits

    def test_binary_output_to_a_terminal_needs_force(self):
        self.put("t.kor", GOOD.file())
        controller, terminal = open_terminal()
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
        # Two spellings of one output: the later input is skipped.
        self.assertEqual(done.returncode, EXIT_FAILED)
        self.assertIn(b"./a.wav: also the output of an earlier input", done.stderr)
        done = korva(["-d", "-f", "a.kor", "a.kor"], cwd=self.dir)
        self.assertEqual(done.returncode, EXIT_FAILED)
        self.assertIn(b"also the output of an earlier input", done.stderr)


class OneOutputManySpellings(KorvaBatchCase):
    def test_the_later_input_is_skipped_whatever_the_jobs(self):
        # Both inputs pack to one file under different spellings of its
        # name: the earlier input's result is kept, the later one named.
        for name, source in (("a.flac", "music-destiny-facedown-16bit-22k-2s.flac"),
                             ("a.wav", "sfx-explosion-native-11k.wav")):
            with open(os.path.join(FIXTURES, source), "rb") as f:
                self.put("d/" + name, f.read())
        os.symlink("d", self.path("link"))
        self.run_ok(["-o", "first.kor", "d/a.flac"])
        expected = self.get("first.kor")
        # (arguments, the output's name in the message, the skipped input)
        rows = [(["./d/a.flac", "d/a.wav"], "d/a.kor", "d/a.wav"),
                (["d/a.flac", "d/./a.wav"], "d/./a.kor", "d/./a.wav"),
                (["d/a.flac", "link/a.wav"], "link/a.kor", "link/a.wav"),
                (["link/../d/a.flac", os.path.join(self.dir, "d", "a.wav")],
                 os.path.join(self.dir, "d", "a.kor"), os.path.join(self.dir, "d", "a.wav"))]
        for args, output, skipped in rows:
            for jobs in ("1", "2", "8"):
                with self.subTest(args, jobs=jobs):
                    done = korva(["-f", "-j", jobs] + args, cwd=self.dir)
                    self.assertEqual(done.returncode, EXIT_FAILED, done.stderr)
                    self.assertEqual(done.stderr.decode(),
                                     "korva: %s: also the output of an earlier input; %s skipped\n"
                                     % (output, skipped))
                    self.assertEqual(self.get("d/a.kor"), expected)
                    os.remove(self.path("d/a.kor"))


    def test_only_an_input_that_is_packed_claims_its_name(self):
        # An earlier input of the same output that is refused (a KORVA file,
        # not a sound file, cut short) leaves the name to the next one.
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            sound = f.read()
        self.put("a.wav", sound)
        self.run_ok(["-o", "want.kor", "a.wav"])
        expected = self.get("want.kor")
        # (files besides a.wav, arguments, the one message)
        rows = [({"a.kor": expected}, ["-f", "a.kor", "a.wav"],
                 "korva: a.kor: is a KORVA file, not a sound file to pack (-d unpacks it)\n"),
                ({"a.aiff": b"not a sound at all"}, ["a.aiff", "a.wav"], "korva: a.aiff: "),
                ({"a.flac": sound[:len(sound) // 2]}, ["a.flac", "./a.wav"], "korva: a.flac: ")]
        for others, args, message in rows:
            for jobs in ("1", "3"):
                with self.subTest(args, jobs=jobs):
                    for name, data in others.items():
                        self.put(name, data)
                    done = korva(["-j", jobs] + args, cwd=self.dir)
                    self.assertEqual(done.returncode, EXIT_BAD_INPUT, done.stderr)
                    self.assertEqual(len(done.stderr.splitlines()), 1, done.stderr)
                    self.assertTrue(done.stderr.decode().startswith(message), done.stderr)
                    self.assertEqual(self.get("a.kor"), expected)
                    for name in set(others) | {"a.kor"}:
                        os.remove(self.path(name))

    def test_messages_come_in_the_order_of_the_inputs(self):
        # A skipped duplicate, an input refused before any work and what a
        # walk passes over are told where their inputs stand.
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            self.put("a.wav", f.read())
        os.makedirs(self.path("tree"))
        os.symlink("nowhere.wav", self.path("tree/dead.wav"))
        os.mkfifo(self.path("fifo.wav"))
        want = ["korva: missing.wav: cannot open: ",
                "korva: a.wav: 8-bit mono",
                "korva: ./a.kor: also the output of an earlier input; ./a.wav skipped",
                "korva: fifo.wav: names no regular file to put the output beside",
                "korva: tree/dead.wav: a link to nothing (dangling), passed over",
                "korva: also.wav: cannot open: "]
        for jobs in ("1", "4"):
            with self.subTest(jobs=jobs):
                done = korva(["-v", "-r", "-j", jobs, "missing.wav", "a.wav", "./a.wav",
                              "fifo.wav", "tree", "also.wav"], cwd=self.dir)
                self.assertEqual(done.returncode, EXIT_BAD_INPUT, done.stderr)
                lines = done.stderr.decode().splitlines()
                self.assertEqual(len(lines), len(want), lines)
                for line, start in zip(lines, want):
                    self.assertTrue(line.startswith(start), (line, start))
                os.remove(self.path("a.kor"))


class OutputAttributes(KorvaBatchCase):
    def test_outputs_keep_the_inputs_mode_and_times(self):
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            self.put("s.wav", f.read())
        self.put("k.kor", GOOD.file())
        times = (1_000_000_123_456_789, 1_200_000_987_654_321)  # access, modification (ns)
        # (arguments, input, output, input mode, an output there already,
        # the output's mode: the input's permission bits, never its set-id ones)
        rows = [(["s.wav"], "s.wav", "s.kor", 0o600, False, 0o600),
                (["-d", "k.kor"], "k.kor", "k.wav", 0o640, False, 0o640),
                (["-d", "--raw", "k.kor"], "k.kor", "k.snd", 0o444, False, 0o444),
                (["-d", "-o", "x.aiff", "k.kor"], "k.kor", "x.aiff", 0o751, False, 0o751),
                (["-f", "s.wav"], "s.wav", "s.kor", 0o604, True, 0o604),
                (["s.wav"], "s.wav", "s.kor", 0o4755, False, 0o755),
                (["-d", "k.kor"], "k.kor", "k.wav", 0o2750, False, 0o750),
                (["-f", "-d", "k.kor"], "k.kor", "k.wav", 0o6711, True, 0o711)]
        for args, source, output, mode, existing, expected in rows:
            with self.subTest(args, mode=oct(mode)):
                if existing:
                    self.put(output, b"old")
                os.chmod(self.path(source), mode)
                os.utime(self.path(source), ns=times)
                self.run_ok(args)
                st = os.stat(self.path(output))
                self.assertEqual(oct(st.st_mode & 0o7777), oct(expected))
                self.assertEqual(st.st_mtime_ns, times[1])
                os.chmod(self.path(source), 0o644)
                os.remove(self.path(output))
        # Standard input has no mode to give: the umask's.
        umask = os.umask(0o027)
        try:
            self.run_ok(["-d", "-o", "piped.wav"], stdin=GOOD.file())
        finally:
            os.umask(umask)
        self.assertEqual(oct(os.stat(self.path("piped.wav")).st_mode & 0o777), oct(0o640))


    @unittest.skipUnless(hasattr(os, "geteuid") and os.geteuid() == 0, "needs root")
    def test_outputs_keep_the_inputs_owner_where_allowed(self):
        # Run as root, an output is its input's owner's and group's (set-id
        # bits never come along); run as someone else, who may not give files
        # away, it is theirs, and that is no failure.
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            self.put("s.wav", f.read())
        self.put("k.kor", GOOD.file())
        os.chmod(self.dir, 0o777)
        nobody = 65534

        def as_nobody():
            os.setgroups([])
            os.setgid(nobody)
            os.setuid(nobody)
        # (arguments, input, output, run as nobody)
        rows = [(["s.wav"], "s.wav", "s.kor", False),
                (["-d", "k.kor"], "k.kor", "k.wav", False),
                (["-d", "-o", "x.flac", "k.kor"], "k.kor", "x.flac", False),
                (["s.wav"], "s.wav", "s.kor", True),
                (["-d", "k.kor"], "k.kor", "k.wav", True)]
        try:
            # A build tree inside a private directory (a package build's, say)
            # keeps korva out of nobody's reach.
            subprocess.run([KORVA, "--version"], capture_output=True, timeout=TIMEOUT,
                           preexec_fn=as_nobody, check=True)
            nobody_can_run = True
        except (OSError, subprocess.CalledProcessError):
            nobody_can_run = False
        for args, source, output, unprivileged in rows:
            with self.subTest(args, unprivileged=unprivileged):
                if unprivileged and not nobody_can_run:
                    self.skipTest("korva lies where the user nobody cannot run it")
                os.chown(self.path(source), 4321, 4322)
                os.chmod(self.path(source), 0o6754)
                done = subprocess.run([KORVA] + args, cwd=self.dir, capture_output=True,
                                      timeout=TIMEOUT,
                                      preexec_fn=as_nobody if unprivileged else None)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(done.stderr, b"")
                st = os.stat(self.path(output))
                owner = (nobody, nobody) if unprivileged else (4321, 4322)
                self.assertEqual((st.st_uid, st.st_gid), owner)
                self.assertEqual(oct(st.st_mode & 0o7777), oct(0o754))
                os.remove(self.path(output))
        self.assert_no_temporaries()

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
                                            "bytes", "compressed", "ratio", "check", "name"])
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


class JsonNames(KorvaBatchCase):
    def test_any_name_gives_valid_json_and_its_bytes_back(self):
        # Well-formed UTF-8 stays; any other byte is \udcXX (as Python's
        # surrogateescape, so os.fsencode gives the name back).
        rows = [(b"plain.kor", '"plain.kor"'), ("caf\u00e9 \U0001f3b5.kor".encode(), None),
                (b"\xff.kor", '"\\udcff.kor"'), (b"a\xe2\x82.kor", '"a\\udce2\\udc82.kor"'),
                (b"\xc0\xaf.kor", '"\\udcc0\\udcaf.kor"'),            # overlong "/"
                (b"\xed\xa0\x80.kor", '"\\udced\\udca0\\udc80.kor"'),  # a surrogate
                (b"\xf4\x90\x80\x80.kor", None),                      # past U+10FFFF
                (b"tab\tquote\"back\\.kor", '"tab\\u0009quote\\"back\\\\.kor"')]
        names = []
        for name, _ in rows:
            with open(os.path.join(os.fsencode(self.dir), name), "wb") as f:
                f.write(GOOD.file())
            names.append(name)
        missing = b"gone\xfe.kor"
        for mode in ("-l", "-t"):
            with self.subTest(mode):
                done = subprocess.run([os.fsencode(KORVA), mode.encode(), b"--json"] + names +
                                      [missing], cwd=self.dir, capture_output=True,
                                      timeout=TIMEOUT)
                self.assertEqual(done.returncode, EXIT_BAD_INPUT)
                lines = done.stdout.decode("utf-8").splitlines()  # strict UTF-8
                records = [json.loads(line) for line in lines if '"total"' not in line]
                self.assertEqual([os.fsencode(r["file"]) for r in records], names + [missing])
                self.assertEqual(records[-1]["status"], "error")
                for (name, literal), line in zip(rows, lines):
                    if literal:
                        self.assertIn('"file": ' + literal, line)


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


class RecursiveNames(KorvaBatchCase):
    def test_every_sound_name_is_taken_and_verbose_names_what_is_not(self):
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            wav = f.read()
        self.put("tree/a.wav", wav)
        self.put("outside.wav", wav)
        # Names korva packs, here holding no sound: each is taken, and named
        # as no sound file.
        junk = ["tree/b.ogg", "tree/c.MP3", "tree/d.opus", "tree/e.oga", "tree/f.aif"]
        for name in junk:
            self.put(name, b"no sound here")
        self.put("tree/notes.txt", b"text")
        os.symlink("nowhere.wav", self.path("tree", "dead.wav"))
        os.symlink("loop.wav", self.path("tree", "loop.wav"))
        os.symlink("../outside.wav", self.path("tree", "out.wav"))
        os.symlink(".", self.path("tree", "dir-link"))
        os.mkfifo(self.path("tree", "pipe.wav"))
        passed = ["tree/dead.wav: a link to nothing (dangling)",
                  "tree/dir-link: a link to a directory (not followed)",
                  "tree/loop.wav: a link in a loop", "tree/out.wav: a link out of the tree",
                  "tree/pipe.wav: not a regular file"]
        for verbose in (False, True):
            with self.subTest(verbose=verbose):
                done = korva(["-r", "-f"] + (["-v"] if verbose else []) + ["tree"], cwd=self.dir)
                self.assertEqual(done.returncode, EXIT_BAD_INPUT)
                lines = done.stderr.decode().splitlines()
                notes = [line[len("korva: "):-len(", passed over")] for line in lines
                         if line.endswith(", passed over")]
                self.assertEqual(notes, passed if verbose else [])
                taken = [line.split(":")[1].strip() for line in lines
                         if not line.endswith(", passed over") and "tree/a.wav" not in line]
                self.assertEqual(taken, junk)
                self.assertTrue(os.path.isfile(self.path("tree", "a.kor")))
                self.assertFalse(os.path.exists(self.path("outside.kor")))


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
        # set aside for the claim, which fails as a cut source does, not for
        # want of memory, into a file and to standard output alike.
        samples = bytes(range(100, 200))
        header = (b"RIFF" + struct.pack("<I", 0x7FFFFFF0) + b"WAVE" + b"fmt " +
                  struct.pack("<IHHIIHH", 16, 1, 1, 8000, 8000, 1, 8) + b"data" +
                  struct.pack("<I", 0x7FFFFF00))
        for args in (["-o", "claim.kor"], ["-c"]):
            with self.subTest(args):
                done = korva(args, cwd=self.dir, stdin=header + samples,
                             memory_limit=64 << 20)
                self.assertEqual(done.returncode, EXIT_BAD_INPUT, done.stderr)
                self.assertEqual(done.stderr, b"korva: (stdin): cut short: it ends %d bytes short"
                                 b" of the samples its header states\n" % (0x7FFFFF00 - 100))
                self.assertFalse(os.path.exists(self.path("claim.kor")))
                self.assert_no_temporaries()

    def test_jobs_fit_the_open_files_limit(self):
        # 16 jobs would need more descriptors than 24: fewer jobs do it all.
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            wav = f.read()
        for k in range(60):
            self.put("k%02d.kor" % k, GOOD.file())
            self.put("s%02d.wav" % k, wav)
        # (arguments, the outputs' extension)
        rows = [(["-d", "-j", "16"], "k", ".wav"), (["-j", "16"], "s", ".kor"),
                (["-t"], "k", None), (["-d", "-f"], "k", ".wav")]
        for args, prefix, extension in rows:
            with self.subTest(args):
                names = ["%s%02d%s" % (prefix, k, ".kor" if prefix == "k" else ".wav")
                         for k in range(60)]
                done = korva(args + ["-q"] + names, cwd=self.dir, open_files=24)
                self.assertEqual((done.returncode, done.stderr), (EXIT_OK, b""))
                if extension:
                    for name in names:
                        self.assertTrue(os.path.isfile(self.path(name[:-4] + extension)), name)
        self.assert_no_temporaries()

    @unittest.skipIf(SANITIZED, "no address space limit under the sanitizers")
    def test_jobs_bound_every_thread_and_memory_shortage_retries_alone(self):
        # 21 MB of 16-bit stereo packs in 200 MB of address space on one
        # thread, not on 16 planning threads.
        block = bytes(random.Random(3).randrange(256) for _ in range(65536))
        with wave.open(self.path("big.wav"), "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(44100)
            w.writeframes(block * 320)
        done = korva(["-j", "1", "big.wav"], cwd=self.dir, memory_limit=200000 * 1024)
        self.assertEqual((done.returncode, done.stderr), (EXIT_OK, b""))
        self.assertTrue(os.path.isfile(self.path("big.kor")))
        # 30 files of 7 MiB of samples, each decoded whole in memory: 64 jobs
        # at once do not fit, and those that ran short are done again alone.
        long = Stream(7 * 1024 * 1024 + 1, 0x80)
        for _ in range(7 * 1024 * 1024 // 512):
            long.repeat(512)
        names = [self.put("m%02d.kor" % k, long.file()) for k in range(30)]
        # On one CPU the first worker often runs its files while the others
        # are still starting: their stacks alone can leave it short.
        for one_cpu in [False] + [True] * 8:
            for name in names:
                if os.path.exists(name[:-4] + ".wav"):
                    os.remove(name[:-4] + ".wav")
            done = korva(["-d", "-j", "64"] + names, cwd=self.dir, memory_limit=200000 * 1024,
                         one_cpu=one_cpu)
            self.assertEqual((done.returncode, done.stderr), (EXIT_OK, b""))
            for name in names:
                self.assertEqual(os.path.getsize(name[:-4] + ".wav"),
                                 44 + 7 * 1024 * 1024 + 2)
            self.assert_no_temporaries()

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


class Conventions(KorvaBatchCase):
    def test_output_to_the_null_device(self):
        with open(os.path.join(FIXTURES, "sfx-explosion-native-11k.wav"), "rb") as f:
            self.put("s.wav", f.read())
        self.put("k.kor", GOOD.file())
        self.put("cut.kor", GOOD.file()[:-10])
        # A null device of the test's own where one can be made, in a
        # directory of its own: nothing may appear beside it either.
        os.mkdir(self.path("dev"))
        null = null_device(self.path("dev"))
        beside = sorted(os.listdir(os.path.dirname(null)))
        # (arguments, status)
        rows = [(["-o", null, "s.wav"], EXIT_OK), (["-d", "-o", null, "k.kor"], EXIT_OK),
                (["-d", "-f", "--raw", "-o", null, "k.kor"], EXIT_OK),
                (["-d", "-o", null, "cut.kor"], EXIT_BAD_INPUT),
                (["-d", "-o", null], EXIT_OK)]
        for args, status in rows:
            with self.subTest(args):
                done = korva(args, cwd=self.dir, stdin=GOOD.file())
                self.assertTrue(still_null_device(null), f"{null} was replaced")
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertEqual(sorted(os.listdir(self.dir)), ["cut.kor", "dev", "k.kor", "s.wav"])
                self.assertEqual(sorted(os.listdir(os.path.dirname(null))), beside)

    def test_standard_input_on_a_terminal(self):
        # Nothing read, nothing printed (not even -l's heading), a hint.
        controller, terminal = open_terminal()
        try:
            for args in ([], ["-d"], ["-t"], ["-l"], ["-"], ["-d", "-o", "x.wav"]):
                with self.subTest(args):
                    done = subprocess.run([KORVA] + args, cwd=self.dir, stdin=terminal,
                                          capture_output=True, timeout=TIMEOUT)
                    self.assertEqual((done.returncode, done.stdout), (EXIT_FAILED, b""))
                    self.assertIn(b"see korva --help", done.stderr)
                    self.assertEqual(os.listdir(self.dir), [])
        finally:
            os.close(controller)
            os.close(terminal)

    def test_the_list_heading_comes_with_a_row(self):
        done = korva(["-l", "missing.kor", "-"], cwd=self.dir, stdin=b"not korva at all")
        self.assertEqual((done.returncode, done.stdout), (EXIT_BAD_INPUT, b""))
        self.assertEqual(len(done.stderr.splitlines()), 2)

    def test_no_output_name_from_a_pipe_or_a_device(self):
        self.put("k.kor", GOOD.file())
        os.mkfifo(self.path("fifo.kor"))
        wav = standard_wav(11025, 1, 1, bytes(GOOD.decoded))
        # (arguments, standard input from k.kor as a file or through a pipe)
        rows = [(["-d", "/dev/stdin"], "pipe"), (["-d", "/dev/stdin"], "file"),
                (["-d", "/dev/fd/0"], "pipe"), (["-d", "fifo.kor"], "pipe"),
                (["-d", "/proc/self/fd/0"], "file"), (["/dev/stdin"], "pipe")]
        for args, source in rows:
            with self.subTest(args, source=source):
                with open(self.path("k.kor"), "rb") as f:
                    done = subprocess.run([KORVA] + args, cwd=self.dir, timeout=TIMEOUT,
                                          stdin=f if source == "file" else None,
                                          input=None if source == "file" else GOOD.file(),
                                          capture_output=True)
                self.assertEqual(done.returncode, EXIT_FAILED, done.stderr)
                self.assertEqual(done.stderr.decode(),
                                 "korva: %s: names no regular file to put the output beside "
                                 "(-c or -o names the output)\n" % args[-1])
                self.assertEqual(sorted(os.listdir(self.dir)), ["fifo.kor", "k.kor"])
                self.assertFalse(os.path.exists(args[-1] + ".wav"))
        # With -c or -o the name is not needed.
        self.assertEqual(self.run_ok(["-d", "-c", "/dev/stdin"], stdin=GOOD.file()).stdout, wav)
        self.run_ok(["-d", "-o", "out.wav", "/dev/stdin"], stdin=GOOD.file())
        self.assertEqual(self.get("out.wav"), wav)

    def test_decoding_warns_of_what_trails_the_stream(self):
        # Large enough for the streaming decoder too (past 8 MiB of samples).
        big = Stream(9 * 1024 * 1024 + 1, 0x80)
        for _ in range(9 * 1024 * 1024 // 512):
            big.repeat(512)
        over = sample_stream(2000, seed=5)
        # (file, expected samples, warnings)
        rows = [(GOOD.file() + b"extra", bytes(GOOD.decoded),
                 ["5 byte(s) after the end of the stream"]),
                (over.file(data_length=1997), bytes(over.decoded[:1997]),
                 ["the last block codes 3 byte(s) past the data length",
                  "2 byte(s) after the end of the stream"]),
                (big.file() + b"\0" * 7, bytes(big.decoded[:big.data_length]),
                 ["7 byte(s) after the end of the stream"]),
                (GOOD.file(), bytes(GOOD.decoded), [])]
        for data, samples, warnings in rows:
            self.put("t.kor", data)
            for source in ("file", "stdin"):
                with self.subTest(warnings, source=source):
                    if source == "file":
                        done = self.run_ok(["-d", "-f", "--raw", "t.kor"])
                        output, shown = self.get("t.snd"), "t.kor"
                    else:
                        done = self.run_ok(["-d", "--raw"], stdin=data)
                        output, shown = done.stdout, "(stdin)"
                    self.assertEqual(output, samples)
                    self.assertEqual(done.stderr.decode(), "".join(
                        "korva: %s: warning: %s\n" % (shown, w) for w in warnings))


class SignalsAndPipes(KorvaBatchCase):
    """What the one who started korva decided about signals holds, and a
    standard output that is closed or whose reader went away ends it the
    way a filter ends."""

    def start_on_fifo(self, args, ignore=(), stdout=subprocess.PIPE):
        """korva with `args` (naming the FIFO slow.kor), the signals in
        `ignore` ignored from its start; returns it and the FIFO, opened
        once korva opened it, with its first 100 bytes written."""
        os.mkfifo(self.path("slow.kor"))

        def setup():
            child_setup()()
            for sig in ignore:
                signal.signal(sig, signal.SIG_IGN)
        child = subprocess.Popen([KORVA] + args, cwd=self.dir, stdout=stdout,
                                 stderr=subprocess.PIPE, restore_signals=False, preexec_fn=setup)
        feed = open(self.path("slow.kor"), "wb", buffering=0)
        feed.write(GOOD.file()[:100])
        return child, feed

    @staticmethod
    def feed_the_rest(feed):
        try:
            feed.write(GOOD.file()[100:])
        except BrokenPipeError:
            pass  # korva ended already
        feed.close()

    def test_signals_ignored_at_the_start_stay_ignored(self):
        # (the signal ignored from the start and sent, the signal sent)
        rows = [((signal.SIGINT,), signal.SIGINT), ((signal.SIGHUP,), signal.SIGHUP),
                ((signal.SIGTERM,), signal.SIGTERM), ((signal.SIGHUP,), signal.SIGINT)]
        for ignore, sent in rows:
            with self.subTest(ignore=ignore, sent=sent.name):
                child, feed = self.start_on_fifo(["-d", "-o", "out.wav", "slow.kor"], ignore)
                try:
                    time.sleep(0.1)
                    child.send_signal(sent)
                    time.sleep(0.1)
                    self.feed_the_rest(feed)
                    _, errors = child.communicate(timeout=TIMEOUT)
                finally:
                    feed.close()
                    reap(child)
                    os.remove(self.path("slow.kor"))
                if sent in ignore:
                    self.assertEqual(child.returncode, EXIT_OK, errors)
                    self.assertEqual(self.get("out.wav"),
                                     standard_wav(11025, 1, 1, bytes(GOOD.decoded)))
                    os.remove(self.path("out.wav"))
                else:
                    self.assertEqual(child.returncode, -sent)
                    self.assertFalse(os.path.exists(self.path("out.wav")))
                self.assert_no_temporaries()

    def test_a_reader_that_goes_away(self):
        # A long decoded stream fills the pipe, so korva is still writing
        # when the reader leaves; -t stops at its next line, the FIFO
        # holding it until the reader is gone.
        long = sample_stream(3 << 20, seed=21)
        self.put("long.kor", long.file())
        self.put("a.kor", GOOD.file())
        for k in range(20):
            self.put("z%02d.kor" % k, GOOD.file())
        later = ["z%02d.kor" % k for k in range(20)]
        # (arguments, SIGPIPE ignored from the start)
        rows = [(["-d", "-c", "long.kor"], False), (["-d", "--raw", "-"], False),
                (["-t", "a.kor", "slow.kor"] + later, False),
                (["-d", "-c", "long.kor"], True)]
        for args, ignored in rows:
            with self.subTest(args, ignored=ignored):
                uses_fifo = "slow.kor" in args
                if uses_fifo:
                    child, feed = self.start_on_fifo(args, (signal.SIGPIPE,) if ignored else ())
                else:
                    feed = None
                    stdin = open(self.path("long.kor"), "rb")
                    child = subprocess.Popen(
                        [KORVA] + args, cwd=self.dir, stdin=stdin, stdout=subprocess.PIPE,
                        stderr=subprocess.PIPE, restore_signals=False,
                        preexec_fn=child_setup() if not ignored else
                        lambda: (child_setup()(), signal.signal(signal.SIGPIPE, signal.SIG_IGN)))
                    stdin.close()
                try:
                    self.assertTrue(os.read(child.stdout.fileno(), 100))
                    child.stdout.close()
                    if feed:
                        self.feed_the_rest(feed)
                    child.wait(timeout=TIMEOUT)
                    errors = child.stderr.read()
                finally:
                    if feed:
                        feed.close()
                        os.remove(self.path("slow.kor"))
                    reap(child)
                if ignored:
                    self.assertEqual(child.returncode, EXIT_FAILED)
                    self.assertEqual(errors, b"korva: (stdout): write error: Broken pipe\n")
                else:
                    self.assertEqual((child.returncode, errors), (-signal.SIGPIPE, b""))
                self.assert_no_temporaries()

    def test_a_closed_standard_output_is_an_error(self):
        with open(os.path.join(FIXTURES, "speech-female-en-11k-3s.wav"), "rb") as f:
            self.put("in.wav", f.read())
        self.put("a.kor", GOOD.file())
        for args in (["-d", "-c", "a.kor"], ["-c", "in.wav"], ["-t", "a.kor"], ["-l", "a.kor"],
                     ["-d", "-o", "-", "a.kor"]):
            with self.subTest(args):
                done = subprocess.run(["sh", "-c", 'exec "$0" "$@" >&-', KORVA] + args,
                                      cwd=self.dir, capture_output=True, timeout=TIMEOUT)
                self.assertEqual(done.returncode, EXIT_FAILED, done.stderr)
                self.assertIn(b"korva: (stdout): write error", done.stderr)
        # Without output for it, a closed standard output is no failure.
        done = subprocess.run(["sh", "-c", 'exec "$0" "$@" >&-', KORVA, "-t", "-q", "a.kor"],
                              cwd=self.dir, capture_output=True, timeout=TIMEOUT)
        self.assertEqual((done.returncode, done.stderr), (EXIT_OK, b""))


class Progress(KorvaBatchCase):
    def test_only_on_a_terminal_and_not_with_quiet(self):
        # A FIFO that is fed slowly keeps the batch going long enough for the
        # progress line to show.
        data = GOOD.file()
        for args, shown in ((["-t"], True), (["-t", "-q"], False)):
            with self.subTest(args):
                os.mkfifo(self.path("slow.kor"))
                try:
                    controller, terminal = open_terminal()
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
                        # cleared at the end
                        self.assertTrue(screen.endswith(b"\r\x1b[K"), screen)
                finally:
                    os.remove(self.path("slow.kor"))  # for the next row's own FIFO
        # On a pipe, nothing but the report.
        self.put("x.kor", data)
        done = korva(["-t", "x.kor"], cwd=self.dir)
        self.assertEqual((done.stdout, done.stderr), (b"x.kor: ok\n", b""))


@unittest.skipUnless(HAVE_KORVA, "korva was not built")
class TheTestsThemselves(TempDirCase):
    """Where the system gives no pseudo-terminal the tests that need one
    skip, and a row that fails leaves nothing in the next row's way."""

    @staticmethod
    def outcome(name):
        """(errors, failures, skipped) of one test of this module, run here."""
        result = unittest.TestResult()
        unittest.defaultTestLoader.loadTestsFromName(name, sys.modules[__name__]).run(result)
        return len(result.errors), len(result.failures), len(result.skipped)

    def test_no_pseudo_terminal_skips(self):
        no_terminal = OSError(2, "No such file or directory", "/dev/ptmx")
        with unittest.mock.patch.object(pty, "openpty", side_effect=no_terminal):
            for name in ("Decoding.test_binary_output_to_a_terminal_needs_force",
                         "Conventions.test_standard_input_on_a_terminal",
                         "Progress.test_only_on_a_terminal_and_not_with_quiet"):
                with self.subTest(name):
                    errors, failures, skipped = self.outcome(name)
                    self.assertEqual((errors, failures), (0, 0))
                    self.assertGreater(skipped, 0)

    def test_a_failed_row_leaves_no_fifo_behind(self):
        # A korva that reads its input and fails: each row fails, on its own.
        failing = self.path("korva")
        with open(failing, "w", encoding="utf-8") as f:
            f.write('#!/bin/sh\nfor last; do :; done\ncat "$last" >/dev/null\nexit 1\n')
        os.chmod(failing, 0o755)
        with unittest.mock.patch.object(sys.modules[__name__], "KORVA", failing):
            # A failure for each of the two rows and for the check after them.
            self.assertEqual(self.outcome("Progress.test_only_on_a_terminal_and_not_with_quiet"),
                             (0, 3, 0))


if __name__ == "__main__":
    unittest.main()
