# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Paths and file objects: every kind read() takes, and writes that leave a
complete file or none."""

import io
import os
import pathlib
import stat
import subprocess
import sys

import numpy as np
import pytest

import korva
from conftest import EXAMPLE

@pytest.fixture(scope="module")
def expected():
    return korva.decode(open(EXAMPLE, "rb").read())


@pytest.mark.parametrize("kind", ["str", "pathlib", "bytes", "open file", "BytesIO",
                                  "unbuffered", "offset", "pipe"])
def test_every_kind_of_source(kind, expected, tmp_path):
    data = open(EXAMPLE, "rb").read()
    (tmp_path / "x.kor").write_bytes(b"head" + data)
    sources = {
        "str": lambda: EXAMPLE,
        "pathlib": lambda: pathlib.Path(EXAMPLE),
        "bytes": lambda: os.fsencode(EXAMPLE),
        "open file": lambda: open(EXAMPLE, "rb"),
        "BytesIO": lambda: io.BytesIO(data),
        "unbuffered": lambda: open(EXAMPLE, "rb", buffering=0),
    }

    def at_offset():
        f = open(tmp_path / "x.kor", "rb")
        f.seek(4)
        return f
    sources["offset"] = at_offset
    sources["pipe"] = lambda: subprocess.Popen(["cat", EXAMPLE], stdout=subprocess.PIPE).stdout
    for call in (lambda f: korva.read(f, dtype=None), korva.info,
                 lambda f: np.concatenate(list(korva.blocks(f, dtype=None)))):
        source = sources[kind]()
        result = call(source)
        if isinstance(result, tuple):
            assert result[0].tobytes() == expected and result[1] == 11025
        elif isinstance(result, korva.Info):
            assert result.data_length == len(expected)
        else:
            assert result.tobytes() == expected
        if hasattr(source, "close"):
            source.close()


def test_write_to_file_objects_at_their_position(tmp_path):
    # The example carries no check record.
    samples, rate = korva.read(EXAMPLE, dtype=None)
    out = io.BytesIO()
    out.write(b"prefix")
    korva.write(out, samples, rate, check=False)
    assert out.getvalue() == b"prefix" + open(EXAMPLE, "rb").read()
    with open(tmp_path / "o.kor", "wb", buffering=0) as f:
        korva.write(f, samples, rate, check=False)
    assert (tmp_path / "o.kor").read_bytes() == open(EXAMPLE, "rb").read()


def test_writing_a_path_keeps_its_mode_its_link_and_no_temporary(tmp_path):
    target = tmp_path / "t.kor"
    target.write_bytes(b"old")
    os.chmod(target, 0o640)
    link = tmp_path / "link.kor"
    link.symlink_to("t.kor")
    korva.write(link, np.zeros(100, np.uint8), 8000)
    assert link.is_symlink()
    assert korva.info(target).frames == 100
    assert stat.S_IMODE(target.stat().st_mode) == 0o640
    assert sorted(p.name for p in tmp_path.iterdir()) == ["link.kor", "t.kor"]


def test_a_new_file_gets_the_umasks_mode(tmp_path):
    old = os.umask(0o027)
    try:
        korva.write(tmp_path / "n.kor", np.zeros(4, np.uint8), 8000)
    finally:
        os.umask(old)
    assert stat.S_IMODE((tmp_path / "n.kor").stat().st_mode) == 0o640


def null_device(directory):
    """A null device of the test's own where device nodes can be made (a
    write that wrongly replaced it then takes that one, not the machine's
    /dev/null), else /dev/null."""
    path = directory / "null"
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(1, 3))
        with open(path, "wb") as f:
            f.write(b"x")
    except OSError:
        return "/dev/null"
    return str(path)


def test_a_device_is_written_to_not_replaced(tmp_path):
    null = null_device(tmp_path)
    beside = sorted(os.listdir(os.path.dirname(null)))
    korva.write(null, np.zeros(4, np.uint8), 8000)
    st = os.lstat(null)
    assert stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3)
    assert sorted(os.listdir(os.path.dirname(null))) == beside


def test_a_write_that_fails_midway_leaves_the_old_file_and_no_temporary(tmp_path):
    target = tmp_path / "keep.kor"
    target.write_bytes(b"the old content")
    # A file size limit makes the write fail after the temporary file exists.
    script = (
        "import resource, signal, sys, numpy, korva\n"
        "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
        "resource.setrlimit(resource.RLIMIT_FSIZE, (4096, resource.RLIM_INFINITY))\n"
        "data = numpy.random.default_rng(1).integers(0, 256, 100000).astype(numpy.uint8)\n"
        "try:\n"
        "    korva.write(sys.argv[1], data, 8000)\n"
        "except korva.FileError as e:\n"
        "    print(e.status, e.errno)\n"
    )
    out = subprocess.run([sys.executable, "-c", script, str(target)], capture_output=True,
                         text=True, check=True).stdout.split()
    import errno
    assert out == [str(korva.ERR_WRITE), str(errno.EFBIG)]
    assert target.read_bytes() == b"the old content"
    assert [p.name for p in tmp_path.iterdir()] == ["keep.kor"]
