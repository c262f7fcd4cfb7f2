// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The check record through the C API: written by the encoders on request,
// verified by korva_decode and the streaming decoder, placed by korva_scan.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "korva.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// A random walk from 128 in steps of -6 to 6, so neighbouring samples stay close. The same `n` and
// `seed` give the same samples within a run; `n` = 0 gives an empty vector.
Bytes Walk(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes samples(n);
  int value = 128;
  for (auto& s : samples) {
    value += std::uniform_int_distribution<int>(-6, 6)(rng);
    // `value` is not clamped: the cast wraps modulo 256, so 258 is stored as 2.
    s = static_cast<std::uint8_t>(value);
  }
  return samples;
}

const korva_format Format = {11025, 8, 1};

// Encodes into a buffer with room for the bound plus the record, which is then cut to the bytes
// written. EXPECT, not ASSERT, because a fatal assertion needs a function that returns void.
Bytes Encode(const Bytes& samples, bool check) {
  korva_encode_options options{};
  options.check = check ? 1 : 0;
  Bytes file(korva_encode_bound(samples.size()) + KORVA_CHECK_SIZE);
  std::size_t written = 0;
  EXPECT_EQ(korva_encode_with(samples.data(), samples.size(), &Format, &options, file.data(),
                              file.size(), &written),
            KORVA_OK);
  file.resize(written);
  return file;
}

struct Streamed {
  int status = KORVA_MORE;
  Bytes samples;
  std::uint8_t check = 0;
  std::size_t untaken = 0;  // input the decoder left: trailing bytes
};

// The documented loop: pushes to the end of the input, then finishes.
Streamed Stream(const Bytes& file, std::size_t piece) {
  Streamed r;
  korva_decoder* d = korva_decoder_new();
  std::vector<std::uint8_t> out(1 << 16);
  // KORVA_OK does not end this loop: with one-byte pieces the stream is done before the first byte
  // of its record has been pushed. Only an error status stops it early.
  for (std::size_t at = 0; at < file.size() && r.status >= KORVA_OK; at += piece) {
    const std::size_t n = std::min(piece, file.size() - at);
    std::size_t taken = 0;
    for (;;) {
      std::size_t used = 0;
      std::size_t got = 0;
      r.status = korva_decoder_push(d, file.data() + at + taken, n - taken, &used, out.data(),
                                    out.size(), &got);
      taken += used;
      r.samples.insert(r.samples.end(), out.begin(),
                       out.begin() + static_cast<std::ptrdiff_t>(got));
      // A full output may hide samples still waiting in the decoder, so a piece that is wholly
      // taken is followed by another push, of no input, until a push leaves room.
      if (r.status != KORVA_MORE || (taken == n && got < out.size())) break;
    }
    r.untaken += n - taken;
  }
  // Finishing settles what the pushes left open: KORVA_MORE becomes an error for a stream cut
  // short, but KORVA_OK with a damaged check for a record cut short.
  if (r.status >= KORVA_OK) r.status = korva_decoder_finish(d);
  korva_info info{};
  if (korva_decoder_info(d, &info) == KORVA_OK) r.check = info.check;
  korva_decoder_free(d);
  return r;
}

TEST(CheckRecord, EncodersAddItOnRequestOnly) {
  // An empty stream, one whose single sample is in the header with no block after it, and one with
  // blocks.
  for (const std::size_t n : {std::size_t{0}, std::size_t{1}, std::size_t{5000}}) {
    SCOPED_TRACE(n);
    const Bytes samples = Walk(n, 3);
    const Bytes plain = Encode(samples, false);
    const Bytes checked = Encode(samples, true);
    // The size must hold before the comparison below, which reads plain.size() bytes of `checked`.
    ASSERT_EQ(checked.size(), plain.size() + KORVA_CHECK_SIZE);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), checked.begin()));
    // korva_encode writes the smallest file: no record.
    Bytes alone(korva_encode_bound(n));
    std::size_t written = 0;
    ASSERT_EQ(korva_encode(samples.data(), n, &Format, alone.data(), alone.size(), &written),
              KORVA_OK);
    EXPECT_EQ(written, plain.size());
    // The streaming encoder gives the same file, the record last, whether
    // it knows the length or hands the header back.
    for (const std::uint64_t known : {std::uint64_t{0}, std::uint64_t{n}}) {
      if (known == 0 && n > 0) continue;
      // The callbacks capture nothing, so that they convert to plain function pointers; their
      // state travels through `user` instead.
      struct Io {
        const Bytes* samples;
        std::size_t at = 0;
        Bytes file;
      } io{&samples, 0, {}};
      korva_encode_options options{};
      options.check = 1;
      unsigned char header[15];
      const auto read = [](void* user, void* buffer, std::size_t size) -> long long {
        auto& self = *static_cast<Io*>(user);
        // Gives what is left when less than `size` remains, and 0 at the end of the samples.
        const std::size_t k = std::min<std::size_t>(size, self.samples->size() - self.at);
        std::copy_n(self.samples->data() + self.at, k, static_cast<std::uint8_t*>(buffer));
        self.at += k;
        return static_cast<long long>(k);
      };
      const auto write = [](void* user, const void* bytes, std::size_t size) {
        auto& self = *static_cast<Io*>(user);
        const auto* b = static_cast<const std::uint8_t*>(bytes);
        self.file.insert(self.file.end(), b, b + size);
        return 0;
      };
      ASSERT_EQ(korva_encode_stream(read, write, &io, &Format, &options, known, header), KORVA_OK);
      // With a known length of 0 the header comes back in `header` and not through `write`, so it
      // is put in front before the files are compared.
      if (known == 0) io.file.insert(io.file.begin(), header, header + 15);
      EXPECT_TRUE(io.file == checked) << "known length " << known;
    }
    // One byte short of the record is too small.
    korva_encode_options options{};
    options.check = 1;
    Bytes room(checked.size() - 1);
    EXPECT_EQ(
        korva_encode_with(samples.data(), n, &Format, &options, room.data(), room.size(), &written),
        KORVA_ERR_BUFFER_TOO_SMALL);
  }
}

// Every reader of a whole stream on one file changed in one way: the status
// and check of korva_decode, korva_scan and the streaming decoder (in pieces
// of several sizes), and that the samples given are the file's where the
// status is KORVA_OK.
TEST(CheckRecord, EveryReaderJudgesTheSameFilesAlike) {
  // More samples than the 65536 bytes of output Stream offers, so even a file pushed whole takes
  // at least five pushes to drain.
  const Bytes samples = Walk(300000, 5);
  Bytes other = samples;
  other[150000] ^= 1;
  const Bytes file = Encode(samples, true);
  const Bytes otherFile = Encode(other, true);
  const std::size_t stream = file.size() - KORVA_CHECK_SIZE;
  ASSERT_EQ(otherFile.size(), file.size());

  struct Case {
    const char* name;
    std::function<Bytes()> make;
    int decodeStatus;  // korva_decode's
    int scanStatus;
    // The two checks can differ for one file. korva_scan looks for a record in the file's last
    // bytes, the streaming decoder right after the stream, so a record short of 5 bytes is none to
    // the first and damaged to the second. Both are compared only where the status is KORVA_OK;
    // the 0 in the other cases is filler.
    std::uint8_t scanCheck;
    int streamStatus;
    std::uint8_t streamCheck;
  };
  const Case cases[] = {
      {"whole", [&] { return file; }, KORVA_OK, KORVA_OK, KORVA_CHECK_PRESENT, KORVA_OK,
       KORVA_CHECK_PRESENT},
      {"another sample's record",
       [&] {
         Bytes f(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(stream));
         // Place and length still agree, so only the checksum tells the files apart. korva_scan
         // decodes no samples and accepts the file.
         f.insert(f.end(), otherFile.end() - KORVA_CHECK_SIZE, otherFile.end());
         return f;
       },
       KORVA_ERR_CHECK, KORVA_OK, KORVA_CHECK_PRESENT, KORVA_ERR_CHECK, 0},
      {"another rate in the header",
       [&] {
         Bytes f = file;
         // The samples decode as before, but the header goes into the checksum too.
         f[5] ^= 1;
         return f;
       },
       KORVA_ERR_CHECK, KORVA_OK, KORVA_CHECK_PRESENT, KORVA_ERR_CHECK, 0},
      {"a damaged record",
       [&] {
         Bytes f = file;
         // A bit inside the record. A damaged record proves nothing about the stream, so the
         // samples are given without a checksum to compare.
         f[f.size() - 10] ^= 0x40;
         return f;
       },
       KORVA_OK, KORVA_OK, KORVA_CHECK_DAMAGED, KORVA_OK, KORVA_CHECK_DAMAGED},
      {"a record cut short", [&] { return Bytes(file.begin(), file.end() - 5); }, KORVA_OK,
       KORVA_OK, KORVA_CHECK_NONE, KORVA_OK, KORVA_CHECK_DAMAGED},
      {"bytes after the record",
       [&] {
         Bytes f = file;
         f.insert(f.end(), 100, 0x11);
         return f;
       },
       KORVA_OK, KORVA_OK, KORVA_CHECK_NONE, KORVA_OK, KORVA_CHECK_PRESENT},
      {"bytes between the stream and the record",
       [&] {
         Bytes f = file;
         // The streaming decoder sees no record right after the stream; korva_decoder_finish then
         // finds a sound one in the last bytes it remembered.
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(stream), 3, 0x11);
         return f;
       },
       KORVA_ERR_CHECK, KORVA_ERR_CHECK, 0, KORVA_ERR_CHECK, 0},
      {"a stream that runs into the record",
       [&] {
         Bytes f = file;
         // korva_decode and korva_scan stop before the record and find the stream incomplete,
         // which a sound record turns from KORVA_ERR_TRUNCATED into KORVA_ERR_CHECK. The streaming
         // decoder reads on into the record's bytes.
         f.erase(f.begin() + static_cast<std::ptrdiff_t>(stream) - 3,
                 f.begin() + static_cast<std::ptrdiff_t>(stream));
         return f;
       },
       KORVA_ERR_CHECK, KORVA_ERR_CHECK, 0, KORVA_ERR_CHECK, 0},
      {"a shorter DataLength",
       [&] {
         Bytes f = file;
         // The low byte of 300000 is 224, so taking 1 off needs no borrow. The record still states
         // 300000.
         f[9] = static_cast<std::uint8_t>(f[9] - 1);  // DataLength - 1
         return f;
       },
       KORVA_ERR_CHECK, KORVA_ERR_CHECK, 0, KORVA_ERR_CHECK, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes f = c.make();
    Bytes out(samples.size());
    std::size_t written = 0;
    EXPECT_EQ(korva_decode(f.data(), f.size(), out.data(), out.size(), &written), c.decodeStatus);
    if (c.decodeStatus == KORVA_OK) {
      EXPECT_TRUE(out == samples);
    }
    korva_info info{};
    EXPECT_EQ(korva_scan(f.data(), f.size(), &info, nullptr), c.scanStatus);
    if (c.scanStatus == KORVA_OK) {
      EXPECT_EQ(info.check, c.scanCheck);
    }
    // Passes in the failing cases too: it checks the header and looks for a record, but does not
    // walk the stream.
    ASSERT_EQ(korva_read_info(f.data(), f.size(), &info), KORVA_OK);
    // Pieces of 4093 bytes stay below BulkInput (4096) and go through the byte-wise machine; only
    // the whole file in one piece reaches the fast kernels.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4093}, f.size()}) {
      SCOPED_TRACE(piece);
      const Streamed s = Stream(f, piece);
      EXPECT_EQ(s.status, c.streamStatus);
      if (s.status == KORVA_OK) {
        EXPECT_EQ(s.check, c.streamCheck);
        EXPECT_TRUE(s.samples == samples);
      }
    }
  }
}

// From a seek point the samples before it are never seen: the record is
// taken, not verified, and its place and length still count.
TEST(CheckRecord, ADecoderFromASeekPointTakesTheRecordUnverified) {
  const Bytes samples = Walk(200000, 9);
  const Bytes file = Encode(samples, true);
  korva_seek_point point{};
  ASSERT_EQ(korva_seek_point_at(file.data(), file.size(), 150000, nullptr, &point), KORVA_OK);
  for (const bool apart : {false, true}) {
    SCOPED_TRACE(apart);
    Bytes f = file;
    if (apart) f.insert(f.end() - KORVA_CHECK_SIZE, 3, 0x11);
    korva_decoder* d = korva_decoder_new();
    ASSERT_EQ(korva_decoder_start_at(d, f.data(), &point), KORVA_OK);
    Bytes out(samples.size());
    // The byte that holds the point's bit; the decoder drops the bits before it. For bit 1203 that
    // is byte 150, with 3 bits skipped.
    const std::size_t from = point.bit / 8;
    std::size_t used = 0;
    std::size_t got = 0;
    int status = korva_decoder_push(d, f.data() + from, f.size() - from, &used, out.data(),
                                    out.size(), &got);
    // With the record apart the push still ends in KORVA_OK, as the stream itself is complete;
    // only finishing reports the misplaced record.
    if (status == KORVA_OK) status = korva_decoder_finish(d);
    EXPECT_EQ(status, apart ? KORVA_ERR_CHECK : KORVA_OK);
    // The first byte given is the one before the point's block: for index 1000 the output starts
    // at samples[999].
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                           samples.begin() + point.index - 1));
    korva_info info{};
    if (!apart) {
      ASSERT_EQ(korva_decoder_info(d, &info), KORVA_OK);
      // Present here means sound, in place and of the right length; the checksum was not compared.
      EXPECT_EQ(info.check, KORVA_CHECK_PRESENT);
      EXPECT_EQ(used, f.size() - from);  // the record is no trailing bytes
    }
    korva_decoder_free(d);
  }
}

}  // namespace
