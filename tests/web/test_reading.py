# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The page reads what it is given exactly or says it cannot: WAV files in
every layout korva reads, the one rule for narrowing samples, sounds longer
than half a gigabyte, and files of 2 GiB and more."""

import math
import os
import struct
import subprocess
import unittest

from selenium.webdriver.common.by import By

import makers
from test_page import AUDIO, BUILD, EXAMPLE, WAIT_SECONDS, PageTest, native_samples


def ties(bits):
    """Values of `bits` bits that narrow to 16 bits with ties both ways, the
    ends and a few plain ones."""
    if bits <= 16:
        return [0, 1, -1, 100, -100, (1 << (bits - 1)) - 1, -(1 << (bits - 1))]
    step = 1 << (bits - 16)
    half = step // 2
    return [half, -half, 3 * half, -3 * half, 5 * step + half, -(7 * step) - half, step - 1,
            (1 << (bits - 1)) - 1, -(1 << (bits - 1)), 12345 * step + 7, -(1 << (bits - 2)) - 3]


class Reading(PageTest):
    def check_pack(self, name, content, frames, narrow, bits=16, options=(), flags=()):
        """Packs a sound file made here; its samples must be `frames` narrowed
        by the rule, and the file korva's very file."""
        source = self.work / name
        source.write_bytes(content)
        item, kor = self.pack(name, source, options)
        want = makers.sample_bytes(frames, narrow, bits, mono=("channels", "mono") in options)
        self.assertEqual(native_samples(kor, self.work), want)
        self.assertEqual(struct.unpack_from("<i", kor, 5)[0], 22050)  # never resampled
        native = self.native_pack(source, flags)
        if native is not None:  # korva refuses a few layouts the page reads
            self.assertEqual(kor, native)
        return item, kor

    def test_narrowing_follows_the_rule(self):
        ints = lambda bits: (lambda v, n: makers.narrow_int(v, bits, n))
        floats = makers.narrow_float
        # float32 ties need only 24 bits; float64 values sit a hair off a tie,
        # which a float32 on the way would lose.
        f32 = [(k + 0.5) / 32768 for k in (-3, -2, 0, 1, 2, 3, 32766)] + [1.5, -1.5, 1.0, -1.0]
        f64 = [(k + 0.5 + 1e-9) / 32768 for k in (-3, -2, 0, 1, 2)] + \
              [(k + 0.5 - 1e-9) / 32768 for k in (-3, 1, 2)]
        stereo = lambda values: [(v, values[-1 - i]) for i, v in enumerate(values)]
        cases = [
            ("float32.wav", makers.wave(stereo(f32), 22050, code=3, width=4), stereo(f32), floats),
            ("float64.wav", makers.wave(stereo(f64), 22050, code=3, width=8), stereo(f64), floats),
            ("pcm24.wav", makers.wave(stereo(ties(24)), 22050, width=3), stereo(ties(24)),
             ints(24)),
            ("pcm32.wav", makers.wave([(v,) for v in ties(32)], 22050, width=4),
             [(v,) for v in ties(32)], ints(32)),
        ]
        for name, content, frames, narrow in cases:
            with self.subTest(name=name):
                self.check_pack(name, content, frames, narrow)
            with self.subTest(name=name, bits=8):
                self.check_pack(f"8-{name}", content, frames, narrow, 8, (("bits", "8"),), ("-8",))
            with self.subTest(name=name, mono=True):
                self.check_pack(f"m-{name}", content, frames, narrow, 16, (("channels", "mono"),),
                                ("-m",))

    def test_every_wav_layout_is_read_at_its_rate(self):
        sixteen = lambda v, n: makers.narrow_int(v, 16, n)
        tone = [(int(12000 * (k % 37 - 18) / 18), -int(9000 * (k % 23 - 11) / 11))
                for k in range(3000)]
        # 16-bit values of the G.711 codes, as the standard expands them.
        alaw, ulaw = [], []
        for code in range(256):
            a = code ^ 0x55
            t = (a & 15) << 4
            seg = (a >> 4) & 7
            t = t + 8 if seg == 0 else (t + 0x108) << (seg - 1)
            alaw.append(t if a & 0x80 else -t)
            u = ~code & 0xFF
            m = (((u & 15) << 3) + 0x84) << ((u >> 4) & 7)
            ulaw.append(0x84 - m if u & 0x80 else m - 0x84)
        codes = [(c,) for c in range(256)]
        twelve = [(v * 16,) for v in range(-2048, 2048, 7)]
        four = [(v * 16,) for v in range(-8, 8)] * 4  # 4 valid bits in an 8-bit container
        cases = [
            ("rifx.wav", makers.wave(tone, 22050, layout="RIFX"), tone, sixteen),
            ("rifx24.wav", makers.wave([(v, v) for v in ties(24)], 22050, width=3, layout="RIFX"),
             [(v, v) for v in ties(24)], lambda v, n: makers.narrow_int(v, 24, n)),
            ("alaw.wav", makers.wave(codes, 22050, code=6, width=1), [(v,) for v in alaw],
             sixteen),
            ("ulaw.wav", makers.wave(codes, 22050, code=7, width=1), [(v,) for v in ulaw],
             sixteen),
            ("twelve.wav", makers.wave(twelve, 22050, bits=12), twelve, sixteen),
            ("datafirst.wav", makers.wave(tone, 22050, data_first=True), tone, sixteen),
            ("rf64.wav", makers.wave(tone, 22050, layout="RF64"), tone, sixteen),
            ("extensible.wav", makers.wave([(v,) for v in ties(24)], 22050, width=4, bits=24,
                                           extensible=True, encode=lambda v: (
                                               (v << 8) % (1 << 32)).to_bytes(4, "little")),
             [(v,) for v in ties(24)], lambda v, n: makers.narrow_int(v, 24, n)),
        ]
        for name, content, frames, narrow in cases:
            with self.subTest(name=name):
                self.check_pack(name, content, frames, narrow)
        with self.subTest(name="four.wav"):  # 8-bit stays 8-bit
            _, kor = self.check_pack("four.wav", makers.wave(four, 22050, width=1, bits=4), four,
                                     lambda v, n: v, bits=8)
            self.assertEqual(kor[13], 0x07)

    def test_every_option_packs_korvas_bytes(self):
        # Sources whose mix-downs and narrowings round halves: 8-bit level
        # pairs one apart (128 and 129 mix to 129), 16-bit ones that tie at
        # 8 bits, and a mix of three channels.
        pairs = [(a, a + d) for a in range(-128, 127, 3) for d in (1, -1) if -128 <= a + d < 128]
        ties16 = [(a * 256 + 128, b * 256 - 128) for a in range(-100, 100, 7) for b in (-3, 0, 5)]
        three = [(k * 91 % 32768, -k * 37 % 32768 - 16384, k) for k in range(-600, 600, 3)]
        flac = self.work / "eight-source.flac"  # decoded by the browser
        makers.sndfile(flac, [(a / 128, b / 128) for a, b in pairs], 22050,
                       makers.SF_FORMAT_FLAC | makers.SF_FORMAT_PCM_S8)
        sources = [
            ("eight.wav", makers.wave(pairs, 22050, width=1)),
            ("sixteen.wav", makers.wave(ties16, 22050)),
            ("eight.aiff", makers.aiff(pairs, 22050, bits=8)),
            ("eight.flac", flac.read_bytes()),
            ("three.wav", makers.wave(three, 22050)),
        ]
        options = [((), ()), ((("bits", "8"),), ("-8",)), ((("channels", "mono"),), ("-m",)),
                   ((("bits", "8"), ("channels", "mono")), ("-8", "-m"))]
        for name, content in sources:
            source = self.work / name
            source.write_bytes(content)
            for number, (chosen, flags) in enumerate(options):
                if name == "three.wav" and "-m" not in flags:
                    continue  # three channels need the mix-down
                with self.subTest(name=name, flags=flags):
                    copy = self.work / f"{number}-{name}"
                    copy.write_bytes(content)
                    _, kor = self.pack(copy.name, copy, chosen)
                    self.assertEqual(kor, self.native_pack(source, flags))
        # The pair the two differed on: levels 128 and 129, mixed down.
        source = self.work / "pair.wav"
        source.write_bytes(makers.wave([(0, 1)], 22050, width=1))
        _, kor = self.pack("pair.wav", source, (("channels", "mono"),))
        self.assertEqual(native_samples(kor, self.work), bytes([129]))

    def test_aiff_files_are_read_as_korva_reads_them(self):
        tone = [(int(12000 * (k % 37 - 18) / 18), -int(9000 * (k % 23 - 11) / 11))
                for k in range(3000)]
        sixteen = lambda v, n: makers.narrow_int(v, 16, n)
        twelve = [(v,) for v in range(-2048, 2048, 7)]
        f32 = lambda x: struct.unpack(">f", struct.pack(">f", x))[0]
        floats = [(f32(k / 7000), f32(-k / 9000)) for k in range(-6000, 6000, 17)]
        cases = [
            # name, file, frames, narrowing, bits packed
            ("plain.aiff", makers.aiff(tone, 22050), tone, sixteen, 16),
            ("eight.aif", makers.aiff([(v, -v - 1) for v in range(-128, 128)], 22050, bits=8),
             [(v, -v - 1) for v in range(-128, 128)], lambda v, n: v, 8),
            ("twelve.aiff", makers.aiff(twelve, 22050, bits=12), twelve,
             lambda v, n: makers.narrow_int(v, 12, n), 16),
            ("wide.aiff", makers.aiff([(v, v) for v in ties(24)], 22050, bits=24),
             [(v, v) for v in ties(24)], lambda v, n: makers.narrow_int(v, 24, n), 16),
            ("none.aifc", makers.aiff(tone, 22050, kind="NONE"), tone, sixteen, 16),
            ("sowt.aifc", makers.aiff(tone, 22050, kind="sowt"), tone, sixteen, 16),
            ("float.aifc", makers.aiff(floats, 22050, bits=32, kind="fl32"), floats,
             makers.narrow_float, 16),
        ]
        for name, content, frames, narrow, bits in cases:
            with self.subTest(name=name):
                self.check_pack(name, content, frames, narrow, bits)
        with self.subTest(name="refused"):
            (self.work / "ima.aifc").write_bytes(makers.aiff([(0,)] * 64, 22050, kind="ima4"))
            self.choose("pack-files", [self.work / "ima.aifc"])
            item = self.item("pack-list", "ima.aifc")
            self.finished(item)
            self.assertIn('AIFF-C file of "ima4" samples', self.error_of(item) or "")
        accept = self.driver.find_element(By.ID, "pack-files").get_attribute("accept")
        self.assertIn(".aiff", accept.split(","))

    def test_decoded_files_keep_their_rate_or_are_refused(self):
        mp3 = makers.SF_FORMAT_MPEG | makers.SF_FORMAT_MPEG_LAYER_III
        for rate in (8000, 22050, 48000):
            with self.subTest(rate=rate):
                source = self.work / f"tone-{rate}.mp3"
                tone = [0.3 * math.sin(2 * math.pi * 440 * k / rate) * math.sin(math.pi * k / rate)
                        for k in range(rate)]
                makers.sndfile(source, [(v, -v) for v in tone], rate, mp3)
                _, kor = self.pack(source.name, source)
                native = self.native_pack(source)
                self.assertEqual(struct.unpack_from("<i", kor, 5)[0], rate)
                self.assertEqual(kor[5:9], native[5:9])
                # The browser's decoder and korva's may differ in a frame's
                # delay and padding, not in a second's worth of samples.
                length = lambda k: struct.unpack_from("<i", k, 9)[0] // 4
                self.assertLess(abs(length(kor) - length(native)), 2 * 1152 + 529)
        # Refused with the reason rather than resampled: no rate the page can
        # read, and a rate no browser decodes at.
        slow = self.work / "slow.flac"
        makers.sndfile(slow, [(0.0,)] * 1000, 1000,
                       makers.SF_FORMAT_FLAC | makers.SF_FORMAT_PCM_16)
        (self.work / "mystery.snd").write_bytes(bytes(range(256)) * 64)
        for source, message in ((self.work / "mystery.snd", "whose sampling rate this page "
                                 "can read"),
                                (slow, "sampling rate of 1000 Hz is one this browser cannot "
                                 "decode at")):
            with self.subTest(name=source.name):
                self.choose("pack-files", [source])
                item = self.item("pack-list", source.name)
                self.finished(item)
                self.assertIn(message, self.error_of(item) or "")

    def test_wav_files_it_cannot_read_exactly_are_refused(self):
        adpcm = makers.wave([(0,)] * 64, 22050, code=2, width=1, bits=4)
        cases = [
            ("adpcm.wav", adpcm, "Microsoft ADPCM samples (format 2), which this page cannot "
                                 "read exactly"),
            ("nofmt.wav", b"RIFF\x04\x00\x00\x00WAVE", 'without a "fmt " chunk'),
            ("odd.wav", makers.wave([(0, 0)] * 8, 22050, bits=24), "does not add up"),
        ]
        # Cut short: the header states more samples than the file holds, a
        # damaged file, as korva finds it (nothing packed of it).
        tone = [(k % 200 - 100, 50 - k % 100) for k in range(3000)]  # 12,000 bytes
        short = "is cut short: it ends {} bytes short of the samples its header states"
        cases += [
            ("cut.wav", makers.wave(tone, 22050)[:-1000], short.format(1000)),
            ("cut.aiff", makers.aiff(tone, 22050)[:-1001], short.format(1001)),
            ("cut64.wav", makers.wave(tone, 22050, layout="RF64")[:-6000], short.format(6000)),
        ]
        for name, content, message in cases:
            with self.subTest(name=name):
                (self.work / name).write_bytes(content)
                self.choose("pack-files", [self.work / name])
                item = self.item("pack-list", name)
                self.finished(item)
                self.assertIn(message, self.error_of(item) or "")

    def test_an_8_bit_flac_stays_8_bit(self):
        flac = self.work / "eight.flac"
        subprocess.run([str(BUILD / "korva"), "-q", "-f", "-d", "-o", str(flac), str(EXAMPLE)],
                       check=True, timeout=WAIT_SECONDS)
        item, kor = self.pack("eight.flac", flac)
        self.assertEqual(kor[13], 0x07)  # 8 bits, mono
        self.assertEqual(native_samples(kor, self.work), native_samples(EXAMPLE.read_bytes(),
                                                                        self.work))
        self.assertEqual(kor, self.native_pack(flac))

    def test_a_sound_longer_than_half_a_gigabyte_is_packed(self):
        # 536 MB of 16-bit stereo silence, as a sparse file: just more than a
        # bound on the packed size computed in 32 bits can state, so that a
        # wrapped bound is too small even for silence.
        size = 536_000_000
        source = self.work / "long.wav"
        with open(source, "wb") as f:
            f.write(makers.wave_header(size))
            f.truncate(44 + size)
        item, kor = self.pack("long.wav", source)
        self.assertIn("536,000,000 bytes of samples", item.text)
        self.assertEqual(struct.unpack_from("<i", kor, 9)[0], size)
        decoded = subprocess.run([str(BUILD / "korva"), "-q", "-d", "--raw", "-c", "-f", "-"],
                                 input=kor, capture_output=True, check=True, timeout=WAIT_SECONDS)
        self.assertEqual(len(decoded.stdout), size)
        self.assertEqual(decoded.stdout.count(0), size)
        os.remove(source)

    def test_files_of_2_gib_and_more(self):
        big = 2 ** 31 + 4096
        zeros = self.work / "zeros.kor"
        with open(zeros, "wb") as f:
            f.truncate(big)
        trailing = self.work / "trailing.kor"
        example = EXAMPLE.read_bytes()
        with open(trailing, "wb") as f:
            f.write(example)
            f.truncate(big)
        self.choose("files", [zeros, trailing])
        item = self.item("file-list", "zeros.kor")
        self.finished(item)
        self.assertIn("not a KORVA file (bad signature)", self.error_of(item) or "")
        item = self.item("file-list", "trailing.kor")
        self.finished(item)
        self.assertIsNone(self.error_of(item))
        self.assertIn(f"{big - len(example):,} bytes after the stream, ignored", item.text)
        os.remove(zeros)
        os.remove(trailing)

    def test_the_longest_sound_is_listed(self):
        # The most samples a header can declare but for a few: 2 GiB of them
        # from a 6 MB file. They reach the page in pieces, as a Blob.
        length = 2_147_482_625
        source = self.work / "longest.kor"
        source.write_bytes(makers.repeat_kor(44100, length))
        self.choose("files", [source])
        item = self.item("file-list", "longest.kor")
        self.finished(item)
        self.assertIsNone(self.error_of(item))
        self.assertIn(f"{length:,} bytes of samples", item.text)
        self.assertIn("13:31:35.8", item.text)
        self.assertTrue(item.find_elements(By.CSS_SELECTOR, 'a.save-raw[download="longest.snd"]'))


if __name__ == "__main__":
    unittest.main()
