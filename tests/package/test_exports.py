# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The shared library exports korva.h's functions under their version nodes,
the private interface of this tree's programs in a node of its own, and
nothing else, under the SONAME of the header's major version."""

import os
import re
import unittest

from support import (LIBRARY, SOURCE_DIR, header_functions, header_major_version, header_version,
                     tool_output)


def exports():
    """Each exported symbol: name (demangled) -> (nm kind, version node)."""
    listing = tool_output(["nm", "-D", "--defined-only", "--demangle", "--with-symbol-versions",
                           LIBRARY])
    symbols = {}
    for line in listing.splitlines():
        # A version node's own symbol carries no version: it is its own.
        match = re.match(r"[0-9a-f]+ (\w) (.*?)(?:@@?(\w[\w.]*))?$", line)
        if match:
            name = match.group(2)
            symbols[name] = (match.group(1), match.group(3) or name)
    return symbols


def program_interface():
    """The functions the codec's headers mark for this tree's programs."""
    names = set()
    for directory, _, files in os.walk(os.path.join(SOURCE_DIR, "lib")):
        for name in files:
            if name.endswith(".h"):
                with open(os.path.join(directory, name), encoding="utf-8") as f:
                    names |= set(re.findall(r"^KORVA_PROGRAM_API\b[^;(]*?\b(\w+)\s*\(", f.read(), re.M))
    return names


class Exports(unittest.TestCase):
    def test_only_the_headers_functions_are_exported(self):
        symbols = exports()
        public = {name: symbol for name, symbol in symbols.items() if name.startswith("korva_")}
        self.assertEqual(set(public), header_functions())
        self.assertEqual({kind for kind, _ in public.values()}, {"T"}, "exports other than code")
        for name, (_, node) in public.items():
            self.assertRegex(node, r"^KORVA_\d+\.\d+$", name)

        # Besides them only the version nodes themselves, and the private
        # interface tarvelin calls, in its own node named with the version.
        rest = {name: symbol for name, symbol in symbols.items() if name not in public}
        nodes = {name for name, (kind, _) in rest.items() if kind == "A"}
        self.assertEqual(nodes, {node for _, node in symbols.values()})
        private = {name: symbol for name, symbol in rest.items() if name not in nodes}
        self.assertEqual({node for _, node in private.values()}, {f"KORVA_PRIVATE_{header_version()}"})
        self.assertEqual({kind for kind, _ in private.values()}, {"T"})
        self.assertEqual({re.match(r"tarvelin::(\w+)\(", name).group(1) for name in private},
                         program_interface())

    def test_soname_follows_the_major_version(self):
        dynamic = tool_output(["readelf", "-d", LIBRARY])
        soname = re.search(r"\(SONAME\)\s+Library soname: \[([^\]]+)\]", dynamic)
        self.assertIsNotNone(soname, dynamic)
        self.assertEqual(soname.group(1), f"libkorva.so.{header_major_version()}")


if __name__ == "__main__":
    unittest.main()
