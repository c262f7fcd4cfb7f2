// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The list of opened KORVA files: each decoded in the worker, then listed
// with its figures, play and save controls; Save all and Clear all.
'use strict';

const OpenList = (() => {
  const {
    $, bytes, percent, clock, saveName, frames, describe, element, facts, progressBar, showProgress,
    downloadLink, openFailed, fail, removable, forget, cancellable,
  } = Ui;
  const { ask, enqueue } = WorkerClient;

  const opened = []; // {name, info, samples (Blob), peaks, item, play}
  const fileList = $('#file-list');
  const saveAll = $('#save-all');
  const clearAll = $('#clear-all');
  let saving = false; // Save all is clicking the WAV links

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
    showRow(entry, title);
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
    item.append(...saveLinks(entry, file));
    removable(item, () => drop(entry));
    listChanged();
    if (!Player.chosen()) Player.choose(entry, false);
  }

  // The row's Play button, its name (which chooses it) and its small
  // waveform, in place of the title it had while decoding.
  function showRow(entry, title) {
    const name = entry.name;
    const play = element('button', { type: 'button', class: 'row-play second',
                                     'aria-label': `Play ${name}` }, 'Play');
    play.addEventListener('click', () => {
      if (Player.chosen() === entry) Player.toggle();
      else Player.choose(entry, true);
    });
    entry.play = play;
    const select = element('button', { type: 'button', class: 'name' }, name);
    select.title = 'Show and play';
    select.addEventListener('click', () => Player.choose(entry, true));
    const mini = element('canvas', { class: 'mini', width: '160', height: '32',
                                     'aria-hidden': 'true' });
    title.replaceWith(element('div', { class: 'row' }, play, select, mini));
    Player.paintWave(mini, entry);
  }

  // The save links (WAV where a WAV header can state the rate, else a note
  // saying why not; the raw samples always), as the row shows them.
  function saveLinks(entry, file) {
    const info = entry.info;
    const shown = [];
    const links = element('p', { class: 'links' });
    if (Wav.canHold(info)) {
      entry.wave = downloadLink('save-wav button', saveName(file.name, '.wav'),
                                new Blob(Wav.waveFile(info, entry.samples), { type: 'audio/wav' }),
                                'Save WAV');
      links.append(entry.wave);
    } else {
      shown.push(element('p', { class: 'note' },
                         `No WAV: sample rate ${info.rate} cannot be stated in a WAV file.`));
    }
    entry.raw = downloadLink('save-raw button second', saveName(file.name, '.snd'), entry.samples,
                             'Save raw samples');
    links.append(entry.raw);
    return [...shown, links];
  }

  // A file removed: the player, when it had it, moves on to the next file
  // (or the last, at the end).
  function drop(entry) {
    const at = opened.indexOf(entry);
    opened.splice(at, 1);
    if (Player.chosen() === entry) {
      Player.stop();
      const next = opened[Math.min(at, opened.length - 1)];
      if (next) Player.choose(next, false);
      else Player.hide();
    }
    listChanged();
  }

  function listChanged() {
    saveAll.disabled = opened.length === 0 || saving;
    clearAll.disabled = fileList.children.length === 0;
  }

  // Each WAV link clicked in turn: the browser saves them one by one.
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
    Player.stop();
    Player.hide();
    opened.length = 0;
    [...fileList.children].forEach(forget);
    $('#open-status').textContent = '';
    listChanged();
    $('#files').focus();
  });

  return { entries: opened, open: openKorva };
})();
