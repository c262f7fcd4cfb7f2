// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The page's side of the worker (worker.js): its requests and answers, and
// the queue that runs one job at a time, each cancellable.
'use strict';

const WorkerClient = (() => {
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

  return { ask, enqueue };
})();
