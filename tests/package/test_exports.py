"""The shared library exports korva.h's functions and nothing else, under the
SONAME of the header's major version."""

import re
import subprocess
import unittest

from support import LIBRARY, header_functions, header_major_version


class Exports(unittest.TestCase):
    def test_only_the_headers_functions_are_exported(self):
        listing = subprocess.run(["nm", "-D", "--defined-only", LIBRARY], capture_output=True,
                                 text=True, check=True).stdout
        symbols = {}
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) >= 3:
                symbols[fields[2]] = fields[1]
        foreign = sorted(name for name in symbols if not name.startswith("korva_"))
        self.assertEqual(foreign, [], "exported symbols outside korva_")
        self.assertEqual(set(symbols), header_functions())
        self.assertEqual({kind for kind in symbols.values()}, {"T"}, "exports other than code")

    def test_soname_follows_the_major_version(self):
        dynamic = subprocess.run(["readelf", "-d", LIBRARY], capture_output=True, text=True,
                                 check=True).stdout
        soname = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", dynamic)
        self.assertIsNotNone(soname, dynamic)
        self.assertEqual(soname.group(1), f"libkorva.so.{header_major_version()}")


if __name__ == "__main__":
    unittest.main()
