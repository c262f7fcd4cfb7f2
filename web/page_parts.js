// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// What the page's lists and player share: figures as text, elements, and
// the rows of the lists (failures, Remove and Cancel buttons).
'use strict';

const Ui = (() => {
  const $ = (selector) => document.querySelector(selector);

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
    return Math.floor(info.dataLength / Wav.frameBytes(info));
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

  return {
    $, bytes, percent, clock, saveName, frames, describe, element, facts, progressBar, showProgress,
    downloadLink, openFailed, packFailed, fail, removable, forget, cancellable,
  };
})();
