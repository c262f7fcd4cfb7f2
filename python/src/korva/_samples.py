# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Sample bytes and numpy arrays, both ways: soundfile's conversions when
reading, the korva program's narrowing of float samples when writing.

The codec sees bytes: 1 to 8 bits per sample are one unsigned byte each
(128 is silence), 9 to 16 bits a little-endian signed 16-bit word, stereo
interleaved left first, as in a WAV data chunk.
"""

from __future__ import annotations

import operator
import sys
from typing import Any, Optional, Tuple

import numpy as np
from numpy.typing import NDArray

from . import _korva

_FLOATS = (np.dtype(np.float32), np.dtype(np.float64))
# Integer types a read may ask for, and how far a stored sample (as int16 or
# uint8 - 128) is shifted left to fill them, as soundfile does.
_INTS = {np.dtype(np.int16): 16, np.dtype(np.int32): 32}


sample_bytes = _korva.sample_bytes


def frames_of(data_length: int, bits: int, channels: int) -> int:
    return data_length // (sample_bytes(bits) * channels)


def read_dtype(dtype: Any) -> Optional["np.dtype[Any]"]:
    """None (as stored), or the numpy dtype asked for, checked."""
    if dtype is None:
        return None
    dt = np.dtype(dtype)
    if dt in _FLOATS or dt in _INTS or dt == np.dtype(np.uint8):
        return dt
    raise ValueError(f"dtype must be None, 'float32', 'float64', 'int16', 'int32' or 'uint8', "
                     f"not {dt}")


def to_array(raw: NDArray[Any], bits: int, channels: int, dtype: Optional["np.dtype[Any]"]) -> NDArray[Any]:
    """The samples of raw (a uint8 array of sample bytes) as read returns
    them; bytes past the last whole frame are left out. A view of raw when
    no conversion is asked for (on little-endian hosts)."""
    width = sample_bytes(bits)
    frames = len(raw) // (width * channels)
    a = raw[:frames * width * channels]
    if width == 2:
        a = a.view("<i2")
        if sys.byteorder != "little":
            a = a.astype(np.int16)
    if channels == 2:
        a = a.reshape(-1, 2)
    return convert(a, dtype)


def convert(a: NDArray[Any], dtype: Optional["np.dtype[Any]"]) -> NDArray[Any]:
    if dtype is None or dtype == a.dtype:
        return a
    unsigned = a.dtype == np.uint8
    stored_bits = 8 if unsigned else 16
    if dtype in _FLOATS:
        # Exact: the values are integers and the scale a power of two.
        out = a.astype(dtype)
        if unsigned:
            out -= 128
        out *= 2.0**-(stored_bits - 1)
        return out
    if dtype == np.uint8:
        # soundfile has no such type; the top byte, as a WAV of 8 bits holds it.
        return ((a >> 8) + 128).astype(np.uint8)
    wide = a.astype(dtype)
    if unsigned:
        wide -= 128
    wide <<= _INTS[dtype] - stored_bits
    return wide


def from_array(data: Any, bits: Optional[int]) -> Tuple[NDArray[Any], int, int]:
    """(contiguous little-endian samples, bits per sample, channels) for
    write: uint8 and int16 arrays as they are, float ones narrowed as the
    korva program narrows them (to 16 bits, or 8 when bits says 8 or fewer)."""
    a = np.asarray(data)
    if a.ndim == 2 and a.shape[1] in (1, 2):
        channels = a.shape[1]
        if channels == 1:
            a = a[:, 0]
    elif a.ndim == 1:
        channels = 1
    else:
        raise ValueError(f"data must have shape (frames,) or (frames, 1 or 2), not {a.shape}")
    if bits is not None:
        bits = operator.index(bits)
        if not 1 <= bits <= 16:
            raise ValueError(f"bits must be None or 1 to 16, not {bits}")
    if a.dtype.kind == "f":
        bits = bits or 16
        a = _float_samples(a.reshape(-1), sample_bytes(bits) == 1)
    elif a.dtype.kind == "u" and a.dtype.itemsize == 1:
        bits = bits or 8
        if sample_bytes(bits) != 1:
            raise ValueError(f"uint8 samples have 1 to 8 bits, not {bits} (int16 holds 9 to 16)")
    elif a.dtype.kind == "i" and a.dtype.itemsize == 4:
        # Left-justified, as soundfile reads them: the top bits, as libsndfile
        # writes 16-bit (or 8-bit) PCM from them.
        bits = bits or 16
        a = a.reshape(-1)
        if sample_bytes(bits) == 1:
            a = ((a >> 24) + 128).astype(np.uint8)
        else:
            a = (a >> 16).astype(np.int16)
    elif a.dtype.kind == "i" and a.dtype.itemsize == 2:
        bits = bits or 16
        if sample_bytes(bits) == 1:
            raise ValueError(f"int16 samples have 9 to 16 bits, not {bits} (uint8 holds 1 to 8)")
    else:
        raise TypeError(f"data must be a uint8, int16, int32 or float array, not {a.dtype}")
    return np.ascontiguousarray(a, dtype=a.dtype.newbyteorder("<")), bits, channels


# Float samples converted at a time: the float64 working copies stay small.
_FLOAT_CHUNK = 1 << 20


def _float_samples(a: NDArray[Any], eight_bit: bool) -> NDArray[Any]:
    """The korva program's narrowing (doc/korva.md), by its own code: x
    times 2**15 (2**7), rounded to nearest with ties to even, clipped;
    NaN gives silence. a is one-dimensional."""
    out = np.empty(len(a), np.uint8 if eight_bit else np.int16)
    for start in range(0, len(a), _FLOAT_CHUNK):
        piece = np.ascontiguousarray(a[start:start + _FLOAT_CHUNK], dtype=np.float64)
        _korva.narrow_floats(piece, 8 if eight_bit else 16, out[start:start + _FLOAT_CHUNK])
    return out
