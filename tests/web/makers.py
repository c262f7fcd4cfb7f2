# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Files for the page's tests, made here: WAV files in every layout the page
reads, KORVA files of any declared length, and the narrowing rule the page
and korva follow, to compute what a conversion must give."""

import math
import struct


def narrow_float(x, bits):
    """A float (full scale 1.0) to a signed integer of `bits` bits: rounded to
    nearest, ties to even, clipped; NaN is 0."""
    if x != x:
        return 0
    top = 1 << (bits - 1)
    y = x * top
    if y >= top - 1:
        return top - 1
    if y <= -top:
        return -top
    return round(y)  # Python rounds ties to even


def narrow_int(v, source_bits, bits):
    """An integer of source_bits bits to `bits` bits by the same rule."""
    if source_bits <= bits:
        return v << (bits - source_bits)
    return min(round(v / (1 << (source_bits - bits))), (1 << (bits - 1)) - 1)


def sample_bytes(frames, narrow, bits, mono=False, eight_bit_source=False):
    """The sample bytes to pack: frames of source values, each narrowed by
    `narrow(value, n)`; a mix-down is the mean of the 16-bit values rounded
    half away from zero, then narrowed to `bits`; to 8 bits from an 8-bit
    source, the mean of its levels rounded half up (levels 128 and 129 give
    129)."""
    out = bytearray()
    for frame in frames:
        if mono and len(frame) > 1:
            mean = sum(narrow(v, 16) for v in frame) / len(frame)
            values = [int(math.copysign(math.floor(abs(mean) + 0.5), mean))]
            if bits == 8 and eight_bit_source:
                values = [max(-128, min(127, (values[0] + 128) >> 8))]
            else:
                values = [narrow_int(values[0], 16, bits)]
        else:
            values = [narrow(v, bits) for v in frame]
        for s in values:
            out += struct.pack("<B", s + 128) if bits == 8 else struct.pack("<h", s)
    return bytes(out)


def wave(frames, rate, code=1, width=2, bits=None, layout="RIFF", data_first=False,
         extensible=False, encode=None):
    """A WAV file of `frames` (tuples of values). code 1 PCM (ints in a
    container of `width` bytes, `bits` valid bits at its top: values are the
    container's), 3 float, 6 A-law, 7 mu-law (values are the codes), others as
    given; layout RIFF, RIFX (big-endian) or RF64; chunks in the usual order
    or data first."""
    channels = len(frames[0])
    big = layout == "RIFX"
    e = ">" if big else "<"
    bits = bits or 8 * width
    if encode is None:
        if code == 3:
            encode = lambda v: struct.pack(e + ("f" if width == 4 else "d"), v)
        elif code == 1 and width == 1:
            encode = lambda v: bytes([v + 128])
        elif code in (6, 7):
            encode = lambda v: bytes([v])
        else:
            encode = lambda v: (v % (1 << (8 * width))).to_bytes(width, "big" if big else "little")
    body = b"".join(encode(v) for frame in frames for v in frame)
    block = channels * width
    if extensible:
        guid = struct.pack(e + "H", code) + b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"
        fmt = struct.pack(e + "HHIIHHHHI", 0xFFFE, channels, rate, rate * block, block, 8 * width,
                          22, bits, 0) + guid
    else:
        fmt = struct.pack(e + "HHIIHH", code, channels, rate, rate * block, block, bits)
    chunk = lambda cid, data: cid + struct.pack(e + "I", len(data)) + data + b"\0" * (len(data) & 1)
    fmt_chunk = chunk(b"fmt ", fmt)
    data_chunk = chunk(b"data", body)
    if layout == "RF64":
        data_chunk = b"data" + struct.pack("<I", 0xFFFFFFFF) + body + b"\0" * (len(body) & 1)
    chunks = [b"LIST" + struct.pack(e + "I", 4) + b"INFO"]
    chunks += [data_chunk, fmt_chunk] if data_first else [fmt_chunk, data_chunk]
    rest = b"WAVE" + b"".join(chunks)
    if layout == "RF64":
        ds64 = b"ds64" + struct.pack("<IQQQI", 28, len(rest) + 36, len(body), len(frames), 0)
        return b"RF64" + struct.pack("<I", 0xFFFFFFFF) + b"WAVE" + ds64 + rest[4:]
    return (b"RIFX" if big else b"RIFF") + struct.pack(e + "I", len(rest)) + rest


def wave_header(data_size, rate=44100, channels=2, bits=16):
    """The 44 bytes of a PCM WAV whose data chunk holds data_size bytes, for a
    file whose samples follow as a hole (a sparse file)."""
    block = channels * bits // 8
    return (b"RIFF" + struct.pack("<I", 36 + data_size) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, channels, rate, rate * block, block, bits) + b"data" +
            struct.pack("<I", data_size))


def repeat_kor(rate, data_length, form=0x07, first=128):
    """A valid KORVA file of data_length bytes of one value: after the first
    sample, blocks that repeat it 512 times (12 bits each, the last cut)."""
    blocks = -(-(data_length - 1) // 512) if data_length > 1 else 0
    # Two blocks of 111111111 000 make three bytes.
    stream = b"\xff\x8f\xf8" * (blocks // 2) + (b"\xff\x80" if blocks % 2 else b"")
    return (b"KORVA" + struct.pack("<ii", rate, data_length) + bytes([form, first]) + stream)


def extended(rate):
    """A whole rate as AIFF states it: an 80-bit extended float."""
    exponent = rate.bit_length() - 1
    return struct.pack(">HQ", 16383 + exponent, rate << (63 - exponent))


def aiff(frames, rate, bits=16, kind=None):
    """An AIFF file of `frames` (tuples of values: signed integers of `bits`
    bits, floats for kind fl32 and fl64, codes for alaw and ulaw), or an
    AIFF-C file of samples of `kind` (NONE, sowt, fl32, fl64, alaw, ulaw)."""
    channels = len(frames[0])
    if kind in ("fl32", "fl64"):
        encode = lambda v: struct.pack(">f" if kind == "fl32" else ">d", v)
    elif kind in ("alaw", "ulaw"):
        encode = lambda v: bytes([v])
    else:
        width = (bits + 7) // 8
        order = "little" if kind == "sowt" else "big"
        encode = lambda v: ((v << (8 * width - bits)) % (1 << (8 * width))).to_bytes(width, order)
    body = b"".join(encode(v) for frame in frames for v in frame)
    chunk = lambda cid, data: cid + struct.pack(">I", len(data)) + data + b"\0" * (len(data) & 1)
    comm = struct.pack(">hIh", channels, len(frames), bits) + extended(rate)
    chunks = b""
    if kind is not None:
        comm += kind.encode() + b"\0\0"  # and an empty name
        chunks += chunk(b"FVER", struct.pack(">I", 0xA2805140))
    chunks += chunk(b"COMM", comm) + chunk(b"SSND", struct.pack(">II", 0, 0) + body)
    form = b"AIFC" if kind is not None else b"AIFF"
    return b"FORM" + struct.pack(">I", 4 + len(chunks)) + form + chunks


# libsndfile's formats (sndfile.h), for files only it writes here.
SF_FORMAT_FLAC, SF_FORMAT_MPEG = 0x170000, 0x230000
SF_FORMAT_PCM_S8, SF_FORMAT_PCM_16, SF_FORMAT_MPEG_LAYER_III = 0x0001, 0x0002, 0x0082


def sndfile(path, frames, rate, form):
    """Writes frames (tuples of floats at full scale 1.0) through libsndfile
    in a format of its own (MP3, FLAC), which korva reads back the same way."""
    import ctypes
    import ctypes.util

    class Info(ctypes.Structure):
        _fields_ = [("frames", ctypes.c_int64), ("samplerate", ctypes.c_int),
                    ("channels", ctypes.c_int), ("format", ctypes.c_int),
                    ("sections", ctypes.c_int), ("seekable", ctypes.c_int)]

    lib = ctypes.CDLL(ctypes.util.find_library("sndfile") or "libsndfile.so.1")
    lib.sf_open.restype = ctypes.c_void_p
    lib.sf_open.argtypes = [ctypes.c_char_p, ctypes.c_int, ctypes.POINTER(Info)]
    lib.sf_writef_float.restype = ctypes.c_int64
    lib.sf_writef_float.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_int64]
    lib.sf_close.argtypes = [ctypes.c_void_p]
    channels = len(frames[0])
    info = Info(0, rate, channels, form, 0, 0)
    handle = lib.sf_open(str(path).encode(), 0x20, ctypes.byref(info))  # SFM_WRITE
    if not handle:
        raise OSError(f"libsndfile cannot write {path}")
    values = (ctypes.c_float * (len(frames) * channels))(*(v for f in frames for v in f))
    written = lib.sf_writef_float(handle, values, len(frames))
    lib.sf_close(handle)
    if written != len(frames):
        raise OSError(f"libsndfile wrote {written} of {len(frames)} frames to {path}")
