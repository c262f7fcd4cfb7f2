# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The streaming Decoder and blocks(), held against decode and read."""

import io
import random
import tracemalloc

import numpy as np
import pytest

import korva
from conftest import EXAMPLE

GOOD = open(EXAMPLE, "rb").read()


@pytest.mark.parametrize("sizes", [[1], [7, 1, 4096], [15], [len(GOOD)]])
def test_pieces_of_any_size_give_decodes_bytes(sizes):
    d = korva.Decoder()
    out, i, k = [], 0, 0
    while i < len(GOOD):
        n = sizes[k % len(sizes)]
        out.append(d.push(memoryview(GOOD)[i:i + n]))
        i, k = i + n, k + 1
    assert d.finish() == b""
    assert b"".join(out) == korva.decode(GOOD) and d.done


def test_info_appears_with_the_header_and_the_layout_at_the_end():
    d = korva.Decoder()
    d.push(GOOD[:14])
    assert d.info is None
    d.push(GOOD[14:15])
    header = d.info
    assert (header.samplerate, header.data_length, header.blocks) == (11025, 77175, None)
    d.push(GOOD[15:])
    assert d.info == korva.info(EXAMPLE)


def test_bytes_after_the_stream_are_counted_not_decoded():
    d = korva.Decoder()
    samples = d.push(GOOD + b"tail") + d.push(b"more")
    d.finish()
    assert samples == korva.decode(GOOD) and d.trailing_bytes == 8
    assert korva.decode(GOOD + b"tail") == samples


def test_a_reset_decoder_decodes_as_a_new_one():
    d = korva.Decoder()
    # Before the reset: a whole file with bytes after it, half of one, and a
    # cut one whose failure was raised.
    for before in (GOOD + b"tail", GOOD[:len(GOOD) // 2], GOOD[:1000]):
        d.push(before)
        if before == GOOD[:1000]:
            with pytest.raises(korva.DataError):
                d.finish()
        d.reset()
        # In pieces, so that each push sizes its output by what is still to come.
        pieces = [d.push(GOOD[i:i + 1000]) for i in range(0, len(GOOD), 1000)]
        assert b"".join(pieces) == korva.decode(GOOD)
        assert d.finish() == b"" and d.done and d.trailing_bytes == 0
        d.reset()
    # A failure after a reset counts only the samples given since.
    d.push(GOOD)
    d.reset()
    given = d.push(GOOD[:1000])
    with pytest.raises(korva.DataError) as cut:
        d.finish()
    assert given and cut.value.certain_bytes == len(given)


def test_a_silent_file_pushed_whole_comes_out_whole():
    # Long runs of one byte code 512 samples in 12 bits: far more output
    # than input in one push.
    silence = bytes([128]) * 3_000_000
    file = korva.encode(silence, 8000)
    assert len(file) < 10_000
    assert korva.Decoder().push(file) == silence


@pytest.fixture(scope="module")
def sounds(tmp_path_factory):
    """Files of each shape: 8-bit mono, 8-bit stereo, 16-bit mono and
    stereo, with a stray byte past the last frame in one of them."""
    rng = np.random.default_rng(3)
    directory = tmp_path_factory.mktemp("sounds")
    result = {}
    for name, data, bits, channels in [
        ("u8 mono", rng.integers(100, 156, 70001, dtype=np.uint8).tobytes(), 8, 1),
        ("u8 stereo", rng.integers(0, 256, 70000, dtype=np.uint8).tobytes(), 8, 2),
        ("i16 mono", rng.integers(-500, 500, 35000, dtype=np.int16).tobytes() + b"x", 16, 1),
        ("i16 stereo", rng.integers(-9, 9, 40000, dtype=np.int16).tobytes(), 12, 2),
    ]:
        path = directory / (name.replace(" ", "-") + ".kor")
        path.write_bytes(korva.encode(data, 22050, bits, channels))
        result[name] = path
    return result


@pytest.mark.parametrize("blocksize", [1, 999, 65536, 10**6])
@pytest.mark.parametrize("dtype", [None, "float32"])
def test_blocks_together_are_read(blocksize, dtype, sounds):
    for name, path in sounds.items():
        whole, _ = korva.read(path, dtype=dtype)
        parts = list(korva.blocks(path, blocksize, dtype=dtype))
        assert all(len(p) == blocksize for p in parts[:-1]) and 0 < len(parts[-1]) <= blocksize
        assert all(p.dtype == whole.dtype and p.shape[1:] == whole.shape[1:] for p in parts)
        np.testing.assert_array_equal(np.concatenate(parts), whole, err_msg=name)


def test_blocks_of_an_empty_sound_are_none():
    assert list(korva.blocks(io.BytesIO(korva.encode(b"", 8000)))) == []


def test_blocks_read_from_a_file_objects_position(sounds):
    path = sounds["u8 stereo"]
    with open(path, "rb") as f:
        data = f.read()
    f = io.BytesIO(b"junk" + data)
    f.seek(4)
    np.testing.assert_array_equal(np.concatenate(list(korva.blocks(f, dtype=None))), korva.read(path, dtype=None)[0])


def test_blocks_yield_what_is_certain_before_a_truncation_fails(sounds):
    data = sounds["i16 mono"].read_bytes()
    got = []
    with pytest.raises(korva.DataError) as caught:
        for block in korva.blocks(io.BytesIO(data[:len(data) // 2]), 1000, dtype=None):
            got.append(block)
    assert caught.value.status == korva.ERR_TRUNCATED and len(got) > 3
    np.testing.assert_array_equal(np.concatenate(got), korva.read(data and sounds["i16 mono"], dtype=None)[0][
        :len(got) * 1000])


def test_blocks_run_in_bounded_memory(tmp_path):
    path = tmp_path / "long.kor"
    rng = random.Random(5)
    # 64 MB of samples: runs of silence with bursts, a file of some 2 MB.
    data = bytearray(64 << 20)
    for _ in range(2000):
        start = rng.randrange(len(data) - 1000)
        data[start:start + 1000] = rng.randbytes(1000)
    path.write_bytes(korva.encode(data, 44100, threads=4))
    tracemalloc.start()
    try:
        frames = 0
        for block in korva.blocks(path, 65536, dtype=None):
            frames += len(block)
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert frames == len(data)
    assert peak < 16 << 20, f"blocks() peaked at {peak} bytes"


def test_empty_pushes_anywhere():
    d = korva.Decoder()
    for empty in (b"", bytearray(), np.empty(0, np.uint8), memoryview(b"")):
        assert d.push(empty) == b""
    samples = d.push(GOOD)
    for empty in (b"", bytearray()):
        assert d.push(empty) == b""
    d.finish()
    assert samples == korva.decode(GOOD) and d.trailing_bytes == 0
