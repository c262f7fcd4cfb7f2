// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The sample reader: the narrowing rule at its ties and ends, the headers
// read directly, and the same samples whichever way a file is read.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "narrowing.h"
#include "pcm_header.h"
#include "read_ahead.h"
#include "sound_reader.h"

namespace sound_input {
namespace {

// One 16-bit level at full scale 1.0. It is a power of two, so products such as 2.5 * Step16 are
// exact in a double and the ties in the tables are true ties.
constexpr double Step16 = 1.0 / 32768;

// A sample x is x * 32768 levels at 16 bits and x * 128 at 8. 1.5 and 2.5 levels both go to the
// even 2, while 0.5 goes to 0. 1.0 would be level 32768, one past the top, and is clipped to
// 32767; infinities clip to the ends and NaN becomes silence, 0.
TEST(Narrowing, FloatSamplesRoundTiesToEvenAndClip) {
  struct Case {
    double x;
    int bits;
    int want;
  } cases[] = {
      {0.0, 16, 0},
      {0.5 * Step16, 16, 0},
      {1.5 * Step16, 16, 2},
      {2.5 * Step16, 16, 2},
      {-0.5 * Step16, 16, 0},
      {-1.5 * Step16, 16, -2},
      {(2.5 + 1e-6) * Step16, 16, 3},  // no tie: a float32 reading would make it one
      {1.0, 16, 32767},
      {32766.5 * Step16, 16, 32766},
      {32767.5 * Step16, 16, 32767},
      {-1.0, 16, -32768},
      {-32768.5 * Step16, 16, -32768},
      {3.0, 16, 32767},
      {-3.0, 16, -32768},
      {std::numeric_limits<double>::infinity(), 16, 32767},
      {-std::numeric_limits<double>::infinity(), 16, -32768},
      {std::nan(""), 16, 0},
      {0.5 / 128, 8, 0},
      {1.5 / 128, 8, 2},
      {127.5 / 128, 8, 127},
      {-1.0, 8, -128},
  };
  for (const Case& c : cases) {
    // The expected values are signed levels at both widths: the 8-bit rows run from -128 to 127
    // and are not the unsigned bytes a file stores.
    EXPECT_EQ(NarrowFloat(c.x, c.bits), c.want) << c.x << " to " << c.bits << " bits";
  }
}

// One 16-bit level is 0x10000 here and one 8-bit level 0x1000000. So 0x00018000 is 1.5 levels and
// goes to 2, and 0x7F800000 is 127.5 levels at 8 bits, which rounds to the even 128 and is then
// clipped to 127.
TEST(Narrowing, WideIntegersRoundTiesToEvenAndClip) {
  // Values as libsndfile gives them: an M-bit sample v as v << (32 - M).
  auto of24 = [](std::int32_t v) {
    // Shifted as unsigned, so that the bits of a negative sample move without signed arithmetic:
    // -128 becomes -32768, which is exactly minus half a 16-bit level and so a tie.
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8);
  };
  struct Case {
    std::int32_t v;
    int bits;
    int want;
  } cases[] = {
      {of24(128), 16, 0},          {of24(384), 16, 2},
      {of24(640), 16, 2},          {of24(129), 16, 1},
      {of24(-128), 16, 0},         {of24(-384), 16, -2},
      {of24(-129), 16, -1},        {of24(0x7FFFFF), 16, 32767},
      {of24(0x7FFF80), 16, 32767}, {of24(-0x800000), 16, -32768},
      {0x00008000, 16, 0},         {0x00018000, 16, 2},
      {0x7FFFFFFF, 16, 32767},     {INT32_MIN, 16, -32768},
      {-0x00008000, 16, 0},        {0x7F800000, 8, 127},
      {0x7FFFFFFF, 8, 127},        {0x00800000, 8, 0},
      {0x01800000, 8, 2},          {INT32_MIN, 8, -128},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NarrowInt(c.v, c.bits), c.want) << c.v << " to " << c.bits << " bits";
  }
}

// ------------------------------------------------------------ the headers --

void Le(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  // Lowest byte first, cut to `bytes` bytes: 44100 (0xAC44) in four bytes is 44 AC 00 00. Higher
  // bits of v that do not fit are dropped.
  for (int k = 0; k < bytes; ++k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
// The same with the highest byte first, for AIFF: 18 in four bytes is 00 00 00 12.
void Be(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
  for (int k = bytes - 1; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
}
void Id(std::vector<std::uint8_t>& out, const char* id) {
  // Exactly four characters are taken, without the terminator, so a shorter identifier needs its
  // spaces written out, as in "fmt ".
  out.insert(out.end(), id, id + 4);
}

// A 24-byte chunk: identifier, length 16 and the basic fields. The byte rate and the block size
// follow from the others; 44100 Hz, 2 channels and 16 bits give 176400 and 4. The tag is written
// as passed, so a caller can ask for a coding that is not read directly.
std::vector<std::uint8_t> Fmt(int tag, int channels, int rate, int bits) {
  std::vector<std::uint8_t> f;
  Id(f, "fmt ");
  Le(f, 16, 4);
  Le(f, static_cast<std::uint64_t>(tag), 2);
  Le(f, static_cast<std::uint64_t>(channels), 2);
  Le(f, static_cast<std::uint64_t>(rate), 4);
  Le(f, static_cast<std::uint64_t>(rate * channels * bits / 8), 4);
  Le(f, static_cast<std::uint64_t>(channels * bits / 8), 2);
  Le(f, static_cast<std::uint64_t>(bits), 2);
  return f;
}

std::vector<std::uint8_t> Wave(const std::vector<std::uint8_t>& chunks, const char* riff = "RIFF") {
  std::vector<std::uint8_t> w;
  Id(w, riff);
  // The four bytes of "WAVE" count in this size, the identifier and the size itself do not. Sample
  // bytes a test appends afterwards are not in it either.
  Le(w, 4 + chunks.size(), 4);
  Id(w, "WAVE");
  w.insert(w.end(), chunks.begin(), chunks.end());
  return w;
}

std::vector<std::uint8_t> Cat(std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// For a file that ends early. A cut at 30 bytes of a WAV keeps its 12 leading bytes, the 8 of the
// "fmt " chunk's head and 10 of the 16 in its body.
std::vector<std::uint8_t> Cut(std::vector<std::uint8_t> bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

// Only the chunk's head. No samples follow it, so a test can state a length such as 0xFFFFFFFF
// without holding that many bytes.
std::vector<std::uint8_t> DataChunk(std::uint32_t size) {
  std::vector<std::uint8_t> d;
  Id(d, "data");
  Le(d, size, 4);
  return d;
}

// An AIFF up to its first sample byte: FORM, COMM and the head of SSND. The sizes count the
// samples although none are written, so a caller that needs them appends them.
std::vector<std::uint8_t> Aiff(int channels, std::uint32_t frames, int bits, int rate,
                               bool wholeRate = true) {
  std::vector<std::uint8_t> c;
  Id(c, "COMM");
  // 18 is 2 bytes of channels, 4 of frames, 2 of bits and 10 of rate.
  Be(c, 18, 4);
  Be(c, static_cast<std::uint64_t>(channels), 2);
  Be(c, frames, 4);
  Be(c, static_cast<std::uint64_t>(bits), 2);
  // The rate as an 80-bit extended float; a fraction is made by one more bit.
  int exponent = 0;
  while ((rate >> exponent) > 1) ++exponent;
  // The exponent is stored with 16383 added. For 8000 Hz the loop stops at 12, as 4096 <= 8000 <
  // 8192, and 16395 is written.
  Be(c, static_cast<std::uint64_t>(16383 + exponent), 2);
  // This format stores the leading one bit, which has to be in bit 63. For 8000, whose top bit is
  // bit 12, the shift is 51.
  std::uint64_t mantissa = static_cast<std::uint64_t>(rate) << (63 - exponent);
  // The lowest mantissa bit is a tiny fraction of a hertz (2^-51 at 8000 Hz), which is enough to
  // make the rate no whole number.
  if (!wholeRate) mantissa |= 1;
  Be(c, mantissa, 8);
  Id(c, "SSND");
  const std::uint64_t bytes = std::uint64_t{frames} * static_cast<unsigned>(channels * bits / 8);
  // The 8 are the offset and block size fields written next, which belong to the chunk's length
  // but not to the samples.
  Be(c, 8 + bytes, 4);
  Be(c, 0, 8);
  std::vector<std::uint8_t> form;
  Id(form, "FORM");
  // 10 frames of 16-bit stereo make 4 + 42 + 40 = 86: the form type, the two chunks above and the
  // samples.
  Be(form, 4 + c.size() + bytes, 4);
  Id(form, "AIFF");
  return Cat(form, c);
}

TEST(PcmHeaders, WhatIsReadDirectlyAndWhatIsLeftToLibsndfile) {
  std::vector<std::uint8_t> ds64;
  Id(ds64, "ds64");
  // 28 bytes are three 8-byte sizes and the 4-byte count of a table, which is empty here.
  Le(ds64, 28, 4);
  Le(ds64, 0, 8);
  Le(ds64, 6000, 8);  // the data's size
  // 6000 bytes in frames of 4, matching the 16-bit stereo format this chunk is paired with below.
  Le(ds64, 1500, 8);
  Le(ds64, 0, 4);
  std::vector<std::uint8_t> extensible;
  Id(extensible, "fmt ");
  // 40 is the 16 bytes of the basic fields, 2 for the length of the extension and 22 for the
  // extension itself.
  Le(extensible, 40, 4);
  // Writes tag, channels and rate in one loop. The rate is told from the two-byte fields by its
  // value, so changing it means changing both places, or it is written too short.
  for (std::uint64_t v : {0xFFFEull, 2ull, 44100ull}) Le(extensible, v, v == 44100 ? 4 : 2);
  Le(extensible, 44100 * 4, 4);
  Le(extensible, 4, 2);
  Le(extensible, 16, 2);
  Le(extensible, 22, 2);
  Le(extensible, 16, 2);
  Le(extensible, 3, 4);
  const std::uint8_t guid[16] = {1, 0, 0, 0, 0, 0, 0x10, 0, 0x80, 0, 0, 0xAA, 0, 0x38, 0x9B, 0x71};
  extensible.insert(extensible.end(), guid, guid + 16);
  std::vector<std::uint8_t> list;
  Id(list, "LIST");
  // The stated length is 3 but 4 bytes follow. A scan that stepped on by 3 would look for the next
  // chunk one byte early and miss "fmt ".
  Le(list, 3, 4);
  list.insert(list.end(), {'a', 'b', 'c', 0});  // odd size, padded

  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    // The fields after this one are compared only in rows that want Found; the other rows fill
    // them with placeholders.
    HeaderScan want;
    SampleCoding coding;
    int channels;
    bool stated;
    std::uint64_t length;
  } cases[] = {
      {"8-bit mono", Wave(Cat(Fmt(1, 1, 8000, 8), DataChunk(100))), HeaderScan::Found,
       SampleCoding::Unsigned8, 1, true, 100},
      {"16-bit stereo after a padded chunk",
       Wave(Cat(Cat(list, Fmt(1, 2, 44100, 16)), DataChunk(400))), HeaderScan::Found,
       SampleCoding::Signed16Little, 2, true, 400},
      {"extensible PCM", Wave(Cat(extensible, DataChunk(8))), HeaderScan::Found,
       SampleCoding::Signed16Little, 2, true, 8},
      {"length 0: to the end", Wave(Cat(Fmt(1, 1, 8000, 16), DataChunk(0))), HeaderScan::Found,
       SampleCoding::Signed16Little, 1, false, 0},
      {"length 0xFFFFFFFF: to the end", Wave(Cat(Fmt(1, 1, 8000, 16), DataChunk(0xFFFFFFFF))),
       HeaderScan::Found, SampleCoding::Signed16Little, 1, false, 0},
      {"RF64 with ds64", Wave(Cat(Cat(ds64, Fmt(1, 2, 48000, 16)), DataChunk(0xFFFFFFFF)), "RF64"),
       HeaderScan::Found, SampleCoding::Signed16Little, 2, true, 6000},
      {"AIFF 16-bit", Aiff(2, 10, 16, 22050), HeaderScan::Found, SampleCoding::Signed16Big, 2, true,
       40},
      {"AIFF 8-bit", Aiff(1, 10, 8, 8000), HeaderScan::Found, SampleCoding::Signed8, 1, true, 10},
      {"AIFF of a rate with a fraction", Aiff(1, 10, 8, 8000, false), HeaderScan::NotNative,
       SampleCoding::Unsigned8, 0, false, 0},
      {"24-bit", Wave(Cat(Fmt(1, 1, 8000, 24), DataChunk(30))), HeaderScan::NotNative,
       SampleCoding::Unsigned8, 0, false, 0},
      {"float", Wave(Cat(Fmt(3, 1, 8000, 32), DataChunk(40))), HeaderScan::NotNative,
       SampleCoding::Unsigned8, 0, false, 0},
      {"data before fmt", Wave(Cat(DataChunk(0), Fmt(1, 1, 8000, 8))), HeaderScan::NotNative,
       SampleCoding::Unsigned8, 0, false, 0},
      {"RF64 without ds64", Wave(Cat(Fmt(1, 1, 8000, 8), DataChunk(0xFFFFFFFF)), "RF64"),
       HeaderScan::NotNative, SampleCoding::Unsigned8, 0, false, 0},
      {"cut inside fmt", Cut(Wave(Fmt(1, 1, 8000, 8)), 30), HeaderScan::NeedMore,
       SampleCoding::Unsigned8, 0, false, 0},
  };
  for (const Case& c : cases) {
    // A new header for each row, so that nothing filled in by one scan can make the next row pass.
    PcmHeader header;
    ASSERT_EQ(ScanPcmHeader(c.bytes, header), c.want) << c.name;
    // After NeedMore or NotNative the caller is not promised a usable format, so only the verdict
    // is checked here. What is filled in for NotNative is the next test's matter.
    if (c.want != HeaderScan::Found) continue;
    EXPECT_EQ(header.coding, c.coding) << c.name;
    EXPECT_EQ(header.channels, c.channels) << c.name;
    EXPECT_EQ(header.lengthStated, c.stated) << c.name;
    EXPECT_EQ(header.dataBytes, c.length) << c.name;
  }
}

// 0x7FFFF000 is 2147479552: a multiple of 4, so in 16-bit stereo it states no length, but not of
// 3, so in 24-bit mono it is taken as a real one. In frames of 6 the marker is the largest
// multiple below it, 2147479548. The AIFF marker works alike: 2130706432 as it stands in frames of
// 4, 2130706431 in frames of 3.
TEST(PcmHeaders, TheSamplesChunkOfEveryLayoutAndTheLengthsThatMeanToTheEnd) {
  // Found whoever reads the samples, so that a file holding less than its
  // header states is known; sox's sizes on a pipe state no length.
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    HeaderScan want;
    std::size_t unit;
    bool stated;
    std::uint64_t length;
  } cases[] = {
      {"24-bit WAV", Wave(Cat(Fmt(1, 1, 8000, 24), DataChunk(30))), HeaderScan::NotNative, 3, true,
       30},
      {"24-bit AIFF", Aiff(2, 5, 24, 8000), HeaderScan::NotNative, 6, true, 30},
      {"sox's WAV on a pipe", Wave(Cat(Fmt(1, 2, 8000, 16), DataChunk(0x7FFFF000))),
       HeaderScan::Found, 4, false, 0},
      {"sox's 24-bit stereo WAV", Wave(Cat(Fmt(1, 2, 8000, 24), DataChunk(0x7FFFF000 / 6 * 6))),
       HeaderScan::NotNative, 6, false, 0},
      {"not a whole number of frames: a length",
       Wave(Cat(Fmt(1, 1, 8000, 24), DataChunk(0x7FFFF000))), HeaderScan::NotNative, 3, true,
       0x7FFFF000},
      {"sox's AIFF on a pipe", Aiff(2, 0x7F000000 / 4, 16, 8000), HeaderScan::Found, 4, false, 0},
      {"sox's 24-bit AIFF", Aiff(1, 0x7F000000 / 3, 24, 8000), HeaderScan::NotNative, 3, false, 0},
  };
  for (const Case& c : cases) {
    PcmHeader header;
    ASSERT_EQ(ScanPcmHeader(c.bytes, header), c.want) << c.name;
    // Checked for NotNative rows too: the chunk's place, unit and length have to be known even
    // when libsndfile reads the samples.
    EXPECT_TRUE(header.dataFound) << c.name;
    EXPECT_EQ(header.dataUnit, c.unit) << c.name;
    EXPECT_EQ(header.lengthStated, c.stated) << c.name;
    EXPECT_EQ(header.dataBytes, c.length) << c.name;
  }
}

// --------------------------------------------------------------- reading --

class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp puts the name it made over the X's.
    char name[] = "/tmp/sound_input_test_XXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    dir_ = name;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so a test that makes a file has to list it in made_.
    // A name written more than once is listed more than once; the later removals fail and are
    // ignored.
    for (const std::string& f : made_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  // A file of `frames` written by libsndfile from ints scaled to 32 bits.
  std::string Write(const char* name, int format, int channels,
                    const std::vector<std::int32_t>& v) {
    const std::string path = dir_ + "/" + name;
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT and an early return, since ASSERT can only be used in a function returning void.
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return path;
    // libsndfile counts frames, not values: 120000 values in 3 channels are 40000 frames.
    sf_writef_int(f, v.data(), static_cast<sf_count_t>(v.size()) / channels);
    sf_close(f);
    made_.push_back(path);
    return path;
  }
  // Mono only, so the number of values is the number of frames.
  std::string WriteDoubles(const char* name, int format, const std::vector<double>& v) {
    const std::string path = dir_ + "/" + name;
    SF_INFO info{};
    info.samplerate = 22050;
    info.channels = 1;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    if (f == nullptr) return path;
    // Full scale is 1.0 and clipping stays off, so that values such as 1.25 reach a float file as
    // they are and the clipping under test is the reader's.
    sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_FALSE);
    sf_writef_double(f, v.data(), static_cast<sf_count_t>(v.size()));
    sf_close(f);
    made_.push_back(path);
    return path;
  }
  // The file's samples as the reader hands them over. A failure is recorded but does not end the
  // test; the caller then compares whatever was read up to there, or nothing when the open failed.
  static std::vector<std::uint8_t> Read(const std::string& path, ReadOptions options = {},
                                        Sound* shown = nullptr) {
    SoundReader reader;
    Sound sound;
    ReadResult r = reader.Open(path, options, sound);
    EXPECT_EQ(r.status, ReadStatus::Ok) << path << ": " << r.detail;
    std::vector<std::uint8_t> data;
    if (r.status == ReadStatus::Ok) r = ReadAll(reader, data);
    EXPECT_EQ(r.status, ReadStatus::Ok) << path << ": " << r.detail;
    if (shown != nullptr) *shown = sound;
    return data;
  }
  static std::vector<std::uint8_t> Shorts(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int v : values) {
      // Through int16_t to its bit pattern, low byte first: -2 is 0xFFFE and becomes FE FF.
      const auto u = static_cast<std::uint16_t>(static_cast<std::int16_t>(v));
      out.push_back(static_cast<std::uint8_t>(u));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
  }
  std::string dir_;
  std::vector<std::string> made_;
};

TEST_F(Files, EverySourceNarrowsByTheOneRule) {
  // Ties, values just off a tie, and both ends, in each kind of source.
  const std::vector<double> floats = {0.5 * Step16,  1.5 * Step16, 2.5 * Step16,
                                      -1.5 * Step16, 1.0,          -1.0,
                                      1.25,          -1.25,        32767.5 * Step16};
  const auto want = Shorts({0, 2, 2, -2, 32767, -32768, 32767, -32768, 32767});
  EXPECT_EQ(Read(WriteDoubles("f32.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, floats)), want);
  EXPECT_EQ(Read(WriteDoubles("f64.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE, floats)), want);
  // Only a float64 source holds this one exactly: 2.5 steps and a hair.
  EXPECT_EQ(Read(WriteDoubles("hair.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                              {(2.5 + 1e-9) * Step16, (-2.5 - 1e-9) * Step16})),
            Shorts({3, -3}));

  auto of24 = [](int v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v) << 8); };
  EXPECT_EQ(Read(Write("i24.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1,
                       {of24(128), of24(384), of24(129), of24(-384), of24(-129), of24(0x7FFFFF),
                        of24(-0x800000)})),
            Shorts({0, 2, 1, -2, -1, 32767, -32768}));
  // These samples use all 32 bits, so half a 16-bit level is 0x8000: 0x18000 is 1.5 levels and
  // goes to 2, and its negative to -2.
  EXPECT_EQ(Read(Write("i32.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 1,
                       {0x8000, 0x18000, 0x7FFFFFFF, INT32_MIN, -0x18000})),
            Shorts({0, 2, 32767, -32768, -2}));
  // -8: straight from the source to 8 bits, one rounding.
  EXPECT_EQ(Read(Write("i24to8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 1,
                       {of24(0x8000), of24(0x18000), of24(0x17FFF), of24(0x7FFFFF)}),
                 {true, false}),
            (std::vector<std::uint8_t>{128, 130, 129, 255}));
  // The 8-bit bytes are the levels plus 128: -1.5 levels go to -2 and are stored as 126, and 2.0
  // is clipped to 127, stored as 255.
  EXPECT_EQ(Read(WriteDoubles("f64to8.wav", SF_FORMAT_WAV | SF_FORMAT_DOUBLE,
                              {0.5 / 128, 1.5 / 128, -1.5 / 128, 2.0}),
                 {true, false}),
            (std::vector<std::uint8_t>{128, 130, 126, 255}));
}

TEST_F(Files, TheSameSamplesWhicheverWayAFileIsRead) {
  // WAV and AIFF are read directly, FLAC and a WAV with a 'fact' chunk before
  // 'fmt ' through libsndfile; every option gives the same bytes.
  std::vector<std::int32_t> v;
  // A fixed seed, so that a failure comes back with the same samples on the next run.
  std::uint32_t seed = 7;
  for (int k = 0; k < 3 * 40000; ++k) {
    seed = seed * 1103515245u + 12345u;
    // The low 16 bits are cleared: a 16-bit file then holds each value exactly, and no rounding by
    // the writer can hide a difference between the readers.
    v.push_back(static_cast<std::int32_t>(seed & 0xFFFF0000u));
  }
  for (int channels : {1, 2, 3}) {
    std::vector<std::int32_t> frames(v.begin(), v.begin() + channels * 40000);
    const std::string wav = Write("s.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, channels, frames);
    const std::string aiff = Write("s.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, channels, frames);
    const std::string flac = Write("s.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, channels, frames);
    for (int bits : {8, 16}) {
      std::vector<std::int32_t> levels = frames;
      if (bits == 8) {
        // For 8-bit files only the top byte is kept, for the same reason.
        for (auto& s : levels)
          s = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) & 0xFF000000u);
      }
      // 8-bit samples are unsigned in a WAV but signed in AIFF and FLAC, so the WAV below picks
      // its own subtype.
      const int sub = bits == 8 ? SF_FORMAT_PCM_S8 : SF_FORMAT_PCM_16;
      const std::string w =
          Write("b.wav", SF_FORMAT_WAV | (bits == 8 ? SF_FORMAT_PCM_U8 : sub), channels, levels);
      const std::string a = Write("b.aiff", SF_FORMAT_AIFF | sub, channels, levels);
      const std::string f = Write("b.flac", SF_FORMAT_FLAC | sub, channels, levels);
      for (const ReadOptions options : {ReadOptions{false, true}, ReadOptions{true, true},
                                        ReadOptions{true, false}, ReadOptions{false, false}}) {
        // Three channels are read only with the mix-down.
        if (channels > 2 && !options.mono) continue;
        // The FLAC's bytes are the reference both directly read files are held against, so a
        // failure shows the two ways differ, not which one is wrong.
        const auto viaLibsndfile = Read(f, options);
        EXPECT_EQ(Read(w, options), viaLibsndfile) << channels << " ch, " << bits << " bits";
        EXPECT_EQ(Read(a, options), viaLibsndfile) << channels << " ch, " << bits << " bits";
      }
    }
    // A pass over the 16-bit files written before the inner loop, which are compared without
    // narrowing to 8 bits.
    const ReadOptions options{false, channels > 2};
    EXPECT_EQ(Read(wav, options), Read(flac, options));
    EXPECT_EQ(Read(aiff, options), Read(flac, options));
  }
}

TEST_F(Files, AFileThatShrinksWhileReadIsCutShort) {
  // 400000 bytes of samples, far more than the one 64 KiB read made before the file is cut, so the
  // reader still has most of them to come.
  std::vector<std::int32_t> v(200000, 0x10000);
  const std::string path = Write("long.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, v);
  SoundReader reader;
  Sound sound;
  ASSERT_EQ(reader.Open(path, {}, sound).status, ReadStatus::Ok);
  std::vector<std::uint8_t> piece(1 << 16);
  std::size_t got = 0;
  ASSERT_EQ(reader.Read(piece.data(), piece.size(), got).status, ReadStatus::Ok);
  // The cut falls past that first read: some samples can still arrive before the missing ones are
  // noticed, hence the loop.
  ASSERT_EQ(truncate(path.c_str(), 100000), 0);
  ReadResult r;
  do {
    // The loop also ends on Ok with no bytes. A reader that took the shrunken file for a normal
    // end would then fail the check below instead of looping on.
    r = reader.Read(piece.data(), piece.size(), got);
  } while (r.status == ReadStatus::Ok && got > 0);
  EXPECT_EQ(r.status, ReadStatus::CutShort) << r.detail;
}

TEST_F(Files, DamagedHeadersGiveAStatusNeverAFault) {
  // Headers of each directly read kind with bytes changed at random, cut
  // short, or both: any status is fine, a crash or a hang is not (the CI
  // runs this under AddressSanitizer too).
  std::vector<std::uint8_t> ds64;
  Id(ds64, "ds64");
  Le(ds64, 28, 4);
  for (std::uint64_t v : {0ull, 40ull, 10ull}) Le(ds64, v, 8);
  Le(ds64, 0, 4);
  std::vector<std::uint8_t> samples(40, 0x55);
  const std::vector<std::uint8_t> bases[] = {
      Cat(Wave(Cat(Fmt(1, 2, 8000, 16), DataChunk(40))), samples),
      Cat(Wave(Cat(Cat(ds64, Fmt(1, 1, 8000, 8)), DataChunk(0xFFFFFFFF)), "RF64"), samples),
      Cat(Aiff(2, 10, 16, 22050), samples),
  };
  const std::string path = dir_ + "/damaged";
  made_.push_back(path);
  std::uint32_t seed = 99;
  // The low bits of such a generator repeat after few steps, so they are shifted out before the
  // values are reduced with %.
  auto next = [&seed] { return (seed = seed * 1103515245u + 12345u) >> 8; };
  for (int round = 0; round < 3000; ++round) {
    std::vector<std::uint8_t> bytes = bases[round % 3];
    // One to four bytes are changed. The place is below 80, inside even the shortest base, which
    // has 44 header bytes and 40 of samples.
    for (std::uint32_t n = next() % 4 + 1; n > 0; --n) {
      bytes[next() % 80] = static_cast<std::uint8_t>(next());
    }
    // A cut to any length below the full one, down to an empty file. As 3 and 5 share no factor,
    // each of the three bases gets its turn at being cut.
    if (round % 5 == 0) bytes.resize(next() % bytes.size());
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    SoundReader reader;
    Sound sound;
    std::vector<std::uint8_t> data;
    if (reader.Open(path, {false, true}, sound).status == ReadStatus::Ok) ReadAll(reader, data);
    // However large a length the damage states, no more bytes may come out than the file holds.
    // When the open failed data is empty and this holds by itself.
    EXPECT_LE(data.size(), bytes.size());
  }
}

// Standard input is a pipe holding `bytes` while the test runs.
class PipedInput {
 public:
  // `bytes`, then `zeros` zero bytes.
  explicit PipedInput(const std::vector<std::uint8_t>& bytes, std::uint64_t zeros = 0) {
    int ends[2];
    EXPECT_EQ(pipe(ends), 0);
#ifdef F_SETPIPE_SZ
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);  // fewer, larger writes, where allowed
#endif
    // Keeps the real standard input, for the destructor to put back.
    saved_ = dup(STDIN_FILENO);
    dup2(ends[0], STDIN_FILENO);
    // Standard input is now the pipe's read end under another number. Left open, this second
    // descriptor would keep the pipe readable, and the writer would never be told that its reader
    // has gone.
    close(ends[0]);
    // The thread has its own copy of bytes, since the caller's vector may be gone before the last
    // write.
    writer_ = std::thread([fd = ends[1], bytes, zeros] {
      // A reader that stops early is EPIPE here, not the end of the test.
      sigset_t pipeSignal;
      sigemptyset(&pipeSignal);
      sigaddset(&pipeSignal, SIGPIPE);
      // Blocked for this thread only. A write to a pipe without a reader then returns an error,
      // which `put` reports as false.
      pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
      auto put = [fd](const std::uint8_t* p, std::size_t size) {
        for (std::size_t at = 0; at < size;) {
          // A pipe may take only part of what is offered, so the rest is offered again from where
          // it stopped.
          const ssize_t n = write(fd, p + at, size - at);
          if (n <= 0) return false;
          at += static_cast<std::size_t>(n);
        }
        return true;
      };
      // One block written again and again: a stream of gigabytes needs no more memory than this
      // megabyte.
      const std::vector<std::uint8_t> zero(1 << 20);
      bool going = put(bytes.data(), bytes.size());
      for (std::uint64_t left = zeros; going && left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zero.size()));
        going = put(zero.data(), n);
        left -= n;
      }
      // Closing the write end is what the reader sees as the end of the stream; it would wait for
      // more without it.
      close(fd);
    });
  }
  ~PipedInput() {
    // Before the join: this closes the pipe's read end on standard input, so a writer still
    // waiting on a full pipe gets its error and finishes. Joined first, it could wait forever. The
    // tests declare this object before their reader, which is therefore destroyed first.
    dup2(saved_, STDIN_FILENO);
    close(saved_);
    writer_.join();
  }

 private:
  int saved_ = -1;
  std::thread writer_;
};

TEST_F(Files, ReadingAheadGivesTheSameBytesAndTheSameEnd) {
  // Almost five of the 1 MiB slots, so the read-ahead hands over several full ones and then a
  // part-filled last one.
  std::vector<std::uint8_t> samples(5'000'000);
  std::uint32_t seed = 3;
  for (auto& b : samples) b = static_cast<std::uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  const auto wave = Cat(Wave(Cat(Fmt(1, 2, 8000, 16), DataChunk(5'000'000))), samples);
  // Read sizes from one byte to more than a slot; the stream whole, then
  // cut short of the length its header states (relied on: CutShort).
  for (const std::size_t readSize : {std::size_t{1} << 20, std::size_t{7}, std::size_t{3} << 20}) {
    for (const bool whole : {true, false}) {
      // 1001 is no multiple of the 4-byte frame, so the stream ends inside one: 4998999 bytes are
      // left, of which 4998996 make whole frames.
      const std::vector<std::uint8_t> bytes(wave.begin(), whole ? wave.end() : wave.end() - 1001);
      PipedInput input(bytes);
      SoundReader reader;
      Sound sound;
      ASSERT_EQ(reader.Open("", {}, sound).status, ReadStatus::Ok);
      // Set before Start, as from there on the reader belongs to the read-ahead's thread.
      reader.RelyOnLength();
      ReadAhead ahead(reader);
      ahead.Start();
      std::vector<std::uint8_t> got, piece(readSize);
      ReadResult r;
      // n starts at 1 only to enter the loop; after that, Ok with no bytes is the end.
      for (std::size_t n = 1; r.status == ReadStatus::Ok && n > 0;) {
        r = ahead.Read(piece.data(), piece.size(), n);
        got.insert(got.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
        // Goes over to single bytes partway. Reads of at most 7 cannot step over the nine sizes
        // from 300001 to 300009, so the switch is sure to happen.
        if (readSize == 7 && got.size() > 300'000 && got.size() < 300'010) piece.resize(1);
      }
      ahead.Stop();
      if (whole) {
        EXPECT_EQ(r.status, ReadStatus::Ok) << r.detail;
        EXPECT_EQ(got, samples) << readSize;
      } else {
        EXPECT_EQ(r.status, ReadStatus::CutShort) << readSize;
        EXPECT_EQ(got.size(), (samples.size() - 1001) / 4 * 4) << "whole frames only";
      }
    }
  }
}

TEST_F(Files, AStreamPastTheMostAFileHoldsEndsAtTheLimit) {
  // A stream of unstated length a megabyte past the most a KORVA file holds,
  // read ahead as a pipe is packed: no byte past the limit is handed over
  // (the encoder would refuse them first, as a wrong argument), then
  // TooLong.
  const auto header = Wave(Cat(Fmt(1, 1, 8000, 8), DataChunk(0xFFFFFFFF)));
  // The samples are 8-bit mono, so each zero byte is a whole frame and the limit is passed by
  // exactly 1 MiB. The writer may still have bytes left when the reading stops; it ends once
  // `input` is destroyed.
  PipedInput input(header, MostSampleBytes + (1 << 20));
  SoundReader reader;
  Sound sound;
  ASSERT_EQ(reader.Open("", {}, sound).status, ReadStatus::Ok);
  ReadAhead reading(reader);
  reading.Start();
  std::vector<std::uint8_t> piece(3 << 20);
  std::uint64_t total = 0;
  ReadResult r;
  for (std::size_t n = 1; r.status == ReadStatus::Ok && n > 0;) {
    r = reading.Read(piece.data(), piece.size(), n);
    // Counted before the status is looked at, so bytes handed over together with TooLong would be
    // held against the limit as well.
    total += n;
  }
  reading.Stop();
  EXPECT_EQ(r.status, ReadStatus::TooLong);
  EXPECT_LE(total, MostSampleBytes);
}

}  // namespace
}  // namespace sound_input
