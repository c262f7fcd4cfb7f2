// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Random access against korva_decode: every seek point a scan gives, and
// every range decoded from one, in memory or streaming, is the same bytes as
// a whole decoding, on whole, cut and damaged streams and on any number of
// threads; a range that reaches past the certain bytes fails as the whole
// decoding does, with the certain ones given.

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "korva.h"
#include "testing/stream_generator.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tarvelin::testing::StreamBuilder;

// What one whole decoding gave, kept as the reference the other calls are measured against. A
// failed decoding is kept too: status holds its error, and bytes then ends before dataLength,
// which is the length the header claims.
struct Whole {
  int status = 0;
  Bytes bytes;  // the certain ones
  std::uint32_t dataLength = 0;
};

// The buffer takes the header's full length, so a short result comes from the stream and not from
// lack of room. The status is only recorded, since cut and damaged files are expected to fail
// here; the header itself must read well, so callers damage only what follows it.
Whole DecodeWhole(const Bytes& file) {
  Whole w;
  korva_info info{};
  EXPECT_EQ(korva_read_info(file.data(), file.size(), &info), KORVA_OK);
  w.dataLength = info.data_length;
  w.bytes.resize(info.data_length);
  std::size_t written = 0;
  w.status = korva_decode(file.data(), file.size(), w.bytes.data(), w.bytes.size(), &written);
  // From here on bytes.size() is the number of certain bytes, which the range and point checks
  // rely on.
  w.bytes.resize(written);
  return w;
}

// Runs the scan with room for the points of the full header length, then keeps the count it
// reported. On a cut stream that count is smaller, and the error goes to *status for the caller to
// compare.
std::vector<korva_seek_point> Scan(const Bytes& file, std::uint32_t spacing, int threads,
                                   int* status) {
  korva_info info{};
  korva_read_info(file.data(), file.size(), &info);
  std::vector<korva_seek_point> points(korva_seek_point_count(info.data_length, spacing));
  const korva_decode_options options{threads};
  std::size_t count = 0;
  *status = korva_find_seek_points(file.data(), file.size(), spacing, &options, points.data(),
                                   points.size(), &count);
  points.resize(count);
  return points;
}

// Decodes [first, first + count) from `point` and checks it against the
// whole decoding: exact where certain, KORVA_ERR_TRUNCATED past that.
void ExpectRange(const Bytes& file, const Whole& whole, const korva_seek_point& point,
                 std::uint32_t first, std::uint32_t count, int threads, const std::string& how) {
  // One byte more than the range, filled with 0xEE, while the call is told a capacity of count:
  // the last byte shows a write past the range, even for a range that fails.
  Bytes out(count + 1, 0xEE);
  // A value other than zero, so that a call that leaves written alone on failure is noticed when
  // no byte is certain.
  std::size_t written = 7;
  const korva_decode_options options{threads};
  const int status = korva_decode_range(file.data(), file.size(), &point, first, count, &options,
                                        out.data(), count, &written);
  // How much of the range the whole decoding reached. With 1000 certain bytes, first 900 and count
  // 300, it is 100; when first is at 1000 or beyond, it is 0 and the subtraction, which would
  // wrap, is not made.
  const std::size_t certain =
      std::min<std::size_t>(count, whole.bytes.size() > first ? whole.bytes.size() - first : 0);
  // The sum is made in 64 bits, since first + count could wrap in 32. In the example above 1200 is
  // over 1000, so the range must fail with the whole decoding's own status.
  const bool inside = std::uint64_t{first} + count <= whole.bytes.size();
  ASSERT_EQ(status, inside ? KORVA_OK : whole.status) << how;
  ASSERT_EQ(written, certain) << how;
  ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(certain),
                         whole.bytes.begin() + static_cast<std::ptrdiff_t>(first)))
      << how;
  ASSERT_EQ(out[count], 0xEE) << how << ": written past the range";
}

// Feeds the file from the byte that holds the point's bit, in pieces of
// random sizes; the bytes given must be the whole decoding's from index - 1.
void ExpectStreamedFrom(const Bytes& file, const Whole& whole, const korva_seek_point& point,
                        std::mt19937& rng, const std::string& how) {
  korva_decoder* d = korva_decoder_new();
  ASSERT_NE(d, nullptr);
  // The decoder gets the header from file.data() and its place from the point; the pushes below
  // then begin in the middle of the file and never hand it the header.
  ASSERT_EQ(korva_decoder_start_at(d, file.data(), &point), KORVA_OK) << how;
  Bytes got;
  Bytes out(70000);
  // A point may lie inside a byte, and pushes are in whole bytes: for bit 1003 the first byte
  // pushed is 125, and the decoder has to skip its first 3 bits by itself.
  std::size_t at = static_cast<std::size_t>(point.bit / 8);
  int status = KORVA_MORE;
  while (status == KORVA_MORE) {
    // From 1 to 9000 bytes, but no more than the file still has. At the end of the file n is 0,
    // and the push then only fetches output that is still waiting.
    const std::size_t n = std::min<std::size_t>(1 + rng() % 9000, file.size() - at);
    // Room from a single byte up to the whole buffer, so output stops at arbitrary places inside
    // blocks as well as input.
    const std::size_t room = 1 + rng() % out.size();
    std::size_t used = 0, written = 0;
    status = korva_decoder_push(d, file.data() + at, n, &used, out.data(), room, &written);
    // Only the bytes taken count; what a push leaves because its output room is full is offered
    // again in the next one.
    at += used;
    got.insert(got.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written));
    // The input is declared ended only once all of it is taken and the last push left room unused.
    // A full buffer may mean that bytes are still waiting, and finishing then would lose them from
    // got.
    if (status == KORVA_MORE && at == file.size() && written < room) {
      status = korva_decoder_finish(d);
    }
  }
  // The decoder's first output is the byte just before index, the one the point carries in
  // previous, so a point with index 1 gives the whole decoding from byte 0.
  const std::size_t from = point.index - 1;
  EXPECT_EQ(status, whole.status) << how;
  ASSERT_EQ(got.size(), whole.bytes.size() - from) << how;
  EXPECT_TRUE(
      std::equal(got.begin(), got.end(), whole.bytes.begin() + static_cast<std::ptrdiff_t>(from)))
      << how;
  // A decoder started in the middle must still report the layout in terms of the whole file, equal
  // to what korva_scan finds from the beginning. This is compared only for a stream that ended
  // well.
  if (status == KORVA_OK) {
    korva_layout layout{}, expected{};
    ASSERT_EQ(korva_decoder_layout(d, &layout), KORVA_OK);
    ASSERT_EQ(korva_scan(file.data(), file.size(), nullptr, &expected), KORVA_OK);
    EXPECT_EQ(layout.stream_size, expected.stream_size) << how;
    EXPECT_EQ(layout.overshoot, expected.overshoot) << how;
  }
  korva_decoder_free(d);
}

// Every point of a scan against the whole decoding and the layout rule
// (points[k] holds byte k * spacing), ranges from a sample of them.
void ExpectSeekable(const Bytes& file, std::uint32_t spacing, int threads, std::mt19937& rng,
                    const std::string& how) {
  // The reference is made from the very file under test, so a damaged stream is compared with its
  // own decoding, not with that of the file it came from.
  const Whole whole = DecodeWhole(file);
  int status = 0;
  const std::vector<korva_seek_point> points = Scan(file, spacing, threads, &status);
  ASSERT_EQ(status, whole.status) << how;
  // A scan that fails still owes a point for each multiple of spacing among the certain bytes, so
  // the expected count comes from those and not from the header's length.
  const std::size_t expected =
      whole.status == KORVA_OK
          ? korva_seek_point_count(whole.dataLength, spacing)
          : korva_seek_point_count(static_cast<std::uint32_t>(whole.bytes.size()), spacing);
  ASSERT_EQ(points.size(), expected) << how;
  for (std::size_t k = 0; k < points.size(); ++k) {
    const korva_seek_point& p = points[k];
    // Widened before the multiplication, so that k * spacing cannot wrap in 32 bits.
    const std::uint64_t byte = std::uint64_t{spacing} * k;
    ASSERT_GE(p.index, 1u) << how;
    // With the next check this says that the point's block is the one that holds the byte:
    // decoding from it gives index - 1 first and reaches the byte within 512 more. For spacing 511
    // and k = 2 the byte is 1022, and index may be 511 to 1023.
    ASSERT_LE(p.index - 1, byte) << how << " point " << k;
    ASSERT_LT(byte, p.index + 512u) << how << " point " << k;
    // previous has to be the decoded byte before index, since a decoder that starts here has
    // nothing else to continue from.
    ASSERT_EQ(p.previous, whole.bytes[p.index - 1]) << how << " point " << k;
  }
  // The scan of a badly cut stream may give no points; the loop test then also keeps the modulus
  // below from being zero.
  for (int n = 0; n < 12 && !points.empty(); ++n) {
    const korva_seek_point& p = points[rng() % points.size()];
    // Starts at the first byte the point can give and goes up to spacing + 599 further, so that
    // first may also lie well past the next point. At spacing 1 the offset is 0 to 600, more than
    // a block of 512.
    const std::uint32_t first = p.index - 1 + static_cast<std::uint32_t>(rng() % (spacing + 600));
    // A range outside the header's length is an invalid argument, not a truncated stream, so it is
    // left out here; BadArguments covers it.
    if (first >= whole.dataLength) continue;
    const std::uint32_t longest = whole.dataLength - first;
    // Every third range runs to the end of DataLength, which takes it past the certain bytes of a
    // cut stream. The others have 1 to 200000 bytes; longest is at least 1 here, so the modulus is
    // not zero.
    const std::uint32_t count =
        n % 3 == 0 ? longest : static_cast<std::uint32_t>(rng() % std::min(longest, 200000u)) + 1;
    ExpectRange(file, whole, p, first, count, threads,
                how + " range " + std::to_string(first) + "+" + std::to_string(count));
  }
  for (int n = 0; n < 3 && !points.empty(); ++n) {
    ExpectStreamedFrom(file, whole, points[rng() % points.size()], rng, how + " streamed");
  }
}

// Builds a file whose header length differs from what its blocks give by dataLengthOffset. The 1
// added is the first sample, which the header itself carries. With a yield of 900, an offset of -7
// writes 894 and ends inside the blocks, while 50 writes 951 for a stream that gives only 901. The
// length is kept at 1 or more.
Bytes RandomStream(std::mt19937& rng, unsigned blocks, const tarvelin::fast::BlockMix& mix,
                   int dataLengthOffset) {
  StreamBuilder b(0, static_cast<std::uint8_t>(rng()));
  const std::int64_t yield = tarvelin::fast::AppendRandomBlocks(b, rng, blocks, mix);
  b.Header().DataLength =
      static_cast<std::int32_t>(std::max<std::int64_t>(1 + yield + dataLengthOffset, 1));
  return b.File();
}

// Small streams in every shape the whole decoding knows: exact, ending inside
// the last block, cut short of DataLength, cut inside the file at every byte
// of its end, and with flipped bits, at spacings below, at and above a block.
TEST(SeekPoints, SmallStreamsWholeCutAndDamaged) {
  // A fixed seed, so a failure comes back on the next run; the text in how names the stream and
  // spacing.
  std::mt19937 rng(2027);
  for (int n = 0; n < 60; ++n) {
    tarvelin::fast::BlockMix mix;
    // Odd streams may have runs up to 512, even ones only short runs with a limit of 1 to 40.
    mix.maxRunLength = n % 2 ? 512 : 1 + static_cast<unsigned>(rng() % 40);
    const Bytes file = RandomStream(rng, 1 + static_cast<unsigned>(rng() % 300), mix,
                                    n % 3 == 0 ? 0 : (n % 3 == 1 ? -7 : 50));
    for (const std::uint32_t spacing : {1u, 3u, 511u, 512u, 4000u}) {
      const std::string how = "stream " + std::to_string(n) + " spacing " + std::to_string(spacing);
      ExpectSeekable(file, spacing, 1, rng, how);
      if (file.size() > 40) {
        // Takes 1 to 25 bytes off the end. A file of more than 40 keeps at least 16, so the 15
        // header bytes stay and DecodeWhole can still read them.
        const Bytes cut(file.begin(), file.end() - 1 - static_cast<std::ptrdiff_t>(rng() % 25));
        ExpectSeekable(cut, spacing, 1, rng, how + " cut");
      }
      Bytes damaged = file;
      // Up to three flipped bits, from byte 16 on: the header is untouched, so its length still
      // holds while the blocks may decode to other bytes or run out early.
      for (int flip = 0; flip < 3 && damaged.size() > 16; ++flip) {
        damaged[16 + rng() % (damaged.size() - 16)] ^= static_cast<std::uint8_t>(1u << (rng() % 8));
      }
      ExpectSeekable(damaged, spacing, 1, rng, how + " damaged");
    }
  }
}

// A stream of many megabytes, long repeats among sound-like blocks, whole and
// cut: the same points and ranges on every thread count.
TEST(SeekPoints, LargeStreamsOnEveryThreadCount) {
  std::mt19937 rng(45);
  StreamBuilder b(0, 0x80);
  tarvelin::fast::BlockMix mix;
  mix.widthWeights = {2, 2, 4, 6, 5, 3, 1, 1};
  std::int64_t yield = 0;
  for (int i = 0; i < 700; ++i) {
    yield += tarvelin::fast::AppendRandomBlocks(b, rng, 60, mix);
    // The repeats alone give 700 * 20 * 512 = 7168000 bytes from little input, so equal shares of
    // the file hold very unequal shares of the output.
    for (int r = 0; r < 20; ++r) b.Repeat(512);
    yield += 20 * 512;
  }
  b.Header().DataLength = static_cast<std::int32_t>(1 + yield);
  const Bytes file = b.File();
  // Makes sure the stream really exceeds 8388608 samples, whatever the random blocks gave.
  ASSERT_GT(yield, 8 << 20);
  // The header still claims the full length, so decoding the cut file has to end with an error.
  const Bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() * 2 / 3));
  const Whole whole = DecodeWhole(file);
  int status = 0;
  // The points from one thread are the reference for the other thread counts.
  const std::vector<korva_seek_point> reference = Scan(file, 65536, 1, &status);
  ASSERT_EQ(status, KORVA_OK);
  for (int threads : {0, 2, 3, 7, 16}) {
    const std::vector<korva_seek_point> points = Scan(file, 65536, threads, &status);
    ASSERT_EQ(status, KORVA_OK);
    ASSERT_EQ(points.size(), reference.size());
    for (std::size_t k = 0; k < points.size(); ++k) {
      // The bit is compared as well as the index, so threads may not settle on another block start
      // even if decoding from it would give the same bytes.
      ASSERT_EQ(points[k].bit, reference[k].bit) << threads << " threads, point " << k;
      ASSERT_EQ(points[k].index, reference[k].index);
      ASSERT_EQ(points[k].previous, reference[k].previous);
    }
    // A long range from the start, one from the middle to the end.
    ExpectRange(file, whole, points[0], 0, whole.dataLength, threads, "whole range");
    // This range begins 101 bytes after the first one its point can give, so decoding has to drop
    // output before the range, and it ends exactly at DataLength.
    const korva_seek_point& middle = points[points.size() / 2];
    ExpectRange(file, whole, middle, middle.index + 100, whole.dataLength - middle.index - 100,
                threads, "second half");
  }
  // On the cut file each thread count must find the same end of the certain bytes as the whole
  // decoding does.
  for (int threads : {1, 4, 16}) {
    ExpectSeekable(cut, 65536, threads, rng, std::to_string(threads) + " threads, cut");
  }
  // 1000000 is not a multiple of 512, unlike the 65536 used above.
  ExpectSeekable(file, 1000000, 4, rng, "spacing of a megabyte");
}

// A scan a window at a time, each window from the last point's byte on,
// gives the whole scan's points, on whole and cut files, whatever the
// window's size (down to the blocks of one spacing) and capacity.
TEST(SeekPoints, ScanInWindowsIsTheWholeScan) {
  std::mt19937 rng(77);
  const Bytes whole = RandomStream(rng, 6000, {}, -2);
  const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  for (const Bytes* file : {&whole, &cut}) {
    for (const std::uint32_t spacing : {600u, 5000u}) {
      int status = 0;
      const std::vector<korva_seek_point> expected = Scan(*file, spacing, 1, &status);
      // The smallest window is 3 * spacing + 1024 bytes, 2824 for a spacing of 600; the largest
      // takes the rest of the file in one call.
      for (const std::size_t windowSize :
           {std::size_t{3} * spacing + 1024, std::size_t{40000}, file->size()}) {
        // room[0] is taken by the point a call continues from, so a capacity of 2 allows one new
        // point a call and is the least that makes progress.
        for (const std::size_t capacity : {std::size_t{2}, std::size_t{7}, std::size_t{100000}}) {
          const std::string how = "window " + std::to_string(windowSize) + " capacity " +
                                  std::to_string(capacity) + " spacing " + std::to_string(spacing);
          // The point for byte 0 is known without a scan: bit 120 is the first after the 15 header
          // bytes, index is 1, and the byte before it is the header's last, at offset 14.
          std::vector<korva_seek_point> got = {{120, 1, (*file)[14]}};
          std::vector<korva_seek_point> room(capacity);
          int last = KORVA_MORE;
          for (int calls = 0; last == KORVA_MORE; ++calls) {
            // Stops the test if the calls keep returning KORVA_MORE without coming to an end.
            ASSERT_LT(calls, 100000) << how;
            // A call goes on from the point in room[0], so the last one found has to be put there
            // before each call.
            room[0] = got.back();
            // The new window begins at the byte that holds the last point's bit, so the windows
            // overlap and a block that the previous one cut is seen again from its start.
            const auto offset = static_cast<std::size_t>(room[0].bit / 8);
            const std::size_t size = std::min(windowSize, file->size() - offset);
            // The sample the point in room[0] stands for, not its index: with 4 points found at
            // spacing 600 it is 1800, and the next point is for 2400.
            const auto first = static_cast<std::uint32_t>((got.size() - 1) * spacing);
            std::size_t count = 0;
            last =
                korva_find_seek_points_in(file->data(), file->data() + offset, size, offset, first,
                                          spacing, nullptr, room.data(), capacity, &count);
            ASSERT_TRUE(last == KORVA_OK || last == KORVA_MORE) << how << " " << last;
            ASSERT_GE(count, 1u);
            // count includes room[0], which got already holds; copying from 0 would double that
            // point.
            got.insert(got.end(), room.begin() + 1,
                       room.begin() + static_cast<std::ptrdiff_t>(count));
            // A cut file never gives KORVA_OK: the call keeps asking for more input. Once the
            // window reaches the end of the file and brings no new point, nothing further can
            // come.
            if (last == KORVA_MORE && offset + size == file->size() && count == 1) break;
          }
          // The two scans agree only on whether the stream is complete: for a cut file the
          // windowed one ends on KORVA_MORE, where the whole scan returns an error.
          EXPECT_EQ(last == KORVA_OK, status == KORVA_OK) << how;
          ASSERT_EQ(got.size(), expected.size()) << how;
          for (std::size_t k = 0; k < got.size(); ++k) {
            ASSERT_EQ(got[k].bit, expected[k].bit) << how << " point " << k;
            ASSERT_EQ(got[k].index, expected[k].index) << how << " point " << k;
            ASSERT_EQ(got[k].previous, expected[k].previous) << how << " point " << k;
          }
        }
      }
    }
  }
}

// The one point for a byte is the scan's, found without the blocks after it.
TEST(SeekPoints, OnePointForAByte) {
  std::mt19937 rng(8);
  const Bytes file = RandomStream(rng, 3000, {}, -3);
  const Whole whole = DecodeWhole(file);
  ASSERT_EQ(whole.status, KORVA_OK);
  int status = 0;
  // At spacing 1 there is a point for every byte, so points[index] is the answer expected for
  // index.
  const std::vector<korva_seek_point> points = Scan(file, 1, 1, &status);
  ASSERT_EQ(status, KORVA_OK);
  for (std::uint32_t index = 0; index < whole.dataLength;
       index += 1 + static_cast<std::uint32_t>(rng() % 700)) {
    korva_seek_point p{};
    ASSERT_EQ(korva_seek_point_at(file.data(), file.size(), index, nullptr, &p), KORVA_OK);
    EXPECT_EQ(p.bit, points[index].bit) << index;
    EXPECT_EQ(p.index, points[index].index) << index;
    EXPECT_EQ(p.previous, points[index].previous) << index;
  }
  korva_seek_point p{};
  // The last valid index is dataLength - 1; dataLength itself is refused as an argument.
  EXPECT_EQ(korva_seek_point_at(file.data(), file.size(), whole.dataLength, nullptr, &p),
            KORVA_ERR_INVALID_ARGUMENT);
  // Past the end of a cut file: not certain.
  const Bytes cut(file.begin(), file.begin() + 200);
  // The same call on the cut file is a valid argument, since the header still claims the length,
  // but the blocks that lead to that byte are gone.
  EXPECT_EQ(korva_seek_point_at(cut.data(), cut.size(), whole.dataLength - 1, nullptr, &p),
            KORVA_ERR_TRUNCATED);
}

// A decoder that goes through a stream gives the last block start it
// reached after every push, within a block of where it stands; each of them
// starts another decoder at its place.
TEST(SeekPoints, StreamingDecoderGivesItsPlace) {
  std::mt19937 rng(12);
  const Bytes file = RandomStream(rng, 2000, {}, 0);
  const Whole whole = DecodeWhole(file);
  korva_decoder* d = korva_decoder_new();
  ASSERT_NE(d, nullptr);
  korva_seek_point p{};
  // Before any input there is no block start to give.
  EXPECT_EQ(korva_decoder_seek_point(d, &p), KORVA_MORE);
  std::vector<korva_seek_point> found;
  Bytes out(600);
  std::size_t at = 0;
  std::size_t given = 0;
  int status = KORVA_MORE;
  while (status == KORVA_MORE) {
    std::size_t used = 0, written = 0;
    const std::size_t n = std::min<std::size_t>(1 + rng() % 300, file.size() - at);
    status = korva_decoder_push(d, file.data() + at, n, &used, out.data(), out.size(), &written);
    at += used;
    given += written;
    ASSERT_EQ(korva_decoder_seek_point(d, &p), KORVA_OK);
    // The sample before the point has already been given out. The next check bounds the lag to 511
    // samples of a block and one output buffer: with 5000 given, index is 3889 to 5000.
    ASSERT_LE(p.index, given);
    ASSERT_LE(given, p.index + 511u + out.size());
    // The point lies within the input already taken, so a caller need not have read further to use
    // it.
    ASSERT_LE(p.bit, 8 * at);
    found.push_back(p);
  }
  // The stream ends by itself when DataLength samples are out; korva_decoder_finish is not needed
  // for that.
  EXPECT_EQ(status, KORVA_OK);
  korva_decoder_free(d);
  ASSERT_GT(found.size(), 100u);
  // Every 37th point is enough, as each one costs a decoding of the rest of the stream.
  for (std::size_t k = 0; k < found.size(); k += 37) {
    ASSERT_EQ(found[k].previous, whole.bytes[found[k].index - 1]);
    ExpectStreamedFrom(file, whole, found[k], rng, "point " + std::to_string(k));
    ExpectRange(file, whole, found[k], found[k].index - 1,
                std::min(1000u, whole.dataLength - (found[k].index - 1)), 1, "range");
  }
}

// Wrong arguments fail before anything is written.
TEST(SeekPoints, BadArguments) {
  std::mt19937 rng(1);
  const Bytes file = RandomStream(rng, 50, {}, 0);
  const Whole whole = DecodeWhole(file);
  korva_seek_point points[4];
  // Set to 9 so that the check for 0 below shows the failing call wrote it.
  std::size_t count = 9;
  EXPECT_EQ(korva_find_seek_points(file.data(), file.size(), 0, nullptr, points, 4, &count),
            KORVA_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(count, 0u);
  // At spacing 1 each byte needs a point, and there is room for only four.
  EXPECT_EQ(korva_find_seek_points(file.data(), file.size(), 1, nullptr, points, 4, &count),
            KORVA_ERR_BUFFER_TOO_SMALL);
  // Ten bytes are fewer than the 15 of a header, so nothing can be learned about the stream.
  EXPECT_EQ(korva_find_seek_points(file.data(), 10, 1000, nullptr, points, 4, &count),
            KORVA_ERR_SHORT_HEADER);
  const korva_decode_options negative{-1};
  EXPECT_EQ(korva_find_seek_points(file.data(), file.size(), 1000000, &negative, points, 4, &count),
            KORVA_ERR_INVALID_ARGUMENT);
  // A spacing of the whole length leaves one multiple inside the data, byte 0, so the single point
  // is the start of the stream.
  ASSERT_EQ(korva_find_seek_points(file.data(), file.size(), whole.dataLength, nullptr, points, 4,
                                   &count),
            KORVA_OK);
  ASSERT_EQ(count, 1u);
  const korva_seek_point& p = points[0];
  EXPECT_EQ(p.bit, 120u);
  EXPECT_EQ(p.index, 1u);
  EXPECT_EQ(p.previous, file[14]);
  std::uint8_t out[8] = {};
  std::size_t written = 5;
  struct Case {
    korva_seek_point point;
    std::uint32_t first, count;
    std::size_t capacity;
    int status;
  };
  // With index 5 the first byte this point can give is 4, so a range that starts at 3 must be
  // refused.
  const korva_seek_point late{p.bit, 5, 0};
  // Bit 119 is the last bit of the header, one before the first block.
  const korva_seek_point early{119, 1, p.previous};
  // index - 1 would wrap for an index of 0, so no point may have it.
  const korva_seek_point none{120, 0, 0};
  // The first row is valid and the others each break one rule: capacity below count, a range whose
  // end is dataLength + 1, a range before its point, a point inside the header, and index 0.
  const Case cases[] = {
      {p, 0, 8, 8, KORVA_OK},
      {p, 0, 8, 7, KORVA_ERR_BUFFER_TOO_SMALL},
      {p, whole.dataLength - 2, 3, 8, KORVA_ERR_INVALID_ARGUMENT},
      {late, 3, 1, 8, KORVA_ERR_INVALID_ARGUMENT},
      {early, 0, 1, 8, KORVA_ERR_INVALID_ARGUMENT},
      {none, 0, 1, 8, KORVA_ERR_INVALID_ARGUMENT},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(korva_decode_range(file.data(), file.size(), &c.point, c.first, c.count, nullptr, out,
                                 c.capacity, &written),
              c.status)
        << c.first << "+" << c.count;
  }
  korva_decoder* d = korva_decoder_new();
  ASSERT_NE(d, nullptr);
  // The point that failed for a range from byte 3 is accepted here: it is a possible place, and a
  // streaming decoder simply begins at its byte 4.
  EXPECT_EQ(korva_decoder_start_at(d, file.data(), &late), KORVA_OK);
  const korva_seek_point past{p.bit, whole.dataLength + 1, 0};
  EXPECT_EQ(korva_decoder_start_at(d, file.data(), &past), KORVA_ERR_INVALID_ARGUMENT);
  // A copy, because the push below needs the good file to show that its failure comes from the
  // decoder's state.
  Bytes wrong = file;
  wrong[13] |= 0x20;  // version 1
  EXPECT_EQ(korva_decoder_start_at(d, wrong.data(), &p), KORVA_ERR_VERSION);
  std::size_t used = 0;
  // The error of the failed start stays with the decoder, so even a good file pushed afterwards
  // gets it back.
  EXPECT_EQ(korva_decoder_push(d, file.data(), file.size(), &used, out, 8, &written),
            KORVA_ERR_VERSION);
  korva_decoder_free(d);
}

}  // namespace
