// WAV files both ways, shared by the page and its worker: the header written
// in front of decoded samples, and the reading of sound files to pack.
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

  // ---- Reading sound files to pack ----------------------------------------

  // A PCM or float WAV as plain numbers: {rate, channels, eightBit, frames,
  // sample(frame, channel) -> 16-bit value}, or null when the file is not a
  // WAV this reader knows (the browser's decoder gets it then). Values follow
  // the command-line packer: 8-bit samples are value << 8, wider integers
  // keep their top 16 bits, floats are scaled by 32768 and rounded.
  function readWave(buffer) {
    const view = new DataView(buffer);
    const tag = (at) => String.fromCharCode(...new Uint8Array(buffer, at, 4));
    if (buffer.byteLength < 12 || tag(0) !== 'RIFF' || tag(8) !== 'WAVE') return null;
    let format = null;
    for (let at = 12; at + 8 <= buffer.byteLength;) {
      const id = tag(at);
      const size = view.getUint32(at + 4, true);
      const body = at + 8;
      if (id === 'fmt ' && size >= 16) {
        let code = view.getUint16(body, true);
        // WAVE_FORMAT_EXTENSIBLE: the sub-format GUID starts with the code.
        if (code === 0xfffe && size >= 40) code = view.getUint16(body + 24, true);
        format = {
          code,
          channels: view.getUint16(body + 2, true),
          rate: view.getUint32(body + 4, true),
          blockAlign: view.getUint16(body + 12, true),
          bits: view.getUint16(body + 14, true),
        };
      } else if (id === 'data' && format !== null) {
        return waveSamples(format, view, body, Math.min(size, buffer.byteLength - body));
      }
      at = body + size + (size & 1);
    }
    return null;
  }

  function waveSamples(f, view, start, size) {
    const width = f.bits / 8;
    const known =
      (f.code === 1 && [1, 2, 3, 4].includes(width)) || (f.code === 3 && [4, 8].includes(width));
    if (!known || f.channels < 1 || f.blockAlign !== width * f.channels) return null;
    const read = {
      '1-1': (at) => (view.getUint8(at) - 128) << 8,
      '1-2': (at) => view.getInt16(at, true),
      '1-3': (at) => view.getInt8(at + 2) * 256 + view.getUint8(at + 1),
      '1-4': (at) => view.getInt32(at, true) >> 16,
      '3-4': (at) => fromFloat(view.getFloat32(at, true)),
      '3-8': (at) => fromFloat(view.getFloat64(at, true)),
    }[`${f.code}-${width}`];
    return {
      rate: f.rate,
      channels: f.channels,
      eightBit: f.code === 1 && width === 1,
      frames: Math.floor(size / f.blockAlign),
      sample: (frame, channel) => read(start + frame * f.blockAlign + channel * width),
    };
  }

  // Float samples run from -1 to +1; beyond full scale they saturate. Math.round
  // would round halves up; rint rounds them to even, as the packer does.
  function fromFloat(value) {
    if (Number.isNaN(value)) return 0;
    const scaled = Math.min(Math.max(value * 32768, -32768), 32767);
    const down = Math.floor(scaled);
    const rest = scaled - down;
    return rest > 0.5 || (rest === 0.5 && down % 2 !== 0) ? down + 1 : down;
  }

  // Decoded audio from the browser (Float32Array per channel) as the same
  // interface as readWave.
  function fromChannels(rate, channels) {
    return {
      rate,
      channels: channels.length,
      eightBit: false,
      frames: channels.length ? channels[0].length : 0,
      sample: (frame, channel) => fromFloat(channels[channel][frame]),
    };
  }

  // The sample bytes to pack, as the command-line packer makes them: 8-bit
  // sources (or `eightBit`) give unsigned 8-bit, everything else signed
  // 16-bit little-endian; `mono` mixes all channels down to one, the mean
  // rounded half away from zero. Returns {format, data} or {error}.
  function packInput(sound, options, progress) {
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
    const eightBit = options.eightBit || sound.eightBit;
    const channels = options.mono ? 1 : sound.channels;
    const bytes = eightBit ? 1 : 2;
    const length = sound.frames * channels * bytes;
    if (length > 0x7fffffff) {
      return { error: 'too long: a KORVA file holds at most 2147483647 bytes of samples' };
    }
    const data = new Uint8Array(length);
    const mixDown = channels === 1 && sound.channels > 1;
    const step = 1 << 18;
    let at = 0;
    for (let frame = 0; frame < sound.frames; ++frame) {
      for (let c = 0; c < channels; ++c) {
        let sample;
        if (mixDown) {
          let sum = 0;
          for (let k = 0; k < sound.channels; ++k) sum += sound.sample(frame, k);
          const mean = sum / sound.channels;
          sample = Math.sign(mean) * Math.round(Math.abs(mean));
        } else {
          sample = sound.sample(frame, c);
        }
        if (eightBit) {
          data[at++] = Math.min(Math.max((sample + 128) >> 8, -128), 127) + 128;
        } else {
          data[at++] = sample & 0xff;
          data[at++] = (sample >> 8) & 0xff;
        }
      }
      if (progress && frame % step === 0) progress(frame, sound.frames);
    }
    return { format: { rate: sound.rate, bits: eightBit ? 8 : 16, channels }, data };
  }

  return { HeaderSize, bytesPerSample, canHold, header, waveFile, readWave, fromChannels, packInput };
})();

if (typeof module !== 'undefined') module.exports = Wav;
