# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The programs run on the one codec in libkorva.so.1 and hold no copy of
it; with TARVELIN_STATIC they carry it inside instead, tarvelin needing no
shared library at all."""

import os
import re
import subprocess
import unittest

PROGRAMS = [path for path in (os.environ.get("TARVELIN_FILE", ""),
                              os.environ.get("KORVA_FILE", "")) if path]
STATIC = os.environ.get("TARVELIN_STATIC", "OFF") == "ON"


def needed(path):
    dynamic = subprocess.run(["readelf", "-d", path], capture_output=True, text=True,
                             check=True).stdout
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def defined_codec_functions(path):
    """The codec's entry points the program defines itself."""
    listing = subprocess.run(["nm", "--defined-only", "--demangle", path], capture_output=True,
                             text=True, check=True).stdout
    return sorted(line.split(" ", 2)[2] for line in listing.splitlines()
                  if re.search(r" [Tt] (korva_\w+$|tarvelin::(DecompressFast|ParseStreamHeader)\()",
                               line))


class ProgramsLink(unittest.TestCase):
    def test_programs_use_the_shared_library(self):
        self.assertTrue(PROGRAMS)
        for path in PROGRAMS:
            with self.subTest(program=os.path.basename(path)):
                if STATIC:
                    self.assertNotIn("libkorva.so.1", needed(path))
                else:
                    self.assertIn("libkorva.so.1", needed(path))
                    self.assertEqual(defined_codec_functions(path), [])

    @unittest.skipUnless(STATIC, "the programs link libkorva.so.1")
    def test_static_tarvelin_needs_no_library(self):
        self.assertEqual(needed(os.environ["TARVELIN_FILE"]), [])


if __name__ == "__main__":
    unittest.main()
