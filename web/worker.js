// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The page's worker: decodes and packs through libkorva's C API, built to
// WebAssembly (korva.js, with the module inside), so that the page stays
// responsive on large files. In the built page this file follows korva.js
// and wav.js in one blob; served from a directory it loads them itself.
//
// Files are read here, a piece at a time (FileReaderSync), and results leave
// as Blobs built of pieces: no file is ever held whole, in the module or in
// JavaScript, and no message carries more than a summary.
'use strict';

if (typeof createKorva === 'undefined') importScripts('korva.js', 'wav.js');

// Statuses, as include/korva.h numbers them.
const KORVA_MORE = 1;
const KORVA_ERR_NO_MEMORY = -8;
const HeaderBytes = 15;
// Input is handed to the decoder, and output taken from it, in pieces of
// these sizes: the module's memory stays small whatever the file's size.
const InputPiece = 8 << 20;
const ReadsAhead = 3;
const OutputPiece = 4 << 20;
// Sound files to pack are read and converted this much at a time.
const PackPiece = 16 << 20;
// Decoded or packed bytes gather in pieces of this size, and the pieces in
// a Blob every BlobStep bytes: what this worker holds stays small.
const BlobStep = 64 << 20;
// The waveform's summary: min and max of each of this many stretches.
const PeakColumns = 8192;

let korva = null;
function module() {
  if (korva === null) korva = createKorva();
  return korva;
}

// korva_info, as include/korva.h lays it out (checked by abi_check.c).
function readInfo(M, at) {
  const rate = M.HEAP32[at >> 2];
  const dataLength = M.HEAPU32[(at + 4) >> 2];
  const bits = M.HEAP32[(at + 8) >> 2];
  const channels = M.HEAP32[(at + 12) >> 2];
  const check = M.HEAPU8[at + 17]; // KORVA_CHECK_*
  return { rate, dataLength, bits, channels, check };
}

function message(M, status) {
  return M.UTF8ToString(M._korva_strerror(status));
}

// readAt(offset, length) over a File or Blob: the bytes there (fewer at the
// end), read synchronously, as a worker may.
function reader(blob) {
  const files = new FileReaderSync();
  return (at, length) => new Uint8Array(files.readAsArrayBuffer(blob.slice(at, at + length)));
}

// The same for the decoder, as a promise of the bytes: the next piece is
// read while this one is decoded.
function prefetcher(blob) {
  return (at, length) => blob.slice(at, at + length).arrayBuffer().then(
    (bytes) => new Uint8Array(bytes),
    (e) => {
      throw new Error(`cannot be read (${e.message})`);
    });
}

// Bytes gathered into a Blob: small writes are copied into a piece, full
// pieces are kept, and every BlobStep bytes the kept pieces join the Blob.
function blobWriter(type) {
  let blob = new Blob([], { type });
  let parts = [];
  let held = 0;
  let piece = new Uint8Array(OutputPiece);
  let used = 0;
  const keep = (bytes) => {
    parts.push(bytes);
    held += bytes.length;
    if (held >= BlobStep) {
      blob = new Blob([blob, ...parts], { type });
      parts = [];
      held = 0;
    }
  };
  return {
    write(bytes) {
      if (used + bytes.length > piece.length) {
        keep(piece.subarray(0, used));
        piece = new Uint8Array(OutputPiece);
        used = 0;
      }
      if (bytes.length >= piece.length) return keep(bytes.slice());
      piece.set(bytes, used);
      used += bytes.length;
    },
    finish() {
      if (used > 0) parts.push(piece.subarray(0, used));
      piece = null;
      return new Blob([blob, ...parts], { type });
    },
  };
}

// No stream of `size` bytes decodes to more bytes than this: 512 repeats
// from each 12-bit block header. A header that claims more is a damaged file.
function decodableFrom(size) {
  return Math.floor((Math.max(size - HeaderBytes, 0) * 8) / 12) * 512 + 1;
}

// Decodes a file of `size` bytes read through readAt (a prefetcher) with
// the streaming decoder: the header first (a file that is not KORVA is
// refused before more is read), then a piece at a time, the next ones read
// meanwhile. onInfo(info) once the header is read; onSamples(heap offset,
// count) for each piece of samples, which lies in the module's memory until
// the next call. Resolves to {info, trailing, overshoot} (the bytes the
// last block codes past the data length, which the decoder drops) or
// {info?, error}.
async function decode(M, readAt, size, onInfo, onSamples) {
  const input = M._malloc(InputPiece);
  const output = M._malloc(OutputPiece);
  const scratch = M._malloc(56); // korva_info, two size_t, korva_layout
  const decoder = M._korva_decoder_new();
  const info = scratch;
  const used = scratch + 20;
  const got = scratch + 24;
  const layout = scratch + 32;
  // Reads on their way, in order: a few at once keep the browser's file
  // reading, the slowest part, busy while the pieces before are decoded.
  const ahead = [];
  let next = null;
  try {
    if (!input || !output || !scratch || !decoder) return { error: message(M, KORVA_ERR_NO_MEMORY) };
    let headerInfo = null;
    // The piece of the file now in the module: [piece, piece + length), of
    // which `taken` bytes went to the decoder; the next one on its way.
    let piece = 0;
    let length = 0;
    let taken = 0;
    let asked = 0;
    const askAhead = () => {
      while (ahead.length < ReadsAhead && asked < size) {
        const n = asked === 0 ? Math.min(HeaderBytes, size) : Math.min(InputPiece, size - asked);
        ahead.push(readAt(asked, n));
        asked += n;
      }
    };
    askAhead();
    next = ahead.length ? ahead.shift() : Promise.resolve(new Uint8Array(0));
    let status = KORVA_MORE;
    // Past the stream's end the rest of the file goes to the decoder too,
    // each byte once: it takes and verifies a check record that follows the
    // stream, and finds one at the file's end that does not.
    let untaken = 0; // input the decoder left: trailing bytes
    while (status === KORVA_MORE || (status === 0 && piece + length < size)) {
      if (status === 0) {
        untaken += length - taken;
        taken = length;
      }
      if (taken === length && piece + length < size) {
        piece += length;
        const bytes = await next;
        if (bytes.length === 0) break; // the file shrank while read
        length = bytes.length;
        taken = 0;
        M.HEAPU8.set(bytes, input);
        askAhead();
        next = ahead.length ? ahead.shift() : Promise.resolve(new Uint8Array(0));
      }
      status = M._korva_decoder_push(decoder, input + taken, length - taken, used, output,
                                     OutputPiece, got);
      taken += M.HEAPU32[used >> 2];
      const n = M.HEAPU32[got >> 2];
      if (headerInfo === null && M._korva_decoder_info(decoder, info) === 0) {
        headerInfo = readInfo(M, info);
        onInfo(headerInfo);
      }
      if (n > 0) onSamples(output, n);
      // All input taken and no output waiting: the file has ended.
      if (status === KORVA_MORE && piece + taken >= size && n < OutputPiece) {
        status = M._korva_decoder_finish(decoder);
      }
    }
    if (status === 0) untaken += length - taken;
    if (status >= 0) status = M._korva_decoder_finish(decoder);
    if (status !== 0) return { info: headerInfo, error: message(M, status) };
    const overshoot = M._korva_decoder_layout(decoder, layout) === 0
      ? M.HEAPU32[(layout + 16) >> 2] : 0;
    return { info: headerInfo, trailing: untaken, overshoot };
  } finally {
    [next, ...ahead].forEach((p) => p && p.catch(() => {})); // reads no longer wanted
    M._korva_decoder_free(decoder);
    [input, output, scratch].forEach((p) => M._free(p));
  }
}

// The waveform's summary, gathered piece by piece as samples arrive (by
// korva_web_peaks, in the module): min and max (-1 to +1) of each of
// `columns` stretches of frames, per channel.
function peakSummary(M, info, declared) {
  const width = Wav.bytesPerSample(info.bits);
  const channels = info.channels;
  const frames = Math.floor(declared / (width * channels));
  const columns = Math.max(1, Math.min(PeakColumns, frames));
  const cells = columns * channels;
  const state = M._malloc(44); // web_peaks, see page_glue.c
  const low = M._malloc(2 * cells);
  const high = M._malloc(2 * cells);
  M.HEAPU8.fill(0, state, state + 44);
  M.HEAPU32.set([frames, columns, channels, width, low, high], state >> 2);
  M.HEAPU32[(state + 32) >> 2] = Math.floor(frames / columns);
  M.HEAP16.fill(32767, low >> 1, (low >> 1) + cells);
  M.HEAP16.fill(-32768, high >> 1, (high >> 1) + cells);
  return {
    add: (at, n) => M._korva_web_peaks(state, at, n),
    result() {
      const scale = width === 2 ? 32768 : 128;
      const min = new Float32Array(cells).fill(1);
      const max = new Float32Array(cells).fill(-1);
      for (let k = 0; k < cells; ++k) {
        const lo = M.HEAP16[(low >> 1) + k];
        const hi = M.HEAP16[(high >> 1) + k];
        if (lo <= hi) {
          min[k] = lo / scale;
          max[k] = hi / scale;
        }
      }
      return { columns, frames, min, max };
    },
    free: () => [state, low, high].forEach((p) => M._free(p)),
  };
}

// The digest korva_web_digest keeps in 16 bytes of the module's memory.
function digest(M) {
  const state = M._malloc(16);
  M.HEAPU8.fill(0, state, state + 16);
  return {
    add: (at, n) => M._korva_web_digest(state, at, n),
    value: () => Array.from(M.HEAPU32.subarray(state >> 2, (state >> 2) + 4)).join(' '),
    free: () => M._free(state),
  };
}

// Something that says how far a job is, at most every 1/200th of the way.
function progressTo(id, total) {
  let shown = -1;
  return (done) => {
    const step = Math.floor((200 * done) / Math.max(total, 1));
    if (step === shown) return;
    shown = step;
    postMessage({ type: 'progress', id, done, total });
  };
}

// Packs `length` sample bytes that next() gives piece by piece (a
// Uint8Array, or null at the end) through the streaming encoder; the file
// is then decoded back, and given only when it returns the very samples.
async function pack(M, format, length, next, progress) {
  const samples = digest(M);
  const decoded = digest(M);
  try {
    let piece = new Uint8Array(0);
    let at = 0;
    let read = 0;
    M.webRead = (buffer, size) => {
      if (at === piece.length) {
        piece = next();
        at = 0;
        if (piece === null) return 0;
      }
      const n = Math.min(size, piece.length - at);
      M.HEAPU8.set(piece.subarray(at, at + n), buffer);
      samples.add(buffer, n);
      at += n;
      read += n;
      progress(read);
      return n;
    };
    const out = blobWriter('application/octet-stream');
    M.webWrite = (bytes, size) => {
      out.write(M.HEAPU8.subarray(bytes, bytes + size));
      return 0;
    };
    const status = M._korva_web_pack(format.rate, format.bits, format.channels, length);
    M.webRead = M.webWrite = null;
    if (status !== 0) return { error: message(M, status) };
    const kor = out.finish();
    const back = await decode(M, prefetcher(kor), kor.size, () => {}, (p, n) => decoded.add(p, n));
    if (back.error || decoded.value() !== samples.value()) {
      return { error: 'the packed file does not decode to its samples' };
    }
    return { kor };
  } finally {
    samples.free();
    decoded.free();
  }
}

// An abort inside the module (memory that could not grow: the library's
// allocations have no way to fail softly here) leaves it unusable, so the
// next request gets a fresh one. The message is korva_strerror's, without
// calling into the module that aborted.
async function run(job) {
  const M = await module();
  try {
    return await job(M);
  } catch (e) {
    if (!(e instanceof WebAssembly.RuntimeError)) return { error: e.message || String(e) };
    korva = null;
    return { error: 'out of memory' };
  }
}

// Source samples to KORVA's sample bytes by korva's own conversion, in the
// module (korva_web_convert): convert({values, floats}) takes interleaved
// frames of sourceChannels channels, integers scaled to 32 bits or floats,
// and gives a new Uint8Array; at most ConvertBytes of them in the module at
// a time. Its buffers are taken before the encoder runs and given back by
// free().
const ConvertBytes = 1 << 20;
function converter(M, format, sourceChannels, eightBitSource) {
  const step = Math.max(1, Math.floor(ConvertBytes / (8 * sourceChannels)));
  const frameOut = (format.channels * format.bits) / 8;
  const input = M._malloc(step * sourceChannels * 8);
  const output = M._malloc(step * frameOut);
  const free = () => [input, output].forEach((p) => M._free(p));
  if (!input || !output) {
    free();
    throw new Error(message(M, KORVA_ERR_NO_MEMORY));
  }
  const mono = format.channels !== sourceChannels ? 1 : 0;
  return {
    convert({ values, floats }) {
      const frames = Math.floor(values.length / sourceChannels);
      const out = new Uint8Array(frames * frameOut);
      for (let f = 0; f < frames; f += step) {
        const n = Math.min(step, frames - f);
        const part = values.subarray(f * sourceChannels, (f + n) * sourceChannels);
        if (floats) M.HEAPF64.set(part, input >> 3);
        else M.HEAP32.set(part, input >> 2);
        const size = M._korva_web_convert(input, floats ? 1 : 0, n, sourceChannels, mono,
                                          format.bits === 8 ? 1 : 0, eightBitSource ? 1 : 0,
                                          output);
        out.set(M.HEAPU8.subarray(output, output + size), f * frameOut);
      }
      return out;
    },
    free,
  };
}

// The pieces of a WAV or AIFF file's samples to pack, each of whole frames.
function wavePieces(layout, format, readAt, convert) {
  const frames = Math.max(1, Math.floor(PackPiece / layout.blockAlign));
  let frame = 0;
  return () => {
    if (frame >= layout.frames) return null;
    const count = Math.min(frames, layout.frames - frame);
    const bytes = readAt(layout.start + frame * layout.blockAlign, count * layout.blockAlign);
    frame += count;
    if (bytes.length < count * layout.blockAlign) throw new Error('the file shrank while read');
    return Wav.packBytes(layout, format, bytes, convert);
  };
}

// How a browser made floats of integers of `bits` bits: it divides them by
// 2^(bits-1), or positive ones (or all) by 2^(bits-1) - 1, as Chromium
// does. For each sign, the scale at which the samples are whole numbers.
function scalesOf(channels, bits) {
  const top = 2 ** (bits - 1);
  const hits = { [top]: [0, 0], [top - 1]: [0, 0] }; // [positive, negative]
  for (const samples of channels) {
    for (let i = 0; i < Math.min(samples.length, 1 << 16); ++i) {
      const x = samples[i];
      if (x === 0) continue;
      for (const scale of [top, top - 1]) {
        const y = x * scale;
        if (Math.abs(y - Math.round(y)) < 1e-3) hits[scale][x > 0 ? 0 : 1] += 1;
      }
    }
  }
  const pick = (sign) => (hits[top - 1][sign] > hits[top][sign] ? top - 1 : top);
  return { positive: pick(0), negative: pick(1), top };
}

// The integers behind floats, at the scales scalesOf found, scaled to 32
// bits as korva's reader gives them.
function integersOf(floats, scales, bits) {
  const out = new Int32Array(floats.length);
  const { positive, negative, top } = scales;
  const shift = 32 - bits;
  for (let i = 0; i < floats.length; ++i) {
    const x = floats[i];
    const v = x === x ? Math.round(x * (x > 0 ? positive : negative)) : 0;
    out[i] = Math.min(Math.max(v, -top), top - 1) << shift;
  }
  return out;
}

// The pieces of a sound the browser decoded: one Float32Array per channel;
// `bits` the integer samples' width where the file states it (up to 16,
// which floats hold exactly), else null.
function channelPieces(channels, bits, convert) {
  const frames = channels[0].length;
  const scales = bits ? scalesOf(channels, bits) : null;
  const step = 1 << 16;
  let frame = 0;
  return () => {
    if (frame >= frames) return null;
    const count = Math.min(step, frames - frame);
    const values = new Float64Array(count * channels.length);
    for (let c = 0; c < channels.length; ++c) {
      const source = channels[c];
      for (let f = 0; f < count; ++f) values[f * channels.length + c] = source[frame + f];
    }
    frame += count;
    return convert(bits ? { values: integersOf(values, scales, bits), floats: false }
                        : { values, floats: true });
  };
}

const handlers = {
  async decode({ id, file }) {
    let summary = null;
    const samples = blobWriter('application/octet-stream');
    let progress = null;
    let produced = 0;
    const result = await run((M) =>
      decode(M, prefetcher(file), file.size, (info) => {
        const expected = Math.min(info.dataLength, decodableFrom(file.size));
        summary = peakSummary(M, info, expected);
        progress = progressTo(id, info.dataLength);
      }, (at, n) => {
        const bytes = M.HEAPU8.subarray(at, at + n);
        samples.write(bytes);
        summary.add(at, n);
        produced += n;
        progress(produced);
      }),
    );
    const peaks = summary && !result.error ? summary.result() : null;
    if (summary) summary.free();
    if (result.error) {
      return postMessage({ type: 'failed', id, info: result.info, error: result.error });
    }
    const blob = samples.finish();
    // The browser copies a Blob's parts into its store after the Blob is
    // made; the page's links to one not yet stored would wait for that on
    // the page's thread. Reading its last byte waits here instead.
    await blob.slice(Math.max(0, blob.size - 1)).arrayBuffer();
    postMessage({ type: 'decoded', id, info: result.info, samples: blob, peaks,
                  trailing: result.trailing, overshoot: result.overshoot },
                [peaks.min.buffer, peaks.max.buffer]);
  },

  // A sound to pack: {file} for a WAV or AIFF file, read here, or {rate, channels:
  // [Float32Array], eightBit, bits} as the browser decoded it.
  async pack({ id, file, sound, options }) {
    let next;
    let source;
    if (file) {
      const readAt = reader(file);
      const layout = Wav.parse(readAt, file.size);
      if (layout === null || layout.error) {
        const error = layout ? layout.error : 'not a WAV or AIFF file that can be read';
        return postMessage({ type: 'failed', id, error });
      }
      source = layout;
      next = (format, convert) => wavePieces(layout, format, readAt, convert);
    } else {
      source = { rate: sound.rate, channels: sound.channels.length, eightBit: sound.eightBit,
                 frames: sound.channels.length ? sound.channels[0].length : 0 };
      next = (format, convert) => channelPieces(sound.channels, sound.bits, convert);
    }
    const plan = Wav.target(source, options);
    if (plan.error) return postMessage({ type: 'failed', id, error: plan.error });
    const result = await run(async (M) => {
      const samples = converter(M, plan.format, source.channels, source.eightBit);
      try {
        return await pack(M, plan.format, plan.length, next(plan.format, samples.convert),
                          progressTo(id, plan.length));
      } finally {
        samples.free();
      }
    });
    if (result.error) return postMessage({ type: 'failed', id, error: result.error });
    postMessage({ type: 'packed', id, kor: result.kor, format: plan.format,
                  sampleBytes: plan.length });
  },

  async version({ id }) {
    const M = await module();
    postMessage({ type: 'version', id, version: M.UTF8ToString(M._korva_version()) });
  },
};

onmessage = (event) => {
  const request = event.data;
  handlers[request.type](request).catch((e) =>
    postMessage({ type: 'failed', id: request.id, error: String(e) }),
  );
};
