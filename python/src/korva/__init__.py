# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Read and write KORVA sound files (.kor), the way soundfile reads WAV.

>>> import korva
>>> samples, rate = korva.read("song.kor")             # float64 array, Hz
>>> korva.write("copy.kor", samples, rate)              # the smallest file
>>> korva.info("song.kor").duration                    # seconds
>>> for block in korva.blocks("long.kor", 65536): ...  # bounded memory
>>> last, rate = korva.read("song.kor", start=-44100)   # any stretch, at once

Arrays have shape (frames,) for mono and (frames, 2) for stereo (or
(frames, 1) with ``always_2d``), float64 values in [-1, 1) by default, as
soundfile gives them; ``dtype="float32"``, ``"int16"`` or ``"int32"`` as in
soundfile, and ``dtype=None`` the samples as stored: uint8 for 1 to 8 bits
(unsigned, 128 is silence), int16 for 9 to 16.
``decode``, ``encode`` and ``Decoder`` work on raw sample bytes, as a WAV
data chunk holds them. Failures raise :class:`korva.Error`:
:class:`korva.DataError` (a ValueError) for bad data, :class:`korva.FileError`
(an OSError) for I/O. Decoding and encoding release the GIL.
"""

from __future__ import annotations

import operator
from typing import Any, Iterator, Optional, Tuple

import numpy as np
from numpy.typing import NDArray

from . import _korva
from ._errors import DataError, Error, FileError, raise_for
from ._info import Info, make_info
from ._access import blocks as _blocks
from ._access import info as _info
from ._access import read as _read
from ._access import threads_of
from ._io import File, write_all
from ._stream import Decoder
from ._samples import from_array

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
ERR_CHECK: int = _korva.ERR_CHECK


def library_version() -> str:
    """The version of the libkorva inside this module, "MAJOR.MINOR.PATCH"."""
    return _korva.version()


def read(file: File, frames: int = -1, start: int = 0, stop: Optional[int] = None,
         dtype: Any = "float64", always_2d: bool = False, out: Optional[NDArray[Any]] = None,
         threads: Optional[int] = None, closefd: bool = True) -> Tuple[NDArray[Any], int]:
    """Reads frames of a file, as ``soundfile.read``: returns (samples,
    samplerate).

    ``file`` is a path (str, bytes or os.PathLike), an integer file
    descriptor (read from its position, and closed afterwards unless
    ``closefd`` is False, as soundfile does) or a binary file object (read
    from its position). ``start`` and ``stop`` pick frames as a slice does
    (negative counts from the end); ``frames`` (-1: up to ``stop`` or the
    end) counts them instead of ``stop``. ``samples`` has shape (frames,) or
    (frames, 2) ((frames, 1) for mono with ``always_2d``); ``dtype`` is
    "float64" (the default), "float32" (values in [-1, 1): int16 / 32768,
    (uint8 - 128) / 128, as soundfile gives them), "int16"/"int32"
    (left-justified, as soundfile), "uint8", or None for the samples as
    stored (uint8 for 1 to 8 bits per sample, int16 for 9 to 16). ``out``,
    an array of the right shape, is filled instead of a new one (its dtype
    then counts, and ``frames`` defaults to its length); the part filled is
    returned.

    A regular file is mapped, not read: the library decodes only the blocks
    the frames need, from the seek point before the first of them (found by
    decoding the blocks before it into a small working buffer), so reading
    the end of a long file costs a fraction of reading it whole, and the
    memory taken is the result plus a bounded piece. Bytes past the last
    whole frame are not part of the array; :func:`decode` gives every byte.
    ``threads`` caps the decoding threads (None: the library's choice).
    """
    return _read(file, frames, start, stop, dtype, always_2d, out, threads, closefd)


def blocks(file: File, blocksize: Optional[int] = None, overlap: int = 0, frames: int = -1,
           start: int = 0, stop: Optional[int] = None, dtype: Any = "float64",
           always_2d: bool = False, out: Optional[NDArray[Any]] = None,
           threads: Optional[int] = None, closefd: bool = True) -> Iterator[NDArray[Any]]:
    """Yields the frames of a file in blocks of ``blocksize`` frames, as
    ``soundfile.blocks``, in bounded memory: each block starts ``blocksize -
    overlap`` frames after the one before; the last is shorter, and left out
    when it would hold only frames the one before gave. ``frames``,
    ``start``, ``stop``, ``dtype``, ``always_2d`` and ``file`` as for
    :func:`read`; ``blocksize`` defaults to 65536. With ``out`` (an array of
    the block's shape; blocksize is then its length) every block is ``out`` itself, refilled, or a slice of
    it; otherwise each is a new array. Together, without overlap, they are
    the array ``read`` returns; a failure raises after the blocks before
    it were yielded."""
    return _blocks(file, blocksize, overlap, frames, start, stop, dtype, always_2d, out, threads,
                   closefd)


def write(file: File, data: Any, samplerate: int, bits: Optional[int] = None,
          closefd: bool = True, check: bool = True) -> None:
    """Writes samples as the smallest KORVA stream the format allows, then
    (unless ``check`` is false) a check record of them, byte for byte the
    file the korva program packs.

    ``data`` is an array as :func:`read` returns it: uint8 (1 to 8 bits per
    sample) or int16 (9 to 16), shape (frames,) or (frames, 1 or 2). Float
    arrays (full scale 1.0) are narrowed as the korva program narrows a
    float source, to 16-bit samples, or 8-bit when ``bits`` is 8 or less:
    x times 2**15 (2**7) rounded to nearest, ties to even, clipped at the
    ends; NaN gives silence. int32 arrays (left-justified, as soundfile
    reads them) keep their top 16 (or 8) bits, as libsndfile stores them.
    ``bits`` is the header's bits per sample; it defaults to 8 for uint8
    and 16 for the others. An integer file descriptor gets the bytes at its
    position and is closed afterwards unless ``closefd`` is False.
    A path is written in full under a temporary name and then renamed into
    place, so that a failure leaves no partial file and an existing one
    unchanged; a file object gets the bytes at its position.
    """
    samples, bits, channels = from_array(data, bits)
    write_all(file, encode(samples, samplerate, bits, channels, check=check), closefd)


def info(file: File, closefd: bool = True) -> Info:
    """The figures of a file (:class:`korva.Info`), without decoding it.

    The header is checked, and the stream's block headers walked to its end,
    which also finds a file cut short (:class:`korva.DataError`). A regular
    file is mapped for it, not read into memory. ``file`` as for
    :func:`read`.
    """
    return _info(file, closefd)


def decode(data: Any, threads: Optional[int] = None) -> bytes:
    """The sample bytes of a whole file held in a bytes-like object.
    ``threads`` caps the decoding threads (None: the library's choice)."""
    status, samples = _korva.decode(data, threads_of(threads))
    if status != _korva.OK:
        raise_for(status, None, len(samples), samples)
    return samples


def encode(samples: Any, samplerate: int, bits: int = 8, channels: int = 1,
           threads: Optional[int] = None, check: bool = False) -> bytes:
    """The smallest KORVA file for raw sample bytes (bytes-like, as a WAV
    data chunk holds them), header included; with ``check``, followed by a
    check record of the samples (as :func:`write` and korva write it), which
    decoding verifies.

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
    status, file = _korva.encode(samples, samplerate, bits, channels, operator.index(threads or 0),
                                 bool(check))
    if status != _korva.OK or file is None:
        raise_for(status)
    return file
