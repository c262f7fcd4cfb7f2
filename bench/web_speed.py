# SPDX-FileCopyrightText: 2026 The Tarvelin developers
# SPDX-License-Identifier: BSD-2-Clause

"""Decoding and encoding speed of libkorva in headless Chromium (the web
page's WebAssembly module) and natively (libkorva.so through ctypes), on the
same bytes in the same run, and the page's size; then the page as a user
meets it, beside native korva in the same run: a large .kor file listed
(read, decoded, summed, drawn), a large WAV packed, the longest task on the
page's main thread and the renderer's memory.

    /usr/bin/python3 bench/web_speed.py [MEGABYTES] [--page-only]

Environment: KORVA_PAGE (default build-web/korva.html), TARVELIN_BUILD
(default build, for libkorva.so); KORVA_NATIVE_BUILDS, build directories
separated by blanks, measures each one's libkorva.so (a build whose CPU
is given as generic, say, which has only the portable decoding kernel). The
samples are the test clips' sample bytes repeated to MEGABYTES (default 32);
each figure is the best of five runs, in MB/s of sample bytes. The page's
part (KORVA_PAGE_MB, default 400, MB of 16-bit samples for the .kor file, and
KORVA_PACK_MB, default 100, for the WAV) times one run each, native korva
on one core (taskset) beside it.
"""

import ctypes
import os
import pathlib
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "tests" / "web"))
from test_page import AUDIO, BUILD, PAGE, data_chunk, start_browser  # noqa: E402

RUNS = 5

# Run inside a worker made of the page's own worker source, with this added:
# the module and the page's decode() are in scope. (korva_decoder_push as
# the page drives it, 8 MB in and 4 MB out.)
WORKER_BENCH = r"""
onmessage = async (event) => {
  const M = await createKorva();
  const kor = new Uint8Array(event.data.kor);
  const n = event.data.n;
  const runs = event.data.runs;
  const best = (job) => {
    let least = Infinity;
    for (let r = 0; r < runs; ++r) {
      const t = performance.now();
      job();
      least = Math.min(least, performance.now() - t);
    }
    return n / 1e6 / (least / 1000);
  };
  const packed = M._malloc(kor.length);
  M.HEAPU8.set(kor, packed);
  const out = M._malloc(n);
  const written = M._malloc(4);
  const result = {};
  result.decode = best(() => {
    if (M._korva_decode(packed, kor.length, out, n, written) !== 0) throw new Error('decode');
  });
  // The page's decode(), from memory instead of a file.
  const readAt = (at, length) => Promise.resolve(kor.subarray(at, at + length));
  let least = Infinity;
  for (let r = 0; r < runs; ++r) {
    const t = performance.now();
    if ((await decode(M, readAt, kor.length, () => {}, () => {})).error) throw new Error('stream');
    least = Math.min(least, performance.now() - t);
  }
  result.stream = n / 1e6 / (least / 1000);
  const samples = M._malloc(n);
  M.HEAPU8.copyWithin(samples, out, out + n);
  const format = M._malloc(12);
  M.HEAP32.set([22050, 8, 1], format >> 2);
  const bound = M._korva_encode_bound(n);
  const file = M._malloc(bound);
  result.encode = best(() => {
    if (M._korva_encode(samples, n, format, file, bound, written) !== 0) throw new Error('encode');
  });
  postMessage(result);
};
"""

PAGE_BENCH = """
const [source, n, runs, done] = arguments;
const input = document.getElementById('bench-input');
input.files[0].arrayBuffer().then((kor) => {
  const text = document.getElementById('worker-source').textContent + source;
  const worker = new Worker(URL.createObjectURL(new Blob([text], {type: 'text/javascript'})));
  worker.onmessage = (e) => done(e.data);
  worker.onerror = (e) => done({error: e.message});
  worker.postMessage({kor, n, runs}, [kor]);
});
"""


def sample_bytes(megabytes):
    clips = b"".join(data_chunk(p.read_bytes())[1] for p in sorted(AUDIO.glob("*.wav")))
    size = megabytes << 20
    return (clips * (size // len(clips) + 1))[:size]


class Native:
    def __init__(self, build):
        self.lib = ctypes.CDLL(str(pathlib.Path(build).resolve() / "libkorva.so"))
        size_t = ctypes.c_size_t
        self.lib.korva_encode_bound.restype = size_t
        self.lib.korva_encode_bound.argtypes = [size_t]
        self.lib.korva_decoder_new.restype = ctypes.c_void_p
        self.lib.korva_decoder_push.argtypes = [ctypes.c_void_p, ctypes.c_void_p, size_t,
                                                ctypes.POINTER(size_t), ctypes.c_void_p, size_t,
                                                ctypes.POINTER(size_t)]
        self.lib.korva_decoder_finish.argtypes = [ctypes.c_void_p]
        self.lib.korva_decoder_free.argtypes = [ctypes.c_void_p]

    def encode(self, samples):
        class Format(ctypes.Structure):
            _fields_ = [("sample_rate", ctypes.c_int32), ("bits_per_sample", ctypes.c_int),
                        ("channels", ctypes.c_int)]
        bound = self.lib.korva_encode_bound(len(samples))
        out = ctypes.create_string_buffer(bound)
        written = ctypes.c_size_t()
        status = self.lib.korva_encode(samples, ctypes.c_size_t(len(samples)),
                                       ctypes.byref(Format(22050, 8, 1)), out,
                                       ctypes.c_size_t(bound), ctypes.byref(written))
        assert status == 0, status
        return out.raw[:written.value]

    def decode(self, kor, out):
        written = ctypes.c_size_t()
        status = self.lib.korva_decode(kor, ctypes.c_size_t(len(kor)), out,
                                       ctypes.c_size_t(len(out)), ctypes.byref(written))
        assert status == 0, status

    def stream(self, kor, out):
        """The page's way: 8 MB of input and 4 MB of output at a time."""
        decoder = self.lib.korva_decoder_new()
        used, got = ctypes.c_size_t(), ctypes.c_size_t()
        piece = ctypes.create_string_buffer(4 << 20)
        base = ctypes.cast(kor, ctypes.c_void_p).value
        offset, status = 0, 1
        while status == 1:
            size = min(8 << 20, len(kor) - offset)
            status = self.lib.korva_decoder_push(decoder, base + offset, size, ctypes.byref(used),
                                                 piece, len(piece), ctypes.byref(got))
            offset += used.value
            if status == 1 and offset == len(kor) and got.value < len(piece):
                status = self.lib.korva_decoder_finish(decoder)
        self.lib.korva_decoder_free(decoder)
        assert status == 0, status


def best(n, job):
    least = float("inf")
    for _ in range(RUNS):
        start = time.perf_counter()
        job()
        least = min(least, time.perf_counter() - start)
    return n / 1e6 / least


# Put into the page before anything is opened: the longest main-thread task
# from now on, as the Long Tasks API reports them (over 50 ms).
WATCH_TASKS = """
window.longest = 0;
new PerformanceObserver((list) => {
  for (const e of list.getEntries()) longest = Math.max(longest, e.duration);
}).observe({ type: 'longtask' });
"""


def renderer_memory(driver):
    """Resident bytes of the page's renderer processes (the worker runs in
    the page's), from /proc."""
    total = 0
    root = driver.service.process.pid
    pids = subprocess.run(["pgrep", "-f", "--", "--type=renderer"], capture_output=True,
                          text=True).stdout.split()
    for pid in pids:
        try:
            ancestors, at = [], pid
            while at not in ("0", "1"):
                at = pathlib.Path(f"/proc/{at}/stat").read_text().split(") ")[1].split()[1]
                ancestors.append(at)
            if str(root) not in ancestors:
                continue
            status = pathlib.Path(f"/proc/{pid}/status").read_text()
            total += int(status.split("VmRSS:")[1].split()[0]) * 1024
        except (OSError, IndexError):
            continue
    return total


def peak_while(driver, done):
    """Polls the renderer's memory until done() is true; the peak."""
    peak = 0
    while not done():
        peak = max(peak, renderer_memory(driver))
        time.sleep(0.05)
    return max(peak, renderer_memory(driver))


def wave_file(path, megabytes):
    """A 16-bit mono 22050 Hz WAV of the clips' 16-bit samples repeated."""
    clip = data_chunk((AUDIO / "music-destiny-facedown-16bit-22k-2s.wav").read_bytes())[1]
    size = megabytes << 20
    body = (clip * (size // len(clip) + 1))[:size]
    path.write_bytes(b"RIFF" + struct.pack("<I", 36 + size) + b"WAVEfmt " +
                     struct.pack("<IHHIIHH", 16, 1, 1, 22050, 44100, 2, 16) + b"data" +
                     struct.pack("<I", size) + body)


def timed(command):
    start = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - start


def page_figures():
    from selenium.webdriver.common.by import By

    korva = str(BUILD / "korva")
    one_core = ["taskset", "-c", "0"]
    with tempfile.TemporaryDirectory() as work:
        work = pathlib.Path(work)
        big_wav, kor = work / "big.wav", work / "big.kor"
        wave_file(big_wav, int(os.environ.get("KORVA_PAGE_MB", "400")))
        subprocess.run([korva, "-q", "-f", "-o", str(kor), str(big_wav)], check=True)
        big_wav.unlink()
        pack_wav = work / "pack.wav"
        wave_file(pack_wav, int(os.environ.get("KORVA_PACK_MB", "100")))
        samples = struct.unpack_from("<i", kor.read_bytes()[:15], 9)[0]
        kor_size = kor.stat().st_size
        pack_size = pack_wav.stat().st_size - 44
        native_decode = timed(one_core + [korva, "-q", "-f", "-d", "-o", str(work / "n.wav"),
                                          str(kor)])
        native_pack = timed(one_core + [korva, "-q", "-f", "-o", str(work / "n.kor"),
                                        str(pack_wav)])

        driver = start_browser(work)
        try:
            driver.execute_script(WATCH_TASKS)
            idle = renderer_memory(driver)
            start = time.perf_counter()
            driver.find_element(By.ID, "files").send_keys(str(kor))
            listed = lambda: driver.find_elements(By.CSS_SELECTOR, "#file-list li .links, "
                                                  "#file-list li .error")
            peak = peak_while(driver, listed)
            # Drawn: the next frames have been painted.
            driver.execute_async_script(
                "requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
            page_decode = time.perf_counter() - start
            error = driver.find_elements(By.CSS_SELECTOR, "#file-list .error")
            if error:
                raise SystemExit(f"page: {error[0].text}")
            longest_decode = driver.execute_script("return longest")
            driver.execute_script("longest = 0")
            start = time.perf_counter()
            driver.find_element(By.ID, "pack-files").send_keys(str(pack_wav))
            packed = lambda: driver.find_elements(By.CSS_SELECTOR, "#pack-list li .links, "
                                                  "#pack-list li .error")
            pack_peak = peak_while(driver, packed)
            page_pack = time.perf_counter() - start
            error = driver.find_elements(By.CSS_SELECTOR, "#pack-list .error")
            if error:
                raise SystemExit(f"page: {error[0].text}")
            longest_pack = driver.execute_script("return longest")
        finally:
            driver.quit()
    mb = lambda n: n / 1e6
    print()
    print(f"The page beside korva on one core ({mb(kor_size):.0f} MB .kor file; one run each)")
    print("| | page | korva (one core) | page / korva | longest main-thread task | "
          "renderer memory, peak above idle |")
    print("|---|---:|---:|---:|---:|---:|")
    print(f"| list a .kor file of {mb(samples):.0f} MB of samples | {page_decode:.2f} s | "
          f"{native_decode:.2f} s (-d) | {page_decode / native_decode:.1f} | "
          f"{longest_decode:.0f} ms | {mb(peak - idle):.0f} MB |")
    print(f"| pack a WAV of {mb(pack_size):.0f} MB of samples | {page_pack:.2f} s | "
          f"{native_pack:.2f} s | {page_pack / native_pack:.1f} | {longest_pack:.0f} ms | "
          f"{mb(pack_peak - idle):.0f} MB |")


def main():
    if "--page-only" in sys.argv:
        sys.argv.remove("--page-only")
        page_figures()
        return
    megabytes = int(sys.argv[1]) if len(sys.argv) > 1 else 32
    samples = sample_bytes(megabytes)
    builds = os.environ.get("KORVA_NATIVE_BUILDS", str(BUILD)).split()
    figures = {}
    kor = None
    for build in builds:
        native = Native(build)
        kor = native.encode(samples)
        out = ctypes.create_string_buffer(len(samples))
        figures[f"native, {pathlib.Path(build).name}/libkorva.so"] = {
            "decode": best(len(samples), lambda: native.decode(kor, out)),
            "stream": best(len(samples), lambda: native.stream(kor, out)),
            "encode": best(len(samples), lambda: native.encode(samples)),
        }
        assert out.raw == samples

    with tempfile.TemporaryDirectory() as work:
        path = pathlib.Path(work) / "bench.kor"
        path.write_bytes(kor)
        driver = start_browser(work)
        try:
            driver.set_script_timeout(600)
            driver.execute_script("""
                const input = document.createElement('input');
                input.type = 'file'; input.id = 'bench-input';
                document.body.append(input);""")
            driver.find_element("id", "bench-input").send_keys(str(path))
            result = driver.execute_async_script(PAGE_BENCH, WORKER_BENCH, len(samples), RUNS)
            version = driver.execute_script(
                "return navigator.userAgent.match(/Chrom\\w+\\/[\\d.]+/)[0]")
        finally:
            driver.quit()
    if "error" in result:
        raise SystemExit(f"browser: {result['error']}")
    figures[f"{version} (WebAssembly)"] = result
    browser = result

    ratio = 100 * len(kor) / len(samples)
    print(f"{len(samples)} sample bytes, {len(kor)} packed ({ratio:.1f} %); "
          f"best of {RUNS}; MB/s of sample bytes")
    print("| | korva_decode | korva_decoder_push (8 MB in, 4 MB out) | korva_encode |")
    print("|---|---:|---:|---:|")
    for label, f in figures.items():
        print(f"| {label} | {f['decode']:.0f} | {f['stream']:.0f} | {f['encode']:.1f} |")
    for label, f in figures.items():
        if f is not browser:
            ratios = " | ".join(f"{browser[k] / f[k]:.2f}" for k in ("decode", "stream", "encode"))
            print(f"| browser / {label} | {ratios} |")
    print(f"page: {PAGE.name}, {PAGE.stat().st_size} bytes", flush=True)
    page_figures()


if __name__ == "__main__":
    main()
