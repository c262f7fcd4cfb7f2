// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "check/check_record.h"

#include <algorithm>

#include "check/sample_hash.h"
#include "common/format.h"

namespace korva::check {
namespace {

// Reads and writes the 24-byte record that may close a file: MakeRecord lays it out, ReadRecord
// judges it, and both take the last four bytes from RecordCheck over the first 20.
constexpr std::size_t CheckedBytes = 20;

std::uint32_t RecordCheck(const std::uint8_t* bytes) {
  return static_cast<std::uint32_t>(Hash(bytes, CheckedBytes));
}

// Goes from the highest byte down, so 34 12 in hex loads as 0x1234 on any host.
std::uint64_t Load(const std::uint8_t* p, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

void Store(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

RecordKind ReadRecord(const std::uint8_t* bytes, Record* record) {
  // Without the magic these are ordinary bytes, not a broken record, hence None before any other
  // test.
  if (!std::equal(RecordMagic.begin(), RecordMagic.end(), bytes)) return RecordKind::None;
  if (bytes[4] != RecordVersion || bytes[5] != AlgorithmXxh3 || bytes[6] != 0 || bytes[7] != 0 ||
      Load(bytes + CheckedBytes, 4) != RecordCheck(bytes)) {
    return RecordKind::Damaged;
  }
  if (record != nullptr) {
    record->dataLength = static_cast<std::uint32_t>(Load(bytes + 8, 4));
    record->checksum = Load(bytes + 12, 8);
  }
  return RecordKind::Valid;
}

RecordKind RecordAtEnd(const std::uint8_t* file, std::size_t size, Record* record) {
  // At least 15 + 24 = 39 bytes, so the header is never read as part of a record.
  if (size < tarvelin::HeaderSize + RecordSize) return RecordKind::None;
  return ReadRecord(file + size - RecordSize, record);
}

bool CouldStartRecord(const std::uint8_t* bytes, std::size_t size) {
  // Compares only what is there: "KV" may still become a record, and so may no bytes at all.
  const std::size_t n = std::min(size, RecordMagic.size());
  return std::equal(bytes, bytes + n, RecordMagic.begin());
}

std::array<std::uint8_t, RecordSize> MakeRecord(const Record& record) {
  // Zeroed, since ReadRecord rejects a record whose bytes 6 and 7 are not 0.
  std::array<std::uint8_t, RecordSize> bytes{};
  std::copy(RecordMagic.begin(), RecordMagic.end(), bytes.begin());
  bytes[4] = RecordVersion;
  bytes[5] = AlgorithmXxh3;
  Store(bytes.data() + 8, record.dataLength, 4);
  Store(bytes.data() + 12, record.checksum, 8);
  // Stored last, because it covers all the fields before it.
  Store(bytes.data() + CheckedBytes, RecordCheck(bytes.data()), 4);
  return bytes;
}

}  // namespace korva::check
