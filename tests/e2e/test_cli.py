# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""End-to-end tests of the command line, the file names, the overwrite prompt,
the header checks, exit statuses, special output files and Ctrl-Break.

Run from tests/e2e: TARVELIN=/path/to/tarvelin python3 -m unittest -v test_cli
"""

import os
import random
import select
import signal
import socket
import stat
import subprocess
import threading
import time
import unittest

from support import (CRLF, EXAMPLE_1, EXIT_BAD_SOURCE, EXIT_BREAK, EXIT_NOT_WRITTEN,
                     EXIT_OK, HANG_GUARD_SECONDS, LABEL, MESSAGES, SAME_FILE, TARVELIN, TITLE,
                     Stream, TarvelinCase, child_setup, decode_console, description_line,
                     header_bytes, random_blocks,
                     is_char_device, null_device, private_device, prompt, still_null_device,
                     usage_failure, wave_header)

SONG, SONG_DATA = EXAMPLE_1  # 11025 Hz, 8 bit mono, DataLength 6
SONG_WAV = wave_header(11025, 6, 0x07) + SONG_DATA
SONG_CONSOLE = description_line(11025, 0x07) + LABEL  # no width-5 block: no percentage
OLD = b"old output, kept unless overwritten"
LONG_DIR = "d" * 90


def decoded_output(raw):
    return SONG_DATA if raw else SONG_WAV


def song_console(raw):
    return LABEL if raw else SONG_CONSOLE


def short(data):
    """A label for a subtest: long bytes by their start and length."""
    return data if len(data) <= 40 else f"{data[:8]!r}... ({len(data)} bytes)"


class CommandLineNames(TarvelinCase):
    """Each row: the arguments, the source file that must be read, the
    TargetName as the overwrite prompt shows it, and the file that receives
    the output. The current directory <root>/snd stands in for the home
    directory of the examples; every target exists beforehand, so the prompt
    shows TargetName exactly as held, and "y" lets the run write it."""

    # (arguments, cwd, source, TargetName shown, target file, raw)
    # Names are relative to <root>; "{root}" and "{up}" are filled in.
    ROWS = [
        (["song"], "snd", "snd/song.kor", "{root}/snd/song.wav", "snd/song.wav", False),
        (["-r", "song"], "snd", "snd/song.kor", "{root}/snd/song.snd", "snd/song.snd", True),
        (["song."], "snd", "snd/song.kor", "{root}/snd/song.wav", "snd/song.wav", False),
        (["Song.dat"], "snd", "snd/Song.dat", "{root}/snd/Song.wav", "snd/Song.wav", False),
        (["../song"], "snd", "song.kor", "{root}/song.wav", "song.wav", False),
        # Drive letters mean nothing here: a file named "a:song.kor".
        (["a:song"], "snd", "snd/a:song.kor", "{root}/snd/a:song.wav", "snd/a:song.wav", False),
        (["{root}/x/./y/../z.kor"], "snd", "x/z.kor", "{root}/x/z.wav", "x/z.wav", False),
        # ".." never climbs above "/", from an absolute or a relative name.
        (["/../../..{root}/x"], "snd", "x.kor", "{root}/x.wav", "x.wav", False),
        (["{up}x"], "snd", "x.kor", "{root}/x.wav", "x.wav", False),
        # A given output name is used exactly as typed.
        (["song", "out"], "snd", "snd/song.kor", "out", "snd/out", False),
        (["song", "-r"], "snd", "snd/song.kor", "-r", "snd/-r", False),
        # A dot in a directory name is no extension dot.
        (["song"], "my.dir", "my.dir/song.kor", "{root}/my.dir/song.wav", "my.dir/song.wav", False),
        (["dir.x/song"], "snd", "snd/dir.x/song.kor", "{root}/snd/dir.x/song.wav",
         "snd/dir.x/song.wav", False),
        # A name that ends in "/": the appended dot is the extension dot.
        (["dir/"], "snd", "snd/dir/.kor", "{root}/snd/dir/.wav", "snd/dir/.wav", False),
        (["-", "song"], "snd", "snd/song.kor", "{root}/snd/song.wav", "snd/song.wav", False),
        (["-rr", "song"], "snd", "snd/song.kor", "{root}/snd/song.snd", "snd/song.snd", True),
        (["-r", "-r", "song"], "snd", "snd/song.kor", "{root}/snd/song.snd", "snd/song.snd", True),
        # Letter case of the default extensions follows the final component.
        (["SONG"], "snd", "snd/SONG.KOR", "{root}/snd/SONG.WAV", "snd/SONG.WAV", False),
        (["SONG."], "snd", "snd/SONG.KOR", "{root}/snd/SONG.WAV", "snd/SONG.WAV", False),
        (["-r", "SONG"], "snd", "snd/SONG.KOR", "{root}/snd/SONG.SND", "snd/SONG.SND", True),
        (["Song"], "snd", "snd/Song.kor", "{root}/snd/Song.wav", "snd/Song.wav", False),
        (["SONG1"], "snd", "snd/SONG1.KOR", "{root}/snd/SONG1.WAV", "snd/SONG1.WAV", False),
        (["123"], "snd", "snd/123.kor", "{root}/snd/123.wav", "snd/123.wav", False),
        (["SONG.kor"], "snd", "snd/SONG.kor", "{root}/snd/SONG.wav", "snd/SONG.wav", False),
        (["DIR/song"], "snd", "snd/DIR/song.kor", "{root}/snd/DIR/song.wav", "snd/DIR/song.wav",
         False),
        (["dir/SONG"], "snd", "snd/dir/SONG.KOR", "{root}/snd/dir/SONG.WAV", "snd/dir/SONG.WAV",
         False),
        # The extension dot is the last dot of the final component, not a leading one.
        ([".song"], "snd", "snd/.song.kor", "{root}/snd/.song.wav", "snd/.song.wav", False),
        (["a.b.kor"], "snd", "snd/a.b.kor", "{root}/snd/a.b.wav", "snd/a.b.wav", False),
        (["song.."], "snd", "snd/song..kor", "{root}/snd/song..wav", "snd/song..wav", False),
        # "." and ".." components go, empty components stay, "\" is a letter.
        (["sub/../song"], "snd", "snd/song.kor", "{root}/snd/song.wav", "snd/song.wav", False),
        (["./song"], "snd", "snd/song.kor", "{root}/snd/song.wav", "snd/song.wav", False),
        (["dir//song"], "snd", "snd/dir/song.kor", "{root}/snd/dir//song.wav", "snd/dir/song.wav",
         False),
        (["a\\b"], "snd", "snd/a\\b.kor", "{root}/snd/a\\b.wav", "snd/a\\b.wav", False),
        (["my song"], "snd", "snd/my song.kor", "{root}/snd/my song.wav", "snd/my song.wav", False),
        (["{root}/snd/song"], "x", "snd/song.kor", "{root}/snd/song.wav", "snd/song.wav", False),
        # Names longer than 79 characters go to the system whole.
        ([LONG_DIR + "/" + "s" * 120], "snd", f"snd/{LONG_DIR}/{'s' * 120}.kor",
         f"{{root}}/snd/{LONG_DIR}/{'s' * 120}.wav", f"snd/{LONG_DIR}/{'s' * 120}.wav", False),
    ]

    DIRS = ["snd/sub", "snd/dir", "snd/dir.x", "snd/DIR", "x/y", "my.dir", "snd/" + LONG_DIR]

    def check_row(self, root, args, cwd, source, shown, target, raw):
        for d in self.DIRS:
            os.makedirs(self.path(d, root=root), exist_ok=True)
        self.put(source, SONG, root=root)
        self.put(target, OLD, root=root)
        before = self.tree(root)
        result = self.tarvelin(*args, cwd=self.path(cwd, root=root), stdin=b"y\n")
        self.assertRun(result, TITLE + prompt(shown) + song_console(raw), EXIT_OK)
        after = self.tree(root)
        self.assertEqual(after.pop(target), ("file", decoded_output(raw)))
        before.pop(target)
        self.assertEqual(after, before, "only the target may change")

    def test_names_from_the_command_line(self):
        for args, cwd, source, shown, target, raw in self.ROWS:
            with self.subTest(args=args, cwd=cwd):
                root = self.fresh_dir()
                depth = len(self.path(cwd, root=root).strip("/").split("/"))
                up = "../" * (depth + 2) + root.lstrip("/") + "/"
                fill = lambda s: s.replace("{root}", root).replace("{up}", up)  # noqa: E731
                self.check_row(root, [fill(a) for a in args], cwd, source, fill(shown), target,
                               raw)

    def test_dotdot_after_a_symbolic_link_names_the_file_the_system_opens(self):
        # snd/link points at real/inner, so "link/../song" is real/song.kor
        # to the system; a textual clean-up would read the decoy snd/song.kor.
        root = self.dir
        os.makedirs(self.path("real/inner"))
        os.makedirs(self.path("snd"))
        os.symlink("../real/inner", self.path("snd/link"))
        self.put("snd/song.kor", header_bytes(2, 0x11) + b"\x00\x00\x00")  # decoy: decodes to 11 11
        self.put("real/song.kor", SONG)
        self.put("real/song.wav", OLD)
        before = self.tree()
        result = self.tarvelin("link/../song", cwd=self.path("snd"), stdin=b"y\n")
        self.assertRun(result, TITLE + prompt(f"{root}/real/song.wav") + SONG_CONSOLE, EXIT_OK)
        after = self.tree()
        self.assertEqual(after.pop("real/song.wav"), ("file", SONG_WAV))
        before.pop("real/song.wav")
        self.assertEqual(after, before)

    def test_derived_target_is_created_when_missing(self):
        self.put("song.kor", SONG)
        os.chmod(self.path("song.kor"), 0o444)  # a read-only source is fine
        self.assertRun(self.tarvelin("song"), TITLE + SONG_CONSOLE, EXIT_OK)
        self.assertEqual(self.get("song.wav"), SONG_WAV)
        self.assertEqual(self.get("song.kor"), SONG, "the source is never changed")
        self.assertEqual(sorted(os.listdir(self.dir)), ["song.kor", "song.wav"])


class CommandLineFailures(TarvelinCase):
    """A bad command line: the line that names the problem, the usage screen,
    an empty message line, exit status 1, and no file touched (a decodable
    song.kor and an old song.wav lie ready in the directory)."""

    ROWS = [
        ([], b""),
        (["-x", "song"], b"Bad parameter: x"),
        (["-rx", "song"], b"Bad parameter: x"),
        (["-xr", "song"], b"Bad parameter: xr"),
        (["-R", "song"], b"Bad parameter: R"),
        (["--r", "song"], b"Bad parameter: -r"),
        (["-r-", "song"], b"Bad parameter: -"),
        (["-r", "-x", "song"], b"Bad parameter: x"),
        (["-x"], b"Bad parameter: x"),  # the missing source name is never reached
        (["-r"], b"No source file name!"),
        (["-"], b"No source file name!"),
        (["-", "-r"], b"No source file name!"),
        (["a", "b", "c", "d"], b"Unnecessary parameter: c"),
        (["song", "out", "-r"], b"Unnecessary parameter: -r"),
        (["song", "out", ""], b"Unnecessary parameter: "),
    ]

    def test_failure_lines(self):
        self.put("song.kor", SONG)
        self.put("song.wav", OLD)
        before = self.tree()
        for args, line in self.ROWS:
            with self.subTest(args=args):
                self.assertRun(self.tarvelin(*args), usage_failure(line), EXIT_NOT_WRITTEN)
                self.assertEqual(self.tree(), before)

    def test_missing_source(self):
        # The source is tested before the output: an existing output gets no prompt.
        self.put("nosuch.wav", OLD)
        self.put("song.kor", SONG)
        os.makedirs(self.path("folder.kor"))
        before = self.tree()
        for args in (["nosuch"], ["nosuch.kor", "nosuch.wav"], ["-r", "nosuch"],
                     ["folder"],  # a directory is no file
                     ["nosuch.kor", "nosuch.kor"],  # existence comes before the same-file test
                     # No file has these names, though a textual ".." would find song.kor.
                     ["nosuch/../song"], ["nosuch/../song.kor", "out.wav"],
                     ["folder.kor/nosuch/../../song"]):
            with self.subTest(args=args):
                self.assertRun(self.tarvelin(*args), usage_failure(code=0), EXIT_NOT_WRITTEN)
                self.assertEqual(self.tree(), before)

    def test_empty_source_argument_names_no_file(self):
        self.put(".kor", SONG)  # what a textual expansion of "" would find
        before = self.tree()
        self.assertRun(self.tarvelin(""), usage_failure(code=0), EXIT_NOT_WRITTEN)
        self.assertEqual(self.tree(), before)

    def test_empty_output_argument_cannot_be_created(self):
        # "" names no existing file (no prompt) and cannot be created: the run
        # goes on until the decoder's first write.
        self.put("song.kor", SONG)
        before = self.tree()
        self.assertRun(self.tarvelin("song", ""), TITLE + SONG_CONSOLE + MESSAGES[5] + CRLF,
                       EXIT_NOT_WRITTEN)
        self.assertEqual(self.tree(), before)


class OverwritePrompt(TarvelinCase):
    """An existing output needs a line that begins with y or Y; the next
    console text follows the prompt directly (the program echoes nothing)."""

    # A line is read to 65535 characters at most; a longer one counts as "no".
    GO_ON = [b"y\n", b"Y\n", b"yes\n", b"Yes please\n", b"y\r\n", b"y" + b"x" * 5000 + b"\n",
             b"y" + b"x" * 65534 + b"\n"]
    DECLINE = [b"n\n", b"N\n", b"\n", b" y\n", b"x\n", b"", b"no\ny\n",
               b"y" + b"x" * 65535 + b"\n", b"y" * 100000]

    def setUp(self):
        super().setUp()
        self.put("song.kor", SONG)

    def test_answers_that_go_on(self):
        for raw in (False, True):
            target = "song.snd" if raw else "song.wav"
            for answer in self.GO_ON:
                with self.subTest(answer=short(answer), raw=raw):
                    self.put(target, OLD)
                    args = ["-r", "song"] if raw else ["song"]
                    self.assertRun(self.tarvelin(*args, stdin=answer),
                                   TITLE + prompt(self.path(target)) + song_console(raw), EXIT_OK)
                    self.assertEqual(self.get(target), decoded_output(raw))

    def test_answers_that_decline(self):
        self.put("song.wav", OLD)
        before = self.tree()
        for answer in self.DECLINE:
            with self.subTest(answer=short(answer)):
                self.assertRun(self.tarvelin("song", stdin=answer),
                               TITLE + prompt(self.path("song.wav")), EXIT_NOT_WRITTEN)
                self.assertEqual(self.tree(), before)

    def test_endless_line_of_nul_bytes_declines(self):
        self.put("song.wav", OLD)
        before = self.tree()
        with open("/dev/zero", "rb") as zero:
            self.assertRun(self.tarvelin("song", stdin=zero), TITLE + prompt(self.path("song.wav")),
                           EXIT_NOT_WRITTEN)
        self.assertEqual(self.tree(), before)

    def test_existing_outputs_that_cannot_be_read_are_asked_about(self):
        # Whether the run could read the file does not matter: it would
        # destroy it. (Root reads a write-only file all the same; a socket
        # opens for nobody.)
        def write_only(path):
            with open(path, "wb") as f:
                f.write(OLD)
            os.chmod(path, 0o222)

        def unix_socket(path):
            sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            self.addCleanup(sock.close)
            sock.bind(path)

        def left_at(path):
            if stat.S_ISSOCK(os.lstat(path).st_mode):
                return "socket"
            os.chmod(path, 0o644)
            with open(path, "rb") as f:
                return f.read()

        fails_to_open = SONG_CONSOLE + MESSAGES[5] + CRLF  # at the decoder's first write
        for make, answer, console, status, left in (
                (write_only, b"n\n", b"", EXIT_NOT_WRITTEN, OLD),
                (write_only, b"y\n", SONG_CONSOLE, EXIT_OK, SONG_WAV),
                (unix_socket, b"n\n", b"", EXIT_NOT_WRITTEN, "socket"),
                (unix_socket, b"y\n", fails_to_open, EXIT_NOT_WRITTEN, "socket")):
            with self.subTest(kind=make.__name__, answer=answer):
                target = self.path("out.wav")
                if os.path.lexists(target):
                    os.unlink(target)
                make(target)
                self.assertRun(self.tarvelin("song", "out.wav", stdin=answer),
                               TITLE + prompt("out.wav") + console, status)
                self.assertEqual(left_at(target), left)

    def test_prompt_shows_a_given_name_as_typed(self):
        os.makedirs(self.path("sub"))
        self.put("sub/../out.wav", OLD)
        self.assertRun(self.tarvelin("song", "sub/../out.wav", stdin=b"n\n"),
                       TITLE + prompt("sub/../out.wav"), EXIT_NOT_WRITTEN)
        self.assertEqual(self.get("out.wav"), OLD)

    def test_prompt_waits_for_the_answer(self):
        # The prompt is out in full before the key read, and the run goes on
        # only after the answer arrives.
        self.put("song.wav", OLD)
        expected_prompt = TITLE + prompt(self.path("song.wav"))
        proc = subprocess.Popen([TARVELIN, "song"], cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                restore_signals=False, preexec_fn=child_setup())
        try:
            seen = read_until(proc.stdout, expected_prompt)
            self.assertEqual(seen, expected_prompt)
            self.assertIsNone(proc.poll())
            self.assertEqual(self.get("song.wav"), OLD, "nothing is truncated before the answer")
            rest, err = proc.communicate(b"y\n", timeout=HANG_GUARD_SECONDS)
        finally:
            end_child(proc)
        self.assertEqual(seen + rest, expected_prompt + SONG_CONSOLE)
        self.assertEqual(err, b"")
        self.assertEqual(proc.returncode, EXIT_OK)
        self.assertEqual(self.get("song.wav"), SONG_WAV)


def read_fifo_in_background(fifo):
    """Starts a reader of the FIFO; the returned function waits for it and
    gives what it read (it unblocks a reader that no writer ever came to)."""
    got = []

    def reader():
        with open(fifo, "rb") as f:
            got.append(f.read())

    thread = threading.Thread(target=reader, daemon=True)
    thread.start()

    def finish():
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass  # the reader is gone already
        thread.join(HANG_GUARD_SECONDS)
        return got[0] if got else None
    return finish


def waits_in_pipe_write(pid):
    """True while the process sleeps in a write to a full pipe or FIFO."""
    with open(f"/proc/{pid}/wchan", encoding="ascii") as f:
        return "pipe_write" in f.read()


def drain(fd):
    """Reads a non-blocking pipe until every writer has closed it."""
    data = b""
    while True:
        select.select([fd], [], [], HANG_GUARD_SECONDS)
        try:
            chunk = os.read(fd, 1 << 16)
        except BlockingIOError:
            continue
        if not chunk:
            return data
        data += chunk


def end_child(proc):
    """Kills the child if a failed check left it running; closes its pipes."""
    if proc.poll() is None:
        proc.kill()
    proc.communicate()


def read_until(pipe, expected):
    """Reads from pipe until `expected` bytes arrived (or the pipe ends)."""
    seen = b""
    fd = pipe.fileno()
    while len(seen) < len(expected):
        ready, _, _ = select.select([fd], [], [], HANG_GUARD_SECONDS)
        if not ready:
            break
        chunk = os.read(fd, len(expected) - len(seen))
        if not chunk:
            break
        seen += chunk
    return seen


class HeaderChecks(TarvelinCase):
    """Signature and format version are tested after the output was created:
    the message starts the line, the output is deleted, exit status 2."""

    BODY = bytes.fromhex("0128B80400")
    ROWS = [
        ("wrong signature", header_bytes(6, 0x80, signature=b"KORVB") + BODY, 2),
        ("lower-case signature", header_bytes(6, 0x80, signature=b"korva") + BODY, 2),
        ("signature of blanks", header_bytes(6, 0x80, signature=b"     ") + BODY, 2),
        ("FormatByte 0x20", header_bytes(6, 0x80, format_byte=0x20) + BODY, 3),
        ("FormatByte 0x27", header_bytes(6, 0x80, format_byte=0x27) + BODY, 3),
        ("FormatByte 0xE0", header_bytes(6, 0x80, format_byte=0xE0) + BODY, 3),
        ("empty file", b"", 2),
        ("10-byte header", b"KORVA" + bytes(5), 2),
        ("14-byte header", header_bytes(1, 0x80)[:14], 2),
        ("4 bytes", b"KORV", 2),
    ]

    def test_rejected_headers(self):
        for name, data, code in self.ROWS:
            for raw in (False, True):
                with self.subTest(name, raw=raw):
                    self.put("song.kor", data)
                    args = ["-r", "song"] if raw else ["song"]
                    self.assertRun(self.tarvelin(*args), TITLE + MESSAGES[code] + CRLF,
                                   EXIT_BAD_SOURCE)
                    self.assertEqual(sorted(os.listdir(self.dir)), ["song.kor"],
                                     "the output created for the run is deleted")
                    self.assertEqual(self.get("song.kor"), data)

    def test_rejected_header_deletes_an_overwritten_output(self):
        # The old output was truncated when it was created for the run.
        for name, data, code in (self.ROWS[1], self.ROWS[3], self.ROWS[7]):
            with self.subTest(name):
                self.put("song.kor", data)
                self.put("song.wav", OLD)
                self.assertRun(self.tarvelin("song", stdin=b"y\n"),
                               TITLE + prompt(self.path("song.wav")) + MESSAGES[code] + CRLF,
                               EXIT_BAD_SOURCE)
                self.assertFalse(os.path.lexists(self.path("song.wav")))

    def test_rejected_header_with_an_output_that_cannot_be_created(self):
        self.put("song.kor", header_bytes(6, 0x80, format_byte=0x20) + self.BODY)
        before = self.tree()
        self.assertRun(self.tarvelin("song", "nodir/out.wav"), TITLE + MESSAGES[3] + CRLF,
                       EXIT_BAD_SOURCE)
        self.assertEqual(self.tree(), before)

    def test_accepted_format_bytes(self):
        # 0x1F (16 bits, two channels, version 0) is the largest that passes;
        # width and channels do not change the decoding.
        for format_byte in (0x00, 0x07, 0x10, 0x1F):
            with self.subTest(format_byte=format_byte):
                self.put("song.kor", header_bytes(6, 0x80, format_byte) + self.BODY)
                self.assertRun(self.tarvelin("song", "out.wav"),
                               TITLE + description_line(11025, format_byte) + LABEL, EXIT_OK)
                self.assertEqual(self.get("out.wav"),
                                 wave_header(11025, 6, format_byte) + SONG_DATA)
                os.unlink(self.path("out.wav"))


class OutputIsTheSource(TarvelinCase):
    """An output that is the source file (same device and inode) is refused
    right after the source check: no prompt, no usage screen, exit 1."""

    def test_refused(self):
        self.put("song.kor", SONG)
        os.link(self.path("song.kor"), self.path("hard.kor"))
        os.symlink("song.kor", self.path("soft.kor"))
        self.put("song.wav", SONG)
        os.makedirs(self.path("sub"))
        before = self.tree()
        for args in (["song.kor", "song.kor"], ["song", "song.kor"], ["-r", "song", "song.kor"],
                     ["song", "hard.kor"], ["hard", "song.kor"], ["song", "soft.kor"],
                     ["song", self.path("sub/../song.kor")],
                     ["song.wav"]):  # the derived target is the source itself
            with self.subTest(args=args):
                self.assertRun(self.tarvelin(*args, stdin=b"y\n"), TITLE + SAME_FILE,
                               EXIT_NOT_WRITTEN)
                self.assertEqual(self.tree(), before)
                self.assertEqual(os.stat(self.path("hard.kor")).st_nlink, 2)


class SpecialOutputFiles(TarvelinCase):
    """A device given as the output exists (so it is asked about) and is never
    deleted, whatever the run's end."""

    def setUp(self):
        super().setUp()
        self.put("song.kor", SONG)

    def test_decoding_into_the_null_device(self):
        # One of our own where device nodes can be made, else /dev/null.
        os.mkdir(self.path("dev"))
        null = null_device(self.path("dev"))
        if null != "/dev/null":
            null = "dev/null"
        for answer, console, status in ((b"y\n", SONG_CONSOLE, EXIT_OK),
                                        (b"n\n", b"", EXIT_NOT_WRITTEN)):
            with self.subTest(answer=answer):
                self.assertRun(self.tarvelin("song", null, stdin=answer),
                               TITLE + prompt(null) + console, status)
                self.assertTrue(still_null_device(self.path(null)), f"{null} was replaced")
                if null == "dev/null":
                    self.assertEqual(os.listdir(self.path("dev")), ["null"])

    def test_failing_run_keeps_a_null_device(self):
        # A device node of our own, so that a wrong unlink cannot take the
        # machine's /dev/null.
        if not private_device(self.path("nul"), "null"):
            self.skipTest("cannot make device nodes here")
        for data, code in ((b"KORVA", 2), (header_bytes(6, 0x80, 0x20), 3),
                           (header_bytes(6, 0x80), 6)):
            with self.subTest(code=code):
                self.put("bad.kor", data)
                if code == 6:
                    console = SONG_CONSOLE + MESSAGES[6] + CRLF
                else:
                    console = MESSAGES[code] + CRLF
                self.assertRun(self.tarvelin("bad", "nul", stdin=b"y\n"),
                               TITLE + prompt("nul") + console, EXIT_BAD_SOURCE)
                self.assertTrue(is_char_device(self.path("nul")))

    def test_fifo_output(self):
        # A FIFO exists (so it is asked about), is written like a file, and
        # is never deleted.
        fifo = self.path("pipe")
        os.mkfifo(fifo)
        for data, console, status, expected in (
                (SONG, SONG_CONSOLE, EXIT_OK, SONG_WAV),
                (b"KORVB" + SONG[5:], MESSAGES[2] + CRLF, EXIT_BAD_SOURCE, b"")):
            with self.subTest(status=status):
                self.put("song.kor", data)
                received = read_fifo_in_background(fifo)
                try:
                    result = self.tarvelin("song", "pipe", stdin=b"y\n")
                finally:
                    got = received()
                self.assertRun(result, TITLE + prompt("pipe") + console, status)
                self.assertEqual(got, expected)
                self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_output_that_cannot_be_created(self):
        # A directory is no existing file (no prompt), and neither it nor a
        # name in a missing directory opens for writing: the run fails at the
        # decoder's first write, and nothing is created or deleted.
        os.makedirs(self.path("out.wav"))
        before = self.tree()
        for args, console in ((["song", "out.wav"], SONG_CONSOLE),
                              (["-r", "song", "out.wav"], LABEL),
                              (["song", "nodir/out.wav"], SONG_CONSOLE),
                              (["-r", "song", "nodir/out.snd"], LABEL)):
            with self.subTest(args=args):
                self.assertRun(self.tarvelin(*args), TITLE + console + MESSAGES[5] + CRLF,
                               EXIT_NOT_WRITTEN)
                self.assertEqual(self.tree(), before)


class OutputThroughASymbolicLink(TarvelinCase):
    """An output name that is a symbolic link writes the file the link leads
    to, and the link stays as it is. A failed run deletes that file and no
    other name: the link is left as it was, and no partial output remains."""

    # (typed output name, files before, links before, the file written)
    LAYOUTS = [
        ("link.wav", {"real.wav": OLD}, {"link.wav": "real.wav"}, "real.wav"),
        ("link.wav", {}, {"link.wav": "real.wav"}, "real.wav"),  # dangling: the file is created
        ("out/link.wav", {"data/real.wav": OLD},
         {"out/link.wav": "../data/mid.wav", "data/mid.wav": "real.wav"}, "data/real.wav"),
    ]

    def test_success_and_failures(self):
        stream = random_blocks(Stream(100000, 0x80), random.Random(9), 100000, widths=(0, 7))
        whole = stream.file()
        head = description_line(11025, 7) + LABEL
        runs = [
            ("decoded", whole, head, EXIT_OK),
            ("stream cut short", whole[:len(whole) // 2], head + MESSAGES[6] + CRLF,
             EXIT_BAD_SOURCE),
            ("no signature", b"KORVB" + whole[5:], MESSAGES[2] + CRLF, EXIT_BAD_SOURCE),
        ]
        for typed, files, links, written in self.LAYOUTS:
            for what, data, console, status in runs:
                with self.subTest(layout=links, existed=bool(files), run=what):
                    root = self.fresh_dir()
                    self.put("song.kor", data, root=root)
                    for name, content in files.items():
                        self.put(name, content, root=root)
                    for name, target in links.items():
                        os.makedirs(os.path.dirname(self.path(name, root=root)), exist_ok=True)
                        os.symlink(target, self.path(name, root=root))
                    before = self.tree(root)
                    asked = prompt(typed) if files else b""
                    result = self.tarvelin("song", typed, cwd=root, stdin=b"y\n")
                    self.assertRun(result, TITLE + asked + console, status)
                    expected = dict(before)
                    expected.pop(written, None)
                    if status == EXIT_OK:
                        expected[written] = ("file", wave_header(11025, 100000, 7)
                                             + bytes(stream.decoded))
                    self.assertEqual(self.tree(root), expected)


class Signals(TarvelinCase):

    def test_break_at_the_prompt(self):
        # SIGINT while the program waits for the answer on a pipe that stays
        # open: "^C", a line end, status 255, no file touched.
        self.put("song.kor", SONG)
        self.put("song.wav", OLD)
        before = self.tree()
        expected_prompt = TITLE + prompt(self.path("song.wav"))
        proc = subprocess.Popen([TARVELIN, "song"], cwd=self.dir, stdin=subprocess.PIPE,
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                restore_signals=False, preexec_fn=child_setup())
        try:
            seen = read_until(proc.stdout, expected_prompt)
            proc.send_signal(signal.SIGINT)
            rest, err = proc.communicate(timeout=HANG_GUARD_SECONDS)
        finally:
            end_child(proc)
        self.assertEqual(seen + rest, expected_prompt + b"^C" + CRLF)
        self.assertEqual(err, b"")
        self.assertEqual(proc.returncode, EXIT_BREAK)
        self.assertEqual(self.tree(), before)

    @unittest.skipUnless(os.path.exists("/proc/self/wchan"), "needs /proc/PID/wchan")
    def test_break_while_decoding(self):
        # The run is held in a write to a FIFO that nobody reads; SIGINT
        # arrives there and is acted on at once, or at the next console
        # output or output write at the latest: "^C", a line end, status
        # 255, the FIFO left as it is. What went into the FIFO is the start
        # of the output. A stream with no width-5 block shows no percentage
        # that could take the break.
        for widths in ((5,), (0, 7)):
            with self.subTest(widths=widths):
                self.break_while_decoding(widths)

    def break_while_decoding(self, widths):
        stream = random_blocks(Stream(1 << 18, 0x80), random.Random(4), 1 << 18, widths=widths)
        root = self.fresh_dir()
        self.put("song.kor", stream.file(), root=root)
        fifo = self.path("pipe", root=root)
        os.mkfifo(fifo)
        reader = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)
        try:
            proc = subprocess.Popen([TARVELIN, "song", "pipe"], cwd=root, stdin=subprocess.PIPE,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    restore_signals=False, preexec_fn=child_setup())
            try:
                proc.stdin.write(b"y\n")
                proc.stdin.flush()
                while not waits_in_pipe_write(proc.pid) and proc.poll() is None:
                    time.sleep(0.01)
                proc.send_signal(signal.SIGINT)
                received = drain(reader)
                out, err = proc.communicate(timeout=HANG_GUARD_SECONDS)
            finally:
                end_child(proc)
        finally:
            os.close(reader)
        head = TITLE + prompt("pipe") + description_line(11025, 7) + LABEL
        self.assertEqual(out[:len(head)], head)
        self.assertEqual(out[-4:], b"^C" + CRLF)
        shown = out[len(head):-4]
        field_count = len(shown) // 12
        if stream.progress:
            self.assertLess(field_count, len(stream.progress), "the run was cut short")
        self.assertEqual(shown, decode_console(stream.progress[:field_count], stream.data_length,
                                               raw=True)[len(LABEL):])
        self.assertEqual((proc.returncode, err), (EXIT_BREAK, b""))
        whole = wave_header(11025, 1 << 18, 7) + stream.decoded
        self.assertGreater(len(received), 3 * 16001)
        self.assertLess(len(received), len(whole), "the run was cut short")
        self.assertEqual(received, whole[:len(received)])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))

    def test_closed_console_does_not_end_the_run(self):
        # Every console write fails with EPIPE; SIGPIPE must not end the run.
        self.put("song.kor", SONG)
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            proc = subprocess.run([TARVELIN, "song"], cwd=self.dir, stdin=subprocess.DEVNULL,
                                  stdout=write_end, stderr=subprocess.PIPE,
                                  restore_signals=False, preexec_fn=child_setup(),
                                  timeout=HANG_GUARD_SECONDS)
        finally:
            os.close(write_end)
        self.assertEqual(proc.returncode, EXIT_OK)
        self.assertEqual(proc.stderr, b"")
        self.assertEqual(self.get("song.wav"), SONG_WAV)


if __name__ == "__main__":
    unittest.main()
