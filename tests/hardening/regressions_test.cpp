// SPDX-License-Identifier: MIT
// Reproducers of faults the fuzz targets found, one test each, named after
// what they exercise.  Most show only under the sanitizers.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "driver/driver.h"
#include "output/writers.h"
#include "parsers/parsers.h"
#include "processing/processing.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::test_context;

// A CRW heap that sets a height but no width left an empty buffer that the
// bilinear demosaic walked from a null pointer.
TEST(Regressions, DemosaicOfAZeroWidthPicture) {
  for (auto [w, h] : {std::pair{0, 28}, std::pair{2, 28}, std::pair{28, 0}, std::pair{1, 1}}) {
    test_context t;
    t->fs.image_width = t->fs.grid_width = w;
    t->fs.image_height = t->fs.grid_height = h;
    t->fs.cfa_pattern = 0x94949494;
    t->fs.pixels.assign(static_cast<size_t>(w * h), pixel4{100, 0, 0, 0});
    bilinear_interpolate(*t);
    interpolate_border(*t, 1);
    EXPECT_EQ(t->fs.pixels.size(), static_cast<size_t>(w * h));
  }
}

// An MRW header claiming a width of 2^31 - 1 overflowed the half-size grid
// computation; the picture is now refused by the size limit.
TEST(Regressions, HalfSizeGridOfTheLargestWidth) {
  test_context t({}, "wide.mrw");
  t->opt.opt_half_size = 1;
  t->fs.image_width = INT32_MAX;
  t->fs.image_height = 2;
  t->fs.cfa_pattern = 0x94949494;
  t->fs.raw_loader = unpacked_load_raw;
  EXPECT_EQ(process_identified(*t, "wide.mrw"), 1);
  EXPECT_EQ(t.err_text(),
            "wide.mrw: Size limit exceeded in main() (at most 65535 cells per side)\n");
}

// A black-level tag giving -2^31 overflowed the black subtraction of scaling and
// of the camera's white sample block.
TEST(Regressions, ScalingWithTheLowestBlackLevel) {
  test_context t;
  t->fs.image_width = t->fs.grid_width = 2;
  t->fs.image_height = t->fs.grid_height = 2;
  t->fs.cfa_pattern = 0x94949494;
  t->fs.color_count = 3;
  t->fs.black_level = INT32_MIN;
  t->fs.white_level = 4095;
  t->fs.camera_mul[0] = 0; // use the white sample block
  for (auto& row : t->fs.white_sample_block)
    for (auto& v : row) v = 18;
  t->opt.opt_camera_wb = 1;
  t->fs.pixels.assign(4, pixel4{18, 18, 18, 18});
  scale_and_balance(*t);
  // Every sample lies far above such a black, so all reach the ceiling.
  for (const pixel4& cell : t->fs.pixels)
    for (size_t c = 0; c < 3; c++) EXPECT_EQ(cell[c], t->fs.clip_level);
}

// A DNG pixel aspect (DefaultScale) of 1 : 2^30 asked the 8-bit writer for a
// billion copies of every row; a zero magnification across and a huge one
// down wrote nothing a billion times.  Both are refused before any byte.
TEST(Regressions, HugeMagnificationIsRefusedBeforeWriting) {
  // A zero magnification leaves no picture at all: refused as empty.
  struct stretch_case {
    int x, y;
    const char* message;
  };
  const stretch_case stretches[] = {{1, 1 << 30, "Size limit exceeded in write_ppm()"},
                                    {1 << 30, 1, "Size limit exceeded in write_ppm()"},
                                    {0, INT32_MAX, "Size limit exceeded in write_ppm()"},
                                    {65536, 65536, "Size limit exceeded in write_ppm()"},
                                    {0, 1, "empty picture (0 x 2), nothing written"},
                                    {1, 0, "empty picture (2 x 0), nothing written"}};
  for (const stretch_case& s : stretches) {
    test_context t;
    t->fs.image_width = t->fs.image_height = 2;
    t->fs.pixels.assign(4, pixel4{100, 100, 100, 0});
    t->fs.x_stretch = s.x;
    t->fs.y_stretch = s.y;
    std::FILE* f = std::tmpfile();
    EXPECT_THROW(write_ppm(*t, f), abandon_file) << s.x << " x " << s.y;
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    EXPECT_NE(t.err_text().find(s.message), std::string::npos) << t.err_text();
  }
  // Twice across and down is an ordinary magnification.
  test_context t;
  t->fs.image_width = t->fs.image_height = 2;
  t->fs.pixels.assign(4, pixel4{100, 100, 100, 0});
  t->fs.x_stretch = t->fs.y_stretch = 2;
  std::FILE* f = std::tmpfile();
  write_ppm(*t, f);
  EXPECT_EQ(std::ftell(f), long(std::string("P6\n4 4\n255\n").size() + 4 * 4 * 3));
  std::fclose(f);
}

// A Rollei header whose thumbnail sizes clamp to -2^31 overflowed the
// thumbnail size added to the data offset; the sum wraps at 32 bits.
TEST(Regressions, RolleiThumbnailOfTheLowestSizes) {
  const struct {
    const char* sizes;
    int data_start;
  } cases[] = {
      {"TX =-99999999999\nTY =-99999999999\n", 1024},   // (2^31)^2 * 2 wraps to 0
      {"TX =99999999999\nTY =99999999999\n", 1024 + 2}, // (2^31 - 1)^2 * 2 wraps to 2
      {"TX =-99999999999\nTY =1\n", 1024},              // -2^31 * 2 wraps to 0
      {"TX =160\nTY =120\n", 1024 + 160 * 120 * 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sizes);
    std::string header = std::string("DSC-Image\nHDR=1024\n") + c.sizes + "EOHD\n";
    test_context t(std::vector<uint8_t>(header.begin(), header.end()));
    parse_rollei_header(*t);
    EXPECT_EQ(t->fs.data_start, c.data_start);
  }
}
