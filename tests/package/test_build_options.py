# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""What the build's options leave out is not built: the benchmarks only with
TARVELIN_BENCHMARKS."""

import os
import unittest

BUILD_DIR = os.environ.get("KORVA_BUILD_DIR", "")
BENCHMARKS = os.environ.get("TARVELIN_BENCHMARKS", "OFF") == "ON"


def targets():
    """The names of the targets this build tree holds."""
    with open(os.path.join(BUILD_DIR, "CMakeFiles", "TargetDirectories.txt"), encoding="utf-8") as f:
        return {os.path.basename(line.strip())[:-len(".dir")] for line in f if line.strip()}


class BuildOptions(unittest.TestCase):
    def test_benchmarks_only_when_asked_for(self):
        benchmarks = {name for name in targets() if "bench" in name}
        if not BENCHMARKS:
            self.assertEqual(benchmarks, set())
            return
        expected = {"tarvelin_bench_cores"}
        if os.environ.get("KORVA_FILE"):
            expected |= {"korva_pack_bench", "encode_bench"}
        self.assertEqual(benchmarks, expected)


if __name__ == "__main__":
    unittest.main()
