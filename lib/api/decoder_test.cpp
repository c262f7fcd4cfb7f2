// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The streaming decoder against korva_decode and korva_scan: the same bytes,
// status and layout however the input and the output room are cut, above all
// where a piece ends inside a block header and the next one is large enough
// for the fast kernels.

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <set>
#include <vector>

#include "korva.h"
#include "testing/stream_generator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarvelin::testing::StreamBuilder;

struct Result {
  int status = KORVA_MORE;
  Bytes bytes;
  korva_layout layout{};
};

bool operator==(const korva_layout& a, const korva_layout& b) {
  return a.stream_size == b.stream_size && a.blocks == b.blocks && a.overshoot == b.overshoot;
}

Result Whole(const Bytes& file) {
  Result r;
  korva_info info{};
  const std::size_t capacity =
      korva_read_info(file.data(), file.size(), &info) == KORVA_OK ? info.data_length : 0;
  r.bytes.resize(capacity);
  std::size_t written = 0;
  r.status = korva_decode(file.data(), file.size(), r.bytes.data(), capacity, &written);
  r.bytes.resize(written);
  if (korva_scan(file.data(), file.size(), nullptr, &r.layout) != r.status) r.status = -100;
  return r;
}

// Feeds the file in pieces whose sizes `piece` chooses, into output rooms
// `room` chooses, the way korva.h's usage loop does.
template <typename Piece, typename Room>
Result Streamed(const Bytes& file, Piece piece, Room room) {
  Result r;
  korva_decoder* d = korva_decoder_new();
  EXPECT_NE(d, nullptr);
  if (d == nullptr) return r;
  Bytes out;
  std::size_t at = 0;
  while (r.status == KORVA_MORE) {
    const std::size_t n = std::min(piece(), file.size() - at);
    const std::size_t capacity = room();
    out.resize(std::max<std::size_t>(capacity, 1));
    std::size_t used = 0, got = 0;
    r.status = korva_decoder_push(d, file.data() + at, n, &used, out.data(), capacity, &got);
    at += used;
    r.bytes.insert(r.bytes.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got));
    if (r.status == KORVA_MORE && at == file.size() && got < capacity) {
      r.status = korva_decoder_finish(d);
    }
  }
  if (r.status == KORVA_OK) {
    EXPECT_EQ(korva_decoder_layout(d, &r.layout), KORVA_OK);
    EXPECT_EQ(r.layout.stream_size, at) << "input taken past the stream's end";
  }
  korva_decoder_free(d);
  return r;
}

void ExpectSame(const Result& whole, const Result& streamed, const std::string& how) {
  ASSERT_EQ(streamed.status, whole.status) << how;
  ASSERT_EQ(streamed.bytes.size(), whole.bytes.size()) << how;
  const auto diff = std::mismatch(whole.bytes.begin(), whole.bytes.end(), streamed.bytes.begin());
  ASSERT_TRUE(diff.first == whole.bytes.end())
      << how << ": first wrong byte at " << (diff.first - whole.bytes.begin());
  if (whole.status == KORVA_OK) {
    EXPECT_TRUE(streamed.layout == whole.layout) << how;
  }
}

// The case that lost a header bit: the first piece ends 11 bits into a
// repeat block's header, the second (all the rest) goes to the kernels.
TEST(KorvaDecoder, ABulkPieceAfterPartOfABlockHeader) {
  StreamBuilder b(0, 0x80);
  b.Differences(2, {1, -2, 3});
  for (int k = 0; k < 40; ++k) {
    b.Repeat(512);
    b.Bits(511, 9).Bits(3, 3);
    for (int i = 0; i < 512; ++i) b.Bits(static_cast<std::uint32_t>(i * 7) & 15u, 4);
  }
  b.Header().DataLength = 1 + 3 + 40 * 1024;
  const Bytes file = b.File();
  const Result whole = Whole(file);
  ASSERT_EQ(whole.status, KORVA_OK);
  bool first = true;
  const Result streamed = Streamed(
      file,
      [&] {
        const std::size_t n = first ? 19 : file.size();
        first = false;
        return n;
      },
      [] { return std::size_t{1} << 16; });
  ExpectSame(whole, streamed, "19 bytes, then the rest");
}

// Every count of held header bits (0 to 11) at a piece's end, before a piece
// the kernels take: block headers at every bit offset, a cut at each byte
// boundary inside each of them.
TEST(KorvaDecoder, EveryCountOfHeldHeaderBits) {
  std::mt19937 rng(5);
  StreamBuilder b(0, 0x11);
  std::vector<std::uint64_t> headers;  // stream bit where each block starts
  std::int64_t produced = 1;
  for (unsigned n = 1; n <= 24; ++n) {
    headers.push_back(b.BitCount());
    // Blocks of 12 + 3n bits: headers start at every bit offset.
    std::vector<int> steps(n, 1);
    b.Differences(2, steps);
    produced += n;
    headers.push_back(b.BitCount());
    b.Repeat(n);
    produced += n;
  }
  produced += tarvelin::fast::AppendRandomBlocks(b, rng, 400);
  b.Header().DataLength = static_cast<std::int32_t>(produced);
  const Bytes file = b.File();
  const Result whole = Whole(file);
  ASSERT_EQ(whole.status, KORVA_OK);

  std::set<unsigned> held;
  for (const std::uint64_t start : headers) {
    for (std::uint64_t bit = (start + 7) / 8 * 8; bit < start + 12; bit += 8) {
      const auto cut = static_cast<std::size_t>(tarvelin::HeaderSize + bit / 8);
      held.insert(static_cast<unsigned>(bit - start));
      bool first = true;
      const Result streamed = Streamed(
          file,
          [&] {
            const std::size_t n = first ? cut : file.size();
            first = false;
            return n;
          },
          [] { return std::size_t{1} << 20; });
      ExpectSame(whole, streamed, "cut at byte " + std::to_string(cut));
    }
  }
  EXPECT_EQ(held.size(), 12u) << "not every count of held bits was reached";
}

// Multi-megabyte streams cut in pieces of every size class, a new class for
// every piece, into output rooms of every class: whole, cut short, and with
// bytes after the stream.
TEST(KorvaDecoder, MegabyteStreamsInPiecesOfEverySize) {
  static constexpr std::array<std::size_t, 12> Classes = {
      1, 2, 11, 4095, 4096, 4097, 16001, 65536, 65537, 300000, 1 << 20, (1 << 20) + 3};
  std::mt19937 rng(23);
  tarvelin::fast::BlockMix soundLike;
  soundLike.widthWeights = {6, 2, 4, 6, 5, 3, 1, 1};
  for (const tarvelin::fast::BlockMix& mix : {tarvelin::fast::BlockMix{}, soundLike}) {
    StreamBuilder b(0, 0x42);
    const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(b, rng, 50000, mix);
    b.Header().DataLength = static_cast<std::int32_t>(1 + yield - 100);
    const Bytes full = b.File();
    ASSERT_GT(full.size(), 2000000u);
    Bytes trailing = full;
    trailing.insert(trailing.end(), 5000, 0xA5);
    const Bytes shorter(full.begin(), full.end() - 3000);
    for (const Bytes* file : std::array<const Bytes*, 3>{&full, &trailing, &shorter}) {
      const Result whole = Whole(*file);
      for (int schedule = 0; schedule < 4; ++schedule) {
        std::mt19937 cuts(static_cast<unsigned>(schedule));
        const auto pick = [&] {
          const std::size_t c = Classes[cuts() % Classes.size()];
          // Mostly large pieces: small ones only now and then, to stay fast.
          return cuts() % 4 == 0 || c >= 4095 ? c : std::size_t{4096};
        };
        const Result streamed =
            Streamed(*file, pick, [&] { return std::max<std::size_t>(pick(), 4096); });
        ExpectSame(whole, streamed, "schedule " + std::to_string(schedule));
      }
    }
  }
}

// Large pieces with room for the decoder's threads: every thread count gives
// korva_decode's bytes, status and layout, whatever the first cut.
TEST(KorvaDecoder, ThreadsOnLargePieces) {
  std::mt19937 rng(31);
  StreamBuilder b(0, 0x42);
  const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(b, rng, 90000);
  b.Header().DataLength = static_cast<std::int32_t>(yield - 3);
  const Bytes file = b.File();
  const Bytes cut(file.begin(), file.end() - 777);
  for (const Bytes* f : std::array<const Bytes*, 2>{&file, &cut}) {
    const Result whole = Whole(*f);
    for (const std::size_t first : {f->size(), std::size_t{737}, std::size_t{(1 << 20) + 5}}) {
      for (int threads = 1; threads <= 16; ++threads) {
        const korva_decode_options options{threads};
        korva_decoder* d = korva_decoder_new_with(&options);
        ASSERT_NE(d, nullptr);
        Result r;
        Bytes out(8 << 20);
        std::size_t at = 0;
        bool firstPiece = true;
        while (r.status == KORVA_MORE) {
          const std::size_t n = std::min(firstPiece ? first : f->size(), f->size() - at);
          firstPiece = false;
          std::size_t used = 0, got = 0;
          r.status = korva_decoder_push(d, f->data() + at, n, &used, out.data(),
                                        threads % 2 ? out.size() : (4 << 20) + 1, &got);
          at += used;
          r.bytes.insert(r.bytes.end(), out.begin(),
                         out.begin() + static_cast<std::ptrdiff_t>(got));
          if (r.status == KORVA_MORE && at == f->size() && used == n && got == 0) {
            r.status = korva_decoder_finish(d);
          }
        }
        if (r.status == KORVA_OK) {
          EXPECT_EQ(korva_decoder_layout(d, &r.layout), KORVA_OK);
        }
        korva_decoder_free(d);
        ExpectSame(whole, r,
                   std::to_string(threads) + " threads, first piece " + std::to_string(first));
      }
    }
  }
  const korva_decode_options negative{-1};
  EXPECT_EQ(korva_decoder_new_with(&negative), nullptr);
}

// A DataLength of 0 gives no byte at all, not even FirstSample, and 1 gives
// FirstSample alone: whatever blocks follow the header, in any pieces.
TEST(KorvaDecoder, DataLengthZeroAndOne) {
  for (const std::int32_t dataLength : {0, 1}) {
    for (const bool blocksAfter : {false, true}) {
      StreamBuilder b(dataLength, 0x55);
      if (blocksAfter) b.Repeat(300);
      const Bytes file = b.File();
      const Result whole = Whole(file);
      ASSERT_EQ(whole.status, KORVA_OK);
      ASSERT_EQ(whole.bytes, Bytes(static_cast<std::size_t>(dataLength), 0x55));
      for (const std::size_t piece : {std::size_t{1}, file.size()}) {
        const std::string how = "DataLength " + std::to_string(dataLength) + ", pieces of " +
                                std::to_string(piece) + (blocksAfter ? ", blocks after" : "");
        ExpectSame(whole,
                   Streamed(
                       file, [&] { return piece; }, [] { return 512; }),
                   how);
      }
    }
  }
}

// All of a file taken, but not all of its output: finish says the bytes wait
// for room, never that the stream was cut, however many bits of codes are
// held (one code's exactly among them); the rest then comes out. Files that
// end in codes of every width and count, output rooms of every size.
TEST(KorvaDecoder, FinishWithOutputWaitingIsNoTruncation) {
  int waiting = 0;
  for (unsigned width = 1; width <= 7; ++width) {
    for (int codes = 1; codes <= 12; ++codes) {
      StreamBuilder b(1 + 2 + codes, 0x40);
      b.Repeat(2);
      b.Differences(width, std::vector<int>(static_cast<std::size_t>(codes), 1));
      const Bytes file = b.File();
      const Result whole = Whole(file);
      ASSERT_EQ(whole.status, KORVA_OK);
      for (std::size_t room = 0; room < whole.bytes.size(); ++room) {
        SCOPED_TRACE("width " + std::to_string(width) + ", " + std::to_string(codes) +
                     " codes, room " + std::to_string(room));
        korva_decoder* d = korva_decoder_new();
        ASSERT_NE(d, nullptr);
        Bytes out(whole.bytes.size());
        std::size_t used = 0, got = 0;
        ASSERT_EQ(korva_decoder_push(d, file.data(), file.size(), &used, out.data(), room, &got),
                  KORVA_MORE);
        if (used == file.size()) {
          ++waiting;
          EXPECT_EQ(korva_decoder_finish(d), KORVA_ERR_BUFFER_TOO_SMALL);
          std::size_t rest = 0;
          EXPECT_EQ(
              korva_decoder_push(d, nullptr, 0, &used, out.data() + got, out.size() - got, &rest),
              KORVA_OK);
          EXPECT_EQ(got + rest, whole.bytes.size());
          EXPECT_TRUE(out == whole.bytes);
        }
        korva_decoder_free(d);
      }
    }
  }
  EXPECT_GT(waiting, 20) << "too few files were taken whole";
}

// NULL buffers of size 0 are allowed: no input at all, and no output room
// while a repeat block waits.
TEST(KorvaDecoder, NullBuffersOfSizeZero) {
  StreamBuilder b(1 + 300, 0x55);
  b.Repeat(300);
  const Bytes file = b.File();
  korva_decoder* d = korva_decoder_new();
  ASSERT_NE(d, nullptr);
  std::size_t used = 1, got = 1;
  std::array<std::uint8_t, 512> out{};
  EXPECT_EQ(korva_decoder_push(d, nullptr, 0, &used, out.data(), out.size(), &got), KORVA_MORE);
  EXPECT_EQ(used + got, 0u);
  EXPECT_EQ(korva_decoder_push(d, file.data(), file.size(), &used, out.data(), 1, &got),
            KORVA_MORE);
  EXPECT_EQ(used, file.size());
  EXPECT_EQ(korva_decoder_push(d, nullptr, 0, &used, nullptr, 0, &got), KORVA_MORE);
  EXPECT_EQ(korva_decoder_push(d, nullptr, 0, &used, out.data() + 1, 300, &got), KORVA_OK);
  EXPECT_EQ(got, 300u);
  EXPECT_TRUE(
      std::all_of(out.begin(), out.begin() + 301, [](std::uint8_t v) { return v == 0x55; }));
  korva_decoder_free(d);
}

}  // namespace
