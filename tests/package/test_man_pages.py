# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The manual pages built from doc/man/*.md: groff and mandoc take them
without a warning, each is dated, and korva(3) documents everything korva.h
declares."""

import glob
import os
import re
import shutil
import subprocess
import unittest

from support import HAVE_PANDOC, MAN_DIR, TOOL_ENV, header_functions, header_macros, read_text


@unittest.skipUnless(HAVE_PANDOC, "pandoc not found at configure time: no manual pages built")
class ManPages(unittest.TestCase):
    def pages(self):
        pages = sorted(glob.glob(os.path.join(MAN_DIR, "*.[1-9]")))
        names = {os.path.basename(p) for p in pages}
        self.assertTrue({"tarvelin.1", "korva.3"} <= names, names)
        return pages

    @unittest.skipUnless(shutil.which("groff"), "groff not installed")
    def test_groff_gives_no_warning(self):
        for page in self.pages():
            with self.subTest(page=os.path.basename(page)):
                result = subprocess.run(["groff", "-man", "-ww", "-z", page], capture_output=True,
                                        text=True, env=TOOL_ENV)
                self.assertEqual((result.returncode, result.stderr), (0, ""))

    # pandoc's \f[C] and \f[V] are groff's constant-width fonts, which mandoc
    # does not know (pandoc 2.x); every other report is a fault of the page.
    @unittest.skipUnless(shutil.which("mandoc"), "mandoc not installed")
    def test_mandoc_lint_reports_only_pandocs_fonts(self):
        for page in self.pages():
            with self.subTest(page=os.path.basename(page)):
                result = subprocess.run(["mandoc", "-Tlint", "-W", "all", page],
                                        capture_output=True, text=True, env=TOOL_ENV)
                reports = [line for line in (result.stdout + result.stderr).splitlines()
                           if not re.search(r"invalid escape sequence: \\f\[[CV]\]$", line)]
                self.assertEqual(reports, [])

    def test_each_page_is_dated(self):
        for page in self.pages():
            with open(page, encoding="utf-8") as f:
                title = re.search(r'^\.TH "[^"]*" "\d" "([^"]*)"', f.read(), re.M)
            self.assertIsNotNone(title, page)
            self.assertRegex(title.group(1), r"^\d{4}-\d{2}-\d{2}$", page)

    @unittest.skipUnless(shutil.which("man"), "man not installed")
    def test_man_shows_each_page(self):
        env = dict(os.environ, MANWIDTH="80", MANPAGER="cat", PAGER="cat", LC_ALL="C.UTF-8")
        for page in self.pages():
            name = os.path.basename(page).rsplit(".", 1)[0]
            with self.subTest(page=os.path.basename(page)):
                result = subprocess.run(["man", "--warnings", "-l", page], capture_output=True,
                                        text=True, env=env)
                self.assertEqual((result.returncode, result.stderr), (0, ""))
                self.assertIn("NAME", result.stdout)
                self.assertIn(name, result.stdout)

    def test_library_page_names_all_of_the_header(self):
        page = read_text("doc", "man", "korva.3.md")
        described = set(re.findall(r"\b(?:korva|KORVA)_\w+", page.replace("\\_", "_")))
        self.assertEqual(sorted((header_functions() | header_macros()) - described), [])


if __name__ == "__main__":
    unittest.main()
