# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Long work can be stopped: a busy row's Cancel, and "Clear all", stop the
worker's decoding or packing, and a small file given next is done at once,
not after it."""

import os
import unittest

from selenium.webdriver.common.by import By

import makers
from test_page import AUDIO, EXAMPLE, PageTest, press

# Keeps, in order, "type id" of every message a worker of the page sends;
# progress also says whether the work reached its end ("all") or not yet.
WATCH_WORKERS = """
window.workerLog = [];
const Real = window.Worker;
window.Worker = function (...args) {
  const worker = new Real(...args);
  worker.addEventListener('message', ({ data }) => workerLog.push(`${data.type} ${data.id}` + (
    data.type === 'progress' ? (data.done >= data.total ? ' all' : ' part') : '')));
  return worker;
};
"""


class Work(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument",
                                   {"source": WATCH_WORKERS})
        cls.driver.refresh()
        # Sources that take the worker seconds: 2 GB of samples to decode
        # from a 6 MB file, 1.5 GB of silence (a sparse file) to pack.
        (cls.work / "long.kor").write_bytes(makers.repeat_kor(44100, 2_000_000_000))
        size = 1_500_000_000
        with open(cls.work / "long.wav", "wb") as f:
            f.write(makers.wave_header(size))
            f.truncate(44 + size)

    @classmethod
    def tearDownClass(cls):
        os.remove(cls.work / "long.wav")
        super().tearDownClass()

    def log(self):
        return self.driver.execute_script("return workerLog.slice()")

    def busy(self, list_id, name):
        """Waits until the worker reports progress on a file; its request's id."""
        self.item(list_id, name)
        self.wait(lambda: any(e.startswith("progress ") for e in self.log()[self.seen:]))
        return next(e for e in self.log()[self.seen:] if e.startswith("progress ")).split()[1]

    def fresh(self, source):
        """A copy of a file under a name no list holds yet."""
        Work.copies = getattr(Work, "copies", 0) + 1
        copy = self.work / f"{Work.copies}-{source.name}"
        copy.write_bytes(source.read_bytes())
        return copy

    def stops(self, input_id, long, list_id, stop, small, link):
        self.seen = len(self.log())
        small = self.fresh(small)
        self.choose(input_id, [self.work / long])
        request = self.busy(list_id, long)
        stop()
        self.wait(lambda: not self.driver.find_elements(
            By.CSS_SELECTOR, f'#{list_id} li[data-name="{long}"]'))
        self.choose(input_id, [small])
        item = self.item(list_id, small.name)
        self.wait(lambda: item.find_elements(By.CSS_SELECTOR, link))
        # The long work never got to its end, and nothing more came of it
        # once the small file was done: its worker was stopped, not left to
        # finish behind it or beside it.
        after = self.log()
        done = max(k for k, e in enumerate(after) if e.split()[0] in ("decoded", "packed"))
        for ending in ("decoded", "packed", "failed"):
            self.assertFalse(f"{ending} {request}" in after, f"the long work ended: {ending}")
        self.assertFalse(f"progress {request} all" in after, "the long work read all")
        self.assertFalse(any(e.startswith(f"progress {request} ") for e in after[done:]),
                         "the long work went on")

    def cancel(self, list_id, name):
        return lambda: press(self.item(list_id, name).find_element(
            By.CSS_SELECTOR, f'button.cancel[aria-label="Cancel {name}"]'))

    def test_cancel_and_clear_all_stop_the_work(self):
        clear = lambda: press(self.driver.find_element(By.ID, "clear-all"))
        wav = AUDIO / "sfx-explosion-native-11k.wav"
        cases = [
            ("decode, cancelled", "files", "long.kor", "file-list",
             self.cancel("file-list", "long.kor"), EXAMPLE, "a.save-wav"),
            ("decode, cleared", "files", "long.kor", "file-list", clear, EXAMPLE, "a.save-wav"),
            ("pack, cancelled", "pack-files", "long.wav", "pack-list",
             self.cancel("pack-list", "long.wav"), wav, "a.save-kor"),
        ]
        for what, *case in cases:
            with self.subTest(what=what):
                self.stops(*case)

    def test_a_waiting_file_cancelled_is_never_worked_on(self):
        self.seen = len(self.log())
        waiting = self.work / "waiting.kor"
        waiting.write_bytes(EXAMPLE.read_bytes())
        self.choose("files", [self.work / "long.kor", waiting])
        self.busy("file-list", "long.kor")
        self.cancel("file-list", "waiting.kor")()
        self.cancel("file-list", "long.kor")()
        small = self.fresh(EXAMPLE)
        self.choose("files", [small])
        item = self.item("file-list", small.name)
        self.wait(lambda: item.find_elements(By.CSS_SELECTOR, "a.save-wav"))
        self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR, "#file-list li[data-name="
                                                   "'waiting.kor']"))
        ends = [e for e in self.log()[self.seen:] if e.split()[0] in ("decoded", "failed")]
        self.assertEqual(len(ends), 1, ends)  # the example's alone

    def test_cancelled_work_leaves_no_cancel_button_behind(self):
        # A finished row has Remove, not Cancel.
        small = self.fresh(EXAMPLE)
        self.choose("files", [small])
        item = self.item("file-list", small.name)
        self.wait(lambda: item.find_elements(By.CSS_SELECTOR, "a.save-wav"))
        self.assertFalse(item.find_elements(By.CSS_SELECTOR, "button.cancel"))
        self.assertTrue(item.find_elements(By.CSS_SELECTOR, "button.remove"))


if __name__ == "__main__":
    unittest.main()
