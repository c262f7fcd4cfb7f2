# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of runs in hostile surroundings: standard files closed,
a file size limit with SIGXFSZ at its default disposition, a small stack.

Run from tests/e2e: TARVELIN=/path/to/tarvelin python3 -m unittest -v test_process
"""

import os
import random
import resource
import signal
import unittest

from support import (CRLF, EXAMPLE_1, EXIT_NOT_WRITTEN, EXIT_OK, LABEL, MESSAGES, TITLE, Stream,
                     TarvelinCase, description_line, prompt, random_blocks, wave_header)

SONG, SONG_DATA = EXAMPLE_1
SONG_WAV = wave_header(11025, 6, 0x07) + SONG_DATA
OLD = b"old output, kept unless overwritten"


def closing(*fds):
    def setup():
        for fd in fds:
            os.close(fd)
    return setup


def limiting(limit, size):
    # The shell's `ulimit` leaves SIGXFSZ at its default, which kills.
    def setup():
        signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        resource.setrlimit(limit, (size, size))
    return setup


class ClosedStandardFiles(TarvelinCase):
    """A file opened while standard input, output or error is closed would
    take its number, and console text would go into it. Each row: the
    descriptors closed, whether the output exists beforehand, what the run
    shows (None where standard output is closed), its status, the output."""

    ROWS = [
        ((0, 1), False, None, EXIT_OK, SONG_WAV),
        ((0, 1, 2), False, None, EXIT_OK, SONG_WAV),
        ((1, 2), False, None, EXIT_OK, SONG_WAV),
        ((1,), True, None, EXIT_OK, SONG_WAV),
        # A closed standard input is an empty answer: no.
        ((0,), True, b"prompt", EXIT_NOT_WRITTEN, OLD),
        ((2,), False, description_line(11025, 7) + LABEL, EXIT_OK, SONG_WAV),
    ]

    def test_runs(self):
        for fds, exists, console, status, output in self.ROWS:
            with self.subTest(closed=fds, output_exists=exists):
                root = self.fresh_dir()
                self.put("song.kor", SONG, root=root)
                if exists:
                    self.put("song.wav", OLD, root=root)
                result = self.tarvelin("song", cwd=root, stdin=b"y\n", setup=closing(*fds))
                if console == b"prompt":
                    console = prompt(self.path("song.wav", root=root))
                self.assertEqual(result.status, status, result)
                self.assertEqual(result.stdout, b"" if console is None else TITLE + console)
                self.assertEqual(result.stderr, b"")
                self.assertEqual(self.tree(root), {"song.kor": ("file", SONG),
                                                   "song.wav": ("file", output)})


class ResourceLimits(TarvelinCase):
    """Limits set the way a user's shell sets them. A file size limit makes
    the write that crosses it fall short: code 5, the output deleted. A small
    stack is enough for decoding."""

    def test_limits(self):
        total = 100000
        stream = random_blocks(Stream(total, 0x80), random.Random(3), total, widths=(0, 7))
        self.put("song.kor", stream.file())
        whole = wave_header(11025, total, 7) + bytes(stream.decoded)
        rows = [
            ("file size limit of 40 KB", limiting(resource.RLIMIT_FSIZE, 40 * 1024),
             MESSAGES[5] + CRLF, EXIT_NOT_WRITTEN, None),
            ("stack of 300 KB", limiting(resource.RLIMIT_STACK, 300 * 1024), b"", EXIT_OK, whole),
        ]
        for what, setup, tail, status, output in rows:
            with self.subTest(what):
                self.put("song.wav", OLD)
                result = self.tarvelin("song", stdin=b"y\n", setup=setup)
                self.assertRun(result, TITLE + prompt(self.path("song.wav"))
                               + description_line(11025, 7) + LABEL + tail, status)
                left = {"song.kor": ("file", stream.file())}
                if output is not None:
                    left["song.wav"] = ("file", output)
                self.assertEqual(self.tree(), left)


if __name__ == "__main__":
    unittest.main()
