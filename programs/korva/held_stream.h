// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "output_file.h"

namespace korva_cli {

// A packed stream on its way to standard output when the sound's length is
// not known beforehand: the header, which states it, must come first. The
// stream is kept in an unnamed temporary file (in $TMPDIR, else /tmp), so
// that memory stays bounded; in memory only where no such file can be made.
class HeldStream {
 public:
  HeldStream();
  HeldStream(const HeldStream&) = delete;
  HeldStream& operator=(const HeldStream&) = delete;
  ~HeldStream();

  bool Add(std::span<const std::uint8_t> bytes, std::string& error);
  // Everything added, in order, to `file`.
  bool CopyTo(OutputFile& file, std::string& error);

 private:
  int fd_ = -1;
  std::uint64_t size_ = 0;
  std::vector<std::uint8_t> memory_;
};

}  // namespace korva_cli
