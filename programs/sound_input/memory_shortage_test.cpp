// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// The sample reader when memory runs short (testing/allocation_failures.h
// makes it).

#include "sndfile_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "read_ahead.h"
#include "sound_reader.h"
#include "testing/allocation_failures.h"

namespace sound_input {
namespace {

using korva::testing::pressure::Shortage;

// 24-bit samples: a layout read through libsndfile.
std::string WriteWave(const std::string& path) {
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;
  SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
  EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
  const std::vector<int> samples(1000, 1 << 20);
  if (f != nullptr) {
    sf_writef_int(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
  }
  return path;
}

TEST(SndfileOpen, MemoryRunningShortIsToldApart) {
  char place[] = "/tmp/sndfile_open_test_XXXXXX";
  ASSERT_NE(mkdtemp(place), nullptr);
  const std::string wave = WriteWave(std::string(place) + "/in.wav");
  const std::string written = std::string(place) + "/out.flac";
  // Reading and writing alike: out of memory, not a file it cannot read.
  for (const int mode : {SFM_READ, SFM_WRITE}) {
    const int fd = mode == SFM_READ ? open(wave.c_str(), O_RDONLY)
                                    : open(written.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    SF_INFO info{};
    info.samplerate = 8000;
    info.channels = 1;
    info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    OpenFailure failure;
    {
      const Shortage shortage;
      EXPECT_EQ(OpenSndfile(fd, mode, info, failure), nullptr);
    }
    EXPECT_TRUE(failure.outOfMemory) << failure.reason;
  }
  // A file libsndfile cannot read is no shortage.
  {
    const int fd = open(written.c_str(), O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "not a sound at all, not at all", 30), 30);
    SF_INFO info{};
    OpenFailure failure;
    EXPECT_EQ(OpenSndfile(fd, SFM_READ, info, failure), nullptr);
    EXPECT_FALSE(failure.outOfMemory) << failure.reason;
  }
  // The reader says so; the same file opens once memory is there.
  {
    SoundReader reader;
    Sound sound;
    const Shortage shortage;
    EXPECT_EQ(reader.Open(wave, {}, sound).status, ReadStatus::NoMemory);
  }
  SoundReader reader;
  Sound sound;
  EXPECT_EQ(reader.Open(wave, {}, sound).status, ReadStatus::Ok);
  std::remove(wave.c_str());
  std::remove(written.c_str());
  rmdir(place);
}

// A conversion that runs short on the read-ahead thread is the reader's
// failure, told to the caller, not the end of the process.
TEST(ReadAhead, MemoryRunningShortWhileConvertingIsTheCallersFailure) {
  char place[] = "/tmp/sndfile_open_test_XXXXXX";
  ASSERT_NE(mkdtemp(place), nullptr);
  const std::string wave = WriteWave(std::string(place) + "/in.wav");
  SoundReader reader;
  Sound sound;
  ASSERT_EQ(reader.Open(wave, {}, sound).status, ReadStatus::Ok);
  ASSERT_TRUE(reader.Converts());
  ReadAhead ahead(reader);
  std::vector<std::uint8_t> buffer(4096);
  std::size_t got = 0;
  ReadResult result;
  {
    const Shortage shortage(64 << 10);
    ahead.Start();
    result = ahead.Read(buffer.data(), buffer.size(), got);
  }
  ahead.Stop();
  EXPECT_EQ(result.status, ReadStatus::NoMemory);
  EXPECT_EQ(got, 0u);
  std::remove(wave.c_str());
  rmdir(place);
}

}  // namespace
}  // namespace sound_input
