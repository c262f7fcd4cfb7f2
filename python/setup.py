# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Builds the korva module, by default with libkorva inside it.

The extension links a static, position-independent libkorva (the CMake
target korva_core, the same objects as the installed libkorva.a) built here
from the sources of the tree this directory sits in, so the installed module
depends on no libkorva.so.1. CMake and a C++20 compiler are needed; pybind11
is taken from its Python package when installed, else from the system's
headers (Debian: pybind11-dev).

KORVA_BUILD_DIR, when set, is where the library and the extension are built
(instead of ./build), so that builds with different compilers or flags do not
share one directory.

KORVA_SYSTEM_LIBRARY=1 links the installed libkorva.so.1 instead, as a
distribution's package does (one copy of the codec on the system, which its
own updates reach): found in KORVA_LIBRARY_DIR when set (a directory holding
libkorva.so, such as a build tree), else where pkg-config's korva.pc says
(Debian: libkorva-dev). CMake is then not needed. The header is still this
tree's include/korva.h: the module is built for the library of its own
version.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build import build
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
TREE = HERE.parent


def library_version():
    """The version korva.h states: the module's version too."""
    header = (TREE / "include" / "korva.h").read_text()
    parts = [re.search(rf"#define KORVA_VERSION_{p} (\d+)", header).group(1)
             for p in ("MAJOR", "MINOR", "PATCH")]
    return ".".join(parts)


def pybind11_include():
    try:
        import pybind11
        return [pybind11.get_include()]
    except ImportError:
        return []  # the system's /usr/include/pybind11


class BuildIn(build):
    """Builds in KORVA_BUILD_DIR when set (the other commands follow)."""

    def initialize_options(self):
        super().initialize_options()
        self.build_base = os.environ.get("KORVA_BUILD_DIR") or self.build_base


def use_system_library():
    value = os.environ.get("KORVA_SYSTEM_LIBRARY", "")
    if value not in ("", "0", "1"):
        sys.exit(f"korva: KORVA_SYSTEM_LIBRARY is {value!r}; 1 links the installed "
                 "libkorva.so.1, 0 or unset builds the library into the module")
    return value == "1"


def pkg_config_dirs(flag):
    """The directories of pkg-config's -I or -L options for korva."""
    option = {"-I": "--cflags-only-I", "-L": "--libs-only-L"}[flag]
    output = subprocess.run(["pkg-config", option, "korva"], check=True,
                            capture_output=True, text=True).stdout
    return [word[2:] for word in output.split() if word.startswith(flag)]


def system_library_dirs():
    """(include dirs, library dirs) where the installed libkorva is."""
    given = os.environ.get("KORVA_LIBRARY_DIR")
    if given:
        if not (Path(given) / "libkorva.so").exists():
            sys.exit(f"korva: KORVA_LIBRARY_DIR={given} holds no libkorva.so")
        return [], [given]
    if shutil.which("pkg-config") is None or subprocess.run(
            ["pkg-config", "--exists", "korva"]).returncode != 0:
        sys.exit("korva: KORVA_SYSTEM_LIBRARY=1, but pkg-config finds no korva.pc (Debian: "
                 "apt-get install pkgconf libkorva-dev), and KORVA_LIBRARY_DIR is not set")
    return pkg_config_dirs("-I"), pkg_config_dirs("-L")


class BuildWithLibrary(build_ext):
    """Builds the static library with CMake first, then the extension on it;
    or, with KORVA_SYSTEM_LIBRARY=1, links the extension to libkorva.so.1."""

    def run(self):
        if use_system_library():
            include_dirs, library_dirs = system_library_dirs()
            for ext in self.extensions:
                # The tree's korva.h first: the module's own version.
                ext.include_dirs += include_dirs
                ext.library_dirs += library_dirs
                ext.libraries.append("korva")
            super().run()
            return
        if not (TREE / "lib").is_dir():
            sys.exit("korva: the library's sources are not beside this directory; build the "
                     "module from the source tree (pip install ./python)")
        if shutil.which("cmake") is None:
            sys.exit("korva: cmake is needed to build the library (Debian: apt-get install cmake)")
        cmake_dir = Path(self.build_temp).resolve() / "libkorva"
        configure = ["cmake", "-S", str(TREE), "-B", str(cmake_dir),
                     "-DCMAKE_BUILD_TYPE=Release", "-DTARVELIN_TESTS=OFF",
                     "-DTARVELIN_PACK=ON"]
        subprocess.run(configure, check=True, stdout=subprocess.DEVNULL)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(min(os.cpu_count() or 1, 4))
        subprocess.run(["cmake", "--build", str(cmake_dir), "--target", "korva_core",
                        "--parallel", jobs], check=True)
        library = cmake_dir / "libkorva.a"
        for ext in self.extensions:
            ext.extra_objects = [str(library)]
            # Relinked whenever the library changed, not only its own source.
            ext.depends.append(str(library))
            # The library's C symbols stay inside the extension.
            ext.extra_link_args.append("-Wl,--exclude-libs,ALL")
        super().run()


setup(
    name="korva",
    version=library_version(),
    description="Read and write KORVA sound files (.kor) with numpy, soundfile-style",
    long_description=(HERE / "README.md").read_text(),
    long_description_content_type="text/markdown",
    python_requires=">=3.9",
    install_requires=["numpy"],
    package_dir={"": "src"},
    packages=["korva"],
    package_data={"korva": ["py.typed", "*.pyi"]},
    ext_modules=[Extension(
        "korva._korva",
        sources=["ext/korva_module.cpp"],
        # programs/: the korva program's sample narrowing, which write shares.
        include_dirs=[str(TREE / "include"), str(TREE / "programs")] + pybind11_include(),
        language="c++",
        extra_compile_args=["-std=c++20", "-fvisibility=hidden", "-O2", "-Wall", "-Wextra",
                            "-Wshadow", "-Wconversion", "-Wsign-conversion"],
        extra_link_args=["-pthread"],
    )],
    cmdclass={"build": BuildIn, "build_ext": BuildWithLibrary},
    zip_safe=False,
)
