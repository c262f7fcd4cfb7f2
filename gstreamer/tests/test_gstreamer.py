# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""The GStreamer plugin inside GStreamer's own tools.

The plugin is found through GST_PLUGIN_PATH (the build's plugin directory);
the registry GStreamer keeps is a file in a temporary directory, so the
user's own is never touched. KORVA files are packed by the korva program
(KORVA) from the test clips; its -d output is what every decoding must give.
PIPELINE_CHECK (pipeline_check.c) seeks, queries, and runs the pipelines
that must fail: gst-launch-1.0 can miss an error posted while it changes
states and then wait forever.
"""

import itertools
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import wave

KORVA = os.environ.get("KORVA", "")
PIPELINE_CHECK = os.environ.get("PIPELINE_CHECK", "")
FIXTURES = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests",
                        "fixtures", "audio")
# A guard against a hang, never a measure of speed.
TIMEOUT = 60
SECOND = 1000000000

work = None


def setUpModule():
    global work
    work = tempfile.mkdtemp(prefix="korva-gst-")
    os.environ["GST_REGISTRY"] = os.path.join(work, "registry.bin")
    os.environ.pop("GST_DEBUG", None)
    # Every object and buffer freed by the end (GStreamer's leaks tracer,
    # which reports on standard error).
    os.environ["GST_TRACERS"] = "leaks"
    # The tools' words that the tests read ("Got EOS", ...) are the
    # untranslated ones, whatever the language of the one who builds.
    os.environ["LC_ALL"] = "C.UTF-8"
    os.environ["LANGUAGE"] = ""
    make_clips()


def tearDownModule():
    shutil.rmtree(work, ignore_errors=True)


def path(name):
    return os.path.join(work, name)


def run(args, stdin=None, shell=False, leaks_checked=True):
    """Runs a command under the hang guard; a crash shows as a negative
    status, a leak (reported as the program ends) as a failure."""
    result = subprocess.run(args, stdin=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            timeout=TIMEOUT, shell=shell)
    result.text = (result.stdout + result.stderr).decode(errors="replace")
    if leaks_checked and "Leaks detected" in result.text:
        raise AssertionError("%s leaks: %s" % (args, result.text))
    return result


def write_wave(name, channels, width, rate, frames):
    with wave.open(path(name), "wb") as out:
        out.setnchannels(channels)
        out.setsampwidth(width)
        out.setframerate(rate)
        out.writeframes(frames)


def make_clips():
    """One clip for each layout, packed with korva. Two are long enough for
    several seek points: the 8-bit stereo clip eight times over, and a
    16-bit stereo one made from the 16-bit clip and a delayed copy of it,
    three times over (its blocks seldom start on a byte boundary, the 8-bit
    ones often do)."""
    sources = {
        "mono8": "speech-female-en-11k-3s.wav",
        "mono16": "music-destiny-facedown-16bit-22k-2s.wav",
    }
    for name, source in sources.items():
        shutil.copy(os.path.join(FIXTURES, source), path(name + ".wav"))
    with wave.open(os.path.join(FIXTURES, "music-guitar-em9-stereo-22k-2s.wav"), "rb") as clip:
        write_wave("stereo8.wav", 2, 1, clip.getframerate(), clip.readframes(clip.getnframes()) * 8)
    with wave.open(path("mono16.wav"), "rb") as clip:
        rate, frames = clip.getframerate(), clip.readframes(clip.getnframes())
    samples = struct.unpack("<%dh" % (len(frames) // 2), frames)
    delayed = samples[7:] + samples[:7]
    stereo = b"".join(struct.pack("<hh", a, b) for a, b in zip(samples, delayed))
    write_wave("stereo16.wav", 2, 2, rate, stereo * 3)
    names = [path(name + ".wav") for name in CLIPS]
    subprocess.run([KORVA, "-q", "-f"] + names, check=True, timeout=TIMEOUT)
    for name in CLIPS:
        subprocess.run([KORVA, "-q", "-f", "-d", "--raw", path(name + ".kor")], check=True,
                       timeout=TIMEOUT)


CLIPS = {  # name: (channels, bytes a sample, rate)
    "mono8": (1, 1, 11025),
    "stereo8": (2, 1, 22050),
    "mono16": (1, 2, 22050),
    "stereo16": (2, 2, 22050),
}


def samples(name):
    """What korva -d gives for a clip."""
    with open(path(name + ".snd"), "rb") as raw:
        return raw.read()


def launch(*pipeline):
    return run(["gst-launch-1.0", "-q"] + list(pipeline))


def play(description, kor, push=False):
    """Plays a pipeline that starts with the file's source through
    pipeline_check: a filesrc (pulled), or an fdsrc reading a pipe (pushed)."""
    if not push:
        return run([PIPELINE_CHECK, "run", "filesrc location=%s ! %s" % (kor, description)])
    with open(kor, "rb") as source:
        cat = subprocess.Popen(["cat"], stdin=source, stdout=subprocess.PIPE)
        try:
            return run([PIPELINE_CHECK, "run", "fdsrc fd=0 ! " + description], stdin=cat.stdout)
        finally:
            cat.stdout.close()
            cat.wait(timeout=TIMEOUT)


def launch_raw(kor, output, push=False):
    """The file's samples through decodebin in gst-launch-1.0, pulled or
    pushed from a pipe."""
    sink = "decodebin ! filesink location=" + output
    if not push:
        return run("gst-launch-1.0 -q filesrc location=%s ! %s" % (kor, sink), shell=True)
    return run("cat %s | gst-launch-1.0 -q fdsrc fd=0 ! %s" % (kor, sink), shell=True)


def decode_raw(kor, output, push=False):
    """The file's samples through decodebin, pulled or pushed. The sink
    writes each buffer as it comes: an application stops at an error, and
    what a buffered sink still held then would never reach the file."""
    return play("decodebin ! filesink buffer-mode=unbuffered location=" + output, kor, push)


def read(name):
    with open(name, "rb") as data:
        return data.read()


def boundary_files(stream_size):
    """korva's files (with their check records) of the first frames of the
    stereo8 clip whose stream is stream_size bytes long, and of the same
    frames with one sample changed; boundary.snd holds the samples. The
    stream grows by at most a few bytes a frame: the frame count is found by
    halving."""
    with wave.open(path("stereo8.wav"), "rb") as clip:
        rate, frames = clip.getframerate(), clip.readframes(clip.getnframes())

    def pack(count, name, changed=False):
        data = bytearray(frames[:2 * count])
        if changed:
            data[len(data) // 2] ^= 1
        write_wave(name + ".wav", 2, 1, rate, bytes(data))
        subprocess.run([KORVA, "-q", "-f", path(name + ".wav")], check=True, timeout=TIMEOUT)
        return read(path(name + ".kor"))

    low, high = 1, len(frames) // 2
    while low < high:
        middle = (low + high) // 2
        if len(pack(middle, "boundary")) - 24 < stream_size:
            low = middle + 1
        else:
            high = middle
    good = pack(low, "boundary")
    assert len(good) - 24 == stream_size, "no stream of %d bytes" % stream_size
    subprocess.run([KORVA, "-q", "-f", "-d", "--raw", path("boundary.kor")], check=True,
                   timeout=TIMEOUT)
    return good, pack(low, "boundary-other", changed=True)


class DecodingTest(unittest.TestCase):
    def test_wavenc_gives_the_samples_korva_gives(self):
        for name, (channels, width, rate) in CLIPS.items():
            with self.subTest(name):
                wav = path(name + "-gst.wav")
                result = launch("filesrc", "location=" + path(name + ".kor"), "!", "decodebin",
                                "!", "wavenc", "!", "filesink", "location=" + wav)
                self.assertEqual(result.returncode, 0, result.text)
                self.assertEqual(result.stderr, b"")
                with wave.open(wav, "rb") as decoded:
                    self.assertEqual((decoded.getnchannels(), decoded.getsampwidth(),
                                      decoded.getframerate()), (channels, width, rate))
                    self.assertEqual(decoded.readframes(decoded.getnframes()), samples(name))

    def test_pushed_from_a_pipe_equals_pulled(self):
        for name in CLIPS:
            with self.subTest(name):
                pulled, pushed = path(name + "-pull.raw"), path(name + "-push.raw")
                for output, push in ((pulled, False), (pushed, True)):
                    result = launch_raw(path(name + ".kor"), output, push)
                    self.assertEqual(result.returncode, 0, result.text)
                    self.assertEqual(result.stderr, b"")
                self.assertEqual(read(pushed), read(pulled))
                self.assertEqual(read(pulled), samples(name))

    def test_playbin_plays_to_the_end(self):
        uri = "file://" + path("stereo16.kor")
        # playbin leaves a volume element of its own alive, whatever it plays.
        result = run(["gst-launch-1.0", "playbin", "uri=" + uri, "audio-sink=fakesink",
                      "video-sink=fakesink"], leaks_checked=False)
        self.assertEqual(result.returncode, 0, result.text)
        self.assertIn("Got EOS", result.text)
        self.assertNotIn("ERROR", result.text)

    def test_discoverer_and_typefind_report_the_figures(self):
        result = run(["gst-discoverer-1.0", path("stereo8.kor")])
        self.assertEqual(result.returncode, 0, result.text)
        self.assertIn("Duration: 0:00:16.000000000", result.text)
        self.assertIn("Seekable: yes", result.text)
        result = run(["gst-discoverer-1.0", "-v", path("mono16.kor")])
        self.assertIn("Sample rate: 22050", result.text)
        self.assertIn("Channels: 1", result.text)
        result = run(["gst-typefind-1.0", path("stereo8.kor")])
        self.assertIn("audio/x-korva, rate=(int)22050, channels=(int)2, bits=(int)8",
                      result.text)

    def test_inspect_lists_both_features_without_warnings(self):
        result = run(["gst-inspect-1.0", "korva"])
        self.assertEqual(result.returncode, 0, result.text)
        self.assertEqual(result.stderr, b"")
        self.assertIn("korvadec: KORVA decoder", result.text)
        self.assertIn("audio/x-korva: kor", result.text)
        for word in ("WARN", "CRITICAL", "ERROR"):
            self.assertNotIn(word, result.text)


class SeekingTest(unittest.TestCase):
    def seek(self, name, *times, mode="seek"):
        result = run([PIPELINE_CHECK, mode, path(name + ".kor"), path("seek")] +
                     [str(t) for t in times])
        self.assertEqual(result.returncode, 0, result.text)
        return [tuple(map(int, line.split())) for line in result.stdout.decode().splitlines()]

    def check_seeks(self, name, times, mode):
        """Seeks to each of `times` (a time, (start, stop), or ("S", start,
        stop) for a segment seek) in one pipeline, one after the other; each output must be korva's samples
        from the first frame at or after the start up to the one at or after
        the stop."""
        channels, width, rate = CLIPS[name]
        expected = samples(name)
        frame_size = channels * width
        frames = len(expected) // frame_size
        first = lambda time: min(-(-time * rate // SECOND), frames)
        spans = [t[-2:] if isinstance(t, tuple) else (t, None) for t in times]
        args = [("S" if len(t) == 3 else "") + "%d-%d" % t[-2:] if isinstance(t, tuple)
                else str(t) for t in times]
        seen = 0
        for n, pts, size, _ in self.seek(name, *args, mode=mode):
            start, stop = spans[n]
            frame = first(start)
            end = frames if stop is None else first(stop)
            self.assertEqual(pts, frame * SECOND // rate if frame < frames else 2**64 - 1,
                             times[n])
            self.assertEqual(read(path("seek.%d" % n)),
                             expected[frame * frame_size:end * frame_size], (name, times[n]))
            seen += 1
        self.assertEqual(seen, len(times))

    def test_a_seek_gives_the_samples_from_the_first_frame_at_that_time(self):
        # Far forward (past all that was decoded), back, to the start, into
        # the middle of a frame, to the end: in one pipeline, one after the
        # other, so that later seeks start from seek points found by earlier
        # (pushed). A stop ends the output at the first frame at or after it.
        # A segment seek ("S") ends with SEGMENT_DONE, not the end of the
        # stream; pipeline_check also fails any end without a segment before
        # it (a seek past the end gives no sample to bring one). Pulled
        # from the file, or pushed through a queue that passes the seeks on
        # to the file as seeks in bytes.
        times = [5 * SECOND, 2 * SECOND + 1, 0, 12345678, 999999999, 6 * SECOND,
                 (SECOND // 2 + 3, SECOND + 7), ("S", SECOND // 3, 2 * SECOND),
                 ("S", 99 * SECOND, 100 * SECOND), 99 * SECOND]
        for name, mode in itertools.product(CLIPS, ("seek", "seek-pushed")):
            with self.subTest(name, mode=mode):
                self.check_seeks(name, times, mode)

    def test_seeks_start_exactly_from_every_seek_point(self):
        # The long files, 16-bit ones above all (their blocks seldom start on
        # a byte boundary): stretches of a fifth of a second from every
        # 0.13 s, forwards and then backwards, so that every seek point, at
        # whatever bit, starts a decoding, pulled and pushed.
        for name in ("stereo16", "mono16", "stereo8"):
            channels, width, rate = CLIPS[name]
            seconds = len(samples(name)) / (channels * width * rate)
            starts = [k * 130_000_000 for k in range(int(seconds / 0.13))]
            times = [(t, t + SECOND // 5) for t in starts + starts[::-1]]
            for mode in ("seek", "seek-pushed"):
                with self.subTest(name, mode=mode):
                    self.check_seeks(name, times, mode)

    def test_duration_position_and_conversions_in_time_frames_and_bytes(self):
        # As wavparse answers them: whole frames, bytes of samples, time
        # rounded down; the position after a seek to 1 s.
        for name, (channels, width, rate) in CLIPS.items():
            with self.subTest(name):
                frame_size = channels * width
                frames = len(samples(name)) // frame_size
                result = run([PIPELINE_CHECK, "query", path(name + ".kor"), str(SECOND)])
                self.assertEqual(result.returncode, 0, result.text)
                answers = dict(line.split(" ", 1) for line in result.stdout.decode().splitlines())
                self.assertEqual(answers["duration"],
                                 "%d %d %d" % (frames * SECOND // rate, frames, frames * frame_size))
                self.assertEqual(answers["position"],
                                 "%d %d %d" % (SECOND, rate, rate * frame_size))
                # 1 s, 1000 frames and 1001 bytes each in the other two units.
                self.assertEqual(answers["convert"], "%d %d %d %d %d %d" % (
                    rate, rate * frame_size, 1000 * SECOND // rate, 1000 * frame_size,
                    1001 // frame_size * SECOND // rate, 1001 // frame_size))


class DamagedTest(unittest.TestCase):
    def assertFails(self, result, message):
        # A failure, not a death by a signal (negative; above 128 through the shell).
        self.assertTrue(0 < result.returncode < 128, (result.returncode, result.text))
        self.assertIn(message, result.text)

    def assertWarned(self, result, message):
        self.assertEqual(result.returncode, 0, result.text)
        self.assertIn("warning from korvadec0: " + message, result.text)

    def test_a_cut_file_gives_every_certain_sample_then_the_librarys_warning(self):
        # Every certain sample reaches the sink, also a slow one behind a
        # queue (as a player's, which plays in real time), before the end of
        # the stream: the application must not stop while they are still on
        # their way. Each pipeline several times, as the decoder may finish
        # at any point of the sink's work.
        whole = read(path("stereo16.kor"))
        output = path("cut.raw")
        slow_sink = "queue ! identity sleep-time=2000 ! filesink location=" + output
        pipelines = [
            ("decodebin", lambda: play("decodebin ! " + slow_sink, path("cut.kor"))),
            ("decodebin, pushed",
             lambda: play("decodebin ! " + slow_sink, path("cut.kor"), push=True)),
            ("playbin", lambda: run([PIPELINE_CHECK, "run", "playbin uri=file://%s "
                                     "audio-sink=\"%s\" video-sink=fakesink"
                                     % (path("cut.kor"), slow_sink)],
                                    leaks_checked=False)),  # playbin keeps a volume element
        ]
        # korva ends the file with a check record of 24 bytes: the second cut
        # takes the stream's last byte.
        for size in (len(whole) // 3, len(whole) - 24 - 1):
            with open(path("cut.kor"), "wb") as out:
                out.write(whole[:size])
            certain = int(run([PIPELINE_CHECK, "certain", path("cut.kor")]).stdout)
            certain -= certain % 4  # whole frames
            self.assertGreater(certain, 0)
            for (name, pipeline), attempt in itertools.product(pipelines, range(3)):
                with self.subTest(name, size=size, attempt=attempt):
                    result = pipeline()
                    self.assertEqual(read(output), samples("stereo16")[:certain])
                    self.assertWarned(result, "stream cut short (truncated file)")

    def test_samples_that_do_not_match_the_check_record_fail(self):
        # mono8's stream before the check record of the same clip with one
        # sample changed: the record is sound, its checksum another.
        with wave.open(path("mono8.wav"), "rb") as clip:
            rate, frames = clip.getframerate(), bytearray(clip.readframes(clip.getnframes()))
        frames[len(frames) // 2] ^= 1
        write_wave("other.wav", 1, 1, rate, bytes(frames))
        subprocess.run([KORVA, "-q", "-f", path("other.wav")], check=True, timeout=TIMEOUT)
        mixed = path("mixed.kor")
        own = read(path("mono8.kor"))
        with open(mixed, "wb") as out:
            out.write(own[:-24] + read(path("other.kor"))[-24:])
        # Its own record, but not right after the stream: a stream of
        # another length than the one the record was made for; near it, and
        # beyond every piece of input that holds some of the stream.
        apart = path("apart.kor")
        with open(apart, "wb") as out:
            out.write(own[:-24] + b"xyz" + own[-24:])
        far = path("far.kor")
        with open(far, "wb") as out:
            out.write(own[:-24] + bytes(200000) + own[-24:])
        # A stream that ends exactly where a piece of input does (64 KiB:
        # the pieces pulled, and a whole number of those gathered from a
        # pipe), so that its record comes in the next one.
        good, other = boundary_files(64 * 1024)
        boundary = path("boundary-mixed.kor")
        with open(boundary, "wb") as out:
            out.write(good[:-24] + other[-24:])
        for name in (mixed, apart, far, boundary):
            for push in (False, True):
                with self.subTest(name=name, push=push):
                    self.assertFails(decode_raw(name, path("mixed-%d.raw" % push), push),
                                     "the samples do not match the file's check")
        with open(path("boundary.kor"), "wb") as out:
            out.write(good)
        # Pushed in buffers of 64 KiB, each decoded as it comes.
        in_blocks = "filesrc location=%s blocksize=65536 ! queue ! decodebin ! fakesink"
        self.assertFails(run([PIPELINE_CHECK, "run", in_blocks % boundary]),
                         "the samples do not match the file's check")
        result = run([PIPELINE_CHECK, "run", in_blocks % path("boundary.kor")])
        self.assertEqual(result.returncode, 0, result.text)
        for push in (False, True):
            with self.subTest("boundary, its own record", push=push):
                output = path("boundary-%d.raw" % push)
                result = decode_raw(path("boundary.kor"), output, push)
                self.assertEqual(result.returncode, 0, result.text)
                self.assertEqual(read(output), read(path("boundary.snd")))

    def test_a_seek_in_a_cut_file_ends_where_the_file_does(self):
        for name in ("stereo16", "stereo8"):
            whole = read(path(name + ".kor"))
            with open(path("cut.kor"), "wb") as out:
                out.write(whole[:len(whole) * 2 // 3])
            self.assertWarned(decode_raw(path("cut.kor"), path("cut.raw")), "stream cut short")
            certain = read(path("cut.raw"))
            frame_size = CLIPS[name][0] * CLIPS[name][1]
            for mode in ("seek", "seek-pushed"):
                with self.subTest(name, mode=mode):
                    result = run([PIPELINE_CHECK, mode, path("cut.kor"), path("seek"),
                                  str(2 * SECOND), str(SECOND // 2)])
                    self.assertEqual(result.returncode, 0, result.text)
                    for n, time in enumerate((2 * SECOND, SECOND // 2)):
                        start = time * 22050 // SECOND * frame_size
                        self.assertEqual(read(path("seek.%d" % n)), certain[start:])

    def test_damaged_headers_give_the_librarys_message(self):
        good = read(path("mono8.kor"))
        bad_length = good[:9] + struct.pack("<i", -5) + good[13:]
        # A cut that leaves certain samples (the header holds the first)
        # gives them and then a warning, anything else an error.
        cases = [
            ("empty", b"", "korvadec", "file too short for a KORVA header"),
            ("short header", good[:10], "decodebin", "file too short for a KORVA header"),
            ("header alone", good[:15], "decodebin", "warning: stream cut short"),
            ("signature", b"KORVB" + good[5:], "korvadec", "not a KORVA file (bad signature)"),
            ("version", good[:13] + bytes([good[13] | 0x20]) + good[14:], "decodebin",
             "unsupported KORVA format version"),
            ("length", bad_length, "decodebin", "negative data length in header"),
            ("rate", good[:5] + struct.pack("<i", 0) + good[9:], "decodebin",
             "sample rate of 0 Hz"),
            ("noise", good[:9] + struct.pack("<i", 2**31 - 1) + good[13:15] +
             bytes(range(256)) * 64, "decodebin", "warning: stream cut short"),
        ]
        for name, data, element, message in cases:
            with open(path("bad.kor"), "wb") as out:
                out.write(data)
            for push in (False, True):
                with self.subTest(name, push=push):
                    result = play(element + " ! fakesink", path("bad.kor"), push)
                    if message.startswith("warning: "):
                        self.assertWarned(result, message[len("warning: "):])
                    else:
                        self.assertFails(result, message)


if __name__ == "__main__":
    unittest.main()
