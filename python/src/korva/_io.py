# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Files in and out: a path or a binary file object, read whole or in
pieces, and outputs that appear complete or not at all."""

from __future__ import annotations

import io
import os
import secrets
import stat
from typing import Any, BinaryIO, Iterator, Optional, Tuple, Union

from . import _korva
from ._errors import FileError, raise_for

HEADER_SIZE = _korva.HEADER_SIZE

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
File = Union[PathLike, BinaryIO]


def is_path(file: Any) -> bool:
    return isinstance(file, (str, bytes, os.PathLike))


def name_of(file: Any) -> Optional[str]:
    """The name to show in messages: the path, or a file object's name."""
    if is_path(file):
        return os.fsdecode(os.fspath(file))
    name = getattr(file, "name", None)
    return name if isinstance(name, str) else None


def _binary(chunk: Any) -> Any:
    """A read's result: bytes, or None from a non-blocking file."""
    if isinstance(chunk, str):
        raise TypeError("file must be opened in binary mode ('rb'), not text mode")
    return chunk


def read_all(file: Any) -> bytes:
    """Every byte of a path, or of a file object from its position on. The
    header is read and checked first, so that the rest of what is no KORVA
    file is never read."""
    f: Any = None
    try:
        f = open(file, "rb", buffering=0) if is_path(file) else file
        seekable = _seekable(f)
        start = f.tell() if seekable else 0
        head = _read_exactly(f, HEADER_SIZE)
        status, _ = _korva.read_info(head)
        if status != _korva.OK:
            raise_for(status, name_of(file))
        if seekable:
            # Read again whole: no copy of the file to join the pieces.
            f.seek(start)
            head = b""
        rest = f.readall() if isinstance(f, io.RawIOBase) else _binary(f.read())
        if rest is None:
            raise BlockingIOError("no data ready on a non-blocking file")
        data: bytes = head + rest if head else rest
        return data
    except OSError as e:
        raise FileError(_korva.ERR_READ, e, name_of(file)) from e
    finally:
        if f is not None and f is not file:
            f.close()


def _seekable(f: Any) -> bool:
    try:
        return bool(f.seekable())
    except (AttributeError, OSError, ValueError):
        return False


def _read_exactly(f: Any, size: int) -> bytes:
    """size bytes, or fewer only at the end of the file."""
    data = b""
    while len(data) < size:
        piece = _binary(f.read(size - len(data)))
        if piece is None:
            raise BlockingIOError("no data ready on a non-blocking file")
        if not piece:
            break
        data += piece
    return data


def read_pieces(file: Any, size: int) -> Iterator[bytes]:
    """The bytes of a path or file object in pieces of at most `size`."""
    f: Any = None
    try:
        f = open(file, "rb") if is_path(file) else file
        while True:
            piece = _binary(f.read(size))
            if piece is None:
                raise BlockingIOError("no data ready on a non-blocking file")
            if not piece:
                return
            yield piece
    except OSError as e:
        raise FileError(_korva.ERR_READ, e, name_of(file)) from e
    finally:
        if f is not None and f is not file:
            f.close()


def write_all(file: Any, data: bytes, closefd: bool = True) -> None:
    """Writes data to a file object, an integer file descriptor (closed
    afterwards when closefd), or as the whole content of a path."""
    if isinstance(file, int) and not isinstance(file, bool):
        try:
            view = memoryview(data)
            while view:
                view = view[os.write(file, view):]
        except OSError as e:
            raise FileError(_korva.ERR_WRITE, e, f"<fd {file}>") from e
        finally:
            if closefd:
                os.close(file)
        return
    if is_path(file):
        # Bytes paths as str (surrogate escapes keep any byte).
        _write_path(os.fsdecode(os.fspath(file)), data)
        return
    try:
        view = memoryview(data)
        while view:
            n = file.write(view)
            if n is None:
                raise BlockingIOError("the non-blocking file took nothing")
            if n == 0:
                raise OSError("the file took no more bytes")
            view = view[n:]
    except OSError as e:
        raise FileError(_korva.ERR_WRITE, e, name_of(file)) from e


def _write_path(target: str, data: bytes) -> None:
    """A regular file (new or existing, also through a symbolic link) is
    written under a temporary name beside it and renamed into place once
    complete, with the existing file's permissions; anything else that exists
    (a device, a pipe) is written to directly and never replaced."""
    name = target
    try:
        try:
            st: Optional[os.stat_result] = os.stat(target)
        except FileNotFoundError:
            st = None
        if st is not None and not stat.S_ISREG(st.st_mode):
            with open(target, "wb") as f:
                f.write(data)
            return
        real = os.path.realpath(target)
        temp, fd = _create_beside(real)
    except OSError as e:
        raise FileError(_korva.ERR_WRITE, e, name) from e
    try:
        with open(fd, "wb", closefd=True) as f:
            if st is not None:
                os.fchmod(f.fileno(), stat.S_IMODE(st.st_mode))
            f.write(data)
        os.replace(temp, real)
    except BaseException as e:
        try:
            os.unlink(temp)
        except OSError:
            pass
        if isinstance(e, OSError):
            raise FileError(_korva.ERR_WRITE, e, name) from e
        raise


def _create_beside(real: str) -> Tuple[str, int]:
    directory, base = os.path.split(real)
    for _ in range(100):
        temp = os.path.join(directory, f".{base}.{secrets.token_hex(4)}.tmp")
        try:
            # 0o666 under the umask, as a file made with open() would get.
            return temp, os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_EXCL | os.O_CLOEXEC, 0o666)
        except FileExistsError:
            continue
    raise FileExistsError(f"no free temporary name beside {real}")
