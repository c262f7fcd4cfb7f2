// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/command_line.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tarvelin/expand_path.h"

namespace tarvelin_app {
namespace {

// A scratch tree: <root>/snd is the current directory in the tables below,
// <root>/my.dir a directory with a dot, <root>/snd/link a symbolic link to
// <root>/other/deep.
class CommandLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tarvelin-cmdline-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root = pattern;
    char resolved[PATH_MAX];
    ASSERT_NE(realpath(root.c_str(), resolved), nullptr);
    root = resolved;
    for (const char* dir :
         {"/snd", "/my.dir", "/other", "/other/deep", "/x", "/x/y", "/w", "/w/a", "/w/a/b"}) {
      ASSERT_EQ(mkdir((root + dir).c_str(), 0755), 0);
    }
    ASSERT_EQ(symlink((root + "/other/deep").c_str(), (root + "/snd/link").c_str()), 0);
    cwd = root + "/snd";
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + root + "'").c_str()), 0); }

  ParsedCommandLine Parse(std::vector<std::string> args, const std::string& dir = "") {
    return ParseCommandLine(args, dir.empty() ? cwd : dir);
  }

  std::string root;
  std::string cwd;
};

TEST_F(CommandLineTest, NamesFromArguments) {
  struct Row {
    std::vector<std::string> args;
    std::string source;  // "$" stands for the current directory
    std::string target;
    bool raw = false;
  };
  const Row rows[] = {
      {{"song"}, "$/song.kor", "$/song.wav"},
      {{"-r", "song"}, "$/song.kor", "$/song.snd", true},
      {{"song."}, "$/song.kor", "$/song.wav"},
      {{"Song.dat"}, "$/Song.dat", "$/Song.wav"},
      {{"SONG"}, "$/SONG.KOR", "$/SONG.WAV"},
      {{"SONG."}, "$/SONG.KOR", "$/SONG.WAV"},
      {{"-r", "SONG.DAT"}, "$/SONG.DAT", "$/SONG.SND", true},
      {{"Song"}, "$/Song.kor", "$/Song.wav"},
      {{"12"}, "$/12.kor", "$/12.wav"},
      {{"../song"}, "@/song.kor", "@/song.wav"},
      {{"a:song"}, "$/a:song.kor", "$/a:song.wav"},
      {{"@/x/./y/../z.kor"}, "@/x/z.kor", "@/x/z.wav"},
      {{"../../../../../../../../x"}, "/x.kor", "/x.wav"},
      {{"song", "out"}, "$/song.kor", "out"},
      {{"song", "-r"}, "$/song.kor", "-r"},
      {{"-", "song"}, "$/song.kor", "$/song.wav"},
      {{"-rr", "-r", "song"}, "$/song.kor", "$/song.snd", true},
      {{"a.b.kor"}, "$/a.b.kor", "$/a.b.wav"},
      {{".song"}, "$/.song.kor", "$/.song.wav"},
      {{"dir/"}, "$/dir/.kor", "$/dir/.wav"},
      {{"x\\y"}, "$/x\\y.kor", "$/x\\y.wav"},
      {{"..."}, "$/....kor", "$/....wav"},
      {{"song", "OUT.KOR"}, "$/song.kor", "OUT.KOR"},
      {{"", "out"}, "", "out"},
      {{"my song"}, "$/my song.kor", "$/my song.wav"},
      // The ".." of a symbolic link climbs from where the link points.
      {{"link/../song"}, "@/other/song.kor", "@/other/song.wav"},
      // A ".." after a name that does not exist is kept: the name names no file.
      {{"missing/../song"}, "$/missing/../song.kor", "$/missing/../song.wav"},
  };
  for (const Row& row : rows) {
    auto expand = [&](std::string text) {
      if (text.starts_with("$")) return cwd + text.substr(1);
      if (text.starts_with("@")) return root + text.substr(1);
      return text;
    };
    std::vector<std::string> args;
    for (const std::string& arg : row.args) args.push_back(expand(arg));
    const ParsedCommandLine parsed = Parse(args);
    const std::string where = row.args.back();
    EXPECT_EQ(parsed.failure, Failure::None) << where;
    EXPECT_EQ(parsed.settings.SourceName, expand(row.source)) << where;
    EXPECT_EQ(parsed.settings.TargetName, expand(row.target)) << where;
    EXPECT_EQ(parsed.settings.RawOutput, row.raw) << where;
  }
}

// A dot in a directory name is no extension: the output stays beside the source.
TEST_F(CommandLineTest, DotInDirectoryNameIsNoExtension) {
  const ParsedCommandLine parsed = Parse({"song"}, root + "/my.dir");
  EXPECT_EQ(parsed.settings.SourceName, root + "/my.dir/song.kor");
  EXPECT_EQ(parsed.settings.TargetName, root + "/my.dir/song.wav");
}

TEST_F(CommandLineTest, ProblemLines) {
  const struct {
    std::vector<std::string> args;
    std::string line;
  } rows[] = {
      {{}, ""},
      {{"-x", "song"}, "Bad parameter: x"},
      {{"-rx", "song"}, "Bad parameter: x"},
      {{"-xr", "song"}, "Bad parameter: xr"},
      {{"-R", "song"}, "Bad parameter: R"},
      {{"--r", "song"}, "Bad parameter: -r"},
      {{"-x"}, "Bad parameter: x"},
      {{"-r"}, "No source file name!"},
      {{"-r", "-"}, "No source file name!"},
      {{"a", "b", "c", "d"}, "Unnecessary parameter: c"},
  };
  for (const auto& row : rows) {
    const ParsedCommandLine parsed = Parse(row.args);
    EXPECT_EQ(parsed.failure, Failure::BadCommandLine) << row.line;
    EXPECT_EQ(parsed.problemLine, row.line);
  }
}

TEST_F(CommandLineTest, ExpandPathCleanUp) {
  const struct {
    const char* name;
    const char* cwd;  // "@" stands for the scratch tree's root
    const char* expanded;
  } rows[] = {
      {"a/./b", "/w", "/w/a/b"},
      {"a//b", "/w", "/w/a//b"},
      {"a/", "/w", "/w/a/"},
      {"/", "/w", "/"},
      {"..", "/", "/"},
      {"a/b/../../..", "@/w", "@"},
      {"x", "/", "/x"},
      {"a//../b", "@/w", "@/w/b"},
      {"", "/w", "/w/"},
      {"/../..", "/w", "/"},
      {"a/b/../..", "@/w", "@/w"},
      {"../../../..", "@/w/a", "/"},
      // Where a component does not exist, its ".." and every later one stay.
      {"missing/../b", "@/w", "@/w/missing/../b"},
      {"a/missing/../../b", "@/w", "@/w/a/missing/../../b"},
      {"a/b/missing/..", "@/w", "@/w/a/b/missing/.."},
  };
  auto fill = [&](std::string text) {
    return text.starts_with("@") ? root + text.substr(1) : text;
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ExpandPath(row.name, fill(row.cwd)), fill(row.expanded)) << row.name;
  }
}

// "file/..", "missing/.." and the ".." of a dangling link or of a link to a
// file do not open on POSIX, so the expanded name must not open either.
TEST_F(CommandLineTest, ClimbingOutOfNoDirectoryKeepsTheDots) {
  ASSERT_EQ(std::system(("touch '" + cwd + "/plain'").c_str()), 0);
  ASSERT_EQ(symlink("plain", (cwd + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (cwd + "/dangling").c_str()), 0);
  for (const char* typed : {"plain/../plain", "missing/../plain", "to-file/../plain",
                            "dangling/../plain", "missing/../../snd/plain"}) {
    struct stat info {};
    ASSERT_NE(stat((cwd + "/" + typed).c_str(), &info), 0) << typed;
    EXPECT_EQ(ExpandPath(typed, cwd), cwd + "/" + typed);
  }
}

}  // namespace
}  // namespace tarvelin_app
