// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// Long realistic streams for the benchmarks: the corpus clips encoded by
// korva, joined bit for bit into one stream (a one-code width-7 block
// steps from one clip's last byte to the next clip's first) and repeated until
// it decodes to the size asked for. Without korva, clips are replaced by
// synthetic sound (smooth random walks) packed greedily here.

#include <cstdint>
#include <string>
#include <vector>

namespace korva::bench {

struct RealisticStream {
  std::vector<std::uint8_t> file;  // header and stream
  std::int64_t outputBytes = 0;
  std::string source;  // where the clips came from, for the printed report
};

RealisticStream BuildRealisticStream(std::int64_t minOutputBytes);

// One width, blocks of 512 codes with random values: the kernel's pace alone.
std::vector<std::uint8_t> WidthStream(unsigned width, std::int64_t outputBytes);

// The costliest streams per output byte for the block loop:
//   Width5Literals  width-5 blocks of 1 to 16 random codes, each with the
//                   progress call every width-5 block makes;
//   SingleSamples   blocks of one sample each, of random widths (0 to 7).
enum class Worst { Width5Literals, SingleSamples };
std::vector<std::uint8_t> WorstStream(Worst kind, std::int64_t outputBytes);

}  // namespace korva::bench
