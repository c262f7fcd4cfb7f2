# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Shared helpers for the tests of what an installed libkorva offers."""

import os
import re
import shlex
import shutil
import subprocess
import tempfile

SOURCE_DIR = os.environ.get("KORVA_SOURCE_DIR", "")
LIBRARY = os.environ.get("KORVA_LIBRARY", "")
MAN_DIR = os.environ.get("KORVA_MAN_DIR", "")
HAVE_PANDOC = os.environ.get("KORVA_HAVE_PANDOC", "0") == "1"
KOR2WAV = os.environ.get("KOR2WAV", "")
TARVELIN = os.environ.get("TARVELIN", "")
CC = os.environ.get("CC", "cc")
# How a program built for the target starts here: the emulator of a cross
# build, or nothing.
EMULATOR = shlex.split(os.environ.get("TARVELIN_EMULATOR", ""))
TEST_CFLAGS = os.environ.get("KORVA_TEST_CFLAGS", "").split()

HEADER = os.path.join(SOURCE_DIR, "include", "korva.h")
EXAMPLE_KOR = os.path.join(SOURCE_DIR, "examples", "example.kor")


# For the tools whose words a test reads (readelf, nm, groff, ...): the C
# locale, where they are not translated, whatever the language of the build.
TOOL_ENV = dict(os.environ, LC_ALL="C.UTF-8", LANGUAGE="")


def tool_output(args):
    """The standard output of such a tool."""
    return subprocess.run(args, capture_output=True, text=True, check=True, env=TOOL_ENV).stdout


def read_text(*path):
    with open(os.path.join(SOURCE_DIR, *path), encoding="utf-8") as f:
        return f.read()


def header_functions():
    """The functions korva.h declares for export."""
    return set(re.findall(r"KORVA_API\b[^;(]*?\b(korva_\w+)\s*\(", read_text("include", "korva.h")))


def header_macros():
    """The version and status macros korva.h defines."""
    names = re.findall(r"^#define (KORVA_\w+)", read_text("include", "korva.h"), re.M)
    return {n for n in names if n not in ("KORVA_H", "KORVA_API")}


def header_version():
    """korva.h's version as "MAJOR.MINOR.PATCH"."""
    header = read_text("include", "korva.h")
    return ".".join(re.search(rf"^#define KORVA_VERSION_{part} (\d+)$", header, re.M).group(1)
                    for part in ("MAJOR", "MINOR", "PATCH"))


def header_major_version():
    return int(header_version().split(".")[0])


def tarvelin_raw(kor_path):
    """The sample bytes `tarvelin -r` writes for a file."""
    with tempfile.TemporaryDirectory() as tmp:
        source = os.path.join(tmp, "in.kor")
        shutil.copyfile(kor_path, source)
        subprocess.run([TARVELIN, "-r", source, os.path.join(tmp, "out.snd")],
                       stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, check=True)
        with open(os.path.join(tmp, "out.snd"), "rb") as f:
            return f.read()


def kor_file(data_length, format_byte, first_sample, stream, rate=22050):
    """A KORVA file: the 15-byte header, then the stream's bytes."""
    return (b"KORVA" + rate.to_bytes(4, "little", signed=True) +
            data_length.to_bytes(4, "little", signed=True) + bytes([format_byte, first_sample]) +
            bytes(stream))
