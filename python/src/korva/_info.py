# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""korva.Info: a file's header figures and its stream's layout."""

from __future__ import annotations

from dataclasses import dataclass
from typing import Optional, Tuple

from ._samples import frames_of


@dataclass(frozen=True)
class Info:
    """What :func:`korva.info` tells about a file.

    ``samplerate`` (Hz, as the header states it), ``channels`` (1 or 2),
    ``bits_per_sample`` (1 to 16), ``frames`` (whole sample frames),
    ``duration`` (seconds; 0.0 when the rate is not positive),
    ``data_length`` (sample bytes, the first sample included),
    ``first_sample`` (the header's first sample byte), and the layout
    ``korva -l`` shows: ``stream_bytes`` (bytes from the file's start to the
    last one the stream needs; bytes after it are trailing), ``blocks`` and
    ``overshoot`` (bytes the last block codes past the data length). The
    three layout figures are None while a :class:`korva.Decoder` has not
    seen the stream's end. ``check`` says whether the file ends in a check
    record of its samples: "none", "present" or "damaged" (its own check
    fails, so the samples cannot be verified); from a :class:`korva.Decoder`,
    what followed the stream so far ("present" once verified).
    """

    samplerate: int
    channels: int
    bits_per_sample: int
    frames: int
    duration: float
    data_length: int
    first_sample: int
    stream_bytes: Optional[int] = None
    blocks: Optional[int] = None
    overshoot: Optional[int] = None
    check: str = "none"


_CHECK_NAMES = ("none", "present", "damaged")


def make_info(header: Tuple[int, int, int, int, int, int],
              layout: Optional[Tuple[int, int, int]] = None) -> Info:
    """An Info from the extension's header and layout tuples."""
    rate, data_length, bits, channels, first, check = header
    frames = frames_of(data_length, bits, channels)
    duration = frames / rate if rate > 0 else 0.0
    stream_bytes, blocks, overshoot = layout if layout is not None else (None, None, None)
    return Info(rate, channels, bits, frames, duration, data_length, first, stream_bytes, blocks,
                overshoot, _CHECK_NAMES[check])
