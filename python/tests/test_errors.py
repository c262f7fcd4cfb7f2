# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Every failure, through every entry point: the same status, the library's
message, the right exception class."""

import errno
import io
import os
import struct
import subprocess
import sys

import numpy as np
import pytest

import korva
from conftest import EXAMPLE

GOOD = open(EXAMPLE, "rb").read()

BAD_FILES = [
    ("empty", b"", korva.ERR_SHORT_HEADER),
    ("short header", GOOD[:14], korva.ERR_SHORT_HEADER),
    ("other signature", b"RIFF" + GOOD[4:], korva.ERR_SIGNATURE),
    ("short and not KORVA", b"KORVX", korva.ERR_SIGNATURE),
    ("version 1", GOOD[:13] + bytes([GOOD[13] | 0x20]) + GOOD[14:], korva.ERR_VERSION),
    ("negative length", GOOD[:9] + struct.pack("<i", -5) + GOOD[13:], korva.ERR_LENGTH),
    ("header alone", GOOD[:15], korva.ERR_TRUNCATED),
    ("cut in half", GOOD[:len(GOOD) // 2], korva.ERR_TRUNCATED),
    ("one byte short", GOOD[:-1], korva.ERR_TRUNCATED),
]


def via_read_path(data, tmp_path):
    (tmp_path / "bad.kor").write_bytes(data)
    korva.read(tmp_path / "bad.kor", dtype=None)


def via_info(data, tmp_path):
    (tmp_path / "bad.kor").write_bytes(data)
    korva.info(str(tmp_path / "bad.kor"))


def via_blocks(data, tmp_path):
    for _ in korva.blocks(io.BytesIO(data), 1000, dtype=None):
        pass


def via_decoder(data, tmp_path):
    d = korva.Decoder()
    for i in range(0, len(data), 3):
        d.push(data[i:i + 3])
    d.finish()


ENTRY_POINTS = {
    "read path": via_read_path,
    "read file object": lambda data, _: korva.read(io.BytesIO(data), dtype=None),
    "info": via_info,
    "decode": lambda data, _: korva.decode(data),
    "Decoder": via_decoder,
    "blocks": via_blocks,
}


@pytest.mark.parametrize("name,data,status", BAD_FILES, ids=[c[0] for c in BAD_FILES])
@pytest.mark.parametrize("entry", ENTRY_POINTS)
def test_bad_data_raises_a_data_error(name, data, status, entry, tmp_path):
    with pytest.raises(korva.DataError) as caught:
        ENTRY_POINTS[entry](data, tmp_path)
    e = caught.value
    assert isinstance(e, ValueError) and isinstance(e, korva.Error)
    assert not isinstance(e, OSError)
    assert e.status == status
    assert e.message in str(e) and e.message == korva.DataError(status).message
    if entry in ("read path", "info"):
        assert e.filename.endswith("bad.kor") and "bad.kor" in str(e)


@pytest.mark.parametrize("cut", [15, 100, len(GOOD) // 2, len(GOOD) - 1])
def test_a_truncated_file_tells_and_keeps_the_certain_samples(cut):
    full = korva.decode(GOOD)
    with pytest.raises(korva.DataError) as by_decode:
        korva.decode(GOOD[:cut])
    certain = by_decode.value.certain_bytes
    assert by_decode.value.partial == full[:certain]
    assert f"after {certain} certain sample bytes" in str(by_decode.value)
    if cut > 100:
        assert 0 < certain < len(full)

    with pytest.raises(korva.DataError) as by_read:
        korva.read(io.BytesIO(GOOD[:cut]), dtype=None)
    assert by_read.value.certain_bytes == certain
    np.testing.assert_array_equal(by_read.value.partial, np.frombuffer(full[:certain], np.uint8))

    d = korva.Decoder()
    given = d.push(GOOD[:cut])
    with pytest.raises(korva.DataError) as by_decoder:
        d.finish()
    assert by_decoder.value.certain_bytes == certain and given == full[:certain]


def test_a_failed_decoder_stays_failed():
    d = korva.Decoder()
    with pytest.raises(korva.DataError):
        d.push(b"NOT A KORVA FILE")
    for call in (lambda: d.push(GOOD), d.finish):
        with pytest.raises(korva.DataError) as again:
            call()
        assert again.value.status == korva.ERR_SIGNATURE
    d.reset()
    assert d.push(GOOD) == korva.decode(GOOD)


# Run in a process of its own under an address-space limit that leaves
# room for the decoder's output (64 MiB of silence from one push, grown by
# realloc: some 1.5 times that at its peak) but not for the bytes object
# that hands it out as well.
_SHORT_OF_MEMORY = """
import resource
import korva
N = 64 << 20
file = korva.encode(bytes([128]) * N, 8000)
d = korva.Decoder()
d.push(file[:15])
with open("/proc/self/status") as status:
    vm = next(int(line.split()[1]) * 1024 for line in status if line.startswith("VmSize:"))
resource.setrlimit(resource.RLIMIT_AS, (vm + N * 7 // 4, resource.RLIM_INFINITY))
for call in (lambda: d.push(file[15:]), lambda: d.push(b""), d.finish):
    try:
        print(len(call()))
    except korva.Error as e:
        print(type(e).__name__, e.status)
    except Exception as e:
        print(type(e).__name__)
"""


@pytest.mark.skipif(not os.path.exists("/proc/self/status"), reason="needs Linux's /proc")
def test_a_decoder_without_memory_for_its_samples_fails_and_stays_failed():
    # The input is taken, its samples cannot be handed out: nothing may go
    # on as if they had been, neither a later push nor finish.
    result = subprocess.run([sys.executable, "-c", _SHORT_OF_MEMORY], capture_output=True,
                            text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"Error {korva.ERR_NO_MEMORY}"] * 3


@pytest.mark.parametrize("call", [korva.read, korva.info,
                                  lambda p: list(korva.blocks(p, dtype=None))])
def test_unreadable_paths_raise_a_file_error(call, tmp_path):
    for path, code in ((tmp_path / "missing.kor", errno.ENOENT), (tmp_path, errno.EISDIR)):
        with pytest.raises(korva.FileError) as caught:
            call(path)
        e = caught.value
        assert isinstance(e, OSError) and isinstance(e, korva.Error)
        assert not isinstance(e, ValueError)
        assert e.status == korva.ERR_READ and e.errno == code
        assert e.filename == str(path) and str(path) in str(e) and e.strerror in str(e)
        assert isinstance(e.__cause__, OSError)


class BrokenFile(io.RawIOBase):
    def readable(self):
        return True

    def writable(self):
        return True

    def readinto(self, b):
        raise OSError(errno.EIO, "Input/output error")

    def write(self, b):
        raise OSError(errno.ENOSPC, "No space left on device")


def test_failing_file_objects_raise_file_errors():
    for call in (lambda f: korva.read(f, dtype=None), korva.info,
                 lambda f: list(korva.blocks(f, dtype=None))):
        with pytest.raises(korva.FileError) as caught:
            call(BrokenFile())
        assert caught.value.status == korva.ERR_READ and caught.value.errno == errno.EIO
    with pytest.raises(korva.FileError) as caught:
        korva.write(BrokenFile(), np.zeros(10, np.uint8), 8000)
    assert caught.value.status == korva.ERR_WRITE and caught.value.errno == errno.ENOSPC


def test_a_path_in_a_missing_directory_is_a_write_error(tmp_path):
    target = tmp_path / "no" / "such.kor"
    with pytest.raises(korva.FileError) as caught:
        korva.write(target, np.zeros(10, np.uint8), 8000)
    assert caught.value.status == korva.ERR_WRITE and caught.value.errno == errno.ENOENT
    assert caught.value.filename == str(target)


ARGUMENT_ERRORS = [
    ("int64 data", lambda: korva.write(io.BytesIO(), np.arange(10), 8000), TypeError),
    ("three channels", lambda: korva.write(io.BytesIO(), np.zeros((10, 3), np.uint8), 8000),
     ValueError),
    ("3-d data", lambda: korva.write(io.BytesIO(), np.zeros((2, 2, 2), np.uint8), 8000),
     ValueError),
    ("12 bits in uint8", lambda: korva.write(io.BytesIO(), np.zeros(4, np.uint8), 8000, 12),
     ValueError),
    ("8 bits in int16", lambda: korva.write(io.BytesIO(), np.zeros(4, np.int16), 8000, 8),
     ValueError),
    ("17 bits", lambda: korva.write(io.BytesIO(), np.zeros(4), 8000, 17), ValueError),
    ("rate 0", lambda: korva.write(io.BytesIO(), np.zeros(4, np.uint8), 0), ValueError),
    ("rate 2**31", lambda: korva.encode(b"ab", 2**31), ValueError),
    ("float rate", lambda: korva.encode(b"ab", 8000.0), TypeError),
    ("bits 0", lambda: korva.encode(b"ab", 8000, bits=0), ValueError),
    ("channels 3", lambda: korva.encode(b"ab", 8000, channels=3), ValueError),
    ("threads 0", lambda: korva.encode(b"ab", 8000, threads=0), ValueError),
    ("str samples", lambda: korva.encode("ab", 8000), TypeError),
    ("str file", lambda: korva.decode("KORVA"), TypeError),
    ("int8 dtype", lambda: korva.read(io.BytesIO(GOOD), dtype="int8"), ValueError),
    ("blocksize 0", lambda: next(korva.blocks(io.BytesIO(GOOD), 0, dtype=None)), ValueError),
    ("text-mode file", lambda: korva.read(io.StringIO("KORVA"), dtype=None), TypeError),
    ("non-contiguous bytes", lambda: korva.decode(memoryview(GOOD)[::2]), BufferError),
]


@pytest.mark.parametrize("name,call,kind", ARGUMENT_ERRORS, ids=[c[0] for c in ARGUMENT_ERRORS])
def test_wrong_arguments_raise_before_any_work(name, call, kind):
    with pytest.raises(kind):
        call()


def test_what_is_no_korva_file_is_read_no_further_than_its_header():
    for call in (korva.read, korva.info):
        f = io.BytesIO(b"RIFF" + bytes(10_000_000))
        with pytest.raises(korva.DataError):
            call(f)
        assert f.tell() == 15


def test_errors_cross_process_boundaries_whole():
    import pickle
    errors = []
    for call in (lambda: korva.decode(GOOD[:100]), lambda: korva.decode(b"RIFF" * 5),
                 lambda: korva.read("/no/such.kor", dtype=None)):
        with pytest.raises(korva.Error) as caught:
            call()
        errors.append(caught.value)
    for e in errors:
        again = pickle.loads(pickle.dumps(e))
        assert type(again) is type(e) and str(again) == str(e) and again.status == e.status
    assert pickle.loads(pickle.dumps(errors[0])).partial == errors[0].partial
    assert pickle.loads(pickle.dumps(errors[2])).errno == errno.ENOENT


def streamed(data):
    d = korva.Decoder()
    samples = b"".join(d.push(data[i:i + 97]) for i in range(0, len(data), 97))
    d.finish()
    return samples


def test_damaged_streams_give_one_answer_through_every_entry_point():
    rng = np.random.default_rng(21)
    seen = set()
    for _ in range(200):
        # Whole or cut anywhere, bits flipped anywhere after the header.
        data = bytearray(GOOD[:rng.choice([len(GOOD), rng.integers(15, len(GOOD))])])
        for at in rng.integers(15, max(len(data), 16), rng.integers(1, 4)):
            if at < len(data):
                data[at] ^= 1 << rng.integers(0, 8)
        data = bytes(data)
        outcomes = []
        for call in (
            lambda: korva.decode(data),
            lambda: korva.read(io.BytesIO(data), dtype=None)[0].tobytes(),
            lambda: streamed(data),
            lambda: b"".join(b.tobytes() for b in korva.blocks(io.BytesIO(data), 333, dtype=None)),
        ):
            try:
                outcomes.append(("ok", call()))
            except korva.DataError as e:
                outcomes.append((e.status, e.certain_bytes))
        assert outcomes == [outcomes[0]] * 4
        seen.add(outcomes[0][0])
        if outcomes[0][0] == "ok":
            assert korva.info(io.BytesIO(data)).data_length == len(outcomes[0][1])
        else:
            with pytest.raises(korva.DataError):
                korva.info(io.BytesIO(data))
    assert seen == {"ok", korva.ERR_TRUNCATED}
