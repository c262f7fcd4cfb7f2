# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The check record at a file's end: written by write and encode(check=True),
verified by every way of decoding a whole file."""

import io

import numpy as np
import pytest

import korva

RECORD = 24


def checked_file():
    rng = np.random.default_rng(7)
    samples = np.cumsum(rng.integers(-3, 4, 20000)).astype(np.int16)
    return korva.encode(samples.tobytes(), 22050, 16, 1, check=True), samples.tobytes()


def decode_with_decoder(file, piece):
    decoder = korva.Decoder()
    out = b"".join(decoder.push(file[at:at + piece]) for at in range(0, len(file), piece))
    decoder.finish()
    return out, decoder


def test_encode_adds_the_record_only_when_asked():
    file, samples = checked_file()
    plain = korva.encode(samples, 22050, 16, 1)
    assert file[:-RECORD] == plain
    assert korva.info(io.BytesIO(plain)).check == "none"
    info = korva.info(io.BytesIO(file))
    assert (info.check, info.stream_bytes) == ("present", len(plain))
    assert korva.decode(file) == samples


@pytest.mark.parametrize("piece", [1, 7, 4096, 1 << 20])
def test_the_decoder_verifies_the_record_in_any_pieces(piece):
    file, samples = checked_file()
    out, decoder = decode_with_decoder(file, piece)
    assert out == samples
    assert (decoder.info.check, decoder.trailing_bytes) == ("present", 0)


def test_a_changed_sample_fails_every_whole_file_decoding():
    file, _ = checked_file()
    damaged = bytearray(file)
    damaged[len(file) // 2] ^= 0x10  # a code's bit: another sample, same length
    damaged = bytes(damaged)
    for decode in (korva.decode, lambda f: korva.read(io.BytesIO(f)),
                   lambda f: list(korva.blocks(io.BytesIO(f), 1000)),
                   lambda f: decode_with_decoder(f, 4096)):
        with pytest.raises(korva.DataError) as caught:
            decode(damaged)
        assert caught.value.status == korva.ERR_CHECK
        assert "do not match the file's check" in str(caught.value)


def test_a_damaged_record_leaves_the_samples_unverified_but_given():
    file, samples = checked_file()
    damaged = file[:-1] + bytes([file[-1] ^ 1])
    assert korva.info(io.BytesIO(damaged)).check == "damaged"
    assert korva.decode(damaged) == samples
    out, decoder = decode_with_decoder(damaged, 1000)
    assert (out, decoder.info.check) == (samples, "damaged")
