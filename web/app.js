// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The page's start: the file pickers, drag and drop, the library's version.
// Its parts run before it, in index.html's order: worker_client.js (the
// worker's requests, one job at a time), page_parts.js (what the lists and
// the player share), open_list.js and pack_list.js (the two lists) and
// player.js. The reading, decoding and packing happen in the worker
// (worker.js); the samples stay in Blobs, of which the player reads a piece
// at a time.
'use strict';

(() => {
  const { $ } = Ui;
  const { ask } = WorkerClient;

  $('#files').addEventListener('change', (event) => {
    [...event.target.files].forEach(OpenList.open);
    event.target.value = '';
  });
  $('#pack-files').addEventListener('change', (event) => {
    [...event.target.files].forEach(PackList.pack);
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
    files.forEach((file, k) => (kinds[k] === 'open' ? OpenList.open(file) : PackList.pack(file)));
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
