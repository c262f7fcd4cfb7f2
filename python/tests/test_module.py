# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""What the module promises about itself: versions, documentation, stubs."""

import importlib.resources
import inspect
import re

import korva
from conftest import TREE


def test_versions_are_the_headers():
    header = open(f"{TREE}/include/korva.h").read()
    parts = [re.search(rf"#define KORVA_VERSION_{p} (\d+)", header).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    assert korva.__version__ == ".".join(parts) == korva.library_version()


def test_every_public_name_is_documented():
    for name in korva.__all__:
        thing = getattr(korva, name)
        if name != "__version__":
            assert inspect.getdoc(thing), name
        for member, value in vars(thing).items() if inspect.isclass(thing) else ():
            if not member.startswith("_") and callable(value):
                assert inspect.getdoc(value), f"{name}.{member}"


def test_the_package_ships_its_type_information():
    files = importlib.resources.files("korva")
    assert files.joinpath("py.typed").is_file() and files.joinpath("_korva.pyi").is_file()
