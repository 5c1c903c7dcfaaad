// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <filesystem>
#include <tiffio.h>

#include "driver/driver.h"
#include "output/tiff_fixture.h"
#include "output/tiff_writer.h"
#include "output/writer_table.h"
#include "output/writers.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

using bytes = std::vector<uint8_t>;

int parse(test_context& t, std::vector<std::string> args) {
  args.insert(args.begin(), "ortix");
  args.push_back("file.raw");
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  int first = 0;
  return parse_options(*t, static_cast<int>(argv.size()), argv.data(), first);
}

std::filesystem::path demo_file() {
  return std::filesystem::path(ORTIX_SOURCE_DIR) / "demo" / "Kodak_DC50_DC0010S.kdc";
}

} // namespace

// -T chooses the TIFF format; its depth follows -2, -3 and -4 in whichever
// order they come, and -3 after -T chooses PSD again.
TEST(TiffOption, DepthFollowsTheOtherFormatOptions) {
  struct row {
    std::vector<std::string> args;
    writer_fn writer;
    const char* ext;
  };
  const row cases[] = {
      {{"-T"}, write_tiff, ".tiff"},
      {{"-T", "-4"}, write_tiff16, ".tiff"},
      {{"-4", "-T"}, write_tiff16, ".tiff"},
      {{"-4", "-T", "-2"}, write_tiff, ".tiff"},
      {{"-3", "-T"}, write_tiff16, ".tiff"},
      {{"-T", "-3"}, write_psd, ".psd"},
      {{"-T", "-3", "-4"}, write_ppm16, ".ppm"},
      {{"-Th"}, write_tiff, ".tiff"},
  };
  for (const row& c : cases) {
    test_context t;
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    ASSERT_EQ(parse(t, c.args), 0) << joined;
    const writer_entry* w = find_writer(t->opt);
    ASSERT_NE(w, nullptr) << joined;
    EXPECT_EQ(w->write, c.writer) << joined;
    EXPECT_EQ(w->extension, std::string(c.ext)) << joined;
  }
}

// The report's output size is that of the TIFF, magnified at either depth.
TEST(TiffOption, ReportedOutputSizeIsTheMagnifiedOne) {
  for (bool wide : {false, true}) {
    test_context t;
    ASSERT_EQ(parse(t, {"-T", wide ? "-4" : "-2"}), 0);
    t->fs.grid_width = 100;
    t->fs.grid_height = 50;
    t->fs.x_stretch = 2;
    int w = 0, h = 0;
    predict_output_size(*t, w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 50);
  }
}

// Through the program: the ".tiff" beside the input holds the pixels of the
// PPM the same options write (brightness included, which the 8-bit writers
// apply in their white point; at 16 bits scaled to put the PPM's maximum at
// 65535), and -c into a pipe gives the same file.
TEST(TiffOption, ProgramWritesTheTiffBesideTheInput) {
  temp_dir dir;
  const auto input = dir / "shot.kdc";
  std::filesystem::copy_file(demo_file(), input);
  const std::vector<std::vector<std::string>> cases = {
      {"-2"}, {"-4"}, {"-b", "2"}, {"-4", "-b", "0.5"}};
  for (const auto& options : cases) {
    const bool wide = options[0] == "-4";
    std::string joined;
    for (const auto& o : options) joined += " " + o;
    auto args = options;
    args.push_back(input.string());
    auto r = run_ortix(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const bytes ppm = read_file(dir / "shot.ppm");
    args.insert(args.begin(), "-T");
    r = run_ortix(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const tiff_picture tiff = read_tiff((dir / "shot.tiff").string());
    ASSERT_TRUE(tiff.ok);
    EXPECT_EQ(tiff.bits, wide ? 16 : 8);
    EXPECT_EQ(tiff.pixels, wide ? ppm16_at_full_scale(ppm) : ppm_samples(ppm)) << joined;

    const std::string cmd =
        std::string(ORTIX_BINARY) + " -c -T" + joined + " '" + input.string() + "'";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    bytes piped;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) piped.insert(piped.end(), buf, buf + n);
    EXPECT_EQ(pclose(p), 0);
    EXPECT_EQ(piped, read_file(dir / "shot.tiff")) << joined;
  }
}

// --help and --version print to standard output and end successfully, before
// any file is read; the single letters keep their meanings.
TEST(LongOptions, HelpAndVersion) {
  auto r = run_ortix({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "ortix " ORTIX_VERSION "\n");
  EXPECT_EQ(r.err, "");

  r = run_ortix({"-v", "--help", "/nonexistent/file.raw"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.rfind("\nRaw Photo Decoder \"ortix\" v" ORTIX_VERSION "\n", 0), 0u) << r.out;
  for (const char* line :
       {"\n-h        Half-size color image", "\n-T        Write TIFF", "\n--help ", "\n--version "})
    EXPECT_NE(r.out.find(line), std::string::npos) << line;

  // Anything else beginning with two dashes is still an unknown option.
  r = run_ortix({"--helpme", "file.raw"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Unknown option \"--\".\n");
  EXPECT_EQ(r.out, "");

  test_context t;
  ASSERT_EQ(parse(t, {"-h"}), 0);
  EXPECT_EQ(t->opt.opt_half_size, 1);
}
