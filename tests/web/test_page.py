# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The web page (build-web/korva.html) in headless Chromium, from file://.

It opens the bundled example and damaged files, saves WAV files and compares
their bytes with the native decoder's, and packs sound files and checks the
native programs agree with the result. Environment: KORVA_PAGE (the built
page), TARVELIN_BUILD (the native build directory, for tarvelin and korva),
WEB_SCREENSHOT (where to leave a picture of the page).
"""

import base64
import os
import pathlib
import shutil
import struct
import subprocess
import tempfile
import time
import unittest

import makers

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import WebDriverWait

ROOT = pathlib.Path(__file__).resolve().parents[2]
PAGE = pathlib.Path(os.environ.get("KORVA_PAGE", ROOT / "build-web" / "korva.html")).resolve()
BUILD = pathlib.Path(os.environ.get("TARVELIN_BUILD", ROOT / "build")).resolve()
SCREENSHOT = os.environ.get("WEB_SCREENSHOT", "")
EXAMPLE = ROOT / "examples" / "example.kor"
AUDIO = ROOT / "tests" / "fixtures" / "audio"
WAIT_SECONDS = 60  # a guard against a hung page, not a measure of speed


def start_browser(download_dir, width=1000, height=1400):
    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or "/usr/bin/chromium"
    for flag in ("--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-quic",
                 "--autoplay-policy=no-user-gesture-required", f"--window-size={width},{height}"):
        options.add_argument(flag)
    if hasattr(os, "geteuid") and os.geteuid() == 0:
        options.add_argument("--no-sandbox")  # Chromium will not start as root without it
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    service = Service(shutil.which("chromedriver") or "/usr/bin/chromedriver")
    driver = webdriver.Chrome(service=service, options=options)
    driver.execute_cdp_cmd("Browser.setDownloadBehavior",
                           {"behavior": "allow", "downloadPath": str(download_dir)})
    driver.get(PAGE.as_uri())
    return driver


def press(element):
    """Clicks an element after scrolling it to the middle of the window: one
    low in the window may sit behind the player's bar, fixed to its foot."""
    element.parent.execute_script("arguments[0].scrollIntoView({block: 'center'})", element)
    element.click()


def data_chunk(wave):
    """(fmt fields, data bytes) of a WAV file's bytes."""
    at, fmt = 12, None
    while at + 8 <= len(wave):
        cid, size = wave[at:at + 4], struct.unpack_from("<I", wave, at + 4)[0]
        if cid == b"fmt ":
            fmt = struct.unpack_from("<HHIIHH", wave, at + 8)
        if cid == b"data":
            return fmt, wave[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise AssertionError("no data chunk")


def korva(*args):
    """Runs the native korva program."""
    subprocess.run([str(BUILD / "korva"), "-q", "-f", *map(str, args)], check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=WAIT_SECONDS)


def check_wave(case, wave, samples, rate, channels, bits):
    """A standard WAV of exactly these samples: RIFF size, 16-byte PCM fmt
    chunk, data chunk, a pad byte after odd-length data."""
    n = len(samples)
    block = channels * (2 if bits > 8 else 1)
    case.assertEqual(len(wave), 44 + n + (n & 1))
    case.assertEqual(wave[0:4], b"RIFF")
    case.assertEqual(struct.unpack_from("<I", wave, 4)[0], len(wave) - 8)
    case.assertEqual(wave[8:16], b"WAVEfmt ")
    case.assertEqual(struct.unpack_from("<IHHIIHH", wave, 16),
                     (16, 1, channels, rate, rate * block, block, 8 * (block // channels)))
    case.assertEqual(wave[36:40], b"data")
    case.assertEqual(struct.unpack_from("<I", wave, 40)[0], n)
    case.assertEqual(wave[44:44 + n], samples)
    case.assertEqual(wave[44 + n:], b"\0" * (n & 1))


def stereo16(path):
    """A generated 16-bit stereo WAV: a rising tone left, a falling one right."""
    import math
    rate, frames = 8000, 8000
    body = b"".join(struct.pack("<hh", int(20000 * math.sin(f * f / 20000)),
                                int(-15000 * math.sin(f * (8000 - f) / 20000)))
                    for f in range(frames))
    path.write_bytes(b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " +
                     struct.pack("<IHHIIHH", 16, 1, 2, rate, rate * 4, 4, 16) + b"data" +
                     struct.pack("<I", len(body)) + body)


def native_samples(kor, workdir):
    """The sample bytes tarvelin -r decodes from a .kor file."""
    source = workdir / "native.kor"
    output = workdir / "native.snd"
    source.write_bytes(kor)
    output.unlink(missing_ok=True)
    subprocess.run([str(BUILD / "tarvelin"), "-r", str(source), str(output)], check=True,
                   stdout=subprocess.DEVNULL, timeout=WAIT_SECONDS)
    return output.read_bytes()


class PageTest(unittest.TestCase):
    """A browser with the page, a work directory and its downloads, for the
    class's tests in turn."""

    @classmethod
    def setUpClass(cls):
        cls.work = pathlib.Path(tempfile.mkdtemp(prefix="korva-web-"))
        cls.downloads = cls.work / "downloads"
        cls.downloads.mkdir()
        cls.driver = start_browser(cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        shutil.rmtree(cls.work, ignore_errors=True)

    def wait(self, condition):
        return WebDriverWait(self.driver, WAIT_SECONDS).until(lambda d: condition())

    def item(self, list_id, name):
        return self.wait(lambda: self.driver.find_element(
            By.CSS_SELECTOR, f'#{list_id} li[data-name="{name}"]'))

    def finished(self, item):
        """Waits for an item to end up with a link or an error."""
        self.wait(lambda: item.find_elements(By.CSS_SELECTOR, "a, .error"))

    def download(self, link):
        name = link.get_attribute("download")
        target = self.downloads / name
        target.unlink(missing_ok=True)
        press(link)
        self.wait(lambda: target.exists() and not (self.downloads / (name + ".crdownload")).exists()
                  and target.stat().st_size > 0)
        return target.read_bytes()

    def choose(self, input_id, paths):
        self.driver.find_element(By.ID, input_id).send_keys("\n".join(str(p) for p in paths))

    def error_of(self, item):
        errors = item.find_elements(By.CLASS_NAME, "error")
        return errors[0].text if errors else None

    def pack(self, name, source, options=()):
        """Packs a file with the page's options; the .kor file's bytes."""
        radio = 'input[name="{}"][value="{}"]'
        for group, value in options:
            press(self.driver.find_element(By.CSS_SELECTOR, radio.format(group, value)))
        self.choose("pack-files", [source])
        item = self.item("pack-list", name)
        self.finished(item)
        for group, _ in options:
            press(self.driver.find_element(By.CSS_SELECTOR, radio.format(group, "source")))
        self.assertIsNone(self.error_of(item))
        link = f'a.save-kor[download="{pathlib.Path(name).stem}.kor"]'
        return item, self.download(item.find_element(By.CSS_SELECTOR, link))

    def native_pack(self, source, flags=()):
        """korva's file for a source, or None when korva refuses it."""
        target = self.work / "native.kor"
        target.unlink(missing_ok=True)
        try:
            korva(*flags, "-o", target, source)
        except subprocess.CalledProcessError:
            return None
        return target.read_bytes()


class Page(PageTest):
    def test_1_opens_files_and_saves_the_native_decoding(self):
        # The example packed by korva ends in a check record; with another
        # rate in its header its samples no longer match it.
        korva("-d", "-o", self.work / "example-source.wav", EXAMPLE)
        checked = bytearray(self.native_pack(self.work / "example-source.wav"))
        checked[5] ^= 2
        damaged = {
            "rate.kor": (bytes(checked), "the samples do not match the file's check"),
            "cut.kor": (EXAMPLE.read_bytes()[:-200], "stream cut short (truncated file)"),
            "notkorva.kor": (b"RIFF" + bytes(40), "not a KORVA file (bad signature)"),
            "short.kor": (b"KORVA\x11\x2b", "file too short for a KORVA header"),
            "empty.kor": (b"", "file too short for a KORVA header"),
            "version.kor": (EXAMPLE.read_bytes()[:13] + b"\x27" + EXAMPLE.read_bytes()[14:],
                            "unsupported KORVA format version"),
        }
        for name, (content, _) in damaged.items():
            (self.work / name).write_bytes(content)
        self.choose("files", [EXAMPLE, *(self.work / name for name in damaged)])

        for name, (_, message) in damaged.items():
            item = self.item("file-list", name)
            self.finished(item)
            self.assertEqual(item.get_attribute("class"), "file")
            self.assertFalse(item.find_elements(By.CSS_SELECTOR, "a.save-wav"), name)
            self.assertIn(message, item.find_element(By.CLASS_NAME, "error").text, name)

        item = self.item("file-list", "example.kor")
        self.finished(item)
        self.assertFalse(item.find_elements(By.CLASS_NAME, "error"))
        self.assertIn("11025 Hz", item.text)
        self.assertIn("8-bit", item.text)
        self.assertIn("mono", item.text)
        self.assertIn("0:07.0", item.text)
        self.assertIn("30,734 bytes", item.text)

        wave = self.download(
            item.find_element(By.CSS_SELECTOR, 'a.save-wav[download="example.wav"]'))
        samples = native_samples(EXAMPLE.read_bytes(), self.work)
        self.assertEqual(len(samples), 77175)  # odd: the data chunk is followed by a pad byte
        check_wave(self, wave, samples, 11025, 1, 8)
        self.assertEqual(wave, self.native_wave(EXAMPLE))

        raw = self.download(
            item.find_element(By.CSS_SELECTOR, 'a.save-raw[download="example.snd"]'))
        self.assertEqual(raw, samples)

    def native_wave(self, kor):
        target = self.work / "native.wav"
        korva("-d", "-o", target, kor)
        return target.read_bytes()

    def test_1_unusual_headers_are_written_as_korva_writes_them(self):
        example = EXAMPLE.read_bytes()
        samples = native_samples(example, self.work)
        # name, rate, format byte, then what the list and the WAV header say
        cases = [
            ("twelve.kor", 11025, 0x0B, ["12-bit", "mono", "0:03.5"], 1, 12),
            ("stereo3.kor", 8000, 0x12, ["3-bit", "stereo", "0:04.8"], 2, 3),
            ("fast.kor", 0x7FFFFFFF, 0x07, ["2147483647 Hz", "8-bit"], 1, 8),
        ]
        for name, rate, form, texts, channels, bits in cases:
            with self.subTest(name=name):
                source = self.work / name
                source.write_bytes(example[:5] + struct.pack("<i", rate) + example[9:13] +
                                   bytes([form]) + example[14:])
                self.choose("files", [source])
                item = self.item("file-list", name)
                self.finished(item)
                for text in texts:
                    self.assertIn(text, item.text)
                link = f'a.save-wav[download="{pathlib.Path(name).stem}.wav"]'
                wave = self.download(item.find_element(By.CSS_SELECTOR, link))
                check_wave(self, wave, samples, rate, channels, bits)
                self.assertEqual(wave, self.native_wave(source))

    def test_1_rates_a_wav_cannot_state_leave_raw_samples(self):
        example = EXAMPLE.read_bytes()
        for name, rate, form in (("rate0.kor", 0, 0x07), ("wide.kor", 0x7FFFFFFF, 0x1F)):
            with self.subTest(name=name):
                source = self.work / name
                source.write_bytes(example[:5] + struct.pack("<i", rate) + example[9:13] +
                                   bytes([form]) + example[14:])
                self.choose("files", [source])
                item = self.item("file-list", name)
                self.wait(lambda: item.find_elements(By.CSS_SELECTOR, "a.save-raw"))
                self.assertFalse(item.find_elements(By.CSS_SELECTOR, "a.save-wav"))
                self.assertIn(f"sample rate {rate} cannot be stated in a WAV file", item.text)
                raw = self.download(item.find_element(By.CSS_SELECTOR, "a.save-raw"))
                self.assertEqual(raw, native_samples(example, self.work))

    def test_1_warns_of_a_last_block_past_the_data_length(self):
        # 1000 bytes: the first sample and two blocks of 512, 25 past the end.
        source = self.work / "over.kor"
        source.write_bytes(makers.repeat_kor(8000, 1000))
        told = subprocess.run([str(BUILD / "korva"), "-t", str(source)], capture_output=True,
                              text=True, timeout=WAIT_SECONDS).stderr
        self.assertIn("the last block codes 25 byte(s) past the data length", told)
        self.choose("files", [source])
        item = self.item("file-list", "over.kor")
        self.finished(item)
        self.assertIn("the last block codes 25 bytes past the data length",
                      item.find_element(By.CLASS_NAME, "warning").text)
        # A stream that ends with its data length has no such warning.
        self.assertFalse(self.item("file-list", "example.kor").find_elements(
            By.CLASS_NAME, "warning"))

    def test_1_long_names_are_saved_shortened(self):
        # Names of 254 bytes, which a file system takes: their results are
        # saved under at most 244 bytes (Chromium adds ".crdownload" while it
        # saves), cut by whole characters.
        wide, plain = "\u00e4" * 127, "b" * 252 + ".w"
        cases = [
            (wide, EXAMPLE.read_bytes(), "file-list", "a.save-wav", "\u00e4" * 120 + ".wav"),
            (wide, EXAMPLE.read_bytes(), "file-list", "a.save-raw", "\u00e4" * 120 + ".snd"),
            (plain, (AUDIO / "sfx-explosion-native-11k.wav").read_bytes(), "pack-list",
             "a.save-kor", "b" * 240 + ".kor"),
        ]
        self.driver.execute_script("""
            const transfer = new DataTransfer();
            for (const [name, text] of arguments[0]) {
              const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
              transfer.items.add(new File([bytes], name));
            }
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer}));""",
            [[name, base64.b64encode(content).decode()] for name, content in
             {name: content for name, content, *_ in cases}.items()])
        for name, content, list_id, link, saved in cases:
            with self.subTest(saved=saved[-4:]):
                self.assertLessEqual(len(saved.encode()), 244)
                item = self.item(list_id, name)
                self.finished(item)
                self.assertEqual(item.find_element(By.CSS_SELECTOR, link)
                                 .get_attribute("download"), saved)
                self.assertGreater(len(self.download(item.find_element(By.CSS_SELECTOR, link))),
                                   0)

    def test_2_player_moves_by_keyboard_and_plays(self):
        press(self.item("file-list", "example.kor").find_element(By.CSS_SELECTOR, "button.name"))
        wave = self.driver.find_element(By.ID, "wave")
        self.wait(lambda: wave.is_displayed())
        wave.send_keys(Keys.END)
        self.assertEqual(wave.get_attribute("aria-valuenow"), "100.0")
        wave.send_keys(Keys.HOME, Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        self.assertEqual(wave.get_attribute("aria-valuetext"), "0:02.0 / 0:07.0")
        # The waveform is drawn: some pixels in the middle row are coloured.
        drawn = self.driver.execute_script("""
            const c = document.getElementById('wave');
            const row = c.getContext('2d').getImageData(0, c.height >> 1, c.width, 1).data;
            let n = 0;
            for (let i = 3; i < row.length; i += 4) n += row[i] > 0;
            return n / c.width;""")
        self.assertGreater(drawn, 0.5)
        play = self.driver.find_element(By.ID, "play")
        press(play)
        self.wait(lambda: play.get_attribute("aria-pressed") == "true")
        # Playing moves the position on; a pause keeps it.
        self.wait(lambda: wave.get_attribute("aria-valuetext") != "0:02.0 / 0:07.0")
        press(play)
        self.wait(lambda: play.get_attribute("aria-pressed") == "false")
        paused = wave.get_attribute("aria-valuetext")
        time.sleep(0.2)
        self.assertEqual(wave.get_attribute("aria-valuetext"), paused)
        self.assertFalse(self.driver.find_element(By.ID, "player-error").is_displayed())

    def test_3_packs_wav_files_into_the_smallest_file(self):
        cases = [
            # (file, page options, korva's flags)
            ("speech-female-en-11k-3s.wav", (), ()),
            ("music-guitar-em9-stereo-22k-2s.wav", (), ()),
            ("music-destiny-facedown-16bit-22k-2s.wav", (), ()),
            ("music-guitar-em9-stereo-22k-2s.wav", (("channels", "mono"),), ("-m",)),
            ("music-destiny-facedown-16bit-22k-2s.wav", (("bits", "8"),), ("-8",)),
            ("stereo16.wav", (), ()),
            ("stereo16.wav", (("channels", "mono"),), ("-m",)),
        ]
        for number, (name, options, flags) in enumerate(cases):
            with self.subTest(name=name, options=options):
                source = self.work / f"{number}-{name}"
                if (AUDIO / name).exists():
                    shutil.copy(AUDIO / name, source)
                else:
                    stereo16(source)
                item, kor = self.pack(source.name, source, options)
                # The samples are the source's, narrowed or mixed down by
                # the rule; korva made the very same file where it follows
                # the rule too.
                fmt, data = data_chunk(source.read_bytes())
                width, channels = fmt[5] // 8, fmt[1]
                count = len(data) // width
                values = struct.unpack(f"<{count}{'B' if width == 1 else 'h'}", data)
                if width == 1:
                    values = [v - 128 for v in values]
                frames = [values[i:i + channels] for i in range(0, count, channels)]
                bits = 8 if width == 1 or ("bits", "8") in options else 16
                want = makers.sample_bytes(
                    frames, lambda v, n: makers.narrow_int(v, 8 * width, n), bits,
                    mono=("channels", "mono") in options, eight_bit_source=width == 1)
                got = native_samples(kor, self.work)
                self.assertEqual(got, want)
                if not options:
                    self.assertEqual(got, data)
                self.assertEqual(kor, self.native_pack(source, flags))
                self.assertEqual(kor[-24:-20], b"KVCK")  # its check record
                self.assertIn(f"{len(kor):,} bytes packed", item.text)

    def test_4_packs_what_the_browser_decodes(self):
        source = AUDIO / "music-destiny-facedown-16bit-22k-2s.flac"
        item, kor = self.pack(source.name, source)
        self.assertEqual(struct.unpack_from("<i", kor, 5)[0], 22050)
        # FLAC is lossless: whatever scale the browser's floats have, the
        # very samples of the WAV come back, and korva's very file.
        _, data = data_chunk((AUDIO / "music-destiny-facedown-16bit-22k-2s.wav").read_bytes())
        self.assertEqual(native_samples(kor, self.work), data)
        self.assertEqual(kor, self.native_pack(source))

    def test_4_drops_go_to_the_list_of_their_kind(self):
        # By name (.kor), by content (a KORVA file without the extension),
        # everything else to be packed.
        files = {"dropped.kor": EXAMPLE.read_bytes(), "korva-inside": EXAMPLE.read_bytes(),
                 "dropped.wav": (AUDIO / "sfx-explosion-native-11k.wav").read_bytes()}
        self.driver.execute_script("""
            const transfer = new DataTransfer();
            for (const [name, text] of Object.entries(arguments[0])) {
              const bytes = Uint8Array.from(atob(text), (c) => c.charCodeAt(0));
              transfer.items.add(new File([bytes], name));
            }
            document.dispatchEvent(new DragEvent('drop', {dataTransfer: transfer}));""",
            {name: base64.b64encode(content).decode() for name, content in files.items()})
        for name, list_id, link in (("dropped.kor", "file-list", "a.save-wav"),
                                    ("korva-inside", "file-list", "a.save-wav"),
                                    ("dropped.wav", "pack-list", "a.save-kor")):
            item = self.item(list_id, name)
            self.finished(item)
            self.assertTrue(item.find_elements(By.CSS_SELECTOR, link), name)

    def test_5_opens_packed_files_and_saves_all(self):
        # name in the pack list, sample bytes, rate, channels, bits
        guitar, destiny = "music-guitar-em9-stereo-22k-2s", "music-destiny-facedown-16bit-22k-2s"
        cases = [
            (f"1-{guitar}", AUDIO / f"{guitar}.wav", 22050, 2, 8),
            (f"2-{destiny}", AUDIO / f"{destiny}.wav", 22050, 1, 16),
            ("5-stereo16", self.work / "5-stereo16.wav", 8000, 2, 16),
        ]
        for name, *_ in cases:
            packed = self.item("pack-list", f"{name}.wav")
            press(packed.find_element(By.XPATH, './/button[text()="Open above"]'))
            self.finished(self.item("file-list", f"{name}.kor"))
            (self.downloads / f"{name}.wav").unlink(missing_ok=True)
        (self.downloads / "example.wav").unlink(missing_ok=True)
        press(self.driver.find_element(By.ID, "save-all"))
        cases.append(("example", None, 11025, 1, 8))
        for name, source, rate, channels, bits in cases:
            with self.subTest(name=name):
                samples = data_chunk(source.read_bytes())[1] if source else \
                    native_samples(EXAMPLE.read_bytes(), self.work)
                target = self.downloads / f"{name}.wav"
                size = 44 + len(samples) + (len(samples) & 1)
                self.wait(lambda: target.exists() and target.stat().st_size == size)
                check_wave(self, target.read_bytes(), samples, rate, channels, bits)

    def test_6_fits_a_narrow_screen(self):
        self.driver.set_window_size(320, 900)
        self.wait(lambda: self.driver.execute_script("return window.innerWidth") <= 320)
        overflow = self.driver.execute_script(
            "return document.documentElement.scrollWidth - document.documentElement.clientWidth")
        self.assertLessEqual(overflow, 0)

    def test_7_no_page_errors(self):
        severe = [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]
        self.assertEqual(severe, [])

    def test_9_picture_of_a_fresh_page(self):
        """The example, two damaged files and a packed WAV, in a page of their own."""
        if not SCREENSHOT:
            self.skipTest("WEB_SCREENSHOT not set")
        downloads = self.work / "picture"
        downloads.mkdir()
        driver = start_browser(downloads, 900, 1700)
        try:
            opened = (EXAMPLE, self.work / "cut.kor", self.work / "notkorva.kor")
            driver.find_element(By.ID, "files").send_keys("\n".join(str(p) for p in opened))
            driver.find_element(By.ID, "pack-files").send_keys(
                str(AUDIO / "music-guitar-em9-stereo-22k-2s.wav"))
            WebDriverWait(driver, WAIT_SECONDS).until(lambda d: len(d.find_elements(
                By.CSS_SELECTOR, "a.save-wav, a.save-kor, .error")) == 4)
            driver.find_element(By.ID, "wave").send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
            # The window as it shows, the player's bar at its foot.
            shot = driver.execute_cdp_cmd("Page.captureScreenshot", {"format": "png"})
            pathlib.Path(SCREENSHOT).write_bytes(base64.b64decode(shot["data"]))
        finally:
            driver.quit()

    def test_8_items_can_be_removed(self):
        links = lambda: len(self.driver.find_elements(By.CSS_SELECTOR, "#file-list a.save-wav"))
        before = links()
        for name in ("cut.kor", "twelve.kor", "example.kor"):
            press(self.item("file-list", name).find_element(By.CSS_SELECTOR, "button.remove"))
            self.wait(lambda: not self.driver.find_elements(
                By.CSS_SELECTOR, f'#file-list li[data-name="{name}"]'))
        self.assertEqual(links(), before - 2)
        # The player showed the example, which is gone: it moved on to
        # another file still listed.
        shown = self.driver.find_element(By.ID, "player-name").text
        self.assertNotIn(shown, ("cut.kor", "twelve.kor", "example.kor"))
        self.item("file-list", shown)


if __name__ == "__main__":
    unittest.main()
