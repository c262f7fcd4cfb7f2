# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The programs run on the one codec in libkorva.so.1 and hold no copy of
it; with TARVELIN_STATIC they carry it inside instead, tarvelin needing no
shared library at all. tarvelin, which calls the library's private
interface, starts only on the library of its own version."""

import os
import re
import subprocess
import tempfile
import unittest

from support import EMULATOR, TEST_CFLAGS, header_version, tool_output

BUILD_DIR = os.environ.get("KORVA_BUILD_DIR", "")
STATIC_LIBRARY = os.environ.get("KORVA_STATIC_LIBRARY", "")
CXX = os.environ.get("CXX", "c++")
PROGRAMS = [path for path in (os.environ.get("TARVELIN_FILE", ""),
                              os.environ.get("KORVA_FILE", "")) if path]
STATIC = os.environ.get("TARVELIN_STATIC", "OFF") == "ON"


def needed(path):
    dynamic = tool_output(["readelf", "-d", path])
    return re.findall(r"\(NEEDED\)\s+Shared library: \[([^\]]+)\]", dynamic)


def defined_codec_functions(path):
    """The codec's entry points the program defines itself."""
    listing = tool_output(["nm", "--defined-only", "--demangle", path])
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

    @unittest.skipIf(STATIC, "tarvelin carries the codec inside")
    def test_tarvelin_needs_the_private_node_of_its_version(self):
        tarvelin = os.environ["TARVELIN_FILE"]
        needs = re.findall(r"Name: (KORVA_\S+)", tool_output(["readelf", "-V", tarvelin]))
        self.assertIn(f"KORVA_PRIVATE_{header_version()}", needs)
        if EMULATOR:
            return  # the libraries below are built and run for this machine only
        # The same library with the private node of another version: the
        # dynamic linker refuses to start tarvelin on it, and starts it on
        # the library of its own version built the same way.
        with open(os.path.join(BUILD_DIR, "korva.map"), encoding="utf-8") as f:
            script = f.read()
        for version, starts in (("0.0.0", False), (header_version(), True)):
            with self.subTest(version=version), tempfile.TemporaryDirectory() as tmp:
                with open(os.path.join(tmp, "korva.map"), "w", encoding="utf-8") as f:
                    f.write(script.replace(f"KORVA_PRIVATE_{header_version()} ",
                                           f"KORVA_PRIVATE_{version} "))
                subprocess.run([CXX, *TEST_CFLAGS, "-shared", "-o", os.path.join(tmp, "libkorva.so.1"),
                                "-Wl,-soname,libkorva.so.1", "-Wl,--whole-archive", STATIC_LIBRARY,
                                "-Wl,--no-whole-archive", "-Wl,--version-script=" + f.name,
                                "-pthread"], check=True)
                done = subprocess.run([tarvelin, "-?"], capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL,
                                      env=dict(os.environ, LD_LIBRARY_PATH=tmp, LC_ALL="C.UTF-8"))
                if starts:
                    self.assertNotIn("not found", done.stderr)
                    self.assertTrue(done.stdout, done.stderr)
                else:
                    self.assertEqual((done.returncode, done.stdout), (1, ""), done.stderr)
                    self.assertIn(f"version `KORVA_PRIVATE_{header_version()}' not found",
                                  done.stderr)

    @unittest.skipUnless(STATIC, "the programs link libkorva.so.1")
    def test_static_tarvelin_needs_no_library(self):
        self.assertEqual(needed(os.environ["TARVELIN_FILE"]), [])


if __name__ == "__main__":
    unittest.main()
