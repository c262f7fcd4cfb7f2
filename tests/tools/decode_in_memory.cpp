// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// decode_in_memory FILE [REPORT [CAPACITY]]
//
// Reads a whole compressed file into memory and runs the literal decoder over
// it with a memory source and a memory sink, so that the end-to-end tests can
// hold the program's file-based run against the core's result. The decoded
// bytes go to standard output; the exit status is the failure code (5 or 6),
// or 0 when the decoder succeeded. REPORT, when given, receives two lines:
// "writes:" with the size of every write the decoder made, and "progress:"
// with the bytes accounted for before each progress display. CAPACITY limits
// the bytes the sink takes, like a disk that fills up.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "stream/failure.h"
#include "stream/stream_header.h"
#include "testing/decode_in_memory.h"

namespace {

constexpr int UsageStatus = 64;
constexpr int UnreadableStatus = 66;

bool ReadWhole(const char* path, std::vector<std::uint8_t>& bytes) {
  std::FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  std::uint8_t chunk[1 << 16];
  std::size_t n = 0;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0)
    bytes.insert(bytes.end(), chunk, chunk + n);
  const bool ok = std::ferror(file) == 0;
  std::fclose(file);
  return ok;
}

bool WriteReport(const char* path, const korva::testing::Decoded& decoded) {
  std::FILE* file = std::fopen(path, "w");
  if (file == nullptr) return false;
  std::fputs("writes:", file);
  for (const std::size_t size : decoded.writeSizes) std::fprintf(file, " %zu", size);
  std::fputs("\nprogress:", file);
  for (const std::int64_t produced : decoded.progress)
    std::fprintf(file, " %lld", static_cast<long long>(produced));
  std::fputs("\n", file);
  return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::fputs("usage: decode_in_memory FILE [REPORT [CAPACITY]]\n", stderr);
    return UsageStatus;
  }
  std::size_t capacity = SIZE_MAX;
  if (argc == 4) {
    char* end = nullptr;
    capacity = static_cast<std::size_t>(std::strtoull(argv[3], &end, 10));
    if (end == argv[3] || *end != '\0') return UsageStatus;
  }
  std::vector<std::uint8_t> file;
  if (!ReadWhole(argv[1], file)) {
    std::perror(argv[1]);
    return UnreadableStatus;
  }
  // The core needs a whole header; a shorter file never reaches it.
  if (file.size() < korva::HeaderSize) return static_cast<int>(korva::Failure::NoSignature);

  const korva::testing::Decoded decoded = korva::testing::DecodeInMemory(file, capacity);
  if (!decoded.data.empty() &&
      std::fwrite(decoded.data.data(), 1, decoded.data.size(), stdout) != decoded.data.size()) {
    return UnreadableStatus;
  }
  if (std::fflush(stdout) != 0) return UnreadableStatus;
  if (argc >= 3 && !WriteReport(argv[2], decoded)) return UnreadableStatus;
  return decoded.failure == korva::Failure::None ? 0 : static_cast<int>(decoded.failure);
}
