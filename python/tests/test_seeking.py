# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""read(), blocks() and info() as soundfile has them: any stretch of frames,
held against soundfile reading the same samples from the WAV clips they
were packed from; file descriptors, out arrays, cut files, threads and the
memory a read holds."""

import io
import os
import tracemalloc

import numpy as np
import pytest

import korva
from conftest import AUDIO, CLIPS

soundfile = pytest.importorskip("soundfile")

# (frames, start, stop) as soundfile takes them.
STRETCHES = [
    (-1, 0, None), (100, 0, None), (-1, 1000, None), (-1, -700, None), (-1, 10, 4000),
    (-1, -5000, -100), (50, 3000, None), (-1, 4000, 10), (-1, 10**9, None), (10**9, 17, None),
    (0, 5, None),
]


@pytest.mark.parametrize("clip", CLIPS)
def test_stretches_are_soundfiles(clip, packed):
    wav = os.path.join(AUDIO, clip)
    for dtype in ("float64", "float32", "int16", "int32"):
        for frames, start, stop in STRETCHES:
            for always_2d in (False, True):
                want, rate = soundfile.read(wav, frames, start, stop, dtype=dtype,
                                            always_2d=always_2d)
                got, got_rate = korva.read(packed[clip], frames, start, stop, dtype=dtype,
                                           always_2d=always_2d)
                assert got_rate == rate
                assert got.dtype == want.dtype and got.shape == want.shape, (frames, start, stop)
                np.testing.assert_array_equal(got, want, err_msg=f"{frames} {start} {stop}")
    # The default is float64, as soundfile's.
    assert korva.read(packed[clip])[0].dtype == np.float64


@pytest.mark.parametrize("clip", CLIPS)
def test_out_arrays_are_filled_as_soundfile_fills_them(clip, packed):
    wav = os.path.join(AUDIO, clip)
    channels = soundfile.info(wav).channels
    for dtype in ("float64", "int16"):
        for length, frames, start in [(300, -1, 0), (300, 100, 50), (300, -1, -120)]:
            shape = (length, channels) if channels == 2 else (length,)
            want_out = np.full(shape, 7, dtype)
            got_out = np.full(shape, 7, dtype)
            want, _ = soundfile.read(wav, frames, start, out=want_out)
            got, _ = korva.read(packed[clip], frames, start, out=got_out)
            np.testing.assert_array_equal(got, want)
            np.testing.assert_array_equal(got_out, want_out)
            assert np.shares_memory(got, got_out)


@pytest.mark.parametrize("clip", CLIPS)
def test_blocks_are_soundfiles(clip, packed):
    wav = os.path.join(AUDIO, clip)
    for blocksize, overlap, frames, start, stop in [
            (1000, 0, -1, 0, None), (1000, 100, -1, 0, None), (4096, 1, -1, 333, None),
            (777, 0, 5000, 10, None), (500, 499, -1, -2000, -10)]:
        want = list(soundfile.blocks(wav, blocksize, overlap, frames, start, stop))
        got = list(korva.blocks(packed[clip], blocksize, overlap, frames, start, stop))
        assert len(got) == len(want), (blocksize, overlap, frames, start, stop)
        for g, w in zip(got, want):
            np.testing.assert_array_equal(g, w)
    # With out, every block is out itself (the last a part of it).
    out = np.empty((256, 2) if soundfile.info(wav).channels == 2 else 256, np.int16)
    seen = [b.copy() for b in korva.blocks(packed[clip], out=out, start=100)]
    assert all(np.shares_memory(b, out) for b in korva.blocks(packed[clip], out=out))
    np.testing.assert_array_equal(np.concatenate(seen),
                                  soundfile.read(wav, start=100, dtype="int16")[0])


def test_file_descriptors_are_read_and_written_as_soundfile_does(packed, tmp_path):
    path = packed[CLIPS[0]]
    whole, rate = korva.read(path)
    fd = os.open(path, os.O_RDONLY)
    got, _ = korva.read(fd, start=10)
    np.testing.assert_array_equal(got, whole[10:])
    with pytest.raises(OSError):
        os.fstat(fd)  # closed, as closefd=True closes it
    fd = os.open(path, os.O_RDONLY)
    assert korva.info(fd, closefd=False).frames == len(whole)
    assert len(list(korva.blocks(fd, 1000, closefd=False))) == (len(whole) + 999) // 1000
    os.close(fd)
    target = tmp_path / "fd.kor"
    fd = os.open(target, os.O_WRONLY | os.O_CREAT, 0o644)
    korva.write(fd, korva.read(path, dtype=None)[0], rate)
    assert target.read_bytes() == open(path, "rb").read()


def test_int32_is_written_as_libsndfile_writes_it(tmp_path):
    rng = np.random.default_rng(3)
    data = rng.integers(-2**31, 2**31, size=(4000, 2), dtype=np.int32)
    for bits, subtype in ((16, "PCM_16"), (8, "PCM_U8")):
        wav, kor = tmp_path / f"{bits}.wav", tmp_path / f"{bits}.kor"
        soundfile.write(wav, data, 8000, subtype=subtype)
        korva.write(kor, data, 8000, bits=bits)
        np.testing.assert_array_equal(korva.read(kor, dtype="int32")[0],
                                      soundfile.read(wav, dtype="int32")[0])


def test_a_cut_file_gives_its_certain_frames_and_fails_past_them(packed):
    data = open(packed["music-destiny-facedown-16bit-22k-2s.wav"], "rb").read()
    whole, _ = korva.read(io.BytesIO(data), dtype=None)
    cut = data[:len(data) // 2]
    with pytest.raises(korva.DataError) as caught:
        korva.read(io.BytesIO(cut), dtype=None)
    certain = len(caught.value.partial)
    assert caught.value.status == korva.ERR_TRUNCATED and 1000 < certain < len(whole)
    for source in (lambda: io.BytesIO(cut), lambda: io.BufferedReader(io.BytesIO(cut))):
        for dtype in (None, "float32"):
            # Inside the certain frames: exact.
            got, _ = korva.read(source(), start=certain - 500, stop=certain, dtype=dtype)
            np.testing.assert_array_equal(got, korva.read(io.BytesIO(data), start=certain - 500,
                                                          stop=certain, dtype=dtype)[0])
            # One frame past them: the library's status, the certain part given.
            with pytest.raises(korva.DataError) as caught:
                korva.read(source(), start=certain - 500, stop=certain + 1, dtype=dtype)
            assert caught.value.status == korva.ERR_TRUNCATED
            np.testing.assert_array_equal(caught.value.partial, got)


def test_threads_are_taken_wherever_the_module_decodes(packed):
    path = packed[CLIPS[0]]
    data = open(path, "rb").read()
    want, _ = korva.read(path)
    for threads in (1, 3, 16):
        np.testing.assert_array_equal(korva.read(path, threads=threads)[0], want)
        np.testing.assert_array_equal(np.concatenate(list(korva.blocks(path, 999,
                                                                       threads=threads))), want)
        assert korva.decode(data, threads=threads) == korva.decode(data)
        d = korva.Decoder(threads=threads)
        assert d.push(data) == korva.decode(data)
    for bad in (0, -1):
        for call in (lambda: korva.read(path, threads=bad), lambda: korva.Decoder(threads=bad),
                     lambda: korva.decode(data, threads=bad),
                     lambda: next(korva.blocks(path, 10, threads=bad))):
            with pytest.raises(ValueError):
                call()


def test_read_holds_the_result_and_a_bounded_piece(tmp_path):
    # 48 MB of 16-bit samples, noise among silence: the float64 result is
    # 192 MB; the compressed file, the samples as stored and any copy stay
    # out of memory.
    rng = np.random.default_rng(9)
    samples = np.zeros(24 << 20, np.int16)
    for at in rng.integers(0, len(samples) - 4000, 500):
        samples[at:at + 4000] = rng.integers(-3000, 3000, 4000)
    path = tmp_path / "long.kor"
    korva.write(path, samples, 44100)
    tracemalloc.start()
    try:
        tail, _ = korva.read(path, start=-44100)
        small = tracemalloc.get_traced_memory()[1]
        tracemalloc.reset_peak()
        whole, _ = korva.read(path)
        peak = tracemalloc.get_traced_memory()[1]
        tracemalloc.reset_peak()
        info = korva.info(path)
        info_peak = tracemalloc.get_traced_memory()[1] - whole.nbytes
    finally:
        tracemalloc.stop()
    np.testing.assert_array_equal(tail, whole[-44100:])
    np.testing.assert_array_equal(whole, samples / 32768)
    assert info.frames == len(samples)
    assert small < 4 << 20, f"the last second held {small} bytes"
    assert peak < whole.nbytes + (16 << 20), f"read() held {peak} bytes for {whole.nbytes}"
    assert info_peak < 1 << 20, f"info() held {info_peak} bytes"
