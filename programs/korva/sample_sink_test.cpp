// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "sample_sink.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

namespace korva_cli {
namespace {

// Outputs that libsndfile refuses to open, each for its own reason, from
// several threads at once: every refusal must name its own reason, not the
// one another thread's open left behind, and the output file's descriptor
// stays open (a second close would close another thread's file).
TEST(SampleSink, EachRefusedOpenKeepsItsOwnReason) {
  char place[] = "/tmp/korva-sink-XXXXXX";
  ASSERT_NE(mkdtemp(place), nullptr);
  const std::string directory = place;
  struct Row {
    const char* extension;
    const char* reason;
  };
  // FLAC states no rate above 655350 Hz; SD2 needs a file name to open.
  const Row rows[] = {{".flac", "sample rate"}, {".sd2", "file name"}};
  const korva_info info{700000, 1000, 8, 1, 0x80, KORVA_CHECK_NONE};
  constexpr std::size_t Threads = 8;
  constexpr std::size_t Rounds = 60;
  std::vector<std::vector<std::string>> wrong(Threads);
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < Threads; ++t) {
    threads.emplace_back([&, t] {
      for (std::size_t k = 0; k < Rounds; ++k) {
        const Row& row = rows[(t + k) % 2];
        const std::string name =
            directory + "/out" + std::to_string(t) + "-" + std::to_string(k) + row.extension;
        SinkFormat format;
        std::string error;
        OutputFile file;
        if (!SinkFormatFor(name, format, error) || !file.Create(name, "", error)) {
          wrong[t].push_back(name + ": " + error);
          continue;
        }
        const std::unique_ptr<SampleSink> sink = MakeSink(format, file);
        bool inputProblem = false;
        if (sink->Begin(info, error, inputProblem) || error.find(row.reason) == std::string::npos) {
          wrong[t].push_back(name + ": " + error);
        }
        // Still the output file's to close: libsndfile closed its own.
        if (fcntl(file.Descriptor(), F_GETFD) == -1) wrong[t].push_back(name + ": closed");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (const std::vector<std::string>& list : wrong) {
    for (const std::string& line : list) ADD_FAILURE() << line;
  }
  rmdir(place);
}

}  // namespace
}  // namespace korva_cli
