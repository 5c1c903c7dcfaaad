// SPDX-License-Identifier: MIT
// ortix never writes a picture or a dump over its own input.
#include <gtest/gtest.h>

#include <filesystem>

#include "test_util.h"

using namespace ortix::test;

TEST(NoOverwrite, PictureAndDumpNamedLikeTheInputAreRefused) {
  // A headerless file known by its size alone (644 x 484, 8-bit samples).
  std::vector<uint8_t> bytes(311696);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
  struct refusal {
    std::string input;
    std::vector<std::string> options;
  };
  const refusal cases[] = {
      {"shot.ppm", {}},          // the default writer's name is the input's
      {"shot.ppm", {"-4"}},      // so is the 16-bit PPM's
      {"shot.psd", {"-3"}},      // and the PSD writer's
      {"shot.bin", {"-O"}},      // the raw dump's
      {"shot.bin", {"-P", "-U"}} // and the scaled dump's
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file(dir / c.input, bytes);
    std::vector<std::string> args = c.options;
    args.push_back(c.input);
    // The refusal ends only that file: the next one is still written.
    write_file(dir / "other.raw", bytes);
    args.push_back("other.raw");
    auto r = run_ortix(args, dir.path().string());
    EXPECT_EQ(read_file(dir / c.input), bytes) << c.input << ": the input was changed";
    EXPECT_NE(r.err.find(c.input + ": will not overwrite the input file\n"), std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1) << "a refused file fails the run";
    std::vector<std::string> alone = c.options;
    alone.push_back(c.input);
    r = run_ortix(alone, dir.path().string());
    EXPECT_EQ(r.status, 1) << c.input;
    EXPECT_EQ(read_file(dir / c.input), bytes);
  }
}

TEST(NoOverwrite, AnotherPathToTheInputIsRefusedToo) {
  temp_dir dir;
  std::vector<uint8_t> bytes(311696, 40);
  write_file(dir / "shot.ppm", bytes);
  std::filesystem::create_directory(dir / "sub");
  auto r = run_ortix({"sub/../shot.ppm"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("will not overwrite the input file"), std::string::npos) << r.err;
  EXPECT_EQ(read_file(dir / "shot.ppm"), bytes);
}
