# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""read(), blocks() and info() as soundfile has them: any stretch of frames,
found through libkorva's seek points.

A regular file (a path, an integer file descriptor, a file object with
one) is mapped, not read: the library finds the seek point of the
stretch's first byte by decoding only the blocks before it, then decodes
the stretch alone, straight into the result, or in pieces of bounded size
when a conversion is asked for. Other sources (pipes, a file object without
a descriptor) are decoded as they are read, from their start, in pieces.
"""

from __future__ import annotations

import io
import mmap
import operator
import os
import stat
from typing import Any, Iterator, Optional, Tuple

import numpy as np
from numpy.typing import NDArray

from . import _korva
from ._errors import Error, FileError, raise_for
from ._info import Info, make_info
from ._io import HEADER_SIZE, is_path, name_of, read_all
from ._samples import convert, read_dtype, sample_bytes, to_array

# Sample bytes decoded at a time where they are converted, and input read at
# a time from a stream: the memory a read holds besides its result.
_PIECE = 1 << 20
_STREAM_PIECE = 16384


def threads_of(threads: Optional[int]) -> int:
    """The library's thread count: 0 (its choice) for None."""
    if threads is None:
        return 0
    n = operator.index(threads)
    if n < 1:
        raise ValueError(f"threads must be None or a positive int, not {threads!r}")
    return n


class Source:
    """A file's bytes: `data` (mapped, or already in memory) when it can be
    read anywhere, else `stream` to read in pieces. An integer file
    descriptor is read from its position and closed afterwards when
    `closefd`, as soundfile does; paths are opened and closed here, file
    objects left open."""

    def __init__(self, file: Any, closefd: bool = True) -> None:
        self.name = name_of(file) if not isinstance(file, int) else f"<fd {file}>"
        self.data: Any = None
        self.stream: Any = None
        self._map: Optional[mmap.mmap] = None
        self._views: list = []
        self._close: Any = None
        # A file object's position moves past what was used, as reading
        # it would move it: past the header alone when it is no KORVA one.
        self._file: Any = None
        self._start = 0
        self.used: Optional[int] = None
        try:
            if is_path(file):
                f = open(file, "rb", buffering=0)
                self._close = f.close
                self._attach(f.fileno(), 0, f)
            elif isinstance(file, int) and not isinstance(file, bool):
                if closefd:
                    self._close = lambda: os.close(file)
                self._attach(file, os.lseek(file, 0, os.SEEK_CUR) if _regular(file) else 0,
                             os.fdopen(file, "rb", buffering=0, closefd=False))
            elif isinstance(file, io.BytesIO):
                self._file, self._start = file, file.tell()
                self.data = self._view(file.getbuffer())[self._start:]
            else:
                fd = _fileno(file)
                if fd is not None and _regular(fd) and _seekable(file):
                    self._file, self._start = file, file.tell()
                    self._attach(fd, self._start, file)
                else:
                    self.stream = file
        except OSError as e:
            self.close()
            raise FileError(_korva.ERR_READ, e, self.name) from e
        except BaseException:
            self.close()
            raise

    def _attach(self, fd: int, offset: int, f: Any) -> None:
        """Maps a regular file from `offset` on; reads anything else."""
        if not _regular(fd):
            self.stream = f
            return
        size = os.fstat(fd).st_size
        if size == 0 or offset >= size:
            self.data = b""
            return
        self._map = mmap.mmap(fd, 0, access=mmap.ACCESS_READ)
        self.data = self._view(memoryview(self._map))[offset:]

    def _view(self, view: memoryview) -> memoryview:
        self._views.append(view)
        return view

    def close(self) -> None:
        if self._file is not None and self.data is not None:
            used = len(self.data) if self.used is None else self.used
            try:
                self._file.seek(self._start + used)
            except (OSError, ValueError):
                pass
            self._file = None
        self.data = None
        for view in reversed(self._views):
            try:
                view.release()
            except BufferError:
                pass
        self._views = []
        if self._map is not None:
            try:
                self._map.close()
            except BufferError:
                pass  # a slice still shows it: unmapped when the last one goes
            self._map = None
        if self._close is not None:
            close, self._close = self._close, None
            close()

    def __enter__(self) -> "Source":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def header(self) -> Tuple[int, int, int, int, int]:
        """The header's fields, checked (data mode only)."""
        status, header = _korva.read_info(self.data)
        if status != _korva.OK or header is None:
            self.used = min(HEADER_SIZE, len(self.data))
            raise_for(status, self.name)
        return header


def _fileno(f: Any) -> Optional[int]:
    try:
        return int(f.fileno())
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return None


def _regular(fd: int) -> bool:
    try:
        return stat.S_ISREG(os.fstat(fd).st_mode)
    except OSError:
        return False


def _seekable(f: Any) -> bool:
    try:
        return bool(f.seekable())
    except (AttributeError, OSError, ValueError):
        return False


def frame_range(total: int, frames: int, start: int, stop: Optional[int]) -> Tuple[int, int]:
    """(first frame, frames) as soundfile works them out: negative start and
    stop count from the end, frames=-1 means up to stop, and no more than
    the file has."""
    frames = operator.index(frames)
    if frames >= 0 and stop is not None:
        raise TypeError("Only one of {frames, stop} may be used")
    first, end, _ = slice(operator.index(start),
                          None if stop is None else operator.index(stop)).indices(total)
    end = max(end, first)
    if frames < 0:
        frames = end - first
    return first, min(frames, total - first)


def stream_bytes(source: Source, span: Any, threads: int) -> Iterator[NDArray[Any]]:
    """The sample bytes of a stretch of a file in pieces of at most _PIECE
    bytes (uint8 arrays, reused: use each before the next). span(header)
    is called once the header is known and gives the stretch as (first, end)
    sample bytes. Raises, after the certain bytes, when the stream is cut
    short before `end`."""
    decoder = _korva.Decoder(threads)
    raw = np.empty(_PIECE, np.uint8)
    position = 0  # the sample byte the decoder gives next
    first = end = 0
    status = _korva.MORE

    def give(got: int) -> Iterator[NDArray[Any]]:
        nonlocal position
        base = position
        position += got
        lo, hi = max(base, first), min(position, end)
        if lo < hi:
            yield raw[lo - base:hi - base]

    def room() -> NDArray[Any]:
        return raw[:min(_PIECE, end - position)]

    if source.data is not None:
        first, end = span(source.header())
        if first >= end:
            return
        data = source.data[:]
        if first > 0:
            # From the seek point of the first byte (from the start, the
            # file is decoded as a whole stream).
            status, point = _korva.seek_point_at(source.data, first, threads)
            if status != _korva.OK:
                raise_for(status, source.name, 0)
            status = decoder.start_at(source.data[:HEADER_SIZE], point)
            if status != _korva.OK:
                raise_for(status, source.name)
            position = point[1] - 1
            data.release()
            data = source.data[point[0] // 8:]
        try:
            while position < end:
                status, used, got = decoder.push_into(data, room())
                data = data[used:]
                yield from give(got)
                if status != _korva.MORE or not data:
                    break
        finally:
            data.release()
    else:
        known = False
        while not known or position < end:
            try:
                piece = source.stream.read(_STREAM_PIECE)
            except OSError as e:
                raise FileError(_korva.ERR_READ, e, source.name) from e
            if piece is None:
                raise BlockingIOError("no data ready on a non-blocking file")
            if isinstance(piece, str):
                raise TypeError("file must be opened in binary mode ('rb'), not text mode")
            if not piece:
                break
            view = memoryview(piece)
            while view and (not known or position < end):
                status, used, got = decoder.push_into(view, room() if known else raw[:0])
                view = view[used:]
                if not known:
                    info_status, header = decoder.info()
                    if info_status == _korva.OK and header is not None:
                        known = True
                        first, end = span(header)
                    elif info_status != _korva.MORE:
                        raise_for(info_status, source.name)
                yield from give(got)
                if status != _korva.MORE:
                    break
            if status != _korva.MORE:
                break
        if not known:
            raise_for(decoder.finish() if status == _korva.MORE else status, source.name)
    # Samples that do not match the file's check record (found once the
    # stream's end and the record went through the decoder).
    if status not in (_korva.OK, _korva.MORE):
        raise_for(status, source.name, max(position - first, 0))
    if position < end:
        if status == _korva.MORE:
            status = decoder.finish()
        raise_for(status, source.name, max(position - first, 0))


def frames_layout(header: Tuple[int, int, int, int, int]) -> Tuple[int, int]:
    """(bytes a frame, whole frames) of a header."""
    _rate, data_length, bits, channels, _first, _check = header
    frame = sample_bytes(bits) * channels
    return frame, data_length // frame


def _stored(bits: int) -> "np.dtype[Any]":
    return np.dtype(np.uint8) if sample_bytes(bits) == 1 else np.dtype("<i2")


def new_result(frames: int, header: Tuple[int, int, int, int, int], dtype: Any, always_2d: bool,
               out: Optional[NDArray[Any]]) -> NDArray[Any]:
    """`out`, checked, or a new array for `frames` frames."""
    channels, bits = header[3], header[2]
    if out is not None:
        if out.ndim not in (1, 2) or (out.ndim == 2 and out.shape[1] != channels) or (
                out.ndim == 1 and channels != 1):
            raise ValueError(f"out must have shape (frames, {channels})"
                             + (" or (frames,)" if channels == 1 else "") + f", not {out.shape}")
        return out
    shape = (frames, channels) if channels == 2 or always_2d else (frames,)
    return np.empty(shape, dtype if dtype is not None else _stored(bits))


class Frames:
    """Sample bytes in, whole frames out: converted into rows of an array."""

    def __init__(self, header: Tuple[int, int, int, int, int], dtype: Any) -> None:
        self.bits, self.channels = header[2], header[3]
        self.frame = sample_bytes(self.bits) * self.channels
        self.dtype = dtype
        self.pending = np.empty(0, np.uint8)

    def rows(self, piece: NDArray[Any]) -> NDArray[Any]:
        """The frames that piece completes, as a 2-D array."""
        raw = np.concatenate((self.pending, piece)) if len(self.pending) else piece
        whole = len(raw) - len(raw) % self.frame
        self.pending = raw[whole:].copy()
        a = to_array(raw[:whole], self.bits, self.channels, self.dtype)
        return a.reshape(len(a), -1)


def read(file: Any, frames: int = -1, start: int = 0, stop: Optional[int] = None,
         dtype: Any = "float64", always_2d: bool = False, out: Optional[NDArray[Any]] = None,
         threads: Optional[int] = None, closefd: bool = True) -> Tuple[NDArray[Any], int]:
    n_threads = threads_of(threads)
    dt = read_dtype(out.dtype if out is not None else dtype)
    with Source(file, closefd) as source:
        got: dict = {}

        def span(header: Tuple[int, int, int, int, int]) -> Tuple[int, int]:
            frame, total = frames_layout(header)
            first, count = frame_range(total, frames, start, stop)
            if out is not None and (frames < 0 or frames > len(out)):
                count = min(count, len(out))
            if "result" not in got:
                got.update(header=header, count=count,
                           result=new_result(count, header, dt, always_2d, out))
            return first * frame, (first + count) * frame

        if source.data is not None:
            first, end = span(source.header())
            header, result = got["header"], got["result"]
            part = result[:got["count"]]
            if end > first and part.dtype == _stored(header[2]) and part.flags.c_contiguous:
                # Straight into the result, which holds the bytes as stored.
                _decode_into(source, first, part, n_threads)
                return part, header[0]
        done = 0
        frames_of: Optional[Frames] = None
        try:
            for piece in stream_bytes(source, span, n_threads):
                if frames_of is None:
                    frames_of = Frames(got["header"], dt)
                rows = frames_of.rows(piece)
                result = got["result"]
                (result if result.ndim == 2 else result[:, None])[done:done + len(rows)] = rows
                done += len(rows)
        except Error as e:
            if "result" in got and e.status == _korva.ERR_TRUNCATED:
                e.partial = got["result"][:done]
            raise
        return got["result"][:got["count"]], got["header"][0]


def _decode_into(source: Source, first: int, part: NDArray[Any], threads: int) -> None:
    written = 0
    raw = part.reshape(-1).view(np.uint8)
    if first == 0 and len(raw) == source.header()[1]:
        # The whole stream, decoded (and so checked) as a whole.
        status, written = _korva.decode_into(source.data, raw, threads)
        if status == _korva.OK:
            return
        frame = part.itemsize * (part.shape[1] if part.ndim == 2 else 1)
        raise_for(status, source.name, written, part[:written // frame])
    status, point = _korva.seek_point_at(source.data, first, threads)
    if status == _korva.OK:
        status, written = _korva.decode_range_into(source.data, point, first,
                                                   part.reshape(-1).view(np.uint8), threads)
    if status != _korva.OK:
        frame = part.itemsize * (part.shape[1] if part.ndim == 2 else 1)
        raise_for(status, source.name, written, part[:written // frame])


def blocks(file: Any, blocksize: Optional[int] = None, overlap: int = 0, frames: int = -1,
           start: int = 0, stop: Optional[int] = None, dtype: Any = "float64",
           always_2d: bool = False, out: Optional[NDArray[Any]] = None,
           threads: Optional[int] = None, closefd: bool = True) -> Iterator[NDArray[Any]]:
    if out is None:
        blocksize = 65536 if blocksize is None else operator.index(blocksize)
    else:
        blocksize = len(out)
    if blocksize < 1:
        raise ValueError(f"blocksize must be positive, not {blocksize}")
    overlap = operator.index(overlap)
    if not 0 <= overlap < blocksize:
        raise ValueError(f"overlap must be 0 to blocksize - 1, not {overlap}")
    dt = read_dtype(out.dtype if out is not None else dtype)
    n_threads = threads_of(threads)
    with Source(file, closefd) as source:
        got: dict = {}

        def span(header: Tuple[int, int, int, int, int]) -> Tuple[int, int]:
            frame, total = frames_layout(header)
            first, count = frame_range(total, frames, start, stop)
            got.update(header=header, block=new_result(blocksize, header, dt, always_2d, out))
            return first * frame, (first + count) * frame

        frames_of: Optional[Frames] = None
        filled = 0
        carried = 0  # frames at the block's start that the last one gave too
        for piece in stream_bytes(source, span, n_threads):
            if frames_of is None:
                frames_of = Frames(got["header"], dt)
            block = got["block"]
            dest = block if block.ndim == 2 else block[:, None]
            rows = frames_of.rows(piece)
            while len(rows):
                m = min(len(rows), blocksize - filled)
                dest[filled:filled + m] = rows[:m]
                rows = rows[m:]
                filled += m
                if filled == blocksize:
                    yield block if out is not None else block.copy()
                    # The last `overlap` frames start the next block.
                    dest[:overlap] = dest[blocksize - overlap:blocksize]
                    filled = carried = overlap
        # The rest, shorter, unless it holds only frames already given.
        if filled > carried:
            block = got["block"]
            yield block[:filled] if out is not None else block[:filled].copy()


def info(file: Any, closefd: bool = True) -> Info:
    with Source(file, closefd) as source:
        data = source.data if source.data is not None else read_all(source.stream)
        status, header, layout = _korva.scan(data)
        if status != _korva.OK or header is None:
            source.used = min(HEADER_SIZE, len(data))
            raise_for(status, source.name)
        return make_info(header, layout)
