// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// Packing when libsndfile runs out of memory opening the source: out of
// memory (which the batch tries again alone), never "not a sound file".

#include <dirent.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "job.h"
#include "testing/allocation_failures.h"

namespace korva_cli {
namespace {

std::vector<std::string> Names(const std::string& directory) {
  std::vector<std::string> names;
  DIR* d = opendir(directory.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(d);
  return names;
}

TEST(PackFile, LibsndfileShortOfMemoryIsOutOfMemory) {
  char place[] = "/tmp/korva-memory-XXXXXX";
  ASSERT_NE(mkdtemp(place), nullptr);
  const std::string directory = place;
  const std::string input = directory + "/in.wav";
  SF_INFO info{};
  info.samplerate = 8000;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_24;  // read through libsndfile
  SNDFILE* f = sf_open(input.c_str(), SFM_WRITE, &info);
  ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
  const std::vector<int> samples(1000, 1 << 20);
  sf_writef_int(f, samples.data(), static_cast<sf_count_t>(samples.size()));
  sf_close(f);

  const Task task{input, directory + "/in.kor", 0};
  Options options;
  Meter meter;
  Outcome outcome;
  {
    const korva::testing::pressure::Shortage shortage;
    outcome = PackFile(task, options, meter);
  }
  EXPECT_TRUE(outcome.outOfMemory);
  EXPECT_EQ(outcome.status, OutputFailed);
  EXPECT_EQ(outcome.err, "korva: " + input + ": out of memory\n");
  EXPECT_EQ(Names(directory), std::vector<std::string>{"in.wav"});  // nothing written
  // With the memory there, the same file packs.
  const Outcome again = PackFile(task, options, meter);
  EXPECT_EQ(again.status, Success) << again.err;
  unlink(task.output.c_str());
  unlink(input.c_str());
  rmdir(place);
}

}  // namespace
}  // namespace korva_cli
