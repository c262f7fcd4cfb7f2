# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Accessibility and looks: axe-core finds nothing with files listed, packed
and damaged, in the light theme and the dark; the focus ring stands out;
the save controls work from the keyboard; one live summary of failures;
wording and the narrow screen; the size doc/web.md gives."""

import os
import pathlib
import re
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

import makers
from test_page import AUDIO, EXAMPLE, PAGE, ROOT, WAIT_SECONDS, PageTest, press

AXE = pathlib.Path(os.environ.get(
    "AXE_CORE", ROOT / "build-web" / "axe" / "node_modules" / "axe-core" / "axe.min.js"))


def luminance(rgb):
    channel = lambda c: c / 12.92 if c <= 0.03928 else ((c + 0.055) / 1.055) ** 2.4
    r, g, b = (channel(v / 255) for v in rgb)
    return 0.2126 * r + 0.7152 * g + 0.0722 * b


def contrast(a, b):
    high, low = sorted((luminance(a), luminance(b)), reverse=True)
    return (high + 0.05) / (low + 0.05)


# The focused element's outline colour and the colour behind it (the first
# ancestor with a background of its own), as [r, g, b].
RING = """
const rgb = (text) => text.match(/[\\d.]+/g).slice(0, 3).map(Number);
const e = document.activeElement;
let under = e.parentElement;
while (under && getComputedStyle(under).backgroundColor.match(/[\\d.]+/g).length === 4 &&
       getComputedStyle(under).backgroundColor.endsWith(', 0)')) under = under.parentElement;
const back = under ? getComputedStyle(under).backgroundColor : 'rgb(255, 255, 255)';
return [e.matches(':focus-visible'), rgb(getComputedStyle(e).outlineColor), rgb(back)];
"""


class Access(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        damaged = {"cut.kor": EXAMPLE.read_bytes()[:-200], "notkorva.kor": b"RIFF" + bytes(40),
                   "short.kor": b"KORVA\x11\x2b"}
        for name, content in damaged.items():
            (cls.work / name).write_bytes(content)
        (cls.work / "one.kor").write_bytes(makers.repeat_kor(8000, 1))
        (cls.work / "none.kor").write_bytes(makers.repeat_kor(8000, 0))
        cls.opened = [EXAMPLE, *(cls.work / n for n in damaged), cls.work / "one.kor",
                      cls.work / "none.kor"]
        cls.driver.find_element(By.ID, "files").send_keys("\n".join(map(str, cls.opened)))
        cls.driver.find_element(By.ID, "pack-files").send_keys(
            str(AUDIO / "music-guitar-em9-stereo-22k-2s.wav"))

        done = "#file-list li .links, #file-list li .error, #pack-list li .links"
        WebDriverWait(cls.driver, WAIT_SECONDS).until(
            lambda d: len(d.find_elements(By.CSS_SELECTOR, done)) == len(cls.opened) + 1)

    def theme(self, scheme):
        self.driver.execute_cdp_cmd("Emulation.setEmulatedMedia", {
            "features": [{"name": "prefers-color-scheme", "value": scheme}]})

    def axe(self):
        self.driver.execute_script(AXE.read_text())
        result = self.driver.execute_async_script("""
            const done = arguments[0];
            axe.run(document).then((r) => done(r.violations.map((v) =>
              `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(' ')).join(', ')}`)),
              (e) => done([String(e)]));""")
        return result

    def test_axe_finds_nothing_in_either_theme(self):
        for scheme in ("light", "dark"):
            with self.subTest(scheme=scheme):
                self.theme(scheme)
                self.assertEqual(self.axe(), [])
        self.theme("light")

    def test_axe_finds_nothing_while_playing(self):
        row = self.item("file-list", EXAMPLE.name).find_element(By.CSS_SELECTOR, "button.row-play")
        press(row)
        play = self.driver.find_element(By.ID, "play")
        try:
            self.wait(lambda: play.get_attribute("aria-pressed") == "true")
            # The name a speech user says is the label they see.
            self.assertEqual((row.text, row.get_attribute("aria-label")),
                             ("Pause", f"Pause {EXAMPLE.name}"))
            self.assertEqual(self.axe(), [])
        finally:
            press(play)
        self.wait(lambda: play.get_attribute("aria-pressed") == "false")
        self.assertEqual((row.text, row.get_attribute("aria-label")),
                         ("Play", f"Play {EXAMPLE.name}"))

    def test_the_dark_theme_is_dark(self):
        for scheme, dark in (("dark", True), ("light", False)):
            self.theme(scheme)
            paper = self.driver.execute_script(
                "return getComputedStyle(document.documentElement).backgroundColor")
            rgb = [int(v) for v in re.findall(r"\d+", paper)[:3]]
            self.assertEqual(luminance(rgb) < 0.05, dark, paper)
        self.theme("light")

    def test_the_focus_ring_stands_out(self):
        item = self.item("file-list", EXAMPLE.name)
        press(item.find_element(By.CSS_SELECTOR, "button.name"))  # the current row
        press(self.driver.find_element(By.ID, "play"))  # pause again
        targets = [item.find_element(By.CSS_SELECTOR, "a.save-wav"),
                   self.driver.find_element(By.ID, "play"),
                   self.item("pack-list", "music-guitar-em9-stereo-22k-2s.wav")
                       .find_element(By.CSS_SELECTOR, "a.save-kor")]
        for scheme in ("light", "dark"):
            self.theme(scheme)
            for target in targets:
                with self.subTest(scheme=scheme, target=target.text):
                    # Focus by keyboard: back and forth with Tab.
                    self.driver.execute_script("arguments[0].focus()", target)
                    ActionChains(self.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB) \
                        .key_up(Keys.SHIFT).send_keys(Keys.TAB).perform()
                    visible, ring, under = self.driver.execute_script(RING)
                    self.assertTrue(visible)
                    self.assertGreaterEqual(contrast(ring, under), 3.0, (ring, under))
        self.theme("light")

    def test_save_controls_work_with_space(self):
        link = self.item("file-list", EXAMPLE.name).find_element(By.CSS_SELECTOR, "a.save-wav")
        target = self.downloads / "example.wav"
        target.unlink(missing_ok=True)
        self.driver.execute_script("arguments[0].focus()", link)
        ActionChains(self.driver).send_keys(Keys.SPACE).perform()
        self.wait(lambda: target.exists() and target.stat().st_size == 77_220)

    def test_one_live_summary_of_the_failures(self):
        self.assertFalse(self.driver.find_elements(By.CSS_SELECTOR, "#file-list [role='alert'], "
                                                   "#file-list [aria-live]"))
        status = self.driver.find_element(By.ID, "open-status")
        self.assertEqual(status.get_attribute("role"), "status")
        self.assertTrue(status.text.startswith("3 files could not be opened"), status.text)
        # Removing a damaged file leaves the focus on the list, not the page.
        press(self.item("file-list", "cut.kor").find_element(By.CSS_SELECTOR, "button.remove"))
        self.assertNotEqual(self.driver.switch_to.active_element.tag_name, "body")

    def test_sizes_are_worded_well(self):
        one = self.item("file-list", "one.kor").text
        self.assertIn("1 byte of samples", one)
        self.assertNotIn("1 bytes", one)
        none = self.item("file-list", "none.kor").text
        self.assertIn("no samples", none)
        self.assertNotIn("- of the samples", none)

    def test_the_hint_keeps_together_on_a_narrow_screen(self):
        self.driver.set_window_size(320, 900)
        try:
            self.wait(lambda: self.driver.execute_script("return innerWidth") <= 320)
            for hint in self.driver.find_elements(By.CSS_SELECTOR, ".pick .hint"):
                lines = self.driver.execute_script("""
                    const hint = arguments[0];
                    const input = hint.parentElement.querySelector('input');
                    return [hint.getClientRects().length,
                            hint.getBoundingClientRect().top >=
                            input.getBoundingClientRect().bottom - 1];""", hint)
                self.assertEqual(lines, [1, True])
        finally:
            self.driver.set_window_size(1000, 1400)

    def test_the_documented_size_is_the_build(self):
        text = (ROOT / "doc" / "web.md").read_text()
        stated = int(re.search(r"about (\d+) KB\)", text).group(1))
        self.assertAlmostEqual(stated, PAGE.stat().st_size / 1000, delta=stated * 0.05)


if __name__ == "__main__":
    unittest.main()
