# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The streaming decoder."""

from __future__ import annotations

import operator
import threading
from typing import Any, Optional

from . import _korva
from ._errors import raise_for
from ._info import Info, make_info

Buffer = Any  # bytes, bytearray, memoryview, mmap, a contiguous array


class Decoder:
    """Decodes a file that arrives in pieces, in constant memory.

    ``push(chunk)`` returns the sample bytes that chunk completes;
    ``finish()`` says the input has ended and raises if the stream was cut
    short. Once the header is in (15 bytes), ``info`` is a :class:`korva.Info`
    (its layout figures filled in once the stream is complete), None before.
    A failure raises :class:`korva.DataError` (or :class:`korva.Error` with
    ``korva.ERR_NO_MEMORY`` when memory for the samples ran out) and stays:
    every later call raises it again. Bytes after the stream's end are not samples: they are
    counted in ``trailing_bytes``. A Decoder may be shared between threads;
    calls on one Decoder then run one at a time. ``threads`` caps the
    threads that large pieces are decoded on (None: the library's choice).
    """

    def __init__(self, threads: Optional[int] = None) -> None:
        if threads is not None and operator.index(threads) < 1:
            raise ValueError(f"threads must be None or a positive int, not {threads!r}")
        self._decoder = _korva.Decoder(operator.index(threads or 0))
        self._lock = threading.Lock()
        self._given = 0
        self._trailing = 0
        self._status = _korva.MORE

    def push(self, chunk: Buffer) -> bytes:
        """Takes the next input bytes; returns the samples decoded from them."""
        with self._lock:
            self._raise_if_failed()
            # After the stream's end too: a check record that follows it is
            # taken (and verified), other bytes are left as trailing ones.
            try:
                status, samples, used = self._decoder.push(chunk)
            except MemoryError:
                # No room for the samples of input already taken: they are
                # lost, so the stream cannot go on.
                self._status = _korva.ERR_NO_MEMORY
                raise_for(self._status)
            self._given += len(samples)
            self._status = status
            if status == _korva.OK:
                self._trailing += memoryview(chunk).nbytes - used
            self._raise_if_failed()
            return samples

    def finish(self) -> bytes:
        """Says the input has ended. Returns the samples still waiting (none:
        push gives every sample it can) or raises if the stream is
        incomplete; a truncated stream's error tells how many sample bytes
        push gave, all of them certain."""
        with self._lock:
            self._raise_if_failed()
            if self._status in (_korva.MORE, _korva.OK):
                self._status = self._decoder.finish()
                self._raise_if_failed()
            return b""

    def reset(self) -> None:
        """Makes the decoder ready for a new file, as if just created."""
        with self._lock:
            self._decoder.reset()
            self._given = self._trailing = 0
            self._status = _korva.MORE

    @property
    def info(self) -> Optional[Info]:
        """The header's figures once 15 header bytes are in, else None."""
        status, header = self._decoder.info()
        if status != _korva.OK or header is None:
            return None
        layout_status, layout = self._decoder.layout()
        return make_info(header, layout if layout_status == _korva.OK else None)

    @property
    def done(self) -> bool:
        """True once the whole stream has been decoded."""
        return self._status == _korva.OK

    @property
    def trailing_bytes(self) -> int:
        """Bytes pushed after the stream's end."""
        return self._trailing

    def _raise_if_failed(self) -> None:
        if self._status not in (_korva.OK, _korva.MORE):
            raise_for(self._status, None, self._given)
