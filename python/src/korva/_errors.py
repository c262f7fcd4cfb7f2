# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The exceptions, and the one place where a library status becomes one."""

from __future__ import annotations

from typing import Any, NoReturn, Optional

from . import _korva

# Statuses that mean the input (or a value given) is not what the format
# allows; the rest that can reach a caller are I/O or memory.
_DATA_STATUSES = frozenset({
    _korva.ERR_SIGNATURE, _korva.ERR_VERSION, _korva.ERR_SHORT_HEADER, _korva.ERR_TRUNCATED,
    _korva.ERR_LENGTH, _korva.ERR_INVALID_ARGUMENT, _korva.ERR_CHECK,
})


class Error(Exception):
    """A failure of the codec or of the I/O around it.

    ``status`` is libkorva's status number (``KORVA_ERR_*``, negative),
    ``message`` the library's description of it, ``filename`` the path
    involved or None. Bad data raises the subclass :class:`DataError` (a
    ``ValueError``), failed reading or writing :class:`FileError` (an
    ``OSError``); a plain ``Error`` only when memory ran out.
    """

    status: int
    message: str
    filename: Optional[str]

    def __init__(self, status: int, filename: Optional[str] = None) -> None:
        _fill(self, status, filename)
        super().__init__(str(self))

    def __str__(self) -> str:
        return _text(self)

    def __reduce__(self) -> Any:
        # Rebuilt from the status, so that it crosses process boundaries
        # (multiprocessing) whole.
        return type(self), (self.status, self.filename)


class DataError(Error, ValueError):
    """The input is no usable KORVA file (or a value cannot be encoded).

    After a truncated stream (``status == korva.ERR_TRUNCATED``)
    ``certain_bytes`` is the count of sample bytes that are certain (the
    complete blocks and codes before the cut) and ``partial`` holds those
    samples, in the form the call would have returned (bytes from decode, an
    array of the complete frames from read; None from a Decoder and from
    blocks, which have handed them out already). Both are None after other
    failures, and from info, which decodes nothing.
    """

    certain_bytes: Optional[int]
    partial: Any

    def __init__(self, status: int, filename: Optional[str] = None,
                 certain_bytes: Optional[int] = None, partial: Any = None) -> None:
        self.certain_bytes = certain_bytes
        self.partial = partial
        super().__init__(status, filename)

    def __str__(self) -> str:
        text = _text(self)
        if self.certain_bytes is not None:
            text += f" after {self.certain_bytes} certain sample bytes"
        return text

    def __reduce__(self) -> Any:
        return type(self), (self.status, self.filename, self.certain_bytes, self.partial)


class FileError(Error, OSError):
    """Reading the input or writing the output failed.

    ``status`` is ``korva.ERR_READ`` or ``korva.ERR_WRITE``; ``errno``,
    ``strerror`` and ``filename`` are those of the ``OSError`` that caused
    it (also in ``__cause__``).
    """

    def __init__(self, status: int, cause: OSError, filename: Optional[str] = None) -> None:
        OSError.__init__(self, cause.errno, cause.strerror or str(cause), filename)
        _fill(self, status, filename)

    def __str__(self) -> str:
        return _text(self) + f" ({self.strerror})"

    def __reduce__(self) -> Any:
        return type(self), (self.status, OSError(self.errno, self.strerror), self.filename)


def _fill(error: Error, status: int, filename: Optional[str]) -> None:
    error.status = status
    error.message = _korva.strerror(status)
    error.filename = filename


def _text(error: Error) -> str:
    return f"{error.filename}: {error.message}" if error.filename else error.message


def raise_for(status: int, filename: Optional[str] = None, certain_bytes: Optional[int] = None,
              partial: Any = None) -> NoReturn:
    """Raises the exception for a failed status of the library."""
    if status in _DATA_STATUSES:
        if status != _korva.ERR_TRUNCATED:
            certain_bytes = partial = None
        raise DataError(status, filename, certain_bytes, partial)
    raise Error(status, filename)


def check(status: int, filename: Optional[str] = None) -> None:
    """Raises for any status but OK."""
    if status != _korva.OK:
        raise_for(status, filename)
