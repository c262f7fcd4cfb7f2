// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

// libFuzzer target for random access (korva.h alone): arbitrary bytes as a
// KORVA file, whole, cut or damaged as they come. A scan at a spacing the
// input's last bytes choose must agree with korva_decode on the status and
// give points whose byte before is the decoded one; ranges from any of them,
// in memory and streaming from the byte that holds the point, must be the
// whole decoding's bytes where those are certain and fail as it fails past
// them. A difference or a broken promise of korva.h aborts.

#include <korva.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void Expect(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_seek: %s\n", what);
    std::abort();
  }
}

// Cases stay small: the promises hold at every length, and the whole
// decoding's buffer is allocated in full.
constexpr std::uint32_t MostBytes = 1u << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  korva_info info{};
  if (korva_read_info(data, size, &info) != KORVA_OK || info.data_length > MostBytes || size < 18) {
    return 0;
  }
  std::vector<std::uint8_t> whole(info.data_length);
  std::size_t certain = 0;
  const int status = korva_decode(data, size, whole.data(), whole.size(), &certain);
  const std::uint32_t spacing = 1u + (data[size - 1] | unsigned{data[size - 2]} << 8) % 3000u;
  const int threads = data[size - 3] % 5;
  const korva_decode_options options{threads};

  std::vector<korva_seek_point> points(korva_seek_point_count(info.data_length, spacing));
  std::size_t count = 0;
  const int scanned =
      korva_find_seek_points(data, size, spacing, &options, points.data(), points.size(), &count);
  Expect(scanned == status, "the scan's status is not the decoding's");
  Expect(count == korva_seek_point_count(static_cast<std::uint32_t>(certain), spacing),
         "not every certain point found");
  for (std::size_t k = 0; k < count; ++k) {
    const korva_seek_point& p = points[k];
    Expect(p.index >= 1 && p.index - 1 <= k * spacing && k * spacing < p.index + 512u,
           "a point not at the block that holds its byte");
    Expect(p.previous == whole[p.index - 1], "a point's byte before is wrong");
  }
  if (count == 0) return 0;

  std::uint64_t pick = size * 0x9E3779B97F4A7C15u + data[size - 4];
  for (int n = 0; n < 4; ++n) {
    pick = pick * 6364136223846793005u + 1442695040888963407u;
    const korva_seek_point& p = points[(pick >> 33) % count];
    const std::uint32_t first = std::min<std::uint32_t>(
        p.index - 1 + static_cast<std::uint32_t>((pick >> 17) % 700), info.data_length - 1);
    const std::uint32_t longest = info.data_length - first;
    const std::uint32_t wanted =
        n == 0 ? longest : 1 + static_cast<std::uint32_t>((pick >> 40) % longest);
    std::vector<std::uint8_t> out(wanted);
    std::size_t written = 0;
    const int got = korva_decode_range(data, size, &p, first, wanted, &options, out.data(),
                                       out.size(), &written);
    const std::size_t expected =
        certain > first ? std::min<std::size_t>(certain - first, wanted) : 0;
    Expect(got == (first + std::uint64_t{wanted} <= certain ? KORVA_OK : status),
           "a range's status");
    Expect(written == expected, "a range's certain bytes");
    Expect(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(written),
                      whole.begin() + first),
           "a range's bytes differ from the whole decoding");
  }

  // Streaming from the point's byte, in pieces the input chooses.
  const korva_seek_point& p = points[(pick >> 21) % count];
  korva_decoder* d = korva_decoder_new();
  Expect(d != nullptr && korva_decoder_start_at(d, data, &p) == KORVA_OK, "start_at");
  std::vector<std::uint8_t> streamed;
  std::uint8_t out[777];
  std::size_t at = static_cast<std::size_t>(p.bit / 8);
  int got = KORVA_MORE;
  for (int rounds = 0; got == KORVA_MORE; ++rounds) {
    Expect(rounds < 10000000, "the streaming decoder stalls");
    pick = pick * 6364136223846793005u + 1442695040888963407u;
    const std::size_t n = std::min<std::size_t>((pick >> 40) % 5000, size - at);
    std::size_t used = 0, written = 0;
    got = korva_decoder_push(d, data + at, n, &used, out, 1 + (pick >> 20) % sizeof out, &written);
    at += used;
    streamed.insert(streamed.end(), out, out + written);
    if (got == KORVA_MORE && at == size && used == n && written == 0) got = korva_decoder_finish(d);
  }
  korva_decoder_free(d);
  Expect(got == status, "the streamed status is not the decoding's");
  Expect(streamed.size() == certain - (p.index - 1) &&
             std::equal(streamed.begin(), streamed.end(), whole.begin() + (p.index - 1)),
         "streamed bytes differ from the whole decoding");
  return 0;
}
