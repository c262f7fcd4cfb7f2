// SPDX-FileCopyrightText: 2026 The Tarvelin developers
// SPDX-License-Identifier: BSD-2-Clause

#include "command_line.h"

#include <gtest/gtest.h>

#include <vector>

namespace korva_cli {
namespace {

// Runs the parser on short argument lists and checks both the options it fills in and that wrong
// lines are refused. The helper puts a program name in front, since parsing starts at the second
// argument, and takes its list by value so that the pointers in argv stay valid throughout the
// call.
std::string Parse(std::vector<std::string> args, Options& options) {
  args.insert(args.begin(), "korva");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return ParseCommandLine(static_cast<int>(argv.size()), argv.data(), options);
}

TEST(CommandLine, OptionsAnywhereAndClustered) {
  Options o;
  // After "--", "-b.kor" is a name despite its dash, and "-" stays one.
  ASSERT_EQ(Parse({"a.kor", "-dfj3", "--", "-b.kor", "-"}, o), "");
  EXPECT_EQ(o.mode, Mode::Decode);
  EXPECT_TRUE(o.force);
  EXPECT_EQ(o.jobs, 3u);
  EXPECT_EQ(o.names, (std::vector<std::string>{"a.kor", "-b.kor", "-"}));

  Options p;
  ASSERT_EQ(Parse({"-o", "out.kor", "--jobs=8", "-m8"}, p), "");
  EXPECT_EQ(p.output, "out.kor");
  EXPECT_EQ(p.jobs, 8u);
  EXPECT_TRUE(p.mono && p.eightBit);
  EXPECT_EQ(p.names, std::vector<std::string>{"-"});  // no name is standard input

  // -k, --keep: the input is kept, as it always is; taken in every mode.
  for (const auto& row : std::vector<std::vector<std::string>>{
           {"-k", "a.wav"}, {"-dk", "a.kor"}, {"--keep", "-t", "a.kor"}, {"-kl", "a.kor"}}) {
    // Fresh options for each row, so no mode or name carries over from the row before.
    Options k;
    EXPECT_EQ(Parse(row, k), "") << ::testing::PrintToString(row);
    EXPECT_EQ(k.names.size(), 1u);
  }
}

TEST(CommandLine, WrongLinesSayWhy) {
  const std::vector<std::vector<std::string>> rows = {
      {"-x"},
      {"--frobnicate"},
      {"-d", "-t"},
      {"-j", "0"},
      {"-j257"},
      {"-jx"},
      {"-o"},
      {"-o", "x", "a", "b"},
      {"-c", "a", "b"},
      {"-c", "-o", "x", "a"},
      {"-t", "-o", "x", "a"},
      {"-l", "-8", "a"},
      {"--raw", "a"},
      {"--json", "a"},
      {"-", "-"},
      {""},
      {"--force=yes"},
      {"--keep=no"},
  };
  for (const auto& row : rows) {
    Options o;
    // Only the presence of a reason is checked, so messages can be reworded freely.
    EXPECT_NE(Parse(row, o), "") << ::testing::PrintToString(row);
  }
}

}  // namespace
}  // namespace korva_cli
