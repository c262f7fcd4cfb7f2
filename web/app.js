// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The page: lists of opened and packed files, the player, drag and drop.
// The reading, decoding and packing happen in the worker (worker.js); the
// samples stay in Blobs, of which the player reads a piece at a time.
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

  const pending = new Map();
  let nextId = 1;
  let worker = null;

  function connect() {
    worker = startWorker();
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
  }
  connect();

  // Stops whatever the worker is doing and starts a fresh one: the encoder
  // runs in one call that never looks up, so ending the worker is the one
  // way to stop it. The requests it had end as {type: 'cancelled'}.
  function restartWorker() {
    worker.terminate();
    for (const waiting of pending.values()) waiting.resolve({ type: 'cancelled' });
    pending.clear();
    connect();
  }

  // Sends a request for `task` (see enqueue); `onProgress` gets its progress
  // messages. Resolves with the answer ({type: 'failed', error} included), or
  // {type: 'cancelled'} once the task is cancelled, without sending it then.
  function ask(request, transfer = [], onProgress = () => {}, task = null) {
    if (task && task.cancelled) return Promise.resolve({ type: 'cancelled' });
    const id = nextId++;
    if (task) task.request = id;
    return new Promise((resolve) => {
      pending.set(id, { resolve, onProgress });
      worker.postMessage({ ...request, id }, transfer);
    });
  }

  // One job at a time, in the order asked. job(task) runs in its turn;
  // task.cancel() drops it before then, or stops it while it runs (the
  // worker's work too), and the next job starts at once.
  let queue = Promise.resolve();
  function enqueue(job) {
    let stopped;
    const cancelled = new Promise((resolve) => {
      stopped = resolve;
    });
    const task = { cancelled: false, request: 0 };
    task.cancel = () => {
      if (task.cancelled) return;
      task.cancelled = true;
      stopped();
      if (pending.has(task.request)) restartWorker();
    };
    const run = () => (task.cancelled ? undefined : Promise.race([job(task), cancelled]));
    queue = queue.then(run, run);
    return task;
  }

  // ---- Formatting -------------------------------------------------------------

  const bytes = (n) => `${n.toLocaleString('en-US')} ${n === 1 ? 'byte' : 'bytes'}`;
  const percent = (part, whole) => `${((100 * part) / whole).toFixed(1)} %`;
  // m:ss.s, or h:mm:ss.s from an hour on; rounded to tenths first, so that
  // 59.96 s is 1:00.0.
  function clock(seconds) {
    const tenths = Math.round(Math.max(0, seconds) * 10);
    const hours = Math.floor(tenths / 36000);
    const minutes = Math.floor(tenths / 600) % 60;
    const rest = ((tenths % 600) / 10).toFixed(1).padStart(4, '0');
    if (hours === 0) return `${minutes}:${rest}`;
    return `${hours}:${String(minutes).padStart(2, '0')}:${rest}`;
  }
  function baseName(name) {
    const dot = name.lastIndexOf('.');
    return dot > 0 ? name.slice(0, dot) : name;
  }
  // The name to save `name`'s result under with `extension` (".wav"): its
  // base name with the extension, the base name shortened (by whole
  // characters) where the whole would not fit, as the browser would save
  // nothing then. A file name may have 255 bytes, and Chromium saves to the
  // name with ".crdownload" added first.
  const NameBytes = 255 - '.crdownload'.length;
  function saveName(name, extension) {
    const utf8 = (text) => new TextEncoder().encode(text).length;
    let base = [...baseName(name)];
    const room = NameBytes - utf8(extension);
    while (base.length > 1 && utf8(base.join('')) > room) base.pop();
    return base.join('') + extension;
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
  // A link that saves a Blob, styled and working as a button (Space too).
  function downloadLink(className, name, blob, text) {
    const a = element('a', { class: className, download: name, role: 'button' }, text);
    a.href = URL.createObjectURL(blob);
    a.addEventListener('keydown', (event) => {
      if (event.key !== ' ') return;
      event.preventDefault();
      a.click();
    });
    return a;
  }

  // One live summary per list says how many files failed; the messages
  // themselves stay with their files.
  function summary(list, status) {
    let failed = 0;
    return () => {
      failed += 1;
      status.textContent = `${failed} ${failed === 1 ? 'file' : 'files'} could not be ${
        list === 'open' ? 'opened' : 'packed'}; each says why below.`;
    };
  }
  const openFailed = summary('open', $('#open-status'));
  const packFailed = summary('pack', $('#pack-status'));

  function fail(item, text, counted) {
    item.append(element('p', { class: 'error' }, text));
    counted();
    removable(item);
  }

  // The control to focus once `item` is gone: the next item's, else the
  // previous one's, else `fallback`.
  function focusAfter(item, fallback) {
    const near = item.nextElementSibling || item.previousElementSibling;
    const target = near && near.querySelector('button, a[href]');
    (target || fallback).focus();
  }

  // A "Remove" button that takes the item away with the memory its links
  // hold; `onRemove` lets go of the rest.
  function removable(item, onRemove = () => {}) {
    const name = item.dataset.name;
    const button = element('button', { type: 'button', class: 'button second remove',
                                       'aria-label': `Remove ${name}` }, 'Remove');
    button.addEventListener('click', () => {
      focusAfter(item, item.closest('section').querySelector('input[type="file"]'));
      forget(item);
      onRemove();
    });
    const links = item.querySelector('.links');
    (links || item).append(button);
  }
  function forget(item) {
    if (item.task) item.task.cancel();
    item.querySelectorAll('a[href^="blob:"]').forEach((a) => URL.revokeObjectURL(a.href));
    item.remove();
  }

  // A "Cancel" button for a row whose work waits or runs: it stops the work
  // and takes the row away. Returns what takes the button away once the
  // work is done.
  function cancellable(item) {
    const button = element('button', { type: 'button', class: 'button second cancel',
                                       'aria-label': `Cancel ${item.dataset.name}` }, 'Cancel');
    button.addEventListener('click', () => {
      focusAfter(item, item.closest('section').querySelector('input[type="file"]'));
      forget(item);
    });
    item.append(button);
    return () => button.remove();
  }

  // ---- Opening KORVA files ------------------------------------------------------

  const opened = []; // {name, info, samples (Blob), peaks, item, play}
  const fileList = $('#file-list');
  const saveAll = $('#save-all');
  const clearAll = $('#clear-all');

  function openKorva(file) {
    const item = element('li', { class: 'file', 'data-name': file.name });
    const title = element('span', { class: 'name' }, file.name);
    const bar = progressBar(`Decoding ${file.name}`);
    item.append(title, bar);
    const done = cancellable(item);
    fileList.append(item);
    clearAll.disabled = false;
    item.task = enqueue(async (task) => {
      const answer = await ask({ type: 'decode', file }, [], (p) => showProgress(bar, p), task);
      if (answer.type === 'cancelled' || !item.isConnected) return;
      bar.remove();
      done();
      const info = answer.info;
      const known = info ? describe(info) : [];
      if (answer.type === 'failed') {
        if (info) item.append(facts([...known, bytes(file.size)]));
        fail(item, `${file.name}: ${answer.error}`, openFailed);
        return;
      }
      listDecoded(file, item, title, answer);
    });
  }

  function listDecoded(file, item, title, answer) {
    const info = answer.info;
    const entry = { name: file.name, info, samples: answer.samples, peaks: answer.peaks, item };
    opened.push(entry);
    const play = element('button', { type: 'button', class: 'row-play second',
                                     'aria-label': `Play ${file.name}` }, 'Play');
    play.addEventListener('click', () => {
      if (player.entry === entry) toggle();
      else choose(entry, true);
    });
    entry.play = play;
    const select = element('button', { type: 'button', class: 'name' }, file.name);
    select.title = 'Show and play';
    select.addEventListener('click', () => choose(entry, true));
    const mini = element('canvas', { class: 'mini', width: '160', height: '32',
                                     'aria-hidden': 'true' });
    title.replaceWith(element('div', { class: 'row' }, play, select, mini));
    paintWave(mini, entry);
    item.append(
      facts([
        ...describe(info),
        info.rate > 0 ? clock(frames(info) / info.rate) : 'no duration (rate not above 0)',
        `${bytes(file.size)} packed, ${bytes(info.dataLength)} of samples`,
        info.dataLength > 0 ? `${percent(file.size, info.dataLength)} of the samples`
                            : 'no samples',
        ...(answer.trailing > 0 ? [`${bytes(answer.trailing)} after the stream, ignored`] : []),
      ]),
    );
    // What korva warns of too: codes the decoder dropped.
    if (answer.overshoot > 0) {
      item.append(element('p', { class: 'note warning' }, `Warning: the last block codes ${
        bytes(answer.overshoot)} past the data length; they are left out.`));
    }
    const links = element('p', { class: 'links' });
    if (Wav.canHold(info)) {
      entry.wave = downloadLink('save-wav button', saveName(file.name, '.wav'),
                                new Blob(Wav.waveFile(info, entry.samples), { type: 'audio/wav' }),
                                'Save WAV');
      links.append(entry.wave);
    } else {
      item.append(element('p', { class: 'note' },
                          `No WAV: sample rate ${info.rate} cannot be stated in a WAV file.`));
    }
    entry.raw = downloadLink('save-raw button second', saveName(file.name, '.snd'), entry.samples,
                             'Save raw samples');
    links.append(entry.raw);
    item.append(links);
    removable(item, () => {
      const at = opened.indexOf(entry);
      opened.splice(at, 1);
      if (player.entry === entry) {
        stop();
        // The player moves on to the next file (or the last, at the end).
        const next = opened[Math.min(at, opened.length - 1)];
        if (next) choose(next, false);
        else hidePlayer();
      }
      listChanged();
    });
    listChanged();
    if (!player.entry) choose(entry, false);
  }

  function listChanged() {
    saveAll.disabled = opened.length === 0 || saving;
    clearAll.disabled = fileList.children.length === 0;
  }

  // Each WAV link clicked in turn: the browser saves them one by one.
  let saving = false;
  saveAll.addEventListener('click', async () => {
    const links = opened.filter((e) => e.wave).map((e) => e.wave);
    const bar = $('#save-progress');
    const status = $('#save-status');
    saving = true;
    listChanged();
    bar.hidden = false;
    for (let k = 0; k < links.length; ++k) {
      bar.value = k / links.length;
      status.textContent = `Saving ${k + 1} of ${links.length}...`;
      if (links[k].isConnected) links[k].click();
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    bar.value = 1;
    status.textContent = `Saved ${links.length} WAV ${links.length === 1 ? 'file' : 'files'}.`;
    bar.hidden = true;
    saving = false;
    listChanged();
  });

  clearAll.addEventListener('click', () => {
    stop();
    hidePlayer();
    opened.length = 0;
    [...fileList.children].forEach(forget);
    $('#open-status').textContent = '';
    listChanged();
    $('#files').focus();
  });

  // ---- The player ------------------------------------------------------------------

  const player = {
    entry: null,
    context: null,
    playing: false,
    session: 0, // which start the pieces belong to: bumped by each start and stop
    nodes: [], // the pieces scheduled and not yet ended
    nextFrame: 0, // the first frame of the next piece
    nextTime: 0, // the context time it is due
    timer: 0,
    startedAt: null, // context time at which position 0 would have played; null till started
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
    if (!player.playing || player.startedAt === null) return player.position;
    return Math.min(duration(), Math.max(0, player.context.currentTime - player.startedAt));
  }

  function choose(entry, andPlay) {
    stop();
    player.entry = entry;
    player.position = 0;
    for (const e of opened) {
      e.item.removeAttribute('aria-current');
    }
    entry.item.setAttribute('aria-current', 'true');
    $('#player').hidden = false;
    $('#player-name').textContent = entry.name;
    playerError.hidden = true;
    waveImage = null;
    fitBar();
    draw();
    if (andPlay) play();
  }

  function hidePlayer() {
    player.entry = null;
    $('#player').hidden = true;
    fitBar();
  }

  // The bar is fixed to the window's foot: the page keeps room for it, and
  // scrolling to a control (by Tab, say) keeps the control above it.
  function fitBar() {
    const bar = $('#player');
    const room = bar.hidden ? '' : `${bar.offsetHeight + 16}px`;
    document.body.style.paddingBottom = room;
    document.documentElement.style.scrollPaddingBottom = room;
  }

  // Min and max per pixel column, from the worker's summary of the samples.
  function paintWave(target, entry) {
    const { width, height } = target;
    const g = target.getContext('2d');
    const { peaks, info } = entry;
    const lane = height / info.channels;
    g.clearRect(0, 0, width, height);
    g.fillStyle = getComputedStyle(document.documentElement).getPropertyValue('--wave');
    for (let c = 0; c < info.channels; ++c) {
      const middle = lane * (c + 0.5);
      for (let x = 0; x < width; ++x) {
        const first = Math.floor((x * peaks.columns) / width);
        const last = Math.max(first + 1, Math.floor(((x + 1) * peaks.columns) / width));
        let lo = 1;
        let hi = -1;
        for (let k = first; k < last && k < peaks.columns; ++k) {
          lo = Math.min(lo, peaks.min[c * peaks.columns + k]);
          hi = Math.max(hi, peaks.max[c * peaks.columns + k]);
        }
        if (lo > hi) continue;
        const top = middle - (hi * lane) / 2;
        g.fillRect(x, top, 1, Math.max(1, ((hi - lo) * lane) / 2));
      }
    }
  }

  function draw() {
    if (!player.entry) return;
    const scale = window.devicePixelRatio || 1;
    const width = Math.max(1, Math.round(canvas.clientWidth * scale));
    const height = Math.max(1, Math.round(canvas.clientHeight * scale));
    if (canvas.width !== width || canvas.height !== height || !waveImage) {
      waveImage = document.createElement('canvas');
      waveImage.width = canvas.width = width;
      waveImage.height = canvas.height = height;
      paintWave(waveImage, player.entry);
    }
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    g.drawImage(waveImage, 0, 0);
    const total = duration();
    const at = now();
    const x = total > 0 ? Math.round((at / total) * (width - 1)) : 0;
    const style = getComputedStyle(document.documentElement);
    g.fillStyle = style.getPropertyValue('--played');
    g.fillRect(0, 0, x, height);
    g.fillStyle = style.getPropertyValue('--accent');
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

  // Playback goes in pieces of a couple of seconds, each read from the
  // samples' Blob and made when it is nearly due: a long file is never held
  // whole, as floats or as bytes.
  const PieceSeconds = 2;
  const AheadSeconds = 1;

  async function pieceBuffer(entry, first, count) {
    const { info, samples } = entry;
    const width = Wav.bytesPerSample(info.bits);
    const frameBytes = width * info.channels;
    const raw = await samples.slice(first * frameBytes, (first + count) * frameBytes).arrayBuffer();
    const buffer = player.context.createBuffer(info.channels, count, info.rate);
    const wide = width === 2 ? new Int16Array(raw, 0, count * info.channels) : null;
    const narrow = new Uint8Array(raw);
    for (let c = 0; c < info.channels; ++c) {
      const out = buffer.getChannelData(c);
      for (let f = 0, k = c; f < count; ++f, k += info.channels) {
        out[f] = wide ? wide[k] / 32768 : (narrow[k] - 128) / 128;
      }
    }
    return buffer;
  }

  // Schedules the pieces due within the next AheadSeconds, one at a time.
  async function pump(session) {
    const entry = player.entry;
    const total = frames(entry.info);
    const piece = Math.max(1, Math.round(PieceSeconds * entry.info.rate));
    while (session === player.session && player.nextFrame < total &&
           player.nextTime < player.context.currentTime + AheadSeconds) {
      const count = Math.min(piece, total - player.nextFrame);
      const buffer = await pieceBuffer(entry, player.nextFrame, count);
      if (session !== player.session) return;
      const node = player.context.createBufferSource();
      node.buffer = buffer;
      node.connect(player.context.destination);
      node.start(Math.max(player.nextTime, player.context.currentTime));
      player.nodes.push(node);
      node.onended = () => {
        player.nodes = player.nodes.filter((n) => n !== node);
        if (player.nodes.length === 0 && player.nextFrame >= total && player.playing) {
          stop();
          player.position = duration();
          draw();
        }
      };
      player.nextFrame += count;
      player.nextTime += count / entry.info.rate;
    }
    if (session === player.session) player.timer = setTimeout(() => pump(session), 250);
  }

  // Why the browser cannot play a file, before anything is started: no
  // samples at all, or its rate (then the file can still be saved). Null
  // when it can.
  function unplayable(entry) {
    if (frames(entry.info) === 0) return { text: `${entry.name} holds no samples to play.` };
    try {
      player.context.createBuffer(entry.info.channels, 1, entry.info.rate);
      return null;
    } catch (e) {
      return { text: `${entry.name} cannot be played in this browser at its rate of ` +
                     `${entry.info.rate} Hz.`, save: true };
    }
  }

  function showError({ text, save }, entry) {
    playerError.replaceChildren(text);
    const link = save && (entry.wave || entry.raw);
    if (link) {
      const again = element('button', { type: 'button', class: 'second' },
                            entry.wave ? 'Save it as WAV' : 'Save its raw samples');
      again.addEventListener('click', () => link.click());
      playerError.append(' ', again);
    }
    playerError.hidden = false;
  }

  async function play() {
    const entry = player.entry;
    if (!entry || player.playing) return;
    playerError.hidden = true;
    // Claimed at once, so that a second activation in the same task finds
    // the player busy and a stop meanwhile is seen after the await.
    const session = ++player.session;
    player.playing = true;
    player.startedAt = null;
    showPlaying(true);
    try {
      if (!player.context) player.context = new AudioContext();
      const why = unplayable(entry);
      if (why !== null) {
        player.playing = false;
        showPlaying(false);
        showError(why, entry);
        return;
      }
      await player.context.resume();
      if (session !== player.session) return;
      if (player.position >= duration()) player.position = 0;
      const start = player.context.currentTime + 0.05;
      player.nextFrame = Math.floor(player.position * entry.info.rate);
      player.nextTime = start;
      player.startedAt = start - player.position;
      player.nodes = [];
      pump(session);
    } catch (e) {
      if (session !== player.session) return;
      player.playing = false;
      showPlaying(false);
      showError({ text: `${entry.name} cannot be played here: ${e.message}`, save: true }, entry);
      return;
    }
    animate();
  }

  function stop() {
    player.session += 1;
    if (!player.playing) return;
    player.position = now();
    player.playing = false;
    player.startedAt = null;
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
    for (const e of opened) {
      const on = playing && e === player.entry;
      e.play.textContent = on ? 'Pause' : 'Play';
      e.play.setAttribute('aria-label', `${e.play.textContent} ${e.name}`);
    }
  }

  function toggle() {
    if (player.playing) stop();
    else play();
    draw();
  }

  // A move while playing plays on from there; one to the very end stops
  // there instead of starting over.
  function seek(seconds) {
    const playing = player.playing;
    stop();
    player.position = Math.min(Math.max(0, seconds), duration());
    if (playing && player.position < duration()) play();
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
    fitBar();
    draw();
  }).observe(canvas);
  // The colours follow the theme.
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    waveImage = null;
    draw();
    for (const e of opened) paintWave(e.item.querySelector('canvas.mini'), e);
  });

  // ---- Packing sound files ------------------------------------------------------------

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
    open.addEventListener('click', () => openKorva(new File([kor], name)));
    item.append(element('p', { class: 'links' },
                        downloadLink('save-kor button', name, kor, `Save ${name}`), open));
    removable(item);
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
    try {
      const head = new Uint8Array(await file.slice(0, 5).arrayBuffer());
      return String.fromCharCode(...head) === 'KORVA' ? 'open' : 'pack';
    } catch (e) {
      return 'pack'; // unreadable: the pack list says so
    }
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

  // Asked again when a cancel ended the worker first.
  function showVersion() {
    ask({ type: 'version' }).then((answer) => {
      if (answer.type === 'cancelled') return showVersion();
      $('#version').textContent = answer.version || '';
    });
  }
  showVersion();
})();
