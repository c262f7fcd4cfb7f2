# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The player and the list: a bar that stays in view, a play button and a
waveform on every row, the clock, playing to the end and rates the browser
cannot play, removing and clearing, saving all."""

import shutil
import time
import unittest

from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

import makers
from test_page import EXAMPLE, PageTest, press

# Counts the sources that are playing: started, and neither stopped nor ended.
COUNT_SOURCES = """
window.liveSources = new Set();
const start = AudioBufferSourceNode.prototype.start;
const stop = AudioBufferSourceNode.prototype.stop;
AudioBufferSourceNode.prototype.start = function (...args) {
  liveSources.add(this);
  this.addEventListener('ended', () => liveSources.delete(this));
  return start.apply(this, args);
};
AudioBufferSourceNode.prototype.stop = function (...args) {
  liveSources.delete(this);
  return stop.apply(this, args);
};
"""


class Player(PageTest):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.driver.execute_script(COUNT_SOURCES)

    def open(self, *paths):
        self.choose("files", paths)
        items = [self.item("file-list", p.name) for p in paths]
        for item in items:
            self.finished(item)
        return items

    def kor(self, name, rate, length, form=0x07):
        path = self.work / name
        path.write_bytes(makers.repeat_kor(rate, length, form))
        return path

    def attribute(self, element_id, name):
        return self.driver.find_element(By.ID, element_id).get_attribute(name)

    def playing(self):
        return self.attribute("play", "aria-pressed") == "true"

    def live(self):
        return self.driver.execute_script("return liveSources.size")

    def test_1_the_clock_carries_and_shows_hours(self):
        cases = [("carry.kor", 1000, 59_996, "1:00.0"), ("hours.kor", 10, 179_445, "4:59:04.5"),
                 ("hour.kor", 8000, 3600 * 8000 - 1, "1:00:00.0")]
        for name, rate, length, text in cases:
            with self.subTest(name=name):
                (item,) = self.open(self.kor(name, rate, length))
                self.assertIn(text, item.find_element(By.CLASS_NAME, "facts").text)
                press(item.find_element(By.CSS_SELECTOR, "button.name"))
                self.wait(lambda: self.attribute("wave", "aria-valuetext").endswith(f"/ {text}"))
                press(self.driver.find_element(By.ID, "play"))  # pause again
                self.wait(lambda: not self.playing())

    def test_2_playing_stops_at_the_end(self):
        (item,) = self.open(EXAMPLE)
        press(item.find_element(By.CSS_SELECTOR, "button.name"))  # a click on the name plays
        self.wait(self.playing)
        wave = self.driver.find_element(By.ID, "wave")
        wave.send_keys(Keys.END)
        self.wait(lambda: not self.playing())
        time.sleep(0.3)
        self.assertEqual(wave.get_attribute("aria-valuetext"), "0:07.0 / 0:07.0")
        # Right with less than a second left goes to the end, not back to 0.
        wave.send_keys(Keys.LEFT)
        press(self.driver.find_element(By.ID, "play"))
        self.wait(self.playing)
        wave.send_keys(Keys.RIGHT, Keys.RIGHT)
        self.wait(lambda: not self.playing())
        time.sleep(0.3)
        self.assertEqual(wave.get_attribute("aria-valuetext"), "0:07.0 / 0:07.0")
        self.wait(lambda: self.live() == 0)

    def test_3_two_activations_in_one_task_leave_nothing_playing(self):
        self.driver.execute_script("""
            const play = document.getElementById('play');
            play.click();
            play.click();""")
        time.sleep(0.5)
        if self.playing():
            press(self.driver.find_element(By.ID, "play"))
        self.wait(lambda: not self.playing())
        time.sleep(0.5)
        self.assertEqual(self.live(), 0)
        before = self.attribute("wave", "aria-valuetext")
        time.sleep(0.3)
        self.assertEqual(self.attribute("wave", "aria-valuetext"), before)

    def test_4_what_cannot_be_played_says_so_and_offers_the_save(self):
        cases = [("empty.kor", 8000, 0, "holds no samples to play", None),
                 ("slow.kor", 1, 1000, "cannot be played in this browser at its rate of 1 Hz",
                  "slow.wav"),
                 ("backwards.kor", -5, 1000, "at its rate of -5 Hz", "backwards.snd"),
                 ("fastest.kor", 2 ** 31 - 1, 1000, "at its rate of 2147483647 Hz",
                  "fastest.wav")]
        for name, rate, length, message, saved in cases:
            with self.subTest(name=name):
                (item,) = self.open(self.kor(name, rate, length))
                press(item.find_element(By.CSS_SELECTOR, "button.row-play"))
                error = self.driver.find_element(By.ID, "player-error")
                self.wait(lambda: error.is_displayed())
                self.assertIn(message, error.text)
                self.assertFalse(self.playing())
                self.assertEqual(item.find_element(By.CSS_SELECTOR, "button.row-play").text,
                                 "Play")
                buttons = error.find_elements(By.TAG_NAME, "button")
                if saved is None:
                    self.assertFalse(buttons)
                    continue
                target = self.downloads / saved
                target.unlink(missing_ok=True)
                press(buttons[0])
                self.wait(lambda: target.exists() and target.stat().st_size > 0)

    def test_5_the_player_stays_in_view_of_a_long_list(self):
        press(self.driver.find_element(By.ID, "clear-all"))
        paths = []
        for k in range(12):
            paths.append(self.work / f"{k:02}.kor")
            shutil.copy(EXAMPLE, paths[-1])
        items = self.open(*paths)
        for item in items:  # a play button and a drawn waveform on every row
            self.assertTrue(item.find_elements(By.CSS_SELECTOR, "button.row-play"))
            drawn = self.driver.execute_script("""
                const c = arguments[0].querySelector('canvas.mini');
                const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
                let n = 0;
                for (let i = 3; i < pixels.length; i += 4) n += pixels[i] > 0;
                return n;""", item)
            self.assertGreater(drawn, 100)
        press(items[-1].find_element(By.CSS_SELECTOR, "button.row-play"))
        self.wait(self.playing)
        self.assertEqual(items[-1].find_element(By.CSS_SELECTOR, "button.row-play").text, "Pause")
        for where in ("0", "document.documentElement.scrollHeight"):
            self.driver.execute_script(f"window.scrollTo(0, {where})")
            box = self.driver.execute_script("""
                const r = document.getElementById('player').getBoundingClientRect();
                const last = document.querySelector('#pack-list').closest('section')
                                     .getBoundingClientRect();
                return [r.top, r.bottom, innerHeight, last.bottom];""")
            self.assertGreaterEqual(box[0], 0)
            self.assertLessEqual(box[1], box[2])
        # Scrolled to the end, nothing of the page stays behind the bar.
        self.assertLessEqual(box[3], box[0])
        press(self.driver.find_element(By.ID, "play"))
        self.wait(lambda: not self.playing())

    def test_6_removing_the_playing_file_moves_the_player_on(self):
        items = self.driver.find_elements(By.CSS_SELECTOR, "#file-list li")
        press(items[3].find_element(By.CSS_SELECTOR, "button.name"))
        self.wait(self.playing)
        self.assertEqual(self.driver.find_element(By.ID, "player-name").text, "03.kor")
        press(items[3].find_element(By.CSS_SELECTOR, "button.remove"))
        self.wait(lambda: self.driver.find_element(By.ID, "player-name").text == "04.kor")
        self.assertTrue(self.driver.find_element(By.ID, "player").is_displayed())
        focused = self.driver.switch_to.active_element
        self.assertNotEqual(focused.tag_name, "body")
        self.assertIn("04.kor", focused.find_element(By.XPATH, "./ancestor::li").text)
        self.wait(lambda: self.live() == 0)

    def test_7_saving_all_shows_progress(self):
        names = [li.get_attribute("data-name") for li in
                 self.driver.find_elements(By.CSS_SELECTOR, "#file-list li")]
        for name in names:
            (self.downloads / name.replace(".kor", ".wav")).unlink(missing_ok=True)
        press(self.driver.find_element(By.ID, "save-all"))
        status = self.driver.find_element(By.ID, "save-status")
        self.wait(lambda: status.text.startswith("Saving"))
        self.wait(lambda: status.text == f"Saved {len(names)} WAV files.")
        for name in names:
            target = self.downloads / name.replace(".kor", ".wav")
            self.wait(lambda: target.exists() and target.stat().st_size == 77_220)

    def test_8_clear_all_empties_the_list(self):
        press(self.driver.find_element(By.ID, "clear-all"))
        self.wait(lambda: not self.driver.find_elements(By.CSS_SELECTOR, "#file-list li"))
        self.assertFalse(self.driver.find_element(By.ID, "player").is_displayed())
        self.assertEqual(self.driver.switch_to.active_element.get_attribute("id"), "files")
        self.assertEqual(self.live(), 0)


if __name__ == "__main__":
    unittest.main()
