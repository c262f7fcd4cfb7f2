// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "tarvelin/output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>

namespace tarvelin_app {
namespace {

// What a directory holds: each name with its bytes, or "-> target" for a
// symbolic link.
using Listing = std::map<std::string, std::string>;

// Gives each test a temporary directory of its own, made in SetUp and deleted in TearDown. Put,
// Link and List work on names inside it, so a test can lay out files, run CreateOutput and
// DeleteOutput, and compare what is left with an expected Listing.
class OutputFileTest : public ::testing::Test {
 public:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char pattern[] = "/tmp/tarvelin-output-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
  }
  void TearDown() override { EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0); }

  std::string At(const std::string& name) const { return dir + "/" + name; }
  void Put(const std::string& name, const std::string& bytes) const {
    std::ofstream(At(name), std::ios::binary) << bytes;
  }
  void Link(const std::string& target, const std::string& name) const {
    ASSERT_EQ(symlink(target.c_str(), At(name).c_str()), 0);
  }

  Listing List() const {
    Listing found;
    DIR* d = opendir(dir.c_str());
    while (const dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      char target[PATH_MAX];
      // readlink fails on anything but a symbolic link, which tells the two kinds apart without
      // following the link, so dangling links are listed too. It adds no terminator, hence the
      // explicit length below.
      const ssize_t n = readlink(At(name).c_str(), target, sizeof target);
      if (n >= 0) {
        found[name] = "-> " + std::string(target, static_cast<std::size_t>(n));
      } else {
        std::ifstream in(At(name), std::ios::binary);
        found[name] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    closedir(d);
    return found;
  }

  // Public like the helpers: the rows' functions reach the fixture through an OutputFileTest
  // reference, which protected access from the derived test class would not allow.
  std::string dir;
};

// Each row: the files before the run, what happens to them while the run
// writes "partial" into out.wav, and what the failure cleanup leaves.
TEST_F(OutputFileTest, FailureCleanupDeletesOnlyTheFileWritten) {
  // Each row runs in a fixed order: before, CreateOutput, the write, during, an optional close,
  // then DeleteOutput.
  struct Row {
    const char* what;
    std::function<void(OutputFileTest&)> before;
    std::function<void(OutputFileTest&)> during;
    bool closedFirst;  // the descriptor was closed before the cleanup
    Listing after;
  };
  auto nothing = [](OutputFileTest&) {};
  const Row rows[] = {
      {"a new file", nothing, nothing, false, {}},
      {"an existing file", [](OutputFileTest& t) { t.Put("out.wav", "old"); }, nothing, false, {}},
      {"closed before the cleanup", nothing, nothing, true, {}},
      {"a link to an existing file",
       [](OutputFileTest& t) {
         // The link's target is the file written, so real.wav is deleted despite its earlier
         // content and the link is left dangling.
         t.Put("real.wav", "keep");
         t.Link("real.wav", "out.wav");
       },
       nothing,
       false,
       {{"out.wav", "-> real.wav"}}},
      {"a dangling link",
       [](OutputFileTest& t) { t.Link("real.wav", "out.wav"); },
       nothing,
       false,
       {{"out.wav", "-> real.wav"}}},
      {"a chain of links",
       [](OutputFileTest& t) {
         t.Put("real.wav", "keep");
         t.Link("real.wav", "mid.wav");
         // This link is absolute and the one before it relative, so finding the file's own name
         // has to resolve both kinds.
         t.Link(t.At("mid.wav"), "out.wav");
       },
       nothing,
       false,
       {{"mid.wav", "-> real.wav"}, {"out.wav", "-> " + dir + "/mid.wav"}}},
      {"a name replaced by another file",
       nothing,
       [](OutputFileTest& t) {
         // The rename takes away the written file's only name. out.wav now has another inode, so
         // the cleanup must leave it alone.
         t.Put("other.wav", "other");
         ASSERT_EQ(rename(t.At("other.wav").c_str(), t.At("out.wav").c_str()), 0);
       },
       false,
       {{"out.wav", "other"}}},
      {"a link pointed elsewhere",
       [](OutputFileTest& t) { t.Link("real.wav", "out.wav"); },
       [](OutputFileTest& t) {
         // The recorded name is real.wav, resolved when the output was created, so that file is
         // deleted although out.wav no longer leads to it.
         t.Put("other.wav", "other");
         ASSERT_EQ(unlink(t.At("out.wav").c_str()), 0);
         t.Link("other.wav", "out.wav");
       },
       false,
       {{"other.wav", "other"}, {"out.wav", "-> other.wav"}}},
      // The file's other name cannot be found, but holds no partial data.
      {"a file with a second name",
       [](OutputFileTest& t) {
         // Both names share one inode: truncating through the descriptor empties twin.wav, and the
         // unlink removes only out.wav.
         t.Put("out.wav", "old");
         ASSERT_EQ(link(t.At("out.wav").c_str(), t.At("twin.wav").c_str()), 0);
       },
       nothing,
       false,
       {{"twin.wav", ""}}},
      {"a renamed file",
       nothing,
       [](OutputFileTest& t) {
         // The recorded name is gone, so nothing is unlinked; only the truncation keeps the
         // partial bytes from surviving in moved.wav.
         ASSERT_EQ(rename(t.At("out.wav").c_str(), t.At("moved.wav").c_str()), 0);
       },
       false,
       {{"moved.wav", ""}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Clears the previous row's files. The star stands outside the quotes so that the shell
    // expands it; in an empty directory it stays literal, and rm -f accepts the missing name.
    ASSERT_EQ(std::system(("rm -rf '" + dir + "'/*").c_str()), 0);
    row.before(*this);
    CreatedOutput created;
    int fd = CreateOutput(At("out.wav"), created);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(created.regular);
    ASSERT_EQ(write(fd, "partial", 7), 7);
    row.during(*this);
    if (row.closedFirst) {
      close(fd);
      // With -1 DeleteOutput skips the truncation and still returns true, so this row relies on
      // the unlink alone.
      fd = -1;
    }
    EXPECT_TRUE(DeleteOutput(fd, created));
    if (fd >= 0) close(fd);
    EXPECT_EQ(List(), row.after);
  }
}

// A descriptor that cannot empty the file (here one open for reading only):
// the cleanup says so, and still deletes the name.
TEST_F(OutputFileTest, FailureCleanupReportsAFileItCouldNotEmpty) {
  CreatedOutput created;
  const int fd = CreateOutput(At("out.wav"), created);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "partial", 7), 7);
  // ftruncate needs a descriptor open for writing whatever the user's permissions, so this one
  // makes it fail while the recorded name still matches.
  const int readOnly = open(At("out.wav").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  EXPECT_FALSE(DeleteOutput(readOnly, created));
  close(readOnly);
  close(fd);
  EXPECT_EQ(List(), Listing{});
}

}  // namespace
}  // namespace tarvelin_app
