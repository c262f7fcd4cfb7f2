// The page: lists of opened and packed files, the player, drag and drop.
// The decoding and the packing happen in the worker (worker.js).
'use strict';

(() => {
  const $ = (selector) => document.querySelector(selector);

  // ---- The worker -----------------------------------------------------------

  function startWorker() {
    const source = document.getElementById('worker-source');
    if (source === null) return new Worker('worker.js');
    const url = URL.createObjectURL(new Blob([source.textContent], { type: 'text/javascript' }));
    return new Worker(url);
  }

  const worker = startWorker();
  const pending = new Map();
  let nextId = 1;

  // Sends a request; `onProgress` gets its progress messages. Resolves with
  // the answer ({type: 'failed', error} included).
  function ask(request, transfer = [], onProgress = () => {}) {
    const id = nextId++;
    return new Promise((resolve) => {
      pending.set(id, { resolve, onProgress });
      worker.postMessage({ ...request, id }, transfer);
    });
  }

  worker.onmessage = (event) => {
    const answer = event.data;
    const waiting = pending.get(answer.id);
    if (!waiting) return;
    if (answer.type === 'progress') return waiting.onProgress(answer);
    pending.delete(answer.id);
    waiting.resolve(answer);
  };
  worker.onerror = (event) => {
    for (const waiting of pending.values()) {
      waiting.resolve({ type: 'failed', error: `the worker stopped: ${event.message}` });
    }
    pending.clear();
  };

  // One job at a time, in the order asked: only one large file is in memory
  // on its way to the worker.
  let queue = Promise.resolve();
  function enqueue(job) {
    queue = queue.then(job, job);
    return queue;
  }

  // ---- Formatting -------------------------------------------------------------

  const bytes = (n) => `${n.toLocaleString('en-US')} bytes`;
  const percent = (part, whole) => (whole > 0 ? `${((100 * part) / whole).toFixed(1)} %` : '-');
  function clock(seconds) {
    const s = Math.max(0, seconds);
    const minutes = Math.floor(s / 60);
    return `${minutes}:${(s - 60 * minutes).toFixed(1).padStart(4, '0')}`;
  }
  function baseName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }
  function frames(info) {
    return Math.floor(info.dataLength / (info.channels * Wav.bytesPerSample(info.bits)));
  }
  function describe(info) {
    return [`${info.rate} Hz`, `${info.bits}-bit`, info.channels === 2 ? 'stereo' : 'mono'];
  }

  function element(tag, attributes = {}, ...children) {
    const e = document.createElement(tag);
    for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
    e.append(...children);
    return e;
  }
  function facts(items) {
    return element('p', { class: 'facts' }, ...items.map((t) => element('span', {}, t)));
  }
  function progressBar(label) {
    return element('progress', { max: '1', value: '0', 'aria-label': label });
  }
  function showProgress(bar, answer) {
    if (answer.total > 0) {
      bar.value = answer.done / answer.total;
    } else {
      bar.removeAttribute('value'); // still busy, no count to show
    }
  }
  function downloadLink(className, name, parts, text, type) {
    const a = element('a', { class: className, download: name }, text);
    a.href = URL.createObjectURL(new Blob(parts, { type }));
    return a;
  }
  function fail(item, text) {
    item.append(element('p', { class: 'error', role: 'alert' }, text));
    removable(item);
  }
  // A "Remove" button that takes the item away with the memory its links
  // hold; `onRemove` lets go of the rest.
  function removable(item, onRemove = () => {}) {
    const name = item.dataset.name;
    const button = element('button', { type: 'button', class: 'button second remove',
                                       'aria-label': `Remove ${name}` }, 'Remove');
    button.addEventListener('click', () => {
      item.querySelectorAll('a[href^="blob:"]').forEach((a) => URL.revokeObjectURL(a.href));
      item.remove();
      onRemove();
    });
    const links = item.querySelector('.links');
    (links || item).append(button);
  }
  // The file's bytes, or null (and the item says why) when it cannot be read.
  async function readFile(file, item, bar) {
    try {
      return await file.arrayBuffer();
    } catch (e) {
      bar.remove();
      fail(item, `${file.name}: cannot be read (${e.message})`);
      return null;
    }
  }

  // ---- Opening KORVA files ------------------------------------------------------

  const opened = []; // {name, info, samples, peaks, item}
  const fileList = $('#file-list');
  const saveAll = $('#save-all');

  function openKorva(file) {
    const item = element('li', { class: 'file', 'data-name': file.name });
    const title = element('span', { class: 'name' }, file.name);
    const bar = progressBar(`Decoding ${file.name}`);
    item.append(title, bar);
    fileList.append(item);
    return enqueue(async () => {
      const contents = await readFile(file, item, bar);
      if (!contents) return;
      const answer = await ask({ type: 'decode', bytes: contents }, [contents], (p) =>
        showProgress(bar, p),
      );
      bar.remove();
      const info = answer.info;
      const known = info ? describe(info) : [];
      if (answer.type === 'failed') {
        if (info) item.append(facts([...known, bytes(file.size)]));
        fail(item, `${file.name}: ${answer.error}`);
        return;
      }
      const samples = new Uint8Array(answer.samples);
      const entry = { name: file.name, info, samples, peaks: answer.peaks, item };
      opened.push(entry);
      const select = element('button', { type: 'button', class: 'name' }, file.name);
      select.title = 'Show and play';
      select.addEventListener('click', () => choose(entry));
      title.replaceWith(select);
      item.append(
        facts([
          ...known,
          info.rate > 0 ? clock(frames(info) / info.rate) : 'no duration (rate not above 0)',
          `${bytes(file.size)} packed, ${bytes(info.dataLength)} of samples`,
          `${percent(file.size, info.dataLength)} of the samples`,
          ...(answer.trailing > 0 ? [`${bytes(answer.trailing)} after the stream, ignored`] : []),
        ]),
      );
      const name = baseName(file.name);
      const raw = new Blob([samples]); // one copy of the samples for both links
      const links = element('p', { class: 'links' });
      if (Wav.canHold(info)) {
        links.append(downloadLink('save-wav button', `${name}.wav`, Wav.waveFile(info, raw),
                                  'Save WAV', 'audio/wav'));
      } else {
        item.append(element('p', { class: 'note' },
                            `No WAV: sample rate ${info.rate} cannot be stated in a WAV file.`));
      }
      links.append(downloadLink('save-raw button second', `${name}.snd`, [raw],
                                'Save raw samples', 'application/octet-stream'));
      item.append(links);
      removable(item, () => {
        opened.splice(opened.indexOf(entry), 1);
        if (player.entry === entry) {
          stop();
          player.entry = null;
          $('#player').hidden = true;
        }
        saveAll.disabled = opened.length === 0;
      });
      saveAll.disabled = false;
      if (!player.entry) choose(entry);
    });
  }

  // Each link clicked in turn: the browser saves them one by one.
  saveAll.addEventListener('click', () => {
    fileList.querySelectorAll('a.save-wav').forEach((a, k) => setTimeout(() => a.click(), 250 * k));
  });

  // ---- The player ------------------------------------------------------------------

  const player = {
    entry: null,
    context: null,
    playing: false,
    nodes: [], // the pieces scheduled and not yet ended
    nextFrame: 0, // the first frame of the next piece
    nextTime: 0, // the context time it is due
    timer: 0,
    startedAt: 0, // context time at which position 0 would have played
    position: 0, // seconds, while paused
  };
  const canvas = $('#wave');
  const playButton = $('#play');
  const playerError = $('#player-error');
  let waveImage = null; // the waveform drawn once per size

  function duration() {
    const info = player.entry && player.entry.info;
    return info && info.rate > 0 ? frames(info) / info.rate : 0;
  }
  function now() {
    if (!player.playing) return player.position;
    return Math.min(duration(), Math.max(0, player.context.currentTime - player.startedAt));
  }

  function choose(entry) {
    stop();
    player.entry = entry;
    player.position = 0;
    for (const e of opened) e.item.removeAttribute('aria-current');
    entry.item.setAttribute('aria-current', 'true');
    $('#player').hidden = false;
    $('#player-name').textContent = entry.name;
    playerError.hidden = true;
    waveImage = null;
    draw();
  }

  // Min and max per pixel column, from the worker's summary of the samples.
  function paintWave(width, height) {
    const off = document.createElement('canvas');
    off.width = width;
    off.height = height;
    const g = off.getContext('2d');
    const { peaks, info } = player.entry;
    const lane = height / info.channels;
    g.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--wave');
    for (let c = 0; c < info.channels; ++c) {
      const middle = lane * (c + 0.5);
      for (let x = 0; x < width; ++x) {
        const first = Math.floor((x * peaks.columns) / width);
        const last = Math.max(first + 1, Math.floor(((x + 1) * peaks.columns) / width));
        let lo = 1;
        let hi = -1;
        for (let k = first; k < last; ++k) {
          lo = Math.min(lo, peaks.min[c * peaks.columns + k]);
          hi = Math.max(hi, peaks.max[c * peaks.columns + k]);
        }
        if (lo > hi) continue;
        const top = middle - (hi * lane) / 2;
        g.fillRect(x, top, 1, Math.max(1, ((hi - lo) * lane) / 2));
      }
    }
    return off;
  }

  function draw() {
    if (!player.entry) return;
    const scale = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * scale));
    const height = Math.max(1, Math.round(canvas.clientHeight * scale));
    if (canvas.width !== width || canvas.height !== height || !waveImage) {
      canvas.width = width;
      canvas.height = height;
      waveImage = paintWave(width, height);
    }
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    g.drawImage(waveImage, 0, 0);
    const total = duration();
    const at = now();
    const x = total > 0 ? Math.round((at / total) * (width - 1)) : 0;
    g.fillStyle = 'rgba(11, 95, 165, 0.12)';
    g.fillRect(0, 0, x, height);
    g.fillStyle = '#0b5fa5';
    g.fillRect(x, 0, Math.max(1, Math.round(scale)), height);
    const text = `${clock(at)} / ${clock(total)}`;
    $('#time').textContent = text;
    canvas.setAttribute('aria-valuenow', total > 0 ? ((100 * at) / total).toFixed(1) : '0');
    canvas.setAttribute('aria-valuetext', text);
  }

  function animate() {
    draw();
    if (player.playing) requestAnimationFrame(animate);
  }

  // Playback goes in pieces of a couple of seconds, each made when it is
  // nearly due: a long file never needs all its samples as floats at once.
  const PieceSeconds = 2;
  const AheadSeconds = 1;

  function pieceBuffer(entry, first, count) {
    const { info, samples } = entry;
    const buffer = player.context.createBuffer(info.channels, count, info.rate);
    const wide = info.bits > 8;
    for (let c = 0; c < info.channels; ++c) {
      const out = buffer.getChannelData(c);
      for (let f = 0; f < count; ++f) {
        const k = (first + f) * info.channels + c;
        out[f] = wide ? ((samples[2 * k] | (samples[2 * k + 1] << 8)) << 16 >> 16) / 32768
                      : (samples[k] - 128) / 128;
      }
    }
    return buffer;
  }

  // Schedules the pieces due within the next AheadSeconds.
  function pump() {
    const entry = player.entry;
    const total = frames(entry.info);
    const piece = Math.max(1, Math.round(PieceSeconds * entry.info.rate));
    const until = player.context.currentTime + AheadSeconds;
    while (player.nextFrame < total && player.nextTime < until) {
      const count = Math.min(piece, total - player.nextFrame);
      const node = player.context.createBufferSource();
      node.buffer = pieceBuffer(entry, player.nextFrame, count);
      node.connect(player.context.destination);
      node.start(player.nextTime);
      player.nodes.push(node);
      node.onended = () => {
        player.nodes = player.nodes.filter((n) => n !== node);
        if (player.nodes.length === 0 && player.nextFrame >= total && player.playing) {
          player.playing = false;
          player.position = duration();
          clearTimeout(player.timer);
          showPlaying(false);
          draw();
        }
      };
      player.nextFrame += count;
      player.nextTime += count / entry.info.rate;
    }
    player.timer = setTimeout(pump, 250);
  }

  async function play() {
    playerError.hidden = true;
    try {
      if (!player.context) player.context = new AudioContext();
      await player.context.resume();
      if (player.position >= duration()) player.position = 0;
      const start = player.context.currentTime + 0.05;
      player.nextFrame = Math.floor(player.position * player.entry.info.rate);
      player.nextTime = start;
      player.startedAt = start - player.position;
      player.nodes = [];
      player.playing = true;
      pump();
    } catch (e) {
      player.playing = false;
      playerError.textContent = `${player.entry.name} cannot be played here: ${e.message}`;
      playerError.hidden = false;
      return;
    }
    showPlaying(true);
    animate();
  }

  function stop() {
    if (!player.playing) return;
    player.position = now();
    player.playing = false;
    clearTimeout(player.timer);
    for (const node of player.nodes) {
      node.onended = null;
      node.stop();
    }
    player.nodes = [];
    showPlaying(false);
  }

  function showPlaying(playing) {
    playButton.textContent = playing ? 'Pause' : 'Play';
    playButton.setAttribute('aria-pressed', String(playing));
  }

  function toggle() {
    if (player.playing) stop();
    else play();
    draw();
  }

  function seek(seconds) {
    const playing = player.playing;
    stop();
    player.position = Math.min(Math.max(0, seconds), duration());
    if (playing) play();
    draw();
  }

  playButton.addEventListener('click', toggle);
  canvas.addEventListener('click', (event) => {
    const box = canvas.getBoundingClientRect();
    seek(((event.clientX - box.left) / box.width) * duration());
  });
  canvas.addEventListener('keydown', (event) => {
    const step = event.shiftKey ? 10 : 1;
    const moves = {
      ArrowLeft: () => seek(now() - step),
      ArrowDown: () => seek(now() - step),
      ArrowRight: () => seek(now() + step),
      ArrowUp: () => seek(now() + step),
      Home: () => seek(0),
      End: () => seek(duration()),
      ' ': toggle,
    };
    if (!moves[event.key]) return;
    event.preventDefault();
    moves[event.key]();
  });
  new ResizeObserver(() => {
    waveImage = null;
    draw();
  }).observe(canvas);

  // ---- Packing sound files ------------------------------------------------------------

  const packList = $('#pack-list');

  // The rate a compressed file states, so that the browser's decoder keeps
  // it: FLAC's STREAMINFO and the Vorbis identification header; else null.
  function statedRate(buffer) {
    const b = new Uint8Array(buffer, 0, Math.min(64, buffer.byteLength));
    const text = (at, s) => [...s].every((ch, i) => b[at + i] === ch.charCodeAt(0));
    if (b.length >= 21 && text(0, 'fLaC')) return (b[18] << 12) | (b[19] << 4) | (b[20] >> 4);
    if (b.length >= 44 && text(0, 'OggS') && text(29, 'vorbis')) {
      return new DataView(buffer).getUint32(40, true);
    }
    if (b.length >= 36 && text(0, 'OggS') && text(28, 'OpusHead')) return 48000;
    return null;
  }

  async function browserDecode(buffer) {
    const rate = statedRate(buffer) || 44100;
    const context = new OfflineAudioContext(1, 1, Math.min(Math.max(rate, 3000), 768000));
    const audio = await context.decodeAudioData(buffer);
    const channels = [];
    for (let c = 0; c < audio.numberOfChannels; ++c) channels.push(audio.getChannelData(c).slice());
    return { rate: audio.sampleRate, channels };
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
    packList.append(item);
    return enqueue(async () => {
      const buffer = await readFile(file, item, bar);
      if (!buffer) return;
      let sound;
      let transfer;
      if (Wav.readWave(buffer)) {
        sound = { wave: buffer };
        transfer = [buffer];
      } else {
        try {
          sound = await browserDecode(buffer);
        } catch (e) {
          bar.remove();
          fail(item, `${file.name}: not a sound file this browser can read`);
          return;
        }
        transfer = sound.channels.map((c) => c.buffer);
      }
      const answer = await ask({ type: 'pack', sound, options }, transfer, (p) =>
        showProgress(bar, p),
      );
      bar.remove();
      if (answer.type === 'failed') {
        fail(item, `${file.name}: ${answer.error}`);
        return;
      }
      const f = answer.format;
      const kor = new Uint8Array(answer.kor);
      const name = `${baseName(file.name)}.kor`;
      item.append(
        facts([
          ...describe({ rate: f.rate, bits: f.bits, channels: f.channels }),
          `${bytes(answer.sampleBytes)} of samples`,
          `${bytes(kor.length)} packed`,
          `${percent(kor.length, answer.sampleBytes)} of the samples`,
        ]),
      );
      const open = element('button', { type: 'button', class: 'button second',
                                       'aria-label': `Open ${name} in the list above` }, 'Open above');
      open.addEventListener('click', () => openKorva(new File([kor], name)));
      item.append(
        element('p', { class: 'links' },
          downloadLink('save-kor button', name, [kor], `Save ${name}`, 'application/octet-stream'),
          open),
      );
      removable(item);
    });
  }

  // ---- Choosing and dropping files ----------------------------------------------------

  $('#files').addEventListener('change', (event) => {
    [...event.target.files].forEach(openKorva);
    event.target.value = '';
  });
  $('#pack-files').addEventListener('change', (event) => {
    [...event.target.files].forEach(packFile);
    event.target.value = '';
  });

  // A dropped file goes to the list its kind belongs to: .kor files (and
  // anything that starts like one) are opened, the rest are packed.
  async function route(file) {
    if (/\.kor$/i.test(file.name)) return 'open';
    const head = new Uint8Array(await file.slice(0, 5).arrayBuffer());
    return String.fromCharCode(...head) === 'KORVA' ? 'open' : 'pack';
  }

  let dragDepth = 0;
  const zones = document.querySelectorAll('section.drop');
  document.addEventListener('dragenter', (event) => {
    event.preventDefault();
    if (dragDepth++ === 0) zones.forEach((z) => z.classList.add('dragging'));
  });
  document.addEventListener('dragleave', () => {
    if (--dragDepth === 0) zones.forEach((z) => z.classList.remove('dragging'));
  });
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', async (event) => {
    event.preventDefault();
    dragDepth = 0;
    zones.forEach((z) => z.classList.remove('dragging'));
    const files = [...event.dataTransfer.files];
    const kinds = await Promise.all(files.map(route));
    files.forEach((file, k) => (kinds[k] === 'open' ? openKorva(file) : packFile(file)));
  });

  ask({ type: 'version' }).then((answer) => {
    $('#version').textContent = answer.version || '';
  });
})();
