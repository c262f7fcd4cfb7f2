# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of decoding: WAV and raw output, the description line and
the progress display, streams cut short, the sizes of the output writes,
failing writes, and a stream of several megabytes.

Run from tests/e2e: TARVELIN=/path/to/tarvelin TARVELIN_BUILD=/path/to/build \
    python3 -m unittest -v test_decode
"""

import os
import random
import struct
import unittest
import wave

from support import (CRLF, EXAMPLE_1, EXAMPLE_2, EXAMPLE_3, EXAMPLE_DECODER, EXIT_BAD_SOURCE,
                     EXIT_NOT_WRITTEN, EXIT_OK, LABEL, MESSAGES, TITLE, WINDOW, Stream,
                     TarvelinCase, decode_console, decode_in_memory, decode_in_memory_tool,
                     description_line, have_strace, header_bytes, is_char_device,
                     private_device, progress_field, prompt, random_blocks, reference_decode,
                     run_traced, stream_of_exact_bits, wave_header)

BACKSPACES = b"\x08" * 6
HERE = os.path.dirname(os.path.abspath(__file__))


def header_fields(data):
    signature, rate, length, format_byte, first = struct.unpack("<5siiBB", data[:15])
    return rate, length, format_byte


def repeats_to(stream, total):
    """Repeat blocks until the stream decodes to `total` bytes."""
    while len(stream.decoded) < total:
        stream.repeat(min(512, total - len(stream.decoded)))
    return stream


class DecodeCase(TarvelinCase):

    def decode(self, data, raw=False, name="song"):
        """Decodes data as name.kor; returns the run's Result and the output
        file's bytes (None when there is none)."""
        self.put(name + ".kor", data)
        target = self.path(name + (".snd" if raw else ".wav"))
        result = self.tarvelin(*(["-r"] if raw else []), name)
        output = None
        if os.path.lexists(target):
            output = self.get(target)
            os.unlink(target)
        return result, output

    def assertDecodes(self, data, expected_bytes, progress=(), raw=False):
        """A successful run: exact console bytes, the output file's bytes."""
        rate, length, format_byte = header_fields(data)
        result, output = self.decode(data, raw)
        console = decode_console(list(progress), length, raw, rate, format_byte)
        self.assertRun(result, TITLE + console, EXIT_OK)
        if not raw:
            expected_bytes = wave_header(rate, length, format_byte) + expected_bytes
        self.assertEqual(output, expected_bytes)

    def assertDecodeFails(self, data, code, console_after_label=b"", raw=True):
        rate, _, format_byte = header_fields(data)
        result, output = self.decode(data, raw)
        head = b"" if raw else description_line(rate, format_byte)
        self.assertRun(result, TITLE + head + LABEL + console_after_label + MESSAGES[code] + CRLF,
                       EXIT_NOT_WRITTEN if code == 5 else EXIT_BAD_SOURCE)
        self.assertIsNone(output, "a failed run leaves no output file")
        self.assertEqual(os.listdir(self.dir), ["song.kor"])


class WorkedExamples(DecodeCase):

    EXAMPLES = [("layout 1", EXAMPLE_1, []), ("layout 2: wrap and zero code", EXAMPLE_2, []),
                ("layout 3: last block past DataLength", EXAMPLE_3, []),
                ("decoder example", EXAMPLE_DECODER, [6])]

    def test_raw_and_wav_output(self):
        for name, (data, expected), progress in self.EXAMPLES:
            for raw in (True, False):
                with self.subTest(name, raw=raw):
                    self.assertDecodes(data, expected, progress, raw)

    def test_decoder_example_console_bytes(self):
        data, expected = EXAMPLE_DECODER
        result, output = self.decode(data, raw=True)
        self.assertRun(result, TITLE + b"Decompression:  75.0%" + BACKSPACES, EXIT_OK)
        self.assertEqual(output, bytes.fromhex("FE00FDFDFDFD110C0D"))

    def test_layout_example_wav_bytes(self):
        data, _ = EXAMPLE_1
        result, output = self.decode(data)
        self.assertRun(result, TITLE + b"Sampling rate=11025 in 8 bit Mono  \r\nDecompression: ",
                       EXIT_OK)
        self.assertEqual(output.hex(), "52494646" "2b000000" "57415645666d7420" "10000000" "0100"
                         "0100" "112b0000" "112b0000" "0100" "0800" "64617461" "06000000"
                         "80817f838383")

    def test_bundled_example_reads_back_as_wave(self):
        with open(os.path.join(HERE, "..", "..", "examples", "example.kor"), "rb") as f:
            data = f.read()
        self.put("example.kor", data)
        result = self.tarvelin("example")
        self.assertEqual((result.status, result.stderr), (EXIT_OK, b""), result)
        with wave.open(self.path("example.wav"), "rb") as w:
            frames = w.readframes(w.getnframes())
        self.assertEqual(frames, reference_decode(data)[1])

    def test_trailing_bytes_are_ignored(self):
        data, expected = EXAMPLE_1
        self.assertDecodes(data + bytes(range(256)) * 40, expected, raw=True)


class WaveHeaders(DecodeCase):

    # (rate, FormatByte, DataLength, the 44 header bytes, description line)
    COLUMNS = [
        (22050, 0x07, 1000,
         "52494646 0D040000 57415645666D7420 10000000 0100 0100 22560000 22560000 0100 0800"
         " 64617461 E8030000", b"Sampling rate=22050 in 8 bit Mono  "),
        (44100, 0x1F, 176400,
         "52494646 35B10200 57415645666D7420 10000000 0100 0200 44AC0000 10B10200 0400 1000"
         " 64617461 10B10200", b"Sampling rate=44100 in 16 bit Stereo"),
        (11025, 0x03, 5000,
         "52494646 AD130000 57415645666D7420 10000000 0100 0100 112B0000 89150000 0100 0400"
         " 64617461 88130000", b"Sampling rate=11025 in 4 bit Mono  "),
    ]

    def test_golden_headers(self):
        for rate, format_byte, length, hex_header, line in self.COLUMNS:
            with self.subTest(rate=rate, format_byte=format_byte):
                stream = random_blocks(Stream(length, 0x80, format_byte, rate), random.Random(rate),
                                       length, widths=(0, 1, 2, 3, 4, 6, 7))
                result, output = self.decode(stream.file())
                self.assertRun(result, TITLE + line + CRLF + LABEL, EXIT_OK)
                self.assertEqual(output[:44], bytes.fromhex(hex_header))
                self.assertEqual(output[44:], stream.decoded)

    # (rate, FormatByte, byte rate, block align); header-only files of DataLength 1.
    RATES = [
        (8000, 0x00, 1000, 0),
        (11025, 0x02, 4134, 0),
        (11025, 0x03, 5513, 1),
        (11025, 0x0B, 16538, 2),
        (22050, 0x1B, 66150, 3),
        (44100, 0x1F, 176400, 4),
        (2147483647, 0x1F, -4, 4),
        (-2147483648, 0x07, 0, 1),
        (-4, 0x00, -1, 0),
        (-12, 0x00, -2, 0),
        (0, 0x07, 0, 1),
    ]
    LINES = {
        2147483647: b"Sampling rate=2147483647 in 16 bit Stereo",
        -2147483648: b"Sampling rate=-2147483648 in 8 bit Mono  ",
        -4: b"Sampling rate=-4 in 1 bit Mono  ",
        0: b"Sampling rate=0 in 8 bit Mono  ",
    }

    def test_byte_rate_block_align_and_description(self):
        for rate, format_byte, byte_rate, block_align in self.RATES:
            with self.subTest(rate=rate, format_byte=format_byte):
                data = header_bytes(1, 0x5A, format_byte, rate)
                result, output = self.decode(data)
                line = self.LINES.get(rate, description_line(rate, format_byte)[:-2])
                self.assertRun(result, TITLE + line + CRLF + LABEL, EXIT_OK)
                self.assertEqual(struct.unpack_from("<iH", output, 28), (byte_rate, block_align))
                self.assertEqual(output, wave_header(rate, 1, format_byte) + b"\x5A")

    def test_data_length_of_one_or_less(self):
        # No block is read; the output is FirstSample alone, even when the
        # file ends with its header. The header sizes still follow DataLength.
        for length, riff, data_size in ((1, 38, 1), (0, 37, 0), (-1, 36, 0xFFFFFFFF),
                                        (-16, 21, 0xFFFFFFF0), (-2147483648, 0x80000025,
                                                                0x80000000)):
            for tail in (b"", b"\xFF\x00\xAA"):
                with self.subTest(length=length, tail=tail):
                    result, output = self.decode(header_bytes(length, 0xC3) + tail)
                    self.assertRun(result, TITLE + description_line(11025, 7) + LABEL, EXIT_OK)
                    self.assertEqual(struct.unpack_from("<I", output, 4)[0], riff)
                    self.assertEqual(struct.unpack_from("<I", output, 40)[0], data_size)
                    self.assertEqual(output[44:], b"\xC3")
                    result, output = self.decode(header_bytes(length, 0xC3) + tail, raw=True)
                    self.assertRun(result, TITLE + LABEL, EXIT_OK)
                    self.assertEqual(output, b"\xC3")

    def test_one_block_written_whole_past_data_length(self):
        # DataLength 2: one block of 512 gives 513 bytes; the header says 2.
        stream = Stream(2, 0x10).differences(7, [128, -127] * 256)
        result, output = self.decode(stream.file())
        self.assertRun(result, TITLE + description_line(11025, 7) + LABEL, EXIT_OK)
        self.assertEqual(output, wave_header(11025, 2, 7) + stream.decoded)
        self.assertEqual(len(output), 44 + 513)

    def test_read_back_by_an_independent_reader(self):
        for rate, format_byte, length in ((44100, 0x1F, 4000), (22050, 0x07, 3001),
                                          (8000, 0x17, 2000)):
            with self.subTest(rate=rate, format_byte=format_byte):
                stream = random_blocks(Stream(length, 0x80, format_byte, rate),
                                       random.Random(length), length)
                self.put("song.kor", stream.file())
                result = self.tarvelin("song")
                self.assertEqual((result.status, result.stderr), (EXIT_OK, b""), result)
                channels = 2 if format_byte & 0x10 else 1
                width = ((format_byte & 0x0F) + 1) // 8
                with wave.open(self.path("song.wav"), "rb") as w:
                    self.assertEqual((w.getnchannels(), w.getsampwidth(), w.getframerate()),
                                     (channels, width, rate))
                    self.assertEqual(w.getnframes(), length // (channels * width))
                    frames = w.readframes(w.getnframes())
                self.assertEqual(frames, stream.decoded[:len(frames)])
                self.assertEqual(len(frames), length - length % (channels * width))
                os.unlink(self.path("song.wav"))


class ProgressDisplay(DecodeCase):

    # (bytes before the width-5 block, DataLength, the field)
    FIELDS = [
        (1, 200, b"  0.5"),
        (1, 16, b"  6.3"),   # 6.25 is exact: the higher tenth
        (5, 16, b" 31.3"),
        (9, 16, b" 56.3"),
        (3, 16, b" 18.8"),
        (1, 64, b"  1.6"),
        (1, 3, b" 33.3"),
        (2, 3, b" 66.7"),
        (6, 8, b" 75.0"),
        (7, 8, b" 87.5"),
        (1, 2, b" 50.0"),
        (9999, 10000, b"100.0"),
        (2047, 2048, b"100.0"),
        (1, 4096, b"  0.0"),
    ]

    def test_fields(self):
        for produced, length, field in self.FIELDS:
            with self.subTest(produced=produced, length=length):
                stream = repeats_to(Stream(length, 0x33), produced)
                stream.differences(5, [1] * min(512, length - produced))
                repeats_to(stream, length)
                self.assertEqual(stream.progress, [produced])
                result, output = self.decode(stream.file(), raw=True)
                self.assertRun(result, TITLE + LABEL + field + b"%" + BACKSPACES, EXIT_OK)
                self.assertEqual(output, stream.decoded)

    def test_shown_before_every_width_5_block_and_only_then(self):
        # A power-of-two DataLength makes every percentage exact.
        stream = random_blocks(Stream(8192, 0x80), random.Random(5), 8192)
        self.assertGreater(len(stream.progress), 3)
        for raw in (True, False):
            with self.subTest(raw=raw):
                self.assertDecodes(stream.file(), stream.decoded, stream.progress, raw)

    def test_no_width_5_block_shows_the_label_alone(self):
        stream = random_blocks(Stream(5000, 0x80), random.Random(9), 5000,
                               widths=(0, 1, 2, 3, 4, 6, 7))
        self.assertDecodes(stream.file(), stream.decoded, [], raw=True)


class ShortStreams(DecodeCase):
    """A stream that lacks 1 to 7 bits takes them from the byte fetched at the
    end of the file, which is the first byte of the last window read; one that
    lacks 8 bits or more fails with code 6 and leaves no output."""

    def test_stream_ending_at_a_byte_boundary(self):
        for stream_bytes in (5, 40, 1001):
            with self.subTest(stream_bytes=stream_bytes):
                stream = stream_of_exact_bits(8 * stream_bytes, seed=stream_bytes)
                data = stream.file()
                self.assertEqual(len(data), 15 + stream_bytes)
                self.assertDecodes(data, stream.decoded, raw=True)

    @staticmethod
    def short_stream(missing):
        """A stream whose last `missing` bits (1 to 7) are zero, opening with
        a byte of ones (a repeat block of 512)."""
        codes = next(c for c in range(1, 9) if (60 + 3 * c) % 8 == missing)
        stream = Stream(1 + 512 + codes + 3, 0x80).repeat(512)
        stream.differences(2, [4, -3, 1, 0, 2, -1, 3, -2][:codes])
        stream.differences(7, [100, -50, 0])  # the last code is eight zero bits
        assert stream.bits.bit_count % 8 == missing
        return stream

    def test_missing_1_to_7_bits_decode(self):
        for missing in range(1, 8):
            with self.subTest(missing=missing):
                stream = self.short_stream(missing)
                full = stream.file()
                data = full[:-1]  # the last byte held only the missing bits
                failure, expected, _ = reference_decode(data)
                self.assertIsNone(failure)
                # The missing bits come from byte 15 (0xFF), not from zeros.
                self.assertEqual(expected[:-1], stream.decoded[:-1])
                self.assertEqual(expected[-1], (stream.decoded[-1] - (2 ** missing - 1)) % 256)
                self.assertDecodes(data, expected, raw=True)

    def test_missing_8_or_more_bits_fail(self):
        for missing in (1, 4, 7):
            for cut in (2, 3):
                with self.subTest(missing=missing, cut_bytes=cut):
                    data = self.short_stream(missing).file()[:-cut]
                    self.assertEqual(reference_decode(data)[0], 6)
                    self.assertDecodeFails(data, 6)
        exact = stream_of_exact_bits(8 * 30, seed=1).file()
        with self.subTest("byte-aligned stream short by one byte"):
            self.assertDecodeFails(exact[:-1], 6, raw=False)
        with self.subTest("header only, DataLength 2"):
            self.assertDecodeFails(header_bytes(2, 0x80), 6)
        with self.subTest("largest DataLength, stream of 100 blocks"):
            stream = repeats_to(Stream(0x7FFFFFFF, 0x80), 100 * 512 + 1)
            self.assertDecodeFails(stream.file(), 6)

    def test_failure_after_progress(self):
        # The message continues the line over the percentage field.
        stream = repeats_to(Stream(1024, 0x80), 256)
        stream.differences(5, [3, -2] * 100)
        repeats_to(stream, 1024)
        data = stream.file()[:-1]  # the last repeat block loses its last bits
        self.assertEqual(reference_decode(data)[0], 6)
        self.assertDecodeFails(data, 6, progress_field(256, 1024))


class InputWindow(DecodeCase):
    """The input is read in windows of 16001 bytes from byte 15 on."""

    def test_files_around_one_window(self):
        # 16016 bytes: one window holds the whole stream and the last fetch,
        # at the file's size, brings nothing. 16017: a second window of 1 byte.
        for stream_bytes in (WINDOW - 1, WINDOW, WINDOW + 1, WINDOW + 2, 2 * WINDOW):
            with self.subTest(file_size=15 + stream_bytes):
                stream = stream_of_exact_bits(8 * stream_bytes, seed=stream_bytes)
                self.assertDecodes(stream.file(), stream.decoded, raw=True)

    def test_missing_bits_come_from_the_last_window(self):
        # A stream of two windows, 5 bits short: the missing bits are the top
        # bits of byte 16016, where the last window began (not byte 15, where
        # the first one did, and not zeros).
        rng = random.Random(11)
        while True:
            stream = random_blocks(Stream(20000, 0x80), rng, 20000, widths=(6, 7))
            bits = stream.bits.bit_count
            if bits % 8 == 5 and WINDOW < bits // 8 <= 2 * WINDOW:
                data = stream.file()[:-1]
                if data[16016] >> 3 not in (data[15] >> 3, 0):
                    break
        failure, expected, progress = reference_decode(data)
        self.assertIsNone(failure)
        self.assertDecodes(data, expected, progress, raw=True)
        if decode_in_memory_tool():
            self.put("cut.kor", data)
            status, core_bytes, _, _ = decode_in_memory(self.path("cut.kor"))
            self.assertEqual((status, core_bytes), (0, expected))


def grouped_writes(writes):
    """Splits each complete write that carries several whole 16001-byte
    buffers into one write per buffer, so the sizes compare with the
    buffer-by-buffer ones; any other write stays as it is."""
    split = []
    for size, done in writes:
        if size > WINDOW and size == done and size % WINDOW == 0:
            split.extend([(WINDOW, WINDOW)] * (size // WINDOW))
        else:
            split.append((size, done))
    return split


class OutputWrites(DecodeCase):
    """The output goes out in whole 16001-byte buffers and one final write of
    1 to 16001 bytes (the WAV header is one write of its own). Several whole
    buffers may share one write; a byte-by-byte or misaligned write is wrong."""

    SIZES = [1, 2, 16000, WINDOW, WINDOW + 1, 2 * WINDOW, 2 * WINDOW + 1, 3 * WINDOW - 5]

    def expected_writes(self, total, raw):
        full, rest = divmod(total, WINDOW)
        # A buffer that fills up is written when the next byte arrives, so a
        # last full buffer is the final write: never a write of 0 bytes.
        sizes = [WINDOW] * full + ([rest] if rest else [])
        return ([] if raw else [44]) + sizes

    def test_output_bytes(self):
        for total in self.SIZES:
            with self.subTest(total=total):
                stream = random_blocks(Stream(total, 0x21), random.Random(total), total)
                self.assertEqual(len(stream.decoded), total)
                self.assertDecodes(stream.file(), stream.decoded, stream.progress, raw=True)

    @unittest.skipUnless(have_strace(), "strace is not installed")
    def test_write_sizes(self):
        for total in self.SIZES:
            for raw in (True, False):
                with self.subTest(total=total, raw=raw):
                    stream = random_blocks(Stream(total, 0x21), random.Random(total), total,
                                           widths=(0, 7))
                    self.put("song.kor", stream.file())
                    target = self.path("song.snd" if raw else "song.wav")
                    if os.path.lexists(target):
                        os.unlink(target)
                    args = ["-r", "song"] if raw else ["song"]
                    result, writes = run_traced(args, self.dir, target)
                    self.assertEqual((result.status, result.stderr), (EXIT_OK, b""), result)
                    asked = self.expected_writes(total, raw)
                    self.assertEqual(grouped_writes(writes), [(n, n) for n in asked])


class FailingWrites(DecodeCase):
    """A write that falls short ends the run with code 5 on the label's line;
    a regular output file is deleted, a device is not."""

    def full_device(self):
        node = self.path("full")
        if private_device(node, "full"):
            return node, "full"
        if os.geteuid() != 0:
            return "/dev/full", "/dev/full"  # nobody but root could unlink it
        self.skipTest("cannot make a device node for a full disk here")

    def test_full_device(self):
        node, typed = self.full_device()
        stream = repeats_to(Stream(3000, 0x80), 100)
        stream.differences(5, [1, -1] * 50)
        repeats_to(stream, 3000)
        self.put("song.kor", stream.file())
        shown = progress_field(100, 3000)
        for raw in (False, True):
            with self.subTest(raw=raw):
                result = self.tarvelin(*(["-r"] if raw else []), "song", typed, stdin=b"y\n")
                head = b"" if raw else description_line(11025, 7)
                self.assertRun(result, TITLE + prompt(typed) + head + LABEL + shown + MESSAGES[5]
                               + CRLF, EXIT_NOT_WRITTEN)
                self.assertTrue(is_char_device(node))

    def test_short_writes_to_a_regular_file(self):
        # A file size limit makes the write that crosses it fall short.
        cases = [
            ("first full buffer", 20000, True, 10000),
            ("final write", 20000, True, 16500),
            ("final write of a single buffer", 500, True, 499),
            ("wav header cut, then the first write", 20000, False, 20),
            ("wav data short by one byte", 500, False, 543),
        ]
        for name, total, raw, limit in cases:
            with self.subTest(name):
                stream = repeats_to(Stream(total, 0x80), total)
                self.put("song.kor", stream.file())
                result = self.tarvelin(*(["-r"] if raw else []), "song", file_size_limit=limit)
                head = b"" if raw else description_line(11025, 7)
                self.assertRun(result, TITLE + head + LABEL + MESSAGES[5] + CRLF, EXIT_NOT_WRITTEN)
                self.assertEqual(os.listdir(self.dir), ["song.kor"])

    def test_write_that_just_fits(self):
        stream = repeats_to(Stream(20000, 0x80), 20000)
        self.put("song.kor", stream.file())
        result = self.tarvelin("song", file_size_limit=44 + 20000)
        self.assertRun(result, TITLE + description_line(11025, 7) + LABEL, EXIT_OK)
        self.assertEqual(self.get("song.wav"), wave_header(11025, 20000, 7) + stream.decoded)


class SameAsTheCore(DecodeCase):
    """The program against the library's literal decoder run in memory, where
    a stream ends early or the output fills up: the same console, the same
    bytes, the same failure."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not decode_in_memory_tool():
            raise unittest.SkipTest("TARVELIN_BUILD holds no tests/tools/decode_in_memory")
        # About three input windows, a percentage every few hundred bytes.
        length = 80000
        cls.stream = random_blocks(Stream(length, 0x80), random.Random(77), length,
                                   widths=(0, 2, 5, 5, 5, 7))

    def expected(self, data, capacity=None):
        self.put("core.kor", data)
        status, core_bytes, _, progress = decode_in_memory(self.path("core.kor"), capacity)
        os.unlink(self.path("core.kor"))
        fields = b"".join(progress_field(p, self.stream.data_length) for p in progress)
        return status, core_bytes, fields

    def test_streams_cut_anywhere(self):
        full = self.stream.file()
        cuts = {len(full) - k for k in range(0, 3)}
        for edge in (15 + WINDOW, 15 + 2 * WINDOW, 15 + 3 * WINDOW):
            cuts.update(edge + k for k in range(-2, 3))
        cuts.update(random.Random(3).sample(range(16, len(full)), 12))
        for cut in sorted(c for c in cuts if 16 <= c <= len(full)):
            with self.subTest(file_size=cut):
                data = full[:cut]
                status, core_bytes, fields = self.expected(data)
                if status == 0:
                    result, output = self.decode(data, raw=True)
                    self.assertRun(result, TITLE + LABEL + fields, EXIT_OK)
                    self.assertEqual(output, core_bytes)
                else:
                    self.assertEqual(status, 6)
                    self.assertDecodeFails(data, 6, fields)

    def test_output_filling_up(self):
        # The write that crosses the limit falls short: the percentages shown
        # are those the literal decoder shows before that write.
        data = self.stream.file()
        for limit in (1, WINDOW - 1, WINDOW, WINDOW + 1, 2 * WINDOW, 3 * WINDOW + 7,
                      4 * WINDOW, 79999, 80000):
            with self.subTest(limit=limit):
                status, core_bytes, fields = self.expected(data, capacity=limit)
                self.put("song.kor", data)
                result = self.tarvelin("-r", "song", file_size_limit=limit)
                if status == 0:
                    self.assertRun(result, TITLE + LABEL + fields, EXIT_OK)
                    self.assertEqual(self.get("song.snd"), core_bytes)
                    os.unlink(self.path("song.snd"))
                else:
                    self.assertEqual(status, 5)
                    self.assertRun(result, TITLE + LABEL + fields + MESSAGES[5] + CRLF,
                                   EXIT_NOT_WRITTEN)
                    self.assertEqual(os.listdir(self.dir), ["song.kor"])


    def test_random_streams(self):
        # Lengths from none to a few windows, widths mixed or alone, files cut
        # short or followed by spare bytes, now and then a disk that fills up.
        for seed in range(24):
            rng = random.Random(seed)
            length = rng.choice([rng.randint(-3, 40), rng.randint(40, 3000),
                                 rng.randint(3000, 70000)])
            widths = rng.choice([(0, 1, 2, 3, 4, 5, 6, 7), (5,), (0, 5), (7,), (1,), (3, 5, 7)])
            stream = random_blocks(Stream(length, rng.randrange(256)), rng, length, widths)
            data = stream.file()
            shape = rng.random()
            if shape < 0.4:
                data = data[:rng.randint(15, len(data))]
            elif shape < 0.5:
                data += rng.randbytes(rng.randint(1, 50))
            limit = rng.randint(1, len(stream.decoded) + 10) if rng.random() < 0.25 else None
            with self.subTest(seed=seed, length=length, file_size=len(data), limit=limit):
                self.put("core.kor", data)
                status, core_bytes, _, progress = decode_in_memory(self.path("core.kor"), limit)
                os.unlink(self.path("core.kor"))
                self.put("song.kor", data)
                result = self.tarvelin("-r", "song", file_size_limit=limit)
                fields = b"".join(progress_field(p, length) for p in progress)
                ending = MESSAGES[status] + CRLF if status else b""
                self.assertRun(result, TITLE + LABEL + fields + ending,
                               {0: EXIT_OK, 5: EXIT_NOT_WRITTEN, 6: EXIT_BAD_SOURCE}[status])
                if status == 0:
                    self.assertEqual(self.get("song.snd"), core_bytes)
                    os.unlink(self.path("song.snd"))
                self.assertEqual(os.listdir(self.dir), ["song.kor"])


class LargeStream(DecodeCase):
    """Four megabytes of output from a stream of over two megabytes: about 145
    window refills and 263 output writes, checked against the blocks as they
    were built and against the library's decoder run in memory."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        length = 1 << 22  # a power of two keeps every percentage exact
        cls.stream = random_blocks(Stream(length, 0x80, 0x1F, 44100), random.Random(2026), length)
        cls.data = cls.stream.file()

    def test_wav_output(self):
        self.assertGreater(len(self.data), 140 * WINDOW)
        self.assertDecodes(self.data, self.stream.decoded, self.stream.progress)

    def test_raw_output_and_writes(self):
        self.put("song.kor", self.data)
        target = self.path("song.snd")
        if have_strace():
            result, writes = run_traced(["-r", "song"], self.dir, target)
            full, rest = divmod(len(self.stream.decoded), WINDOW)
            asked = [WINDOW] * full + [rest]
            self.assertEqual(grouped_writes(writes), [(n, n) for n in asked])
        else:
            result = self.tarvelin("-r", "song")
        self.assertRun(result, TITLE + decode_console(self.stream, raw=True), EXIT_OK)
        self.assertEqual(self.get(target), self.stream.decoded)

    def test_same_as_the_core_in_memory(self):
        if not decode_in_memory_tool():
            self.skipTest("TARVELIN_BUILD holds no tests/tools/decode_in_memory")
        self.put("song.kor", self.data)
        status, core_bytes, writes, progress = decode_in_memory(self.path("song.kor"))
        self.assertEqual(status, 0)
        self.assertEqual(core_bytes, self.stream.decoded)
        self.assertEqual(progress, self.stream.progress)
        full, rest = divmod(len(core_bytes), WINDOW)
        self.assertEqual(writes, [WINDOW] * full + [rest])

    def test_cut_short(self):
        # The same stream losing its last tenth fails with code 6 after some
        # progress was shown; the core agrees.
        data = self.data[:len(self.data) * 9 // 10]
        progress = self.stream.progress_before_cut(len(data) - 15)
        self.assertLess(len(progress), len(self.stream.progress))
        fields = b"".join(progress_field(p, self.stream.data_length) for p in progress)
        self.assertDecodeFails(data, 6, fields, raw=True)
        if decode_in_memory_tool():
            self.put("cut.kor", data)
            status, _, _, core_progress = decode_in_memory(self.path("cut.kor"))
            self.assertEqual((status, core_progress), (6, progress))


if __name__ == "__main__":
    unittest.main()
