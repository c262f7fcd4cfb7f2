# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The library's folders stand on one another, each including only from the
ones below it: common at the bottom, the public API on top; and the C++
namespaces follow the folders."""

import os
import re
import unittest

from support import SOURCE_DIR

# The folders of lib/, bottom first, as scripts/check-layers.sh (which CI
# runs on every include) orders them; each may include from those below it.
def layers():
    with open(os.path.join(SOURCE_DIR, "scripts", "check-layers.sh"), encoding="utf-8") as f:
        return re.search(r"^LAYERS=\(([^)]*)\)", f.read(), re.M).group(1).split()


LAYERS = layers()
BELOW = {folder: set(LAYERS[:i]) for i, folder in enumerate(LAYERS)}


def upward_includes():
    """(file, included folder) for each include of a lib/ folder not below."""
    found = []
    lib = os.path.join(SOURCE_DIR, "lib")
    for folder, allowed in BELOW.items():
        directory = os.path.join(lib, folder)
        for name in sorted(os.listdir(directory)) if os.path.isdir(directory) else []:
            if not name.endswith((".h", ".cpp")) or name.endswith("_test.cpp"):
                continue
            with open(os.path.join(directory, name), encoding="utf-8") as f:
                for included in re.findall(r'^#include "(\w+)/', f.read(), re.M):
                    if included in BELOW and included != folder and included not in allowed:
                        found.append((f"lib/{folder}/{name}", included))
    return found


# The namespaces each folder's code may open (a nested "namespace fast {" in
# korva counts as korva::fast). The first folder that a file's path starts
# with decides.
NAMESPACES = {
    "lib/common": {"korva"},
    "lib/stream": {"korva"},
    "lib/api": {"korva"},
    "lib/cpu": {"korva", "korva::cpu"},
    "lib/fast": {"korva", "korva::fast"},
    "lib/check": {"korva::check"},
    "lib/pack": {"korva::pack", "korva::pack::plan"},
    "tests/support/reference": {"korva"},
    # the fast and pack tests' own helpers stay in the namespace they test
    "tests/support/testing": {"korva::testing", "korva::testing::pressure", "korva::fast",
                              "korva::pack"},
    "programs/tarvelin": {"tarvelin_app"},
    "programs/korva": {"korva_cli"},
    "programs/common": {"programs"},
    "fuzz": {"korva::fuzz"},
    "bench": {"korva::bench"},
}


def misplaced_namespaces():
    """(file, namespace) for each namespace opened outside its folder."""
    found = []
    for folder, allowed in NAMESPACES.items():
        for directory, _, names in os.walk(os.path.join(SOURCE_DIR, folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp")):
                    continue
                path = os.path.join(directory, name)
                with open(path, encoding="utf-8") as f:
                    text = f.read()
                opened = []  # the named namespaces open at each line
                for line in text.splitlines():
                    # "namespace a::b {}" only makes a name known to an alias
                    start = re.match(r"^namespace ([\w:]+) \{(?!\})", line)
                    if start:
                        full = "::".join(opened + [start.group(1)])
                        opened.append(start.group(1))
                        if full not in allowed:
                            found.append((os.path.relpath(path, SOURCE_DIR), full))
                    elif re.match(r"^\}\s*// namespace [\w:]+$", line) and opened:
                        opened.pop()
    return found


class Layers(unittest.TestCase):
    def test_namespaces_follow_the_folders(self):
        self.assertEqual(misplaced_namespaces(), [])

    def test_no_folder_includes_from_above(self):
        self.assertTrue(os.path.isfile(os.path.join(SOURCE_DIR, "lib", "common", "export.h")))
        self.assertEqual(upward_includes(), [])


if __name__ == "__main__":
    unittest.main()
