// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The player bar: the chosen file's waveform, its time and position, and
// playback through Web Audio, a piece at a time from the samples' Blob.
'use strict';

const Player = (() => {
  const { $, clock, frames, element } = Ui;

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
    waveImage: null, // the waveform drawn once per size
  };
  const canvas = $('#wave');
  const playButton = $('#play');
  const playerError = $('#player-error');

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
    for (const e of OpenList.entries) {
      e.item.removeAttribute('aria-current');
    }
    entry.item.setAttribute('aria-current', 'true');
    $('#player').hidden = false;
    $('#player-name').textContent = entry.name;
    playerError.hidden = true;
    player.waveImage = null;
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
    if (canvas.width !== width || canvas.height !== height || !player.waveImage) {
      player.waveImage = document.createElement('canvas');
      player.waveImage.width = canvas.width = width;
      player.waveImage.height = canvas.height = height;
      paintWave(player.waveImage, player.entry);
    }
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, width, height);
    g.drawImage(player.waveImage, 0, 0);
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
    const width = info.bytesPerSample;
    const frameBytes = Wav.frameBytes(info);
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
    for (const e of OpenList.entries) {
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
    player.waveImage = null;
    fitBar();
    draw();
  }).observe(canvas);
  // The colours follow the theme.
  matchMedia('(prefers-color-scheme: dark)').addEventListener('change', () => {
    player.waveImage = null;
    draw();
    for (const e of OpenList.entries) paintWave(e.item.querySelector('canvas.mini'), e);
  });

  return { chosen: () => player.entry, choose, hide: hidePlayer, stop, toggle, paintWave };
})();
