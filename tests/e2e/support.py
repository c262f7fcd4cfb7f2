# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Shared helpers for the end-to-end tests of the tarvelin program.

The tests run the built binary (environment variable TARVELIN) in a fresh
temporary directory and look only at what a user sees: the console bytes on
standard output, standard error (always empty), the exit status and the files
left behind. Compressed files are built here bit by bit, and a small literal
decoder in Python gives the expected bytes where the builder's own model is not
enough (a stream cut short takes its missing bits from the input window).
"""

import decimal
import os
import random
import re
import resource
import shutil
import signal
import stat
import struct
import subprocess
import tempfile
import unittest

TARVELIN = os.environ.get("TARVELIN", "")
TARVELIN_BUILD = os.environ.get("TARVELIN_BUILD", "")

CRLF = b"\r\n"
TITLE = (b"Tarvelin:  Korva Delta Sound Packing   (KORVA: KOR-vah)\r\n"
         b"V0.0 - POSIX edition, 2026; contact: see the project's README\r\n"
         b"\r\n")
USAGE = (b"\r\n"
         b"Usage: tarvelin [-options] korfile[.kor] [fileout[.wav]]\r\n"
         b"\r\n"
         b" -r = set output file to raw SND file without header\r\n"
         b"\r\n"
         b"If you find this program useful and wish to ensure future upgrades and product\r\n"
         b"support, a donation of at least $5 is encouraged and appreciated.  Please send\r\n"
         b"donations in the form of check or money order to: The Tarvelin maintainers\r\n"
         b"(no postal address: this edition takes no donations)\r\n"
         b"(questions and reports: see the project's README)\r\n")
LABEL = b"Decompression: "
MESSAGES = {
    0: b"File does not exist!",
    1: b"",
    2: b"No KORVA signature/not a KORVA compressed file!",
    3: b"This version of Tarvelin is obsolete and cannot extract this file.",
    4: b"GetData fault: byte expected not there, apparently.",
    5: b"Blockwrite error to output file.",
    6: b"Blockread error from input file.",
}
SAME_FILE = b"Output file is the source file!\r\n"

EXIT_OK, EXIT_NOT_WRITTEN, EXIT_BAD_SOURCE, EXIT_BREAK = 0, 1, 2, 255
EXIT_FOR_CODE = {0: 1, 1: 1, 2: 2, 3: 2, 4: 2, 5: 1, 6: 2}

WINDOW = 16001  # input window and output buffer, in bytes
HEADER_SIZE = 15

# A guard against a hung child, never a measure of speed.
HANG_GUARD_SECONDS = 120


def usage_failure(line=b"", code=1):
    """Console bytes of a run that ends with the usage screen."""
    problem = line + CRLF if line else b""
    return TITLE + problem + USAGE + MESSAGES[code] + CRLF


def prompt(target):
    if isinstance(target, str):
        target = os.fsencode(target)
    return b'File "' + target + b'" exists!  Overwrite (y/n)? '


# ---------------------------------------------------------------- running --

class Result:
    def __init__(self, stdout, stderr, status):
        self.stdout, self.stderr, self.status = stdout, stderr, status

    def __repr__(self):
        return f"Result(status={self.status}, stdout={self.stdout!r}, stderr={self.stderr!r})"


def child_setup(file_size_limit=None, then=None):
    """Runs in the child before exec: ordinary signal dispositions (Python
    ignores SIGPIPE), and optionally a file size limit that makes writes past
    it fall short instead of killing the child; then `then`, if given."""
    def setup():
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        signal.signal(signal.SIGINT, signal.SIG_DFL)
        if file_size_limit is not None:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size_limit, file_size_limit))
        else:
            signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
        if then is not None:
            then()
    return setup


def run(args, cwd, stdin=b"", file_size_limit=None, wrapper=(), env=None, setup=None):
    """Runs tarvelin with args in cwd. Bytes for stdin are fed through a pipe
    that is closed afterwards (so a prompt then sees end of input); an open
    file is given as it is. `setup` runs in the child last before exec."""
    feed = {"input": stdin} if isinstance(stdin, bytes) else {"stdin": stdin}
    proc = subprocess.run([*wrapper, TARVELIN, *args], cwd=cwd, env=env, **feed,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, restore_signals=False,
                          preexec_fn=child_setup(file_size_limit, setup),
                          timeout=HANG_GUARD_SECONDS)
    return Result(proc.stdout, proc.stderr, proc.returncode)


def have_strace():
    return shutil.which("strace") is not None


_WRITE_LINE = re.compile(r'^(?:\[pid +\d+\] |\d+ +)?write\(\d+<(?P<path>[^>]*)>, ".*"(?:\.\.\.)?, '
                         r'(?P<size>\d+)\) += (?P<ret>-?\d+)')


def run_traced(args, cwd, output_path, stdin=b""):
    """Runs tarvelin under strace and returns (Result, [(asked, returned)]) for
    the write calls on output_path."""
    trace = os.path.join(cwd, ".write-trace")
    # The leak checker of a sanitizer build cannot run under ptrace.
    env = dict(os.environ)
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "detect_leaks=0"]))
    result = run(args, cwd, stdin=stdin, env=env,
                 wrapper=("strace", "-f", "-y", "-s", "0", "-e", "trace=write", "-o", trace))
    with open(trace, encoding="utf-8", errors="replace") as f:
        lines = f.read().splitlines()
    os.unlink(trace)
    real = os.path.realpath(output_path)
    writes = []
    for line in lines:
        m = _WRITE_LINE.match(line)
        if m and m.group("path") in (real, output_path):
            writes.append((int(m.group("size")), int(m.group("ret"))))
    return result, writes


def decode_in_memory_tool():
    path = os.path.join(TARVELIN_BUILD, "tests", "tools", "decode_in_memory")
    return path if TARVELIN_BUILD and os.access(path, os.X_OK) else None


def decode_in_memory(kor_path, capacity=None):
    """Runs the library's literal decoder over the file held in memory, into a
    sink that takes at most `capacity` bytes: returns (exit status, decoded
    bytes, write sizes, progress values)."""
    tool = decode_in_memory_tool()
    report = kor_path + ".report"
    extra = [str(capacity)] if capacity is not None else []
    proc = subprocess.run([tool, kor_path, report, *extra], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=HANG_GUARD_SECONDS)
    writes, progress = [], []
    with open(report, encoding="ascii") as f:
        for line in f:
            key, _, values = line.partition(":")
            numbers = [int(v) for v in values.split()]
            if key == "writes":
                writes = numbers
            elif key == "progress":
                progress = numbers
    os.unlink(report)
    return proc.returncode, proc.stdout, writes, progress


# --------------------------------------------------------- test fixtures --

class TarvelinCase(unittest.TestCase):
    """A test case whose tests each get a fresh temporary directory."""

    @classmethod
    def setUpClass(cls):
        if not TARVELIN or not os.access(TARVELIN, os.X_OK):
            raise unittest.SkipTest("TARVELIN does not name the built tarvelin binary")

    def setUp(self):
        self.dir = self.fresh_dir()

    def fresh_dir(self):
        path = os.path.realpath(tempfile.mkdtemp(prefix="tarvelin-e2e-"))
        self.addCleanup(shutil.rmtree, path, ignore_errors=True)
        return path

    def path(self, *names, root=None):
        return os.path.join(root or self.dir, *names)

    def put(self, name, data, root=None):
        full = self.path(name, root=root)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.write(data)
        return full

    def get(self, name, root=None):
        with open(self.path(name, root=root), "rb") as f:
            return f.read()

    def tree(self, root=None):
        """Every file under root with its bytes (symbolic links as their
        targets), to show that a run touched nothing."""
        root = root or self.dir
        found = {}
        for base, dirs, files in os.walk(root):
            for name in dirs + files:
                full = os.path.join(base, name)
                rel = os.path.relpath(full, root)
                if os.path.islink(full):
                    found[rel] = ("link", os.readlink(full))
                elif os.path.isdir(full):
                    found[rel] = ("dir",)
                else:
                    with open(full, "rb") as f:
                        found[rel] = ("file", f.read())
        return found

    def tarvelin(self, *args, cwd=None, stdin=b"", file_size_limit=None, setup=None):
        return run(list(args), cwd or self.dir, stdin=stdin, file_size_limit=file_size_limit,
                   setup=setup)

    def assertRun(self, result, stdout, status):
        """Exact console bytes, exit status, and a silent standard error."""
        self.assertEqual(result.stdout, stdout, f"console bytes differ; {result!r}")
        self.assertEqual(result.status, status, f"exit status; {result!r}")
        self.assertEqual(result.stderr, b"", "nothing may go to standard error")


# -------------------------------------------------- compressed file builder --

def header_bytes(data_length, first_sample, format_byte=0x07, sample_rate=11025,
                 signature=b"KORVA"):
    """The 15 packed header bytes. Rates and lengths may be given signed or as
    their unsigned 32-bit patterns."""
    return (signature + struct.pack("<II", sample_rate & 0xFFFFFFFF, data_length & 0xFFFFFFFF)
            + bytes([format_byte, first_sample]))


class BitWriter:
    """Fields most significant bit first, with no alignment."""

    def __init__(self):
        self._parts = []
        self.bit_count = 0

    def put(self, value, width):
        if width:
            self._parts.append(format(value, f"0{width}b"))
            self.bit_count += width

    def to_bytes(self):
        bits = "".join(self._parts)
        bits += "0" * (-len(bits) % 8)
        return int(bits, 2).to_bytes(len(bits) // 8, "big") if bits else b""


class Stream:
    """A compressed file built block by block, with the bytes it decodes to
    and the progress values (bytes accounted for before each block of width 5)
    worked out from the blocks as they are written."""

    def __init__(self, data_length, first_sample, format_byte=0x07, sample_rate=11025):
        self.data_length = data_length
        self.first_sample = first_sample
        self.format_byte = format_byte
        self.sample_rate = sample_rate
        self.bits = BitWriter()
        self.decoded = bytearray([first_sample])
        self.progress = []
        # For each progress display: the stream bits read up to it (the end
        # of its block's RunLength and DeltaWidth fields).
        self.progress_bits = []

    def repeat(self, run_length):
        assert 1 <= run_length <= 512
        self.bits.put(run_length - 1, 9)
        self.bits.put(0, 3)
        self.decoded.extend([self.decoded[-1]] * run_length)
        return self

    def differences(self, width, diffs):
        assert 1 <= width <= 7 and 1 <= len(diffs) <= 512
        self.bits.put(len(diffs) - 1, 9)
        self.bits.put(width, 3)
        if width == 5:
            self.progress.append(len(self.decoded))
            self.progress_bits.append(self.bits.bit_count)
        current = self.decoded[-1]
        for d in diffs:
            assert -(2 ** width - 1) <= d <= 2 ** width, (width, d)
            if d > 0:
                self.bits.put(1, 1)
                self.bits.put(d - 1, width)
            else:
                self.bits.put(0, 1)
                self.bits.put(-d, width)
            current = (current + d) % 256
            self.decoded.append(current)
        return self

    def random_differences(self, width, count, rng):
        """A difference block of `count` random codes, drawn as one number."""
        assert 1 <= width <= 7 and 1 <= count <= 512
        self.bits.put(count - 1, 9)
        self.bits.put(width, 3)
        if width == 5:
            self.progress.append(len(self.decoded))
            self.progress_bits.append(self.bits.bit_count)
        size = 1 + width
        codes = rng.getrandbits(count * size)
        self.bits.put(codes, count * size)
        text = format(codes, f"0{count * size}b")
        current = self.decoded[-1]
        out = self.decoded
        sign_weight = 1 << width
        for i in range(0, count * size, size):
            code = int(text[i:i + size], 2)
            if code >= sign_weight:
                current = (current + code - sign_weight + 1) & 0xFF
            else:
                current = (current - code) & 0xFF
            out.append(current)
        return self

    def progress_before_cut(self, stream_bytes):
        """The displays a run shows when the file holds only the first
        stream_bytes bytes of the stream: the fetch at the file's size brings
        8 more bits (the first byte of the last window), and taking the last
        of those fetches past the end, which fails before anything is shown."""
        return [p for p, bits in zip(self.progress, self.progress_bits)
                if bits <= 8 * stream_bytes + 7]

    def header(self, **changes):
        fields = dict(data_length=self.data_length, first_sample=self.first_sample,
                      format_byte=self.format_byte, sample_rate=self.sample_rate)
        fields.update(changes)
        return header_bytes(**fields)

    def file(self, **header_changes):
        return self.header(**header_changes) + self.bits.to_bytes()


def random_blocks(stream, rng, until, widths=(0, 1, 2, 3, 4, 5, 6, 7)):
    """Random blocks until the stream decodes to exactly `until` bytes."""
    while len(stream.decoded) < until:
        left = until - len(stream.decoded)
        run_length = min(left, rng.randint(1, 512))
        width = rng.choice(widths)
        if width == 0:
            stream.repeat(run_length)
        else:
            stream.random_differences(width, run_length, rng)
    return stream


def stream_of_exact_bits(total_bits, seed, first_sample=0x80):
    """A stream of width-7 blocks whose bits fill exactly total_bits (a
    multiple of 4, at least 20); DataLength matches the blocks."""
    # k blocks of r_i codes take 12k + 8*sum(r_i) bits.
    for blocks in range(1, total_bits):
        rest = total_bits - 12 * blocks
        if rest < 8 * blocks:
            raise ValueError("no block layout fills that many bits")
        if rest % 8 == 0 and rest // 8 <= 512 * blocks:
            break
    codes = rest // 8
    rng = random.Random(seed)
    sizes = [codes // blocks + (1 if i < codes % blocks else 0) for i in range(blocks)]
    stream = Stream(1 + codes, first_sample)
    for size in sizes:
        stream.differences(7, [rng.randint(-127, 128) for _ in range(size)])
    assert stream.bits.bit_count == total_bits
    return stream


# ---------------------------------------------------- the expected outputs --

def description_line(sample_rate, format_byte):
    rate = struct.unpack("<i", struct.pack("<I", sample_rate & 0xFFFFFFFF))[0]
    bits = (format_byte & 0x0F) + 1
    channels = "Stereo" if format_byte & 0x10 else "Mono  "
    return f"Sampling rate={rate} in {bits} bit {channels}".encode() + CRLF


def wave_header(sample_rate, data_length, format_byte):
    """The 44-byte header, worked out from the rules on their own."""
    channels = 2 if format_byte & 0x10 else 1
    bits = (format_byte & 0x0F) + 1
    product = (channels * sample_rate * bits) & 0xFFFFFFFF
    if product >= 2 ** 31:
        product -= 2 ** 32
    byte_rate = (product + 4) // 8 if product >= 0 else -((-product + 4) // 8)
    block_align = (channels * bits + 4) // 8
    return (b"RIFF" + struct.pack("<I", (data_length + 37) & 0xFFFFFFFF) + b"WAVEfmt "
            + struct.pack("<IHHIiHH", 16, 1, channels, sample_rate & 0xFFFFFFFF, byte_rate,
                          block_align, bits)
            + b"data" + struct.pack("<I", data_length & 0xFFFFFFFF))


def progress_field(produced, data_length):
    """Five characters, one decimal, an exact half going up, then "%" and six
    backspaces."""
    p = (produced / data_length) * 100  # the quotient first, then the product
    text = str(decimal.Decimal(p).quantize(decimal.Decimal("0.1"), rounding=decimal.ROUND_HALF_UP))
    return text.rjust(5).encode() + b"%" + b"\x08" * 6


def decode_console(stream_or_progress, data_length=None, raw=False, sample_rate=None,
                   format_byte=None):
    """The console bytes a successful decode writes after the title (and the
    prompt): description line unless raw, label, progress displays."""
    if isinstance(stream_or_progress, Stream):
        s = stream_or_progress
        progress, data_length = s.progress, s.data_length
        sample_rate, format_byte = s.sample_rate, s.format_byte
    else:
        progress = stream_or_progress
    text = b"" if raw else description_line(sample_rate, format_byte)
    return text + LABEL + b"".join(progress_field(p, data_length) for p in progress)


class ReadFailure(Exception):
    pass


def reference_decode(file):
    """A literal decoder over a whole compressed file: the 16001-byte window
    refilled at the position asked for, the fetch at the file's size allowed
    (it brings nothing and returns what index 0 of the window still holds).
    Returns (failure code or None, decoded bytes, progress values)."""
    data_length = struct.unpack_from("<i", file, 9)[0]
    size = len(file)
    window = bytearray(WINDOW)
    state = {"start": 0, "end": 0}

    def get_data(position):
        if state["start"] <= position <= state["end"]:
            return window[position - state["start"]]
        if position > size:
            raise ReadFailure()
        chunk = file[position:position + WINDOW]
        if position + len(chunk) < size and len(chunk) < WINDOW:
            raise ReadFailure()
        window[:len(chunk)] = chunk
        state["start"], state["end"] = position, position + len(chunk) - 1
        return window[0]

    out = bytearray([file[14]])
    progress = []
    pos, left, byte = 15, 8, None
    try:
        byte = get_data(pos)

        def bit():
            nonlocal pos, left, byte
            value = (byte >> (left - 1)) & 1
            left -= 1
            if left == 0:
                left, pos = 8, pos + 1
                byte = get_data(pos)
            return value

        def number(width):
            value = 0
            for _ in range(width):
                value = value * 2 + bit()
            return value

        produced = 1
        while produced < data_length:
            run_length = number(9) + 1
            width = number(3)
            if width == 5:
                progress.append(produced)
            if width == 0:
                produced += run_length
                out.extend([out[-1]] * run_length)
                continue
            for _ in range(run_length):
                sign = bit()
                magnitude = number(width)
                out.append((out[-1] + (magnitude + 1 if sign else -magnitude)) % 256)
                produced += 1
    except ReadFailure:
        return 6, bytes(out), progress
    return None, bytes(out), progress


# ------------------------------------------------------------ special files --

def private_device(path, kind):
    """A character device like /dev/null or /dev/full at path, so that a run
    that wrongly deletes its special output cannot take the machine's own.
    Returns False when device nodes cannot be made here."""
    numbers = {"null": (1, 3), "full": (1, 7)}[kind]
    try:
        os.mknod(path, stat.S_IFCHR | 0o666, os.makedev(*numbers))
        fd = os.open(path, os.O_WRONLY)
    except OSError:
        return False
    try:
        os.write(fd, b"x")
        works = kind == "null"
    except OSError:
        works = kind == "full"
    finally:
        os.close(fd)
    return works


def null_device(directory):
    """Where a test writes to a null device: a node of its own in directory
    where one can be made (a run that wrongly replaced its output then takes
    that one, not the machine's /dev/null), else /dev/null."""
    path = os.path.join(directory, "null")
    return path if private_device(path, "null") else "/dev/null"


def still_null_device(path):
    """Whether path is still the null device: a character device, 1:3."""
    try:
        st = os.lstat(path)
    except FileNotFoundError:
        return False
    return stat.S_ISCHR(st.st_mode) and st.st_rdev == os.makedev(1, 3)


def is_char_device(path):
    try:
        return stat.S_ISCHR(os.lstat(path).st_mode)
    except FileNotFoundError:
        return False


# Worked examples of the stream layout: (file bytes, decoded bytes).
EXAMPLE_1 = (header_bytes(6, 0x80, 0x07, 11025) + bytes.fromhex("0128B80400"),
             bytes.fromhex("80817F838383"))
EXAMPLE_2 = (header_bytes(5, 0xFE) + bytes.fromhex("019D80"), bytes.fromhex("FE00FF0000"))
EXAMPLE_3 = (header_bytes(3, 0x40) + bytes.fromhex("0180"), bytes.fromhex("4040404040"))
# The decoder's worked example: 9 bytes for a DataLength of 8, one progress display.
EXAMPLE_DECODER = (header_bytes(8, 0xFE) + bytes.fromhex("012AC00400AE62C0"),
                   bytes.fromhex("FE00FDFDFDFD110C0D"))


class TempDirCase(unittest.TestCase):
    """A test case with a fresh temporary directory, removed afterwards."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, *names):
        return os.path.join(self.dir, *names)


def reap(child):
    """Ends a child a test started with pipes, whatever became of the test."""
    if child.poll() is None:
        child.kill()
        child.wait()
    for stream in (child.stdin, child.stdout, child.stderr):
        if stream is not None:
            stream.close()
