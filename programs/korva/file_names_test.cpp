// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "file_names.h"

#include <gtest/gtest.h>

namespace korva_cli {
namespace {

// Checks the path helpers on plain strings, with no files needed: the first test runs a table
// through WithExtension, the second compares single results.
TEST(FileNames, LeadingDotsNeverStartAnExtension) {
  struct Row {
    const char* path;
    const char* packed;
  };
  // "..." has no extension, so a fourth dot and kor are appended, while "trailing." has an empty
  // one, replaced without a second dot.
  const Row rows[] = {
      {"voice.wav", "voice.kor"},
      {"voice", "voice.kor"},
      {"two.dots.aiff", "two.dots.kor"},
      {".hidden", ".hidden.kor"},
      {"..song", "..song.kor"},
      {"...", "....kor"},
      {".hidden.wav", ".hidden.kor"},
      {"..a.b", "..a.kor"},
      {"trailing.", "trailing.kor"},
      {"dir.x/voice", "dir.x/voice.kor"},
      {"dir.x/.voice", "dir.x/.voice.kor"},
      {"/abs/x.WAV", "/abs/x.kor"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(WithExtension(row.path, "kor"), row.packed) << row.path;
  }
}

TEST(FileNames, ExtensionsAndDirectories) {
  EXPECT_EQ(LowerExtension("a/B.KoR"), "kor");
  EXPECT_EQ(LowerExtension("..kor"), "");
  // The dot belongs to the directory, so the file has no extension.
  EXPECT_EQ(LowerExtension("x.d/file"), "");
  EXPECT_EQ(DirectoryOf("file"), ".");
  EXPECT_EQ(DirectoryOf("/file"), "/");
  EXPECT_EQ(DirectoryOf("a/b/file"), "a/b");
  EXPECT_EQ(LastComponent("a/b/file"), "file");
}

}  // namespace
}  // namespace korva_cli
