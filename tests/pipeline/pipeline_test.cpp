// SPDX-License-Identifier: MIT
// The whole pipeline from a raw file to the written picture.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"

using namespace ortix::test;

namespace {

// A headerless file known by its size alone (644 x 484, 8-bit samples), with
// a smooth gradient so every stage has something to do.
std::filesystem::path headerless_vga(const temp_dir& dir) {
  std::vector<uint8_t> bytes(311696);
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(16 + (i % 644) / 3 + (i / 644) / 8);
  auto path = dir / "vga.raw";
  write_file(path, bytes);
  return path;
}

std::string header_of(const std::vector<uint8_t>& file, int lines) {
  std::string s;
  for (uint8_t b : file) {
    s += char(b);
    if (b == '\n' && --lines == 0) break;
  }
  return s;
}

} // namespace

TEST(Pipeline, WritersOptionsAndOutputNames) {
  temp_dir dir;
  headerless_vga(dir);
  struct row {
    std::vector<std::string> options;
    const char* output;
    std::string header; // its start
    size_t data;        // bytes after the header
  };
  const row cases[] = {
      {{}, "vga.ppm", "P6\n644 484\n255\n", 644 * 484 * 3},
      {{"-2"}, "vga.ppm", "P6\n644 484\n255\n", 644 * 484 * 3},
      {{"-4"}, "vga.ppm", "P6\n644 484\n", 644 * 484 * 6},
      {{"-3"}, "vga.psd", "8BPS", 644 * 484 * 6},
      {{"-h"}, "vga.ppm", "P6\n322 242\n255\n", 322 * 242 * 3},
      {{"-t", "5"}, "vga.ppm", "P6\n484 644\n255\n", 644 * 484 * 3},
      {{"-q", "0", "-d", "-m", "-a", "-n", "-b", "2", "-k", "10"},
       "vga.ppm",
       "P6\n644 484\n255\n",
       644 * 484 * 3},
  };
  for (const row& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("vga.raw");
    run_result r = run_ortix(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    auto file = read_file(dir / c.output);
    bool psd = c.header == "8BPS";
    size_t header = psd ? 40 : header_of(file, 3).size();
    EXPECT_EQ(std::string(file.begin(), file.begin() + long(c.header.size())), c.header);
    EXPECT_EQ(file.size(), header + c.data) << c.header;
    std::filesystem::remove(dir / c.output);
  }
}

TEST(Pipeline, StandardOutputVerboseStepsAndNoOutput) {
  temp_dir dir;
  headerless_vga(dir);
  run_result to_file = run_ortix({"-v", "vga.raw"}, dir.path().string());
  ASSERT_EQ(to_file.status, 0);
  // The default quality takes AHD for a three-color mosaic.
  EXPECT_EQ(to_file.err.substr(to_file.err.find("AHD")),
            "AHD interpolation...\nBuilding histograms...\nFlipping image 0:V:0...\n"
            "Writing data to vga.ppm...\n");
  auto file = read_file(dir / "vga.ppm");
  std::filesystem::remove(dir / "vga.ppm");

  run_result to_stdout = run_ortix({"-v", "-c", "vga.raw"}, dir.path().string());
  ASSERT_EQ(to_stdout.status, 0);
  EXPECT_EQ(to_stdout.out, std::string(file.begin(), file.end()));
  EXPECT_NE(to_stdout.err.find("Writing data to standard output...\n"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir / "vga.ppm"));

  // -U stops after scaling: no picture; with -P only the scaled dump.
  run_result none = run_ortix({"-U", "vga.raw"}, dir.path().string());
  EXPECT_EQ(none.status, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "vga.ppm"));
  EXPECT_FALSE(std::filesystem::exists(dir / "vga.bin"));
  run_result dumps = run_ortix({"-O", "-P", "-U", "vga.raw"}, dir.path().string());
  EXPECT_EQ(dumps.status, 0);
  auto bin = read_file(dir / "vga.bin");
  ASSERT_EQ(bin.size(), 8u + 8 * 644 * 484);
  // Scaled, not raw: the largest sample reaches the upper half of 16 bits.
  unsigned largest = 0;
  for (size_t i = 8; i + 1 < bin.size(); i += 2)
    largest = std::max(largest, unsigned(bin[i] | bin[i + 1] << 8));
  EXPECT_GE(largest, 32768u);
}

TEST(Pipeline, OutputThatCannotBeCreated) {
  temp_dir dir;
  headerless_vga(dir);
  std::filesystem::create_directory(dir / "vga.ppm"); // in the way of the picture
  run_result r = run_ortix({"vga.raw"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "vga.ppm: Is a directory\n");
}

// Real camera files: upright, the size the report predicts, and with the
// camera's white balance a gray chart comes out without a color cast.
TEST(Pipeline, RealCanonFileGivesABalancedPicture) {
  ORTIX_REQUIRE_SAMPLES();
  auto sample = samples_dir() / "Canon_PowerShotG2_CRW_0304.crw";
  if (!std::filesystem::exists(sample)) GTEST_SKIP() << "sample absent";
  temp_dir dir;
  std::filesystem::copy_file(sample, dir / "g2.crw");
  struct row {
    std::vector<std::string> options;
    int width, height;
  };
  const row cases[] = {{{"-w", "-h"}, 1156, 860}, {{"-w", "-h", "-t", "6"}, 860, 1156}};
  for (const row& c : cases) {
    std::vector<std::string> args = c.options;
    args.push_back("g2.crw");
    run_result r = run_ortix(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    auto file = read_file(dir / "g2.ppm");
    std::string header =
        "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
    ASSERT_EQ(header_of(file, 3), header);
    ASSERT_EQ(file.size(), header.size() + size_t(c.width) * size_t(c.height) * 3);
    double mean[3] = {};
    for (size_t i = header.size(); i < file.size(); i++) mean[(i - header.size()) % 3] += file[i];
    for (double& m : mean) m /= double(c.width) * c.height;
    EXPECT_GT(mean[1], 100);
    EXPECT_NEAR(mean[0] / mean[1], 1.0, 0.04);
    EXPECT_NEAR(mean[2] / mean[1], 1.0, 0.04);
  }
}
