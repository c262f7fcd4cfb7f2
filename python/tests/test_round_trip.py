# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""read and write on real clips, against the korva program and soundfile."""

import io
import os

import numpy as np
import pytest

import korva
from conftest import AUDIO, CLIPS, EXAMPLE, run_korva, wav_samples


@pytest.fixture
def soundfile():
    return pytest.importorskip("soundfile")


@pytest.mark.parametrize("clip", CLIPS)
def test_read_gives_the_samples_korva_decodes(clip, packed):
    rate, channels, width, data = wav_samples(os.path.join(AUDIO, clip))
    samples, got_rate = korva.read(packed[clip], dtype=None)
    assert got_rate == rate
    assert samples.dtype == (np.uint8 if width == 1 else np.int16)
    assert samples.shape == ((len(data) // width,) if channels == 1 else
                             (len(data) // (width * 2), 2))
    raw = run_korva("-d", "--raw", "-c", packed[clip])
    assert raw == data
    assert samples.tobytes() == raw[:samples.nbytes]


@pytest.mark.parametrize("clip", CLIPS)
def test_write_gives_the_file_korva_packs(clip, packed, tmp_path):
    rate, _, width, _ = wav_samples(os.path.join(AUDIO, clip))
    samples, _ = korva.read(packed[clip], dtype=None)
    target = tmp_path / "out.kor"
    korva.write(target, samples, rate)
    expected = open(packed[clip], "rb").read()
    if len(samples.tobytes()) == korva.info(packed[clip]).data_length:
        assert target.read_bytes() == expected
    # An odd byte past the last frame is not in the array, so not written.
    assert korva.decode(target.read_bytes()) == samples.tobytes()


def test_the_example_round_trips_byte_for_byte(example, tmp_path):
    # The example was packed before files ended in a check record: without
    # one, write gives it back byte for byte; by default it adds the record.
    samples, rate = korva.read(example, dtype=None)
    korva.write(tmp_path / "again.kor", samples, rate, check=False)
    original = open(EXAMPLE, "rb").read()
    assert (tmp_path / "again.kor").read_bytes() == original
    assert korva.info(example).check == "none"
    korva.write(tmp_path / "checked.kor", samples, rate)
    checked = (tmp_path / "checked.kor").read_bytes()
    assert checked[:-24] == original
    assert korva.info(tmp_path / "checked.kor").check == "present"


@pytest.mark.parametrize("clip", CLIPS)
@pytest.mark.parametrize("dtype", ["float32", "float64", "int16", "int32"])
def test_conversions_on_reading_are_soundfiles(clip, dtype, packed, soundfile):
    expected, rate = soundfile.read(os.path.join(AUDIO, clip), dtype=dtype)
    samples, got_rate = korva.read(packed[clip], dtype=dtype)
    assert got_rate == rate and samples.dtype == np.dtype(dtype)
    np.testing.assert_array_equal(samples, expected)


@pytest.mark.parametrize("bits,option", [(None, []), (8, ["-8"])])
@pytest.mark.parametrize("dtype,subtype", [(np.float32, "FLOAT"), (np.float64, "DOUBLE")])
def test_float_arrays_are_written_as_korva_packs_the_same_floats(bits, option, dtype, subtype,
                                                                  tmp_path, soundfile,
                                                                  monkeypatch):
    # Converted in pieces: several, the last one short.
    monkeypatch.setattr(korva._samples, "_FLOAT_CHUNK", 4099)
    rng = np.random.default_rng(7)
    # Every 16-bit step and the ties between them, past both ends.
    steps = np.arange(-80000, 80000) / 65536
    edges = np.array([np.nan, np.inf, -np.inf, -1.0, 1.0, -2**-16, 2**-16, 1 - 2**-40, 0.0])
    data = np.concatenate([steps, edges, rng.uniform(-1.2, 1.2, 5000)]).astype(dtype)
    stereo = data[:len(data) // 2 * 2].reshape(-1, 2)
    for x in (data, stereo):
        wav = tmp_path / "f.wav"
        soundfile.write(wav, x, 8000, subtype=subtype)
        korva.write(tmp_path / "f.kor", x, 8000, bits=bits)
        assert (tmp_path / "f.kor").read_bytes() == run_korva(*option, "-c", str(wav))


# (value, bits, narrowed): nearest, ties to even, clipped, NaN silent.
NARROWED = [
    (1.5 / 32768, 16, 2), (2.5 / 32768, 16, 2), (-2.5 / 32768, 16, -2), (3.5 / 32768, 16, 4),
    (0.49 / 32768, 16, 0), (1.0, 16, 32767), (-1.0, 16, -32768), (7.0, 16, 32767),
    (-np.inf, 16, -32768), (np.nan, 16, 0), (0.5 / 128, 8, 0), (1.5 / 128, 8, 2),
    (-1.0, 8, -128), (np.inf, 8, 127), (np.nan, 8, 0),
]


@pytest.mark.parametrize("value,bits,narrowed", NARROWED)
def test_floats_narrow_by_the_stated_rule(value, bits, narrowed):
    samples, _, _ = korva._samples.from_array(np.array([value] * 3), bits)
    stored = samples.astype(np.int64) - (128 if bits == 8 else 0)
    assert stored.tolist() == [narrowed] * 3


@pytest.mark.parametrize("dtype,bits,stored", [
    (np.uint8, None, 8), (np.uint8, 1, 1), (np.int16, None, 16), (np.int16, 12, 12),
])
def test_bits_is_the_headers_and_the_bytes_stay(dtype, bits, stored, tmp_path):
    data = np.arange(3000).astype(dtype)
    korva.write(tmp_path / "b.kor", data, 11025, bits=bits)
    info = korva.info(tmp_path / "b.kor")
    assert info.bits_per_sample == stored and info.samplerate == 11025
    samples, _ = korva.read(tmp_path / "b.kor", dtype=None)
    np.testing.assert_array_equal(samples, data)


def test_a_frames_by_1_array_is_mono_and_numpy_integers_are_ints(tmp_path):
    data = np.arange(100, dtype=np.int16).reshape(-1, 1)
    korva.write(tmp_path / "m.kor", data, np.int64(8000), bits=np.uint8(16))
    samples, _ = korva.read(tmp_path / "m.kor", dtype=None)
    assert samples.shape == (100,) and korva.info(tmp_path / "m.kor").channels == 1


def test_non_contiguous_and_big_endian_arrays_are_written_as_their_values(tmp_path):
    data = np.arange(-3000, 3000, dtype=np.int16).reshape(-1, 2)
    for variant in (data[::-1], np.asfortranarray(data), data.astype(">i2")):
        korva.write(tmp_path / "v.kor", variant, 8000)
        np.testing.assert_array_equal(korva.read(tmp_path / "v.kor", dtype=None)[0], variant)


def test_empty_sound(tmp_path):
    korva.write(tmp_path / "e.kor", np.zeros(0, np.uint8), 8000, check=False)
    assert (tmp_path / "e.kor").stat().st_size == 15
    korva.write(tmp_path / "e.kor", np.zeros(0, np.uint8), 8000)
    assert (tmp_path / "e.kor").stat().st_size == 15 + 24  # the check record
    samples, rate = korva.read(tmp_path / "e.kor", dtype=None)
    assert samples.shape == (0,) and samples.dtype == np.uint8 and rate == 8000
    assert korva.info(tmp_path / "e.kor").duration == 0.0


def test_info_has_the_figures_korva_lists(packed):
    import json
    for clip, path in packed.items():
        listed = json.loads(run_korva("-l", "--json", path).splitlines()[0])
        info = korva.info(path)
        assert (info.samplerate, info.bits_per_sample, info.channels, info.frames,
                info.data_length, info.stream_bytes, info.blocks) == (
            listed["sample_rate"], listed["bits_per_sample"], listed["channels"],
            listed["samples"], listed["data_length"], listed["compressed_size"],
            listed["blocks"]), clip
        assert info.duration == pytest.approx(info.frames / info.samplerate)
        assert info.first_sample == open(path, "rb").read()[14]
        assert info.overshoot == 0


def test_raw_bytes_round_trip_without_numpy(packed):
    for clip, path in packed.items():
        file = open(path, "rb").read()
        info = korva.info(path)
        samples = korva.decode(file)
        assert len(samples) == info.data_length
        again = korva.encode(bytearray(samples), info.samplerate, info.bits_per_sample,
                             info.channels, check=True)
        assert again == file, clip
        assert korva.decode(memoryview(again)) == samples
