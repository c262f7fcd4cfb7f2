// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// libFuzzer target for the public C API: arbitrary bytes as a KORVA file,
// decoded by korva_decode in memory and by the streaming decoder fed in
// pieces, with room for output in pieces, both cut as the input's own bytes
// choose (sizes of every class from one byte to a megabyte, and one byte at a
// time). Both must end with the same status and give the same bytes;
// korva_scan must agree on the status, and on the layout the streaming
// decoder reports. A difference, a stall or a broken promise of korva.h
// aborts. Most runs are small: a DataLength beyond SmallMost is folded back
// below it. One in LargeEvery (run_size.h) is the input repeated into a
// stream of a few megabytes (see Tiled), decoded in pieces of up to two
// megabytes and on threads.

#include <korva.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "run_size.h"

namespace {

using tarvelin::fuzz::Hash;

[[noreturn]] void Fail(const char* what, int expected, int got) {
  std::fprintf(stderr, "fuzz_api: %s (expected %d, got %d)\n", what, expected, got);
  std::abort();
}

void Expect(bool ok, const char* what, int expected = 0, int got = 0) {
  if (!ok) Fail(what, expected, got);
}

// The whole-file decode's buffer: data_length bytes (up to 2 GiB) reserved
// but not committed, since a short stream touches only the pages it decodes.
class Reserved {
 public:
  explicit Reserved(std::size_t size) : size_(size == 0 ? 1 : size) {
    void* p = mmap(nullptr, size_, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    Expect(p != MAP_FAILED, "mmap of the output buffer");
    data_ = static_cast<std::uint8_t*>(p);
  }
  ~Reserved() { munmap(data_, size_); }
  Reserved(const Reserved&) = delete;
  Reserved& operator=(const Reserved&) = delete;
  std::uint8_t* data() const { return data_; }

 private:
  std::size_t size_;
  std::uint8_t* data_;
};

struct Outcome {
  int status;
  std::vector<std::uint8_t> bytes;
};

// splitmix64 over a hash of the input: the cuttings are a function of the
// input alone, so every finding replays.
struct Cutter {
  std::uint64_t state;
  std::uint64_t Next() {
    std::uint64_t z = (state += 0x9E3779B97F4A7C15u);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
    return z ^ (z >> 31);
  }
  // A size from every class up to `large`: 0 (a call with nothing), 1, a
  // few, the kernels' threshold and the edges around it, the program's
  // window, and anything up to `large`.
  std::size_t Piece(std::size_t large) {
    static constexpr std::size_t Edges[] = {4095, 4096, 4097, 16001, 65536, 65537};
    const std::uint64_t r = Next();
    std::size_t n = 0;
    switch (r % 10) {
      case 0:
        return 0;
      case 1:
      case 2:
        return 1;
      case 3:
        n = 1 + (r >> 8) % 16;
        break;
      case 4:
      case 5:
        n = 1 + (r >> 8) % 4096;
        break;
      case 6:
      case 7:
        n = Edges[(r >> 8) % 6];
        break;
      default:
        n = 1 + (r >> 8) % (1u << 20);
        break;
    }
    return n < large ? n : large;
  }
};

constexpr std::size_t OutputRoom = 8 << 20;  // the threads want 4 MiB

// Feeds the file to `decoder` in pieces; `bytewise` gives it one byte and
// one byte of room at a time.
Outcome Stream(korva_decoder* decoder, const std::uint8_t* file, std::size_t size, Cutter& cut,
               bool bytewise, korva_layout* layout) {
  static std::uint8_t room[OutputRoom];
  Outcome outcome{KORVA_MORE, {}};
  std::size_t at = 0;
  int idle = 0;
  while (outcome.status == KORVA_MORE) {
    const std::size_t left = size - at;
    std::size_t piece = bytewise ? 1 : cut.Piece(std::size_t{2} << 20);
    std::size_t capacity = bytewise ? 1 : cut.Piece(OutputRoom);
    if (idle > 0) {  // the last call did nothing: offer input and room
      piece = piece == 0 ? 1 : piece;
      capacity = capacity == 0 ? 1 : capacity;
    }
    piece = piece < left ? piece : left;
    if (left == 0 && capacity == 0) capacity = 1;
    std::size_t used = 0, got = 0;
    outcome.status = korva_decoder_push(decoder, file + at, piece, &used, room, capacity, &got);
    Expect(used <= piece && got <= capacity, "push counts beyond what was offered");
    at += used;
    outcome.bytes.insert(outcome.bytes.end(), room, room + got);
    if (outcome.status != KORVA_MORE) break;
    Expect(used == piece || got == capacity, "push kept input with output room left");
    if (left == 0 && got < capacity) {
      outcome.status = korva_decoder_finish(decoder);
      Expect(outcome.status != KORVA_ERR_BUFFER_TOO_SMALL && outcome.status != KORVA_MORE,
             "finish with every byte given", KORVA_OK, outcome.status);
      break;
    }
    idle = (used == 0 && got == 0) ? idle + 1 : 0;
    Expect(idle < 3, "push makes no progress with input and room offered");
  }
  if (outcome.status == KORVA_OK) {
    const int status = korva_decoder_layout(decoder, layout);
    Expect(status == KORVA_OK, "layout after a complete stream", KORVA_OK, status);
    Expect(layout->stream_size <= at, "layout's stream longer than the input taken");
  }
  return outcome;
}

bool SameInfo(const korva_info& a, const korva_info& b) {
  return a.sample_rate == b.sample_rate && a.data_length == b.data_length &&
         a.bits_per_sample == b.bits_per_sample && a.channels == b.channels &&
         a.first_sample == b.first_sample;
}

bool SameLayout(const korva_layout& a, const korva_layout& b) {
  return a.stream_size == b.stream_size && a.blocks == b.blocks && a.overshoot == b.overshoot;
}

void Same(const Outcome& memory, const Outcome& streamed, const char* how) {
  if (streamed.status != memory.status) Fail(how, memory.status, streamed.status);
  if (streamed.bytes != memory.bytes) {
    std::fprintf(stderr, "fuzz_api: %s: %zu bytes in memory, %zu streamed\n", how,
                 memory.bytes.size(), streamed.bytes.size());
    std::abort();
  }
}

// Every bit string is a sequence of blocks, so the stream after the header,
// repeated, is a long stream: for a large run the file is the header
// and that much repeated to a few megabytes, its DataLength set a little
// short of what the blocks give (or, now and then, past it: a file cut
// short), so that large pieces and the kernels meet every kind of block
// boundary and every count of bits held between pieces.
std::vector<std::uint8_t> Tiled(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  korva_info info{};
  const std::uint64_t hash = Hash(data, size);
  if (size <= 15 || korva_read_info(data, size, &info) != KORVA_OK) return file;
  while (file.size() < (std::size_t{2} << 20)) file.insert(file.end(), data + 15, data + size);
  const auto setLength = [&](std::uint64_t length) {
    for (unsigned k = 0; k < 4; ++k) file[9 + k] = static_cast<std::uint8_t>(length >> (8 * k));
  };
  // Decoded with a DataLength past what is wanted, the stream is cut short
  // after the bytes its blocks give (a file of repeat blocks gives up to 512
  // bytes per 12 bits: the output is held to 8 MiB to keep runs short).
  constexpr std::uint32_t Most = 8u << 20;
  constexpr std::uint32_t Probe = Most + 2048;
  setLength(Probe);
  std::size_t yield = 0;
  {
    Reserved out(Probe);
    korva_decode(file.data(), file.size(), out.data(), Probe, &yield);
  }
  const std::uint64_t offset = (hash >> 8) % 1024;
  const bool cutShort = (hash >> 20) % 8 == 0 && yield < Most;
  const std::uint64_t most = std::min<std::uint64_t>(yield, Most);
  setLength(cutShort ? yield + 1 + offset : std::max<std::uint64_t>(most, 1 + offset) - offset);
  return file;
}

// A small run's most output: past every piece size edge but the megabyte
// ones (65537), and a few of the program's 16001-byte windows.
constexpr std::uint32_t SmallMost = 70000;

// The input, its DataLength folded back to at most SmallMost.
std::vector<std::uint8_t> Small(const std::uint8_t* data, std::size_t size) {
  std::vector<std::uint8_t> file(data, data + size);
  korva_info info{};
  if (korva_read_info(data, size, &info) != KORVA_OK || info.data_length <= SmallMost) return file;
  const std::uint32_t length = info.data_length % (SmallMost + 1);
  for (unsigned k = 0; k < 4; ++k) file[9 + k] = static_cast<std::uint8_t>(length >> (8 * k));
  return file;
}

tarvelin::fuzz::RunSizes g_runs("fuzz_api");

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t inputSize) {
  const bool large = g_runs.Large(input, inputSize);
  const std::vector<std::uint8_t> file = large ? Tiled(input, inputSize) : Small(input, inputSize);
  const std::uint8_t* const data = file.empty() ? input : file.data();  // never NULL
  const std::size_t size = file.size();
  // In memory.
  korva_info info{};
  const int header = korva_read_info(data, size, &info);
  std::uint8_t none = 0;
  Outcome memory{KORVA_OK, {}};
  std::size_t written = 1;
  if (header != KORVA_OK) {
    memory.status = korva_decode(data, size, &none, 0, &written);
    Expect(memory.status == header, "decode's header check", header, memory.status);
    Expect(written == 0, "bytes counted after a header failure");
  } else {
    Reserved out(info.data_length);
    if (info.data_length > 0) {
      const int small = korva_decode(data, size, out.data(), info.data_length - 1, &written);
      Expect(small == KORVA_ERR_BUFFER_TOO_SMALL && written == 0, "a buffer one byte short",
             KORVA_ERR_BUFFER_TOO_SMALL, small);
      for (std::size_t i = 0; i < info.data_length && i < 4096; ++i)
        Expect(out.data()[i] == 0, "bytes written into a buffer too small");
    }
    const korva_decode_options oneThread{1};
    memory.status =
        korva_decode_with(data, size, &oneThread, out.data(), info.data_length, &written);
    Expect(memory.status == KORVA_OK || memory.status == KORVA_ERR_TRUNCATED,
           "decode after a good header", KORVA_OK, memory.status);
    Expect(memory.status == KORVA_OK ? written == info.data_length : written < info.data_length,
           "bytes counted by decode");
    memory.bytes.assign(out.data(), out.data() + written);
  }
  korva_info scanned{};
  korva_layout layout{};
  const int scan = korva_scan(data, size, &scanned, &layout);
  Expect(scan == memory.status, "scan and decode", memory.status, scan);

  // Streamed, in pieces the input chooses, then again after a reset one byte
  // at a time (only for short results: that run costs a call per byte).
  // Threads: 1 to 16, as the input chooses, for the decoder and for a
  // second whole-file decode that must give the same as the first.
  const korva_decode_options threads{1 + static_cast<int>(Hash(data, size) >> 40) % 16};
  if (header == KORVA_OK) {
    Reserved again(info.data_length);
    std::size_t count = 0;
    const int status =
        korva_decode_with(data, size, &threads, again.data(), info.data_length, &count);
    Expect(status == memory.status && count == memory.bytes.size() &&
               std::equal(memory.bytes.begin(), memory.bytes.end(), again.data()),
           "decode on threads", memory.status, status);
  }
  korva_decoder* decoder = korva_decoder_new_with(&threads);
  Expect(decoder != nullptr, "decoder_new");
  Cutter cut{Hash(data, size)};
  korva_layout streamedLayout{};
  Same(memory, Stream(decoder, data, size, cut, false, &streamedLayout), "streamed in pieces");
  if (memory.status == KORVA_OK) {
    Expect(SameInfo(scanned, info), "scan's and read_info's header");
    Expect(SameLayout(layout, streamedLayout), "scan's and push's layout");
    korva_info streamedInfo{};
    const int status = korva_decoder_info(decoder, &streamedInfo);
    Expect(status == KORVA_OK && SameInfo(streamedInfo, info), "decoder_info and read_info",
           KORVA_OK, status);
  }
  if (size <= 4096 && memory.bytes.size() <= 65536) {
    Expect(korva_decoder_reset(decoder) == KORVA_OK, "decoder_reset");
    Same(memory, Stream(decoder, data, size, cut, true, &streamedLayout), "streamed bytewise");
  }
  korva_decoder_free(decoder);

  // The same on threads kept from case to case: a scan bounded to them,
  // and for one case in four a decoder per thread count that lives on
  // (reset between files, its threads and buffers reused).
  korva_layout boundedLayout{};
  const int bounded = korva_scan_with(data, size, &threads, nullptr, &boundedLayout);
  Expect(bounded == scan && (scan != KORVA_OK || SameLayout(layout, boundedLayout)),
         "scan on threads", scan, bounded);
  if ((Hash(data, size) >> 20) % 4 == 0) {
    static korva_decoder* kept[17] = {};
    korva_decoder*& reused = kept[threads.threads];
    if (reused == nullptr) reused = korva_decoder_new_with(&threads);
    Expect(reused != nullptr && korva_decoder_reset(reused) == KORVA_OK, "kept decoder");
    Cutter again{Hash(data, size) ^ 0x9E3779B97F4A7C15u};
    korva_layout keptLayout{};
    Same(memory, Stream(reused, data, size, again, false, &keptLayout), "kept decoder's pieces");
  }
  return 0;
}
