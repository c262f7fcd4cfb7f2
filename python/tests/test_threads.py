# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Decoding and encoding from many threads at once (the GIL is released
inside): every result as when run alone."""

from concurrent.futures import ThreadPoolExecutor

import numpy as np

import korva


def test_threads_get_what_one_thread_gets():
    rng = np.random.default_rng(11)
    sounds = [np.cumsum(rng.integers(-3, 4, 300_000 + 1000 * i)).astype(np.int16)
              for i in range(8)]
    files = [korva.encode(s.tobytes(), 22050, 16, 1) for s in sounds]

    def work(i):
        samples = korva.decode(files[i])
        file = korva.encode(samples, 22050, 16, 1, threads=2)
        d = korva.Decoder()
        streamed = b"".join(d.push(files[i][k:k + 5000]) for k in range(0, len(files[i]), 5000))
        d.finish()
        return samples, file, streamed

    with ThreadPoolExecutor(8) as pool:
        for _ in range(3):
            for i, (samples, file, streamed) in enumerate(pool.map(work, range(8))):
                assert samples == sounds[i].tobytes() and streamed == samples
                assert file == files[i]


def test_one_decoder_shared_by_threads_takes_one_push_at_a_time():
    file = korva.encode(bytes(range(256)) * 4000, 8000)
    d = korva.Decoder()
    # The first push to run decodes it all; the others, whole, are trailing.
    with ThreadPoolExecutor(8) as pool:
        given = list(pool.map(d.push, [file] * 8))
    assert b"".join(given) == korva.decode(file)
    assert d.trailing_bytes == 7 * len(file) and d.done
