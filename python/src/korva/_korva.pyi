# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

# The extension module (ext/korva_module.cpp): libkorva's C API, statuses
# returned, never raised. The korva package is its only user.
from typing import Any, Optional, Tuple

HEADER_VERSION: str
OK: int
MORE: int
ERR_SIGNATURE: int
ERR_VERSION: int
ERR_SHORT_HEADER: int
ERR_TRUNCATED: int
ERR_BUFFER_TOO_SMALL: int
ERR_INVALID_ARGUMENT: int
ERR_READ: int
ERR_NO_MEMORY: int
ERR_LENGTH: int
ERR_WRITE: int
ERR_CHECK: int
CHECK_NONE: int
CHECK_PRESENT: int
CHECK_DAMAGED: int

_Header = Tuple[int, int, int, int, int, int]  # rate, data_length, bits, channels, first_sample, check
_Layout = Tuple[int, int, int]  # stream_size, blocks, overshoot

def version() -> str: ...
def strerror(status: int) -> str: ...
def read_info(file: Any) -> Tuple[int, Optional[_Header]]: ...
def scan(file: Any) -> Tuple[int, Optional[_Header], Optional[_Layout]]: ...
def decode_into(file: Any, out: Any) -> Tuple[int, int]: ...
def decode(file: Any) -> Tuple[int, bytes]: ...
def encode(samples: Any, sample_rate: int, bits: int, channels: int,
           threads: int, check: bool) -> Tuple[int, Optional[bytes]]: ...

class Decoder:
    def __init__(self) -> None: ...
    def push(self, chunk: Any) -> Tuple[int, bytes, int]: ...
    def finish(self) -> int: ...
    def reset(self) -> int: ...
    def info(self) -> Tuple[int, Optional[_Header]]: ...
    def layout(self) -> Tuple[int, Optional[_Layout]]: ...
