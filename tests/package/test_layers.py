# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The library's folders stand on one another, each including only from the
ones below it: common at the bottom, the public API on top."""

import os
import re
import unittest

from support import SOURCE_DIR

# Each folder of lib/ with the folders it may include from (besides itself).
# A folder not named here is not checked.
BELOW = {
    "common": set(),
    "cpu": {"common"},
    "stream": {"common", "cpu"},
    "fast": {"common", "cpu", "stream"},
    "pack": {"common", "cpu", "stream", "fast"},
    "api": {"common", "cpu", "stream", "fast", "pack"},
}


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


class Layers(unittest.TestCase):
    def test_no_folder_includes_from_above(self):
        self.assertTrue(os.path.isfile(os.path.join(SOURCE_DIR, "lib", "common", "export.h")))
        self.assertEqual(upward_includes(), [])


if __name__ == "__main__":
    unittest.main()
