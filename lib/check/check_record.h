// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#pragma once

// The check record: 24 bytes at the very end of a file, right after the
// byte that holds the stream's last bit. Readers that follow the stream
// never reach it (the stream ends when DataLength bytes are decoded), so a
// file with one plays as it would without.
//
//   offset 0       4         5           6        8            12         20
//          | "KVCK" | version | algorithm | 0 0    | DataLength | checksum | record check |
//          | 4      | 1 (1)   | 1 (1)     | 2      | uint32 LE  | u64 LE   | uint32 LE    |
//
// algorithm 1: XXH3, 64 bits, seed 0, of the DataLength sample bytes and
// then the 15 header bytes (check/sample_hash.h). The record check is the
// low 32 bits of XXH3 (64 bits, seed 0) of bytes 0 to 19: bytes that only
// happen to start with the magic are not taken for a record.

#include <array>
#include <cstddef>
#include <cstdint>

namespace korva::check {

inline constexpr std::size_t RecordSize = 24;
inline constexpr std::array<std::uint8_t, 4> RecordMagic = {'K', 'V', 'C', 'K'};
inline constexpr std::uint8_t RecordVersion = 1;
inline constexpr std::uint8_t AlgorithmXxh3 = 1;

struct Record {
  std::uint32_t dataLength = 0;
  std::uint64_t checksum = 0;
};

enum class RecordKind : std::uint8_t {
  None,     // not a record: the bytes do not start with the magic
  Valid,    // a record of this version whose own check holds
  Damaged,  // the magic, but the record's own check, version or algorithm fails
};

// What bytes[0 .. RecordSize) are; *record is written for Valid.
RecordKind ReadRecord(const std::uint8_t* bytes, Record* record);

// What the last RecordSize bytes of file[0 .. size) are; None when the file
// is too short to hold a header and a record.
RecordKind RecordAtEnd(const std::uint8_t* file, std::size_t size, Record* record);

// Whether bytes[0 .. size) (size below RecordSize) may still begin a record.
bool CouldStartRecord(const std::uint8_t* bytes, std::size_t size);

std::array<std::uint8_t, RecordSize> MakeRecord(const Record& record);

}  // namespace korva::check
