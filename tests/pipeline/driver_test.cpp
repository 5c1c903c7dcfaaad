// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <climits>

#include "pipeline/pipeline.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::run_ortix;
using ortix::test::temp_dir;
using ortix::test::test_context;

// Checks the driver's decisions one by one: output names, orientation codes and the demosaic stage
// from tables of inputs and results, the dump format byte by byte, and the messages and exit
// status of whole runs. The tests share no state. Those that need a context or a directory create
// their own.
TEST(Driver, OutputAndDumpNames) {
  // A name without a dot gets the suffix appended; otherwise everything from the last dot on is
  // replaced, even when that leaves only the suffix as the file name.
  const std::pair<const char*, const char*> cases[] = {
      {"IMG_0001.CRW", "IMG_0001.ppm"}, {"shot", "shot.ppm"},
      {"dir.d/raw", "dir.ppm"}, // the last "." of the whole argument
      {"a.b.nef", "a.b.ppm"},           {"/tmp/x/.hidden", "/tmp/x/.ppm"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(output_name(in, ".ppm"), out);
  EXPECT_EQ(output_name("IMG_0001.CRW", ".bin"), "IMG_0001.bin");
  EXPECT_EQ(output_name("IMG_0001.CRW", ".psd"), "IMG_0001.psd");
}

TEST(Driver, OrientationFolding) {
  // Angles fold modulo 360: -90 becomes 270 and gives 5, 450 becomes 90 and gives 6. Values that
  // are not quarter turns, such as 7 or INT_MAX, come back unchanged. 2147483610 is 5965232 * 360
  // + 90, so it gives 6, but adding even one more turn to it would overflow an int.
  const std::pair<int, int> cases[] = {
      {270, 5},
      {90, 6},
      {180, 3},
      {7, 7},
      {0, 0},
      {-90, 5},
      {450, 6},
      {3, 3},
      // Values a file may hold near the int limit fold without overflowing.
      {2147483610, 6},
      {2147483430, 5},
      {2147483340, 3},
      {INT_MAX, INT_MAX},
      {INT_MIN, INT_MIN}};
  for (auto [in, out] : cases) EXPECT_EQ(fold_orientation(in), out) << in;
}

TEST(Driver, DumpLayout) {
  test_context t;
  t->fs.grid_width = 3;
  t->fs.grid_height = 2;
  t->fs.pixels.assign(6, pixel4{});
  t->fs.pixels[0] = {0x0102, 0x0304, 0x0506, 0x0708};
  t->fs.pixels[5] = {0xFFFF, 0, 1, 0x8000};
  temp_dir dir;
  auto path = dir / "d.bin";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_TRUE(f);
  EXPECT_TRUE(write_dump(*t, f));
  // Closing flushes the buffered bytes, so the file must be closed before it is read back.
  std::fclose(f);
  auto bytes = ortix::test::read_file(path);
  // Two 4-byte dimensions, then four 2-byte samples for each of the 3 x 2 pixels: 56 bytes.
  ASSERT_EQ(bytes.size(), 8u + 8 * 6);
  // Width, height and samples are stored low byte first on any host, so 0x0102 appears as 2, 1.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 16),
            (std::vector<uint8_t>{3, 0, 0, 0, 2, 0, 0, 0, 2, 1, 4, 3, 6, 5, 8, 7}));
  EXPECT_EQ(std::vector<uint8_t>(bytes.end() - 8, bytes.end()),
            (std::vector<uint8_t>{0xFF, 0xFF, 0, 0, 1, 0, 0, 0x80}));
}

TEST(Driver, EveryFileIsReportedAndTheLastStatusCounts) {
  temp_dir dir;
  ortix::test::write_file(dir / "junk.raw", std::vector<uint8_t>(100, 0x11));
  auto r = run_ortix({"-i", "-v", "missing.raw", "junk.raw"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "missing.raw: No such file or directory\njunk.raw: unsupported file format.\n");
  EXPECT_EQ(r.out, "");
  // Timestamp mode reports files without a timestamp in its own words.
  r = run_ortix({"-z", "junk.raw"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "junk.raw has no timestamp.\n");
}

TEST(Driver, DemosaicChoice) {
  struct row {
    uint32_t pattern;
    int colors, document, quality;
    demosaic_stage want;
  };
  const row cases[] = {
      {0x94949494, 3, 0, 0, demosaic_stage::bilinear},
      {0x94949494, 3, 0, 1, demosaic_stage::vng},
      {0x94949494, 3, 0, 2, demosaic_stage::vng},
      {0x94949494, 3, 0, 3, demosaic_stage::ahd},
      {0x94949494, 3, 0, 9, demosaic_stage::ahd},
      {0xB4B4B4B4, 4, 0, 3, demosaic_stage::vng}, // four colors never take AHD
      {0xB4B4B4B4, 4, 0, 0, demosaic_stage::bilinear},
      {0, 3, 0, 3, demosaic_stage::none},          // no mosaic, half-size pictures included
      {0x94949494, 3, 1, 0, demosaic_stage::none}, // document mode
  };
  // A fresh context for each row keeps one row's settings out of the next.
  for (const row& c : cases) {
    test_context t;
    t->fs.cfa_pattern = c.pattern;
    t->fs.color_count = c.colors;
    t->opt.opt_document = c.document;
    EXPECT_EQ(choose_demosaic(*t, c.quality), c.want) << c.quality << " " << c.colors;
  }
}
