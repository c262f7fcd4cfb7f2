// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// WAV files both ways, shared by the page and its worker: the header written
// in front of decoded samples, and the reading of WAV and AIFF files to pack
// (their samples are converted by korva's own code, in the module: see
// worker.js).
'use strict';

const Wav = (() => {
  const HeaderSize = 44;

  // Bytes a sample of `bits` bits takes: KORVA keeps 1 to 8 bits in a byte
  // and 9 to 16 in two, little-endian, as a WAV data chunk holds them.
  function bytesPerSample(bits) {
    return bits > 8 ? 2 : 1;
  }

  // The standard 44-byte header, byte for byte what `korva -d` writes:
  // RIFF/WAVE, a 16-byte PCM "fmt " chunk, then the "data" chunk of
  // dataLength bytes. An odd-length data chunk is followed by a pad byte,
  // which the RIFF size counts (see waveFile). The samples are unsigned 8-bit
  // or signed 16-bit as far as WAV is concerned, whatever fewer bits the
  // stream states. Only for a rate that canHold.
  function header(info) {
    const bytes = new Uint8Array(HeaderSize);
    const view = new DataView(bytes.buffer);
    const text = (at, s) => {
      for (let i = 0; i < s.length; ++i) bytes[at + i] = s.charCodeAt(i);
    };
    const blockAlign = info.channels * bytesPerSample(info.bits);
    const rate = info.rate;
    text(0, 'RIFF');
    view.setUint32(4, 36 + info.dataLength + (info.dataLength & 1), true);
    text(8, 'WAVEfmt ');
    view.setUint32(16, 16, true);
    view.setUint16(20, 1, true);
    view.setUint16(22, info.channels, true);
    view.setUint32(24, rate, true);
    view.setUint32(28, rate * blockAlign, true);
    view.setUint16(32, blockAlign, true);
    view.setUint16(34, 8 * bytesPerSample(info.bits), true);
    text(36, 'data');
    view.setUint32(40, info.dataLength, true);
    return bytes;
  }

  // Whether a WAV header can state the rate: above 0, and the byte rate
  // within 32 bits. `korva -d` refuses the others, and so does the page.
  function canHold(info) {
    return info.rate > 0 && info.rate * info.channels * bytesPerSample(info.bits) <= 0xffffffff;
  }

  // The parts of a whole WAV file, for a Blob: header, samples, pad byte.
  function waveFile(info, samples) {
    const parts = [header(info), samples];
    if (info.dataLength & 1) parts.push(new Uint8Array(1));
    return parts;
  }

  // ---- Reading WAV and AIFF files to pack -------------------------------------

  // G.711 A-law and mu-law codes as 16-bit values (the standard expansion).
  const ALaw = new Int16Array(256);
  const MuLaw = new Int16Array(256);
  for (let code = 0; code < 256; ++code) {
    const a = code ^ 0x55;
    const segment = (a >> 4) & 7;
    let t = (a & 15) << 4;
    t = segment === 0 ? t + 8 : (t + 0x108) << (segment - 1);
    ALaw[code] = a & 0x80 ? t : -t;
    const u = ~code & 0xff;
    const m = (((u & 15) << 3) + 0x84) << ((u >> 4) & 7);
    MuLaw[code] = u & 0x80 ? 0x84 - m : m - 0x84;
  }

  // WAV format codes this reader knows, and the names of common others.
  const Pcm = 1;
  const Float = 3;
  const ALawCode = 6;
  const MuLawCode = 7;
  const Extensible = 0xfffe;
  const CodeNames = {
    0x0002: 'Microsoft ADPCM', 0x0011: 'IMA ADPCM', 0x0031: 'GSM 6.10', 0x0040: 'G.721 ADPCM',
    0x0050: 'MPEG', 0x0055: 'MP3', 0x0160: 'WMA', 0x0161: 'WMA', 0x2000: 'AC-3',
  };

  // Whether the first 12 bytes are those of a WAV file, of any layout.
  function isWave(first) {
    if (first.length < 12) return false;
    const tag = (at) => String.fromCharCode(first[at], first[at + 1], first[at + 2], first[at + 3]);
    return ['RIFF', 'RIFX', 'RF64', 'BW64'].includes(tag(0)) && tag(8) === 'WAVE';
  }

  // Whether they are those of an AIFF or AIFF-C file.
  function isAiff(first) {
    if (first.length < 12) return false;
    const tag = (at) => String.fromCharCode(first[at], first[at + 1], first[at + 2], first[at + 3]);
    return tag(0) === 'FORM' && (tag(8) === 'AIFF' || tag(8) === 'AIFC');
  }

  // Whether the page reads the file itself, exactly: WAV and AIFF.
  function isExact(first) {
    return isWave(first) || isAiff(first);
  }

  // The layout of a WAV file, read through readAt(offset, length) ->
  // Uint8Array (fewer bytes at the end of the file) from a file of `size`
  // bytes: RIFF, big-endian RIFX, RF64 and BW64 (sizes in a ds64 chunk),
  // chunks in any order. Returns {rate, channels, code, width, bits,
  // bigEndian, blockAlign, start, frames}, or {error} for a WAV file that
  // cannot be read exactly, or null for a file that is no WAV. AIFF files
  // too (see parseAiff).
  function parse(readAt, size) {
    const first = readAt(0, 12);
    if (isAiff(first)) return parseAiff(readAt, size, String.fromCharCode(...first.subarray(8)));
    if (!isWave(first)) return null;
    const kind = String.fromCharCode(...first.subarray(0, 4));
    const bigEndian = kind === 'RIFX';
    const wide64 = kind === 'RF64' || kind === 'BW64'; // sizes in a ds64 chunk
    let format = null;
    let data = null;
    let long = null; // the ds64 chunk's data size
    for (let at = 12; at + 8 <= size && (format === null || data === null);) {
      const head = new DataView(readAt(at, 8).buffer);
      if (head.byteLength < 8) break;
      const id = String.fromCharCode(head.getUint8(0), head.getUint8(1), head.getUint8(2),
                                     head.getUint8(3));
      let length = head.getUint32(4, !bigEndian);
      const body = at + 8;
      if (id === 'ds64' && wide64 && length >= 16) {
        const v = new DataView(readAt(body, 16).buffer);
        if (v.byteLength === 16) long = v.getUint32(12, true) * 2 ** 32 + v.getUint32(8, true);
      } else if (id === 'fmt ' && length >= 14 && format === null) {
        format = readFormat(new DataView(readAt(body, Math.min(length, 40)).buffer), bigEndian);
      } else if (id === 'data' && data === null) {
        const stated = length !== 0xffffffff || long !== null;
        if (length === 0xffffffff) length = long !== null ? long : size - body;
        data = { start: body, size: Math.min(length, Math.max(0, size - body)),
                 stated: stated ? length : null };
      }
      at = body + length + (length & 1);
    }
    if (format === null) return { error: 'is a WAV file without a "fmt " chunk' };
    if (data === null) return { error: 'is a WAV file without a "data" chunk' };
    return layoutOf(format, data, bigEndian);
  }

  function readFormat(view, bigEndian) {
    const little = !bigEndian;
    const n = view.byteLength;
    const f = {
      code: view.getUint16(0, little),
      channels: view.getUint16(2, little),
      rate: view.getUint32(4, little),
      blockAlign: view.getUint16(12, little),
      bits: n >= 16 ? view.getUint16(14, little) : 8,
    };
    // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID starts with the code.
    if (f.code === Extensible && n >= 26) f.code = view.getUint16(24, little);
    return f;
  }

  // AIFF and AIFF-C: big-endian chunks, a COMM chunk (channels, frames,
  // bits, the rate as an 80-bit extended float; AIFF-C adds the kind of
  // samples) and an SSND chunk (an offset to the first sample). PCM in
  // either byte order, floats, A-law and mu-law; 8-bit PCM is signed here.
  const AiffKinds = {
    NONE: { code: Pcm, big: true }, twos: { code: Pcm, big: true },
    sowt: { code: Pcm, big: false }, fl32: { code: Float, big: true, width: 4 },
    FL32: { code: Float, big: true, width: 4 }, fl64: { code: Float, big: true, width: 8 },
    FL64: { code: Float, big: true, width: 8 }, alaw: { code: ALawCode, width: 1 },
    ALAW: { code: ALawCode, width: 1 }, ulaw: { code: MuLawCode, width: 1 },
    ULAW: { code: MuLawCode, width: 1 },
  };

  // The rate's whole part (the extended float's sign, exponent and 64-bit
  // mantissa), or 0 below 1 Hz or for a negative or huge value.
  function extendedRate(v) {
    const top = v.getUint16(0);
    const exponent = (top & 0x7fff) - 16383;
    if (top & 0x8000 || exponent < 0 || exponent > 30) return 0;
    const high = v.getUint32(2);
    return Math.floor(high / 2 ** (31 - exponent));
  }

  function parseAiff(readAt, size, form) {
    let comm = null;
    let data = null;
    for (let at = 12; at + 8 <= size && (comm === null || data === null);) {
      const head = new DataView(readAt(at, 8).buffer);
      if (head.byteLength < 8) break;
      const id = String.fromCharCode(head.getUint8(0), head.getUint8(1), head.getUint8(2),
                                     head.getUint8(3));
      const length = head.getUint32(4);
      const body = at + 8;
      if (id === 'COMM' && length >= 18 && comm === null) {
        const v = new DataView(readAt(body, Math.min(length, 22)).buffer);
        if (v.byteLength < 18) break;
        comm = { channels: v.getUint16(0), frames: v.getUint32(2), bits: v.getUint16(6),
                 rate: extendedRate(new DataView(v.buffer, 8, 10)),
                 kind: form === 'AIFC' && v.byteLength >= 22
                   ? String.fromCharCode(...new Uint8Array(v.buffer, 18, 4)) : 'NONE' };
      } else if (id === 'SSND' && length >= 8 && data === null) {
        const v = new DataView(readAt(body, 8).buffer);
        if (v.byteLength < 8) break;
        const start = body + 8 + v.getUint32(0);
        data = { start, size: Math.max(0, Math.min(body + length, size) - start),
                 stated: Math.max(0, body + length - start) };
      }
      at = body + length + (length & 1);
    }
    if (comm === null) return { error: 'is an AIFF file without a "COMM" chunk' };
    if (data === null) return { error: 'is an AIFF file without an "SSND" chunk' };
    const kind = AiffKinds[comm.kind];
    if (!kind) {
      return { error: `is an AIFF-C file of "${comm.kind}" samples, which this page cannot ` +
                      'read exactly' };
    }
    if (comm.bits < 1 || comm.bits > 32) {
      return { error: `is an AIFF file of ${comm.bits}-bit samples, which this page cannot ` +
                      'read exactly' };
    }
    const width = kind.width || Math.ceil(comm.bits / 8);
    const bits = kind.code === Pcm ? comm.bits : 8 * width;
    data.stated = Math.min(data.stated, comm.frames * comm.channels * width);
    const layout = layoutOf({ code: kind.code, channels: comm.channels, rate: comm.rate,
                              blockAlign: comm.channels * width, bits }, data, kind.big);
    if (layout.error) return { error: layout.error.replace('a WAV file', 'an AIFF file') };
    layout.frames = Math.min(layout.frames, comm.frames);
    layout.signed8 = true;
    return layout;
  }

  function layoutOf(f, data, bigEndian) {
    if (f.channels < 1) return { error: 'is a WAV file with no channels' };
    if (![Pcm, Float, ALawCode, MuLawCode].includes(f.code)) {
      const name = CodeNames[f.code] || 'compressed';
      return { error: `is a WAV file of ${name} samples (format ${f.code}), which this page ` +
                      'cannot read exactly' };
    }
    // Samples sit in containers of whole bytes, any valid bits at the top.
    const width = f.blockAlign / f.channels;
    const widths = { [Pcm]: [1, 2, 3, 4], [Float]: [4, 8], [ALawCode]: [1], [MuLawCode]: [1] };
    if (!Number.isInteger(width) || !widths[f.code].includes(width) || f.bits > 8 * width ||
        f.bits < 1) {
      return { error: `is a WAV file whose "fmt " chunk does not add up (${f.bits} bits, ` +
                      `${f.channels} channels in blocks of ${f.blockAlign} bytes)` };
    }
    // A file that ends before the samples its header states is damaged, as
    // korva finds it: nothing is packed of it.
    const stated = data.stated === null ? 0 : data.stated - (data.stated % f.blockAlign);
    if (data.size < stated) {
      return { error: `is cut short: it ends ${stated - data.size} bytes short of the samples ` +
                      'its header states' };
    }
    return {
      rate: f.rate, channels: f.channels, code: f.code, width, bigEndian,
      blockAlign: f.blockAlign, start: data.start, frames: Math.floor(data.size / f.blockAlign),
      // 8-bit PCM stays 8-bit; A-law and mu-law expand to 16 bits.
      eightBit: f.code === Pcm && width === 1,
    };
  }

  // The samples of `bytes` (whole frames of a layout) as korva's reader gives
  // them: {values, floats}, integers scaled to 32 bits (an M-bit value v as
  // v * 2^(32-M)) or floats at full scale 1.0.
  function valuesOf(layout, bytes) {
    const n = Math.floor(bytes.length / layout.width);
    const w = layout.width;
    const big = layout.bigEndian;
    if (layout.code === Float) {
      const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.length);
      const out = new Float64Array(n);
      for (let i = 0; i < n; ++i) {
        out[i] = w === 4 ? view.getFloat32(4 * i, !big) : view.getFloat64(8 * i, !big);
      }
      return { values: out, floats: true };
    }
    if (layout.code === ALawCode || layout.code === MuLawCode) {
      const table = layout.code === ALawCode ? ALaw : MuLaw;
      const out = new Int32Array(n);
      for (let i = 0; i < n; ++i) out[i] = table[bytes[i]] << 16;
      return { values: out, floats: false };
    }
    const out = new Int32Array(n);
    if (w === 1) {
      const flip = layout.signed8 ? 0 : 0x80; // WAV's 8-bit samples are unsigned
      for (let i = 0; i < n; ++i) out[i] = (bytes[i] ^ flip) << 24;
    } else if (w === 2 && !big && (bytes.byteOffset & 1) === 0) {
      const words = new Int16Array(bytes.buffer, bytes.byteOffset, n);
      for (let i = 0; i < n; ++i) out[i] = words[i] << 16;
    } else {
      // The most significant byte carries the sign; the others are unsigned.
      const top = big ? 0 : w - 1;
      const step = big ? 1 : -1;
      for (let i = 0, at = 0; i < n; ++i, at += w) {
        let v = (bytes[at + top] << 24) >> 24;
        for (let k = 1, b = at + top + step; k < w; ++k, b += step) v = v * 256 + bytes[b];
        out[i] = v * 2 ** (32 - 8 * w);
      }
    }
    return { values: out, floats: false };
  }

  // ---- The sample bytes to pack -----------------------------------------------

  // What a sound becomes: `sound` is {rate, channels, frames, eightBit}. 8-bit
  // sources (or all, with options.eightBit) give unsigned 8-bit samples, the
  // others signed 16-bit little-endian; options.mono mixes all channels down
  // to one. Returns {format, length} or {error}.
  function target(sound, options) {
    if (sound.channels > 2 && !options.mono) {
      const hint = 'KORVA holds one or two (choose mono to mix them down)';
      return { error: `has ${sound.channels} channels; ${hint}` };
    }
    if (!(sound.rate > 0 && sound.rate <= 0x7fffffff)) {
      return { error: 'has no usable sampling rate' };
    }
    if (sound.frames === 0) {
      return { error: 'holds no samples; a KORVA file holds at least one byte' };
    }
    const bits = options.eightBit || sound.eightBit ? 8 : 16;
    const channels = options.mono ? 1 : sound.channels;
    const length = sound.frames * channels * (bits / 8);
    if (length > 0x7fffffff) {
      return { error: 'too long: a KORVA file holds at most 2147483647 bytes of samples' };
    }
    return { format: { rate: sound.rate, bits, channels }, length };
  }

  // The bytes to pack of `bytes` (whole frames of a layout): as they are
  // when the file holds them so already, else through convert({values,
  // floats}), korva's conversion.
  function packBytes(layout, format, bytes, convert) {
    const same = format.channels === layout.channels && layout.code === Pcm && !layout.bigEndian &&
                 !layout.signed8 && layout.width === format.bits / 8;
    return same ? bytes : convert(valuesOf(layout, bytes));
  }

  return {
    HeaderSize, bytesPerSample, canHold, header, waveFile, isWave, isAiff, isExact, parse, target,
    packBytes,
  };
})();

if (typeof module !== 'undefined') module.exports = Wav;
