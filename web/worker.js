// The page's worker: decodes and packs through libkorva's C API, built to
// WebAssembly (korva.js, with the module inside), so that the page stays
// responsive on large files. In the built page this file follows korva.js
// and wav.js in one blob; served from a directory it loads them itself.
'use strict';

if (typeof createKorva === 'undefined') importScripts('korva.js', 'wav.js');

// Statuses, as include/korva.h numbers them.
const KORVA_MORE = 1;
const KORVA_ERR_INVALID_ARGUMENT = -6;
const KORVA_ERR_NO_MEMORY = -8;
// Input is handed to the decoder, and output taken from it, in pieces of
// these sizes: the module's memory stays small whatever the file's size.
const InputPiece = 1 << 20;
const OutputPiece = 4 << 20;
// The waveform's summary: min and max of each of this many stretches.
const PeakColumns = 8192;

let korva = null;
function module() {
  if (korva === null) korva = createKorva();
  return korva;
}

// Memory in the module for the duration of `body`. Numbers are byte sizes.
function withMemory(M, sizes, body) {
  const blocks = sizes.map((n) => M._malloc(Math.max(n, 1)));
  try {
    if (blocks.some((p) => p === 0)) throw new Error(message(M, KORVA_ERR_NO_MEMORY));
    return body(...blocks);
  } finally {
    blocks.forEach((p) => M._free(p));
  }
}

// korva_info, as include/korva.h lays it out (checked by abi_check.c).
function readInfo(M, at) {
  const rate = M.HEAP32[at >> 2];
  const dataLength = M.HEAPU32[(at + 4) >> 2];
  const bits = M.HEAP32[(at + 8) >> 2];
  const channels = M.HEAP32[(at + 12) >> 2];
  return { rate, dataLength, bits, channels };
}

function message(M, status) {
  return M.UTF8ToString(M._korva_strerror(status));
}

// No stream of `size` bytes decodes to more bytes than this: 512 repeats
// from each 12-bit block header. A header that claims more is a damaged file,
// which must not make the page ask for gigabytes.
function decodableFrom(size) {
  return Math.floor((Math.max(size - 15, 0) * 8) / 12) * 512 + 1;
}

// Decodes a whole file with the streaming decoder. Posts progress as the
// samples arrive; returns {info, samples, trailing} or {info?, error}.
function decode(M, file, progress) {
  return withMemory(M, [InputPiece, OutputPiece, 20, 4, 4], (input, output, info, used, got) => {
    const decoder = M._korva_decoder_new();
    if (decoder === 0) return { error: message(M, KORVA_ERR_NO_MEMORY) };
    try {
      let headerInfo = null;
      let samples = null;
      let produced = 0;
      // The piece of the file now in the module: file[piece .. piece + length),
      // of which `taken` bytes went to the decoder.
      let piece = 0;
      let length = 0;
      let taken = 0;
      let status = KORVA_MORE;
      while (status === KORVA_MORE) {
        if (taken === length && piece + length < file.length) {
          piece += length;
          length = Math.min(InputPiece, file.length - piece);
          taken = 0;
          M.HEAPU8.set(file.subarray(piece, piece + length), input);
        }
        status = M._korva_decoder_push(decoder, input + taken, length - taken, used, output,
                                       OutputPiece, got);
        taken += M.HEAPU32[used >> 2];
        const n = M.HEAPU32[got >> 2];
        if (headerInfo === null && M._korva_decoder_info(decoder, info) === 0) {
          headerInfo = readInfo(M, info);
          samples = new Uint8Array(Math.min(headerInfo.dataLength, decodableFrom(file.length)));
        }
        if (n > 0) {
          samples.set(M.HEAPU8.subarray(output, output + n), produced);
          produced += n;
          progress(produced, headerInfo.dataLength);
        }
        // All input taken and no output waiting: the file has ended.
        if (status === KORVA_MORE && piece + taken === file.length && n < OutputPiece) {
          status = M._korva_decoder_finish(decoder);
        }
      }
      if (status !== 0) return { info: headerInfo, error: message(M, status) };
      return { info: headerInfo, samples, trailing: file.length - piece - taken };
    } finally {
      M._korva_decoder_free(decoder);
    }
  });
}

function sameBytes(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; ++i) if (a[i] !== b[i]) return false;
  return true;
}

// Min and max (-1 to +1) of each stretch of frames, per channel, for the
// waveform: channels * columns pairs.
function peaks(info, samples) {
  const width = Wav.bytesPerSample(info.bits);
  const frameBytes = width * info.channels;
  const frames = Math.floor(samples.length / frameBytes);
  const columns = Math.max(1, Math.min(PeakColumns, frames));
  const min = new Float32Array(columns * info.channels).fill(1);
  const max = new Float32Array(columns * info.channels).fill(-1);
  const wide = width === 2 ? new Int16Array(samples.buffer, 0, (samples.length >> 1)) : null;
  for (let c = 0; c < info.channels; ++c) {
    for (let col = 0; col < columns; ++col) {
      const first = Math.floor((col * frames) / columns);
      const last = Math.floor(((col + 1) * frames) / columns);
      let lo = Infinity;
      let hi = -Infinity;
      for (let f = first; f < last; ++f) {
        const v = wide ? wide[f * info.channels + c] : samples[f * info.channels + c] - 128;
        if (v < lo) lo = v;
        if (v > hi) hi = v;
      }
      const scale = wide ? 32768 : 128;
      if (lo <= hi) {
        min[c * columns + col] = lo / scale;
        max[c * columns + col] = hi / scale;
      }
    }
  }
  return { columns, frames, min, max };
}

function encode(M, data, format) {
  const bound = M._korva_encode_bound(data.length);
  if (bound === 0) return { error: message(M, KORVA_ERR_INVALID_ARGUMENT) };
  return withMemory(M, [data.length, bound, 12, 4], (input, output, fmt, written) => {
    M.HEAPU8.set(data, input);
    M.HEAP32[fmt >> 2] = format.rate;
    M.HEAP32[(fmt + 4) >> 2] = format.bits;
    M.HEAP32[(fmt + 8) >> 2] = format.channels;
    const status = M._korva_encode(input, data.length, fmt, output, bound, written);
    if (status !== 0) return { error: message(M, status) };
    const n = M.HEAPU32[written >> 2];
    return { kor: M.HEAPU8.slice(output, output + n) };
  });
}

// An abort inside the module (memory that could not grow: the library's
// allocations have no way to fail softly here) leaves it unusable, so the
// next request gets a fresh one. The message is korva_strerror's, without
// calling into the module that aborted.
async function run(job) {
  const M = await module();
  try {
    return job(M);
  } catch (e) {
    korva = null;
    return { error: e instanceof WebAssembly.RuntimeError ? 'out of memory' : String(e) };
  }
}

const handlers = {
  async decode({ id, bytes }) {
    const file = new Uint8Array(bytes);
    const result = await run((M) =>
      decode(M, file, (done, total) => postMessage({ type: 'progress', id, done, total })),
    );
    if (result.error) {
      return postMessage({ type: 'failed', id, info: result.info, error: result.error });
    }
    const summary = peaks(result.info, result.samples);
    const answer = { type: 'decoded', id, info: result.info, samples: result.samples.buffer,
                     peaks: summary, trailing: result.trailing };
    postMessage(answer, [result.samples.buffer, summary.min.buffer, summary.max.buffer]);
  },

  // A sound to pack: {wave: ArrayBuffer} for a WAV file, or {rate, channels:
  // [Float32Array]} as the browser decoded it.
  async pack({ id, sound, options }) {
    const progress = (done, total) => postMessage({ type: 'progress', id, done, total });
    const source = sound.wave ? Wav.readWave(sound.wave)
                              : Wav.fromChannels(sound.rate, sound.channels);
    if (source === null) {
      return postMessage({ type: 'failed', id, error: 'not a WAV file that can be read' });
    }
    const input = Wav.packInput(source, options, progress);
    if (input.error) return postMessage({ type: 'failed', id, error: input.error });
    postMessage({ type: 'progress', id }); // packing: no count to show
    const result = await run((M) => {
      const packed = encode(M, input.data, input.format);
      if (packed.error) return packed;
      // The packed file decodes back to the very samples, or it is not given.
      const back = decode(M, packed.kor, () => {});
      if (back.samples && sameBytes(back.samples, input.data)) return packed;
      return { error: 'the packed file does not decode to its samples' };
    });
    if (result.error) return postMessage({ type: 'failed', id, error: result.error });
    postMessage({ type: 'packed', id, kor: result.kor.buffer, format: input.format,
                  sampleBytes: input.data.length }, [result.kor.buffer]);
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
