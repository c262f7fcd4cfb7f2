# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Read and write KORVA sound files (.kor), the way soundfile reads WAV.

>>> import korva
>>> samples, rate = korva.read("song.kor")             # numpy array, Hz
>>> korva.write("copy.kor", samples, rate)              # the smallest file
>>> korva.info("song.kor").duration                    # seconds
>>> for block in korva.blocks("long.kor", 65536): ...  # bounded memory

Arrays have shape (frames,) for mono and (frames, 2) for stereo, dtype
uint8 for samples of 1 to 8 bits (unsigned, 128 is silence) and int16 for 9
to 16 bits; ``dtype="float32"`` or ``"float64"`` gives values in [-1, 1).
``decode``, ``encode`` and ``Decoder`` work on raw sample bytes, as a WAV
data chunk holds them. Failures raise :class:`korva.Error`:
:class:`korva.DataError` (a ValueError) for bad data, :class:`korva.FileError`
(an OSError) for I/O. Decoding and encoding release the GIL.
"""

from __future__ import annotations

import operator
from typing import Any, Optional, Tuple

import numpy as np
from numpy.typing import NDArray

from . import _korva
from ._errors import DataError, Error, FileError, raise_for
from ._info import Info, make_info
from ._io import File, name_of, read_all, write_all
from ._samples import from_array, read_dtype, to_array
from ._stream import Decoder, blocks

__all__ = [
    "read", "write", "info", "decode", "encode", "blocks", "Decoder", "Info", "Error",
    "DataError", "FileError", "library_version", "__version__",
]

__version__: str = _korva.HEADER_VERSION

# libkorva's status numbers, as Error.status holds them.
ERR_SIGNATURE: int = _korva.ERR_SIGNATURE
ERR_VERSION: int = _korva.ERR_VERSION
ERR_SHORT_HEADER: int = _korva.ERR_SHORT_HEADER
ERR_TRUNCATED: int = _korva.ERR_TRUNCATED
ERR_INVALID_ARGUMENT: int = _korva.ERR_INVALID_ARGUMENT
ERR_READ: int = _korva.ERR_READ
ERR_NO_MEMORY: int = _korva.ERR_NO_MEMORY
ERR_LENGTH: int = _korva.ERR_LENGTH
ERR_WRITE: int = _korva.ERR_WRITE


def library_version() -> str:
    """The version of the libkorva inside this module, "MAJOR.MINOR.PATCH"."""
    return _korva.version()


def read(file: File, dtype: Any = None) -> Tuple[NDArray[Any], int]:
    """Reads a whole file: returns (samples, samplerate).

    ``file`` is a path (str, bytes or os.PathLike) or a binary file object
    (read from its position to its end). ``samples`` is a numpy array of
    shape (frames,) or (frames, 2); its dtype is uint8 for 1 to 8 bits per
    sample, int16 for 9 to 16, unless ``dtype`` asks for "float32" or
    "float64" (values in [-1, 1): int16 / 32768, (uint8 - 128) / 128, as
    soundfile gives them) or "int16"/"int32" (left-justified, as soundfile).
    Bytes past the last whole frame (an odd length of 16-bit samples, say)
    are not part of the array; :func:`decode` gives every byte.
    """
    dt = read_dtype(dtype)
    data = read_all(file)
    status, header = _korva.read_info(data)
    if status != _korva.OK or header is None:
        raise_for(status, name_of(file))
    rate, data_length, bits, channels, _first = header
    raw = np.empty(data_length, dtype=np.uint8)
    status, written = _korva.decode_into(data, raw)
    if status != _korva.OK:
        partial = to_array(raw[:written], bits, channels, dt) if status == ERR_TRUNCATED else None
        raise_for(status, name_of(file), written, partial)
    return to_array(raw, bits, channels, dt), rate


def write(file: File, data: Any, samplerate: int, bits: Optional[int] = None) -> None:
    """Writes samples as the smallest KORVA file the format allows.

    ``data`` is an array as :func:`read` returns it: uint8 (1 to 8 bits per
    sample) or int16 (9 to 16), shape (frames,) or (frames, 1 or 2). Float
    arrays (full scale 1.0) are narrowed as the korva program narrows a
    float source, to 16-bit samples, or 8-bit when ``bits`` is 8 or less:
    x times 2**15 (2**7) rounded to nearest, ties to even, clipped at the
    ends; NaN gives silence. ``bits`` is the
    header's bits per sample; it defaults to 8 for uint8 and 16 for int16.
    A path is written in full under a temporary name and then renamed into
    place, so that a failure leaves no partial file and an existing one
    unchanged; a file object gets the bytes at its position.
    """
    samples, bits, channels = from_array(data, bits)
    write_all(file, encode(samples, samplerate, bits, channels))


def info(file: File) -> Info:
    """The figures of a file (:class:`korva.Info`), without decoding it.

    The header is checked, and the stream's block headers walked to its end,
    which also finds a file cut short (:class:`korva.DataError`).
    """
    data = read_all(file)
    status, header, layout = _korva.scan(data)
    if status != _korva.OK or header is None:
        raise_for(status, name_of(file))
    return make_info(header, layout)


def decode(data: Any) -> bytes:
    """The sample bytes of a whole file held in a bytes-like object."""
    status, samples = _korva.decode(data)
    if status != _korva.OK:
        raise_for(status, None, len(samples), samples)
    return samples


def encode(samples: Any, samplerate: int, bits: int = 8, channels: int = 1,
           threads: Optional[int] = None) -> bytes:
    """The smallest KORVA file for raw sample bytes (bytes-like, as a WAV
    data chunk holds them), header included.

    ``bits`` per sample 1 to 16, ``channels`` 1 or 2, ``samplerate`` 1 to
    2147483647. ``threads`` caps the planning threads (None: the library's
    choice, up to one per processor for inputs of 4 MiB and more; 1 for
    callers that run encodings in parallel themselves); the result never
    depends on it. At most 2147483647 bytes.
    """
    # Any integer (numpy's too), never a float.
    samplerate, bits, channels = (operator.index(v) for v in (samplerate, bits, channels))
    if threads is not None and operator.index(threads) < 1:
        raise ValueError(f"threads must be None or a positive int, not {threads!r}")
    if not 1 <= samplerate <= 2**31 - 1:
        raise ValueError(f"samplerate must be 1 to 2147483647, not {samplerate}")
    if memoryview(samples).nbytes > 2**31 - 1:
        raise ValueError("a file holds at most 2147483647 sample bytes")
    if not 1 <= bits <= 16:
        raise ValueError(f"bits must be 1 to 16, not {bits}")
    if channels not in (1, 2):
        raise ValueError(f"channels must be 1 or 2, not {channels}")
    status, file = _korva.encode(samples, samplerate, bits, channels, operator.index(threads or 0))
    if status != _korva.OK or file is None:
        raise_for(status)
    return file
