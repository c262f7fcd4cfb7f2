// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The list of sound files to pack: the worker reads WAV and AIFF files
// itself; the browser decodes the others, at the rate the file states.
'use strict';

const PackList = (() => {
  const {
    $, bytes, percent, saveName, describe, element, facts, progressBar, showProgress, downloadLink,
    packFailed, fail, removable, cancellable,
  } = Ui;
  const { ask, enqueue } = WorkerClient;

  const packList = $('#pack-list');

  // MPEG audio frame headers: the sampling rates of MPEG-1, MPEG-2 and
  // MPEG-2.5 (by the version bits) and the bit rates in kbit/s of layer I,
  // II and III for MPEG-1 and for the others, to find where the next frame
  // starts.
  const MpegRates = { 3: [44100, 48000, 32000], 2: [22050, 24000, 16000], 0: [11025, 12000, 8000] };
  const MpegBitRates = {
    1: {
      3: [0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448],
      2: [0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384],
      1: [0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320],
    },
    2: {
      3: [0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256],
      2: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
      1: [0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160],
    },
  };

  // The frame header at b[at] as {rate, length}, or null where none starts.
  function mpegFrame(b, at) {
    if (at + 4 > b.length || b[at] !== 0xff || (b[at + 1] & 0xe0) !== 0xe0) return null;
    const version = (b[at + 1] >> 3) & 3;
    const layer = (b[at + 1] >> 1) & 3; // 3 is layer I, 1 layer III
    const bitIndex = b[at + 2] >> 4;
    const rateIndex = (b[at + 2] >> 2) & 3;
    if (version === 1 || layer === 0 || bitIndex === 0 || bitIndex === 15 || rateIndex === 3) {
      return null;
    }
    const rate = MpegRates[version][rateIndex];
    const bitRate = 1000 * MpegBitRates[version === 3 ? 1 : 2][layer][bitIndex];
    const padding = (b[at + 2] >> 1) & 1;
    if (layer === 3) return { rate, length: (Math.floor((12 * bitRate) / rate) + padding) * 4 };
    const perFrame = layer === 1 && version !== 3 ? 72 : 144; // samples / 8
    return { rate, length: Math.floor((perFrame * bitRate) / rate) + padding };
  }

  // An MPEG audio file's rate: after any ID3v2 tags, the first frame header
  // that a second one follows. Null when none is found.
  function mpegRate(buffer) {
    const b = new Uint8Array(buffer);
    let at = 0;
    while (at + 10 <= b.length && b[at] === 0x49 && b[at + 1] === 0x44 && b[at + 2] === 0x33) {
      const size = ((b[at + 6] & 0x7f) << 21) | ((b[at + 7] & 0x7f) << 14) |
                   ((b[at + 8] & 0x7f) << 7) | (b[at + 9] & 0x7f);
      at += 10 + size + (b[at + 5] & 0x10 ? 10 : 0); // the footer flag
    }
    for (const end = Math.min(b.length, at + 65536); at < end; ++at) {
      const frame = mpegFrame(b, at);
      if (frame === null) continue;
      const next = mpegFrame(b, at + frame.length);
      if (next !== null && next.rate === frame.rate) return frame.rate;
    }
    return null;
  }

  // What a compressed file states, so that the browser's decoder keeps it:
  // the rate (FLAC's STREAMINFO, the Vorbis identification header, Opus'
  // 48000 Hz, MPEG audio's frame headers) and FLAC's bits per sample. Null
  // fields where it says nothing.
  function stated(buffer) {
    const b = new Uint8Array(buffer, 0, Math.min(64, buffer.byteLength));
    const text = (at, s) => [...s].every((ch, i) => b[at + i] === ch.charCodeAt(0));
    if (b.length >= 22 && text(0, 'fLaC')) {
      return { rate: (b[18] << 12) | (b[19] << 4) | (b[20] >> 4),
               bits: (((b[20] & 1) << 4) | (b[21] >> 4)) + 1 };
    }
    if (b.length >= 44 && text(0, 'OggS') && text(29, 'vorbis')) {
      return { rate: new DataView(buffer).getUint32(40, true), bits: null };
    }
    if (b.length >= 36 && text(0, 'OggS') && text(28, 'OpusHead')) return { rate: 48000, bits: null };
    return { rate: mpegRate(buffer), bits: null };
  }

  // The rates an OfflineAudioContext takes in every browser.
  const DecodeRates = [3000, 768000];

  // A sound file the browser decodes, at the file's own rate: the browser
  // gives every sound at its context's rate, resampled, so the context
  // takes the rate the file states; a file whose rate cannot be read, or
  // which the browser cannot decode at it, is refused ({error}).
  async function browserDecode(buffer) {
    const source = stated(buffer);
    const rate = source.rate;
    if (rate === null) {
      return { error: 'not a sound file whose sampling rate this page can read (WAV, AIFF, ' +
                      'FLAC, Ogg Vorbis, Opus or MP3); the browser would change its rate' };
    }
    if (!(rate >= DecodeRates[0] && rate <= DecodeRates[1])) {
      return { error: `its sampling rate of ${rate} Hz is one this browser cannot decode at ` +
                      'without changing it' };
    }
    let audio;
    try {
      const context = new OfflineAudioContext(1, 1, rate);
      audio = await context.decodeAudioData(buffer);
    } catch (e) {
      return { error: 'not a sound file this browser can read' };
    }
    if (audio.sampleRate !== rate) {
      return { error: `the browser decoded it at ${audio.sampleRate} Hz, not at its own ` +
                      `${rate} Hz` };
    }
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; ++c) channels.push(audio.getChannelData(c).slice());
    // A FLAC file's integers come back exactly (see the worker's scalesOf).
    const bits = source.bits !== null && source.bits <= 16 ? source.bits : null;
    return { rate, channels, eightBit: bits !== null && bits <= 8, bits };
  }

  function packOptions() {
    return {
      eightBit: document.querySelector('input[name="bits"]:checked').value === '8',
      mono: document.querySelector('input[name="channels"]:checked').value === 'mono',
    };
  }

  function packFile(file) {
    const options = packOptions();
    const item = element('li', { class: 'packed', 'data-name': file.name });
    const bar = progressBar(`Packing ${file.name}`);
    item.append(element('span', { class: 'name' }, file.name), bar);
    const done = cancellable(item);
    packList.append(item);
    const failed = (text) => {
      bar.remove();
      done();
      fail(item, `${file.name}: ${text}`, packFailed);
    };
    item.task = enqueue(async (task) => {
      let request;
      let transfer = [];
      try {
        const first = new Uint8Array(await file.slice(0, 12).arrayBuffer());
        if (Wav.isExact(first)) {
          // WAV and AIFF files are read exactly, in the worker, or refused there.
          request = { type: 'pack', file, options };
        } else {
          const sound = await browserDecode(await file.arrayBuffer());
          if (task.cancelled) return;
          if (sound.error) return failed(sound.error);
          request = { type: 'pack', sound, options };
          transfer = sound.channels.map((c) => c.buffer);
        }
      } catch (e) {
        if (!task.cancelled) failed(`cannot be read (${e.message})`);
        return;
      }
      const answer = await ask(request, transfer, (p) => showProgress(bar, p), task);
      if (answer.type === 'cancelled' || !item.isConnected) return;
      bar.remove();
      done();
      if (answer.type === 'failed') {
        fail(item, `${file.name}: ${answer.error}`, packFailed);
        return;
      }
      listPacked(file, item, answer);
    });
  }

  function listPacked(file, item, answer) {
    const f = answer.format;
    const kor = answer.kor;
    const name = saveName(file.name, '.kor');
    item.append(
      facts([
        ...describe({ rate: f.rate, bits: f.bits, channels: f.channels }),
        `${bytes(answer.sampleBytes)} of samples`,
        `${bytes(kor.size)} packed`,
        `${percent(kor.size, answer.sampleBytes)} of the samples`,
      ]),
    );
    const open = element('button', { type: 'button', class: 'button second',
                                     'aria-label': `Open above: ${name}` }, 'Open above');
    open.addEventListener('click', () => OpenList.open(new File([kor], name)));
    item.append(element('p', { class: 'links' },
                        downloadLink('save-kor button', name, kor, `Save ${name}`), open));
    removable(item);
  }

  return { pack: packFile };
})();
