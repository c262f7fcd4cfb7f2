# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""One version across the tree: korva.h states it, CMake and the Python
module read it there, and debian/changelog's entry and the release date
agree with it; scripts/release.sh changes them together and packs the
tarball."""

import hashlib
import os
import re
import shutil
import subprocess
import tarfile
import tempfile
import unittest

from support import SOURCE_DIR, header_version, read_text

CMAKE_VERSION = os.environ.get("TARVELIN_VERSION", "")
RELEASE_DATE = os.environ.get("TARVELIN_RELEASE_DATE", "")


def changelog_entries(text):
    """(version, date as YYYY-MM-DD) of each debian/changelog entry, newest first."""
    months = "Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec".split()
    versions = re.findall(r"^tarvelin \(([^)]+)\) ", text, re.M)
    dates = ["%s-%02d-%02d" % (year, months.index(month) + 1, int(day)) for day, month, year in
             re.findall(r"^ -- .*>  \w{3}, (\d{1,2}) (\w{3}) (\d{4}) ", text, re.M)]
    return list(zip(versions, dates))


class Version(unittest.TestCase):
    def test_changelog_cmake_and_header_agree(self):
        version = header_version()
        self.assertEqual(CMAKE_VERSION, version)
        entries = changelog_entries(read_text("debian", "changelog"))
        self.assertRegex(entries[0][0], r"^\d+\.\d+\.\d+-\d+$")
        self.assertEqual(entries[0][0].split("-")[0], version)
        # The package's first upload of this version came out on the release day.
        self.assertEqual(dict(entries)[version + "-1"], RELEASE_DATE)
        self.assertEqual(read_text("debian", "source", "format").strip(), "3.0 (quilt)")

    @unittest.skipUnless(shutil.which("git"), "scripts/release.sh needs git")
    def test_release_script_writes_the_version_and_packs_the_tree(self):
        files = ["CMakeLists.txt", "include/korva.h", "debian/changelog", "debian/control",
                 "scripts/release.sh"]
        with tempfile.TemporaryDirectory() as tree:
            for name in files:
                os.makedirs(os.path.dirname(os.path.join(tree, name)), exist_ok=True)
                shutil.copy2(os.path.join(SOURCE_DIR, name), os.path.join(tree, name))
            subprocess.run(["git", "init", "-q", tree], check=True)
            subprocess.run(["git", "-C", tree, "add", "."], check=True)
            release = [os.path.join(tree, "scripts", "release.sh"), "-o", os.path.join(tree, "out")]
            env = dict(os.environ, DEBFULLNAME="", DEBEMAIL="")
            tarballs = []
            for args in (["1.2.3", "2027-01-02"], ["1.2.3", "2027-01-02"], []):
                subprocess.run(release + args, check=True, cwd=tree, env=env,
                               stdout=subprocess.DEVNULL)
                with open(os.path.join(tree, "out", "tarvelin-1.2.3.tar.xz"), "rb") as f:
                    tarballs.append(f.read())
            # The same tree packs to the same bytes, the entry written once.
            self.assertEqual(len(set(tarballs)), 1)
            with open(os.path.join(tree, "include", "korva.h"), encoding="utf-8") as f:
                header = f.read()
            for part, number in (("MAJOR", 1), ("MINOR", 2), ("PATCH", 3)):
                self.assertIn(f"\n#define KORVA_VERSION_{part} {number}\n", header)
            with open(os.path.join(tree, "CMakeLists.txt"), encoding="utf-8") as f:
                self.assertIn("\nset(TARVELIN_RELEASE_DATE 2027-01-02)\n", f.read())
            with open(os.path.join(tree, "debian", "changelog"), encoding="utf-8") as f:
                changelog = f.read()
            entries = changelog_entries(changelog)
            self.assertEqual(entries[0], ("1.2.3-1", "2027-01-02"))
            self.assertEqual(entries[1:], changelog_entries(read_text("debian", "changelog")))
            self.assertIn(" -- The Tarvelin developers <", changelog)

            out = os.path.join(tree, "out")
            with open(os.path.join(out, "tarvelin-1.2.3.tar.xz.sha256"), encoding="utf-8") as f:
                self.assertEqual(f.read(), "%s  tarvelin-1.2.3.tar.xz\n"
                                 % hashlib.sha256(tarballs[0]).hexdigest())
            self.assertEqual(os.readlink(os.path.join(out, "tarvelin_1.2.3.orig.tar.xz")),
                             "tarvelin-1.2.3.tar.xz")
            with tarfile.open(os.path.join(out, "tarvelin-1.2.3.tar.xz")) as tar:
                members = tar.getmembers()
            self.assertEqual(sorted(m.name for m in members),
                             ["tarvelin-1.2.3/" + name for name in sorted(files)
                              if not name.startswith("debian/")])
            self.assertEqual({(m.uid, m.gid) for m in members}, {(0, 0)})

    def test_release_script_refuses_what_is_no_version_or_date(self):
        for args in (["1.2"], ["v1.2.3"], ["1.2.3", "2027-13-01"], ["1.2.3", "tomorrow"]):
            with self.subTest(args):
                done = subprocess.run([os.path.join(SOURCE_DIR, "scripts", "release.sh"), "-o",
                                       os.devnull] + args, capture_output=True, text=True)
                self.assertEqual(done.returncode, 1)
                self.assertRegex(done.stderr, r"^release\.sh: '.*' is no (version|date)")


if __name__ == "__main__":
    unittest.main()
