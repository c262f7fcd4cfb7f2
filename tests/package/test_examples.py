# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The examples a user copies: examples/kor2wav.c, and the C programs in the
README and in korva(3). They build as C99 against korva.h alone and decode
what `tarvelin -r` decodes."""

import glob
import os
import re
import struct
import subprocess
import tempfile
import unittest

from support import (CC, EMULATOR, EXAMPLE_KOR, KOR2WAV, LIBRARY, SOURCE_DIR, TEST_CFLAGS,
                     kor_file, read_text, tarvelin_raw)


def parse_wave(wave):
    """The fields of a canonical 44-byte-header WAV file, and its data."""
    riff, riff_size, form, fmt, fmt_size = struct.unpack_from("<4sI4s4sI", wave, 0)
    tag, channels, rate, byte_rate, align, bits = struct.unpack_from("<HHIIHH", wave, 20)
    data_id, data_size = struct.unpack_from("<4sI", wave, 36)
    return {
        "ids": (riff, form, fmt, data_id), "riff_size": riff_size, "fmt_size": fmt_size,
        "tag": tag, "channels": channels, "rate": rate, "byte_rate": byte_rate, "align": align,
        "bits": bits, "data_size": data_size, "data": wave[44:44 + data_size],
        "tail": wave[44 + data_size:],
    }


class Kor2Wav(unittest.TestCase):
    def convert(self, kor_bytes):
        with tempfile.TemporaryDirectory() as tmp:
            source, target = os.path.join(tmp, "in.kor"), os.path.join(tmp, "out.wav")
            with open(source, "wb") as f:
                f.write(kor_bytes)
            result = subprocess.run([KOR2WAV, source, target], capture_output=True)
            wave = None
            if os.path.exists(target):
                with open(target, "rb") as f:
                    wave = f.read()
            return result, wave

    def test_bundled_example_matches_tarvelin(self):
        with open(EXAMPLE_KOR, "rb") as f:
            result, wave = self.convert(f.read())
        self.assertEqual(result.returncode, 0, result.stderr)
        w = parse_wave(wave)
        raw = tarvelin_raw(EXAMPLE_KOR)
        self.assertEqual(w["data"], raw)
        self.assertEqual((w["channels"], w["rate"], w["bits"], w["byte_rate"], w["align"]),
                         (1, 11025, 8, 11025, 1))

    def test_header_sizes_and_pad_byte(self):
        # Streams of one repeat block (run 4, width 0: bits 000000011 000),
        # five sample bytes, and of two (runs 4 and 1), six sample bytes.
        cases = [
            # format byte, data bytes, stream, channels, bits, align
            (0x07, 5, [0x01, 0x80], 1, 8, 1),
            (0x1F, 5, [0x01, 0x80], 2, 16, 4),
            (0x0F, 6, [0x01, 0x80, 0x00, 0x00], 1, 16, 2),
            (0x13, 6, [0x01, 0x80, 0x00, 0x00], 2, 8, 2),
        ]
        for format_byte, length, stream, channels, bits, align in cases:
            with self.subTest(format_byte=hex(format_byte), length=length):
                result, wave = self.convert(kor_file(length, format_byte, 0x42, stream, 8000))
                self.assertEqual(result.returncode, 0, result.stderr)
                w = parse_wave(wave)
                pad = length & 1
                self.assertEqual(w["ids"], (b"RIFF", b"WAVE", b"fmt ", b"data"))
                self.assertEqual((w["riff_size"], len(wave)), (36 + length + pad, 44 + length + pad))
                self.assertEqual((w["fmt_size"], w["tag"], w["channels"], w["bits"], w["align"]),
                                 (16, 1, channels, bits, align))
                self.assertEqual((w["rate"], w["byte_rate"]), (8000, 8000 * align))
                self.assertEqual(w["data"], bytes([0x42]) * length)
                self.assertEqual(w["tail"], b"\0" * pad)

    def test_failures_write_nothing(self):
        with open(EXAMPLE_KOR, "rb") as f:
            example = f.read()
        cases = {"truncated": example[:-1], "signature": b"KORVB" + example[5:],
                 "short header": example[:10]}
        for name, data in cases.items():
            with self.subTest(name):
                result, wave = self.convert(data)
                self.assertEqual(result.returncode, 1)
                self.assertIsNone(wave)
                self.assertIn(b"kor2wav: ", result.stderr)


def c_programs(markdown):
    """The C programs in a Markdown text: fenced or indented code blocks that
    include korva.h."""
    blocks = re.findall(r"^```c\n(.*?)^```", markdown, re.M | re.S)
    blocks += ["\n".join(line[4:] for line in block.splitlines())
               for block in re.findall(r"((?:^(?:    .*)?\n)+)", markdown, re.M)]
    return [b for b in blocks if "#include <korva.h>" in b]


class DocumentedExamples(unittest.TestCase):
    def build(self, source, tmp, name):
        path = os.path.join(tmp, name + ".c")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        include = os.path.join(SOURCE_DIR, "include")
        flags = ["-std=c99", "-Wall", "-Wextra", "-Wpedantic", "-Werror", "-I", include, *TEST_CFLAGS]
        if "int main(" not in source:
            subprocess.run([CC, *flags, "-c", path, "-o", path + ".o"], check=True)
            return None
        program = os.path.join(tmp, name)
        library_dir = os.path.dirname(LIBRARY)
        subprocess.run([CC, *flags, path, "-o", program, LIBRARY, f"-Wl,-rpath,{library_dir}"],
                       check=True)
        return program

    def check(self, markdown, where, expected_count):
        programs = c_programs(markdown)
        self.assertEqual(len(programs), expected_count, f"C examples in {where}")
        raw = tarvelin_raw(EXAMPLE_KOR)
        with open(EXAMPLE_KOR, "rb") as f:
            example = f.read()
        with tempfile.TemporaryDirectory() as tmp:
            for number, source in enumerate(programs):
                with self.subTest(where=where, example=number):
                    program = self.build(source, tmp, f"example{number}")
                    if program is None:
                        continue
                    # Each program decodes the file named first, or standard input.
                    result = subprocess.run([*EMULATOR, program, EXAMPLE_KOR], input=example,
                                            capture_output=True)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertEqual(result.stdout, raw)

    def test_readme(self):
        self.check(read_text("README.md"), "README.md", 1)

    def test_manual(self):
        self.check(read_text("doc", "man", "korva.3.md"), "korva(3)", 3)


if __name__ == "__main__":
    unittest.main()
