// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/progress_display.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tarvelin_app {
namespace {

TEST(ProgressField, RoundsLikeTheOriginalDisplay) {
  const struct {
    std::int64_t produced;
    std::int32_t dataLength;
    const char* field;
  } rows[] = {
      {1, 200, "  0.5"},
      {1, 16, "  6.3"},
      {9, 16, " 56.3"},
      {1, 3, " 33.3"},
      {2, 3, " 66.7"},
      {6, 8, " 75.0"},
      {9999, 10000, "100.0"},
      {1, 2001, "  0.0"},
      {3, 16, " 18.8"},
      {1, 80, "  1.3"},
      {7, 16, " 43.8"},
      {1, 2147483647, "  0.0"},
      {2147483646, 2147483647, "100.0"},
      // 1/2000 is a half-way value that a double cannot hold; it goes up too.
      {1, 2000, "  0.1"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ProgressField(row.produced, row.dataLength), row.field)
        << row.produced << "/" << row.dataLength;
  }
}

class TextCollector final : public TextSink {
 public:
  void Text(std::string_view text) override { all += text; }
  std::string all;
};

TEST(ProgressDisplay, StepsBackOverItself) {
  TextCollector console;
  ProgressDisplay display(console);
  display.ShowProgress(6, 8);
  EXPECT_EQ(console.all, " 75.0%\b\b\b\b\b\b");
}

}  // namespace
}  // namespace tarvelin_app

namespace tarvelin_app {
namespace {

// Away from half-way values the field is the correctly rounded percentage,
// which is what printf gives.
TEST(ProgressField, AgreesWithPrintfAwayFromExactHalves) {
  for (std::int32_t dataLength : {2, 3, 7, 16, 2000, 2001, 65537, 1000003}) {
    const std::int64_t step = std::max<std::int64_t>(1, dataLength / 5000);
    for (std::int64_t produced = 1; produced < dataLength; produced += step) {
      // Half-way in exact arithmetic: printf goes with the double's last bits.
      if ((2000 * produced + dataLength) % (2 * std::int64_t{dataLength}) == 0) continue;
      const double p = static_cast<double>(produced) / dataLength * 100.0;
      char expected[16];
      std::snprintf(expected, sizeof expected, "%5.1f", p);
      ASSERT_EQ(ProgressField(produced, dataLength), expected) << produced << "/" << dataLength;
    }
  }
}

}  // namespace
}  // namespace tarvelin_app
