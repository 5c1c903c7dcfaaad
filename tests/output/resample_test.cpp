// SPDX-License-Identifier: MIT
// Pictures of non-square sites: the 8-bit writer brings them to their true
// shape, interpolating along the stretched axis for a fractional aspect and
// repeating cells, exactly as the stretches do, for a whole one.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/readers.h"
#include "output/resample.h"
#include "output/writers.h"
#include "processing/picture_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

using bytes = std::vector<uint8_t>;

// The 8-bit PPM of a dark linear picture (every level below 256, so the
// white point is the lowest and a byte is its level): header and body.
struct ppm {
  std::string header;
  bytes body;
};

ppm write_dark(int width, int height, const std::vector<pixel4>& cells, double aspect, int xs = 1,
               int ys = 1) {
  test_context t;
  set_picture(*t, width, height, 0);
  t->fs.pixels = cells;
  t->fs.clip_level = 65535;
  t->fs.levels = convert_colors(*t);
  t->fs.use_gamma = 0;
  t->fs.pixel_aspect = aspect;
  t->fs.x_stretch = xs;
  t->fs.y_stretch = ys;
  const bytes all = written(*t, write_ppm);
  bytes body = ppm_samples(all);
  return {std::string(all.begin(), all.end() - long(body.size())), body};
}

// Channel 0 of every written pixel.
bytes reds(const ppm& p) {
  bytes r;
  for (size_t i = 0; i < p.body.size(); i += 3) r.push_back(p.body[i]);
  return r;
}

const std::vector<pixel4> ramp = {{0, 0, 0, 0}, {60, 1, 2, 0}, {120, 3, 4, 0}, {180, 5, 6, 0}};

} // namespace

// Four cells 1.5 times as wide as tall make six: cell centres line up, the
// new cells lie between their neighbours, and the ends repeat the edges.
TEST(SiteShape, FractionalAspectInterpolatesAlongTheStretchedAxis) {
  const bytes expected = {0, 30, 70, 110, 150, 180};
  ppm wide = write_dark(4, 1, ramp, 1.5);
  EXPECT_EQ(wide.header, "P6\n6 1\n255\n");
  EXPECT_EQ(reds(wide), expected);
  // Sites two thirds as wide as tall: the same along the rows.
  ppm tall = write_dark(1, 4, ramp, 2.0 / 3);
  EXPECT_EQ(tall.header, "P6\n1 6\n255\n");
  EXPECT_EQ(reds(tall), expected);
  // A whole-number stretch on the other axis still repeats.
  ppm both = write_dark(4, 1, ramp, 1.5, 1, 2);
  EXPECT_EQ(both.header, "P6\n6 2\n255\n");
  bytes twice = expected;
  twice.insert(twice.end(), expected.begin(), expected.end());
  EXPECT_EQ(reds(both), twice);
}

// A whole-number aspect gives the bytes of the stretches, and values that
// are no aspect at all count as square.
TEST(SiteShape, WholeAndUnusableAspectsKeepTheRepeatedBytes) {
  struct {
    double aspect;
    int xs, ys;        // the stretches alone giving the same picture
    int aspect_xs = 1; // a stretch applied together with the aspect
  } cases[] = {
      {2, 2, 1},
      {0.5, 1, 2},
      {3, 3, 1},
      {2, 4, 1, 2},
      {0, 1, 1},
      {-1.5, 1, 1},
      {std::numeric_limits<double>::quiet_NaN(), 1, 1},
      {std::numeric_limits<double>::infinity(), 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    ppm by_aspect = write_dark(2, 2, ramp, c.aspect, c.aspect_xs);
    ppm by_stretch = write_dark(2, 2, ramp, 1, c.xs, c.ys);
    EXPECT_EQ(by_aspect.header, by_stretch.header);
    EXPECT_EQ(by_aspect.body, by_stretch.body);
  }
}

// The white point is taken from the picture as written: 1% of its cells.
TEST(SiteShape, WhitePointCountsTheResampledPicture) {
  // 200 cells at level 800 (bin 100) but for two at 8000 (bin 1000): 1% is
  // two cells, so bin 100 is the white point and level 800 full scale.
  // Widened to 300 cells, 1% is three: two cells at 8000 and two halfway
  // (4400, bin 550) lie above bin 100, and bin 550 becomes the white point.
  std::vector<pixel4> cells(200, pixel4{800, 800, 800, 0});
  cells[99] = cells[100] = {8000, 8000, 8000, 0};
  ppm square = write_dark(200, 1, cells, 1);
  ppm wide = write_dark(200, 1, cells, 1.5);
  ASSERT_EQ(wide.header, "P6\n300 1\n255\n");
  EXPECT_EQ(square.body[0], 255);
  EXPECT_EQ(wide.body[0], 46); // 800 / (550 x 8) of 256
  EXPECT_EQ(reds(wide)[148], 255);
}

// The size reported before decoding is the size written.
TEST(SiteShape, ReportedSizeIsTheWrittenSize) {
  struct {
    int width, height;
    double aspect;
    int xs, ys;
    int64_t out_width, out_height;
  } cases[] = {
      {848, 976, 976.0 * 4 / 3 / 848, 1, 1, 1301, 976},
      {424, 488, 976.0 * 4 / 3 / 848, 1, 1, 651, 488},
      {976, 848, 848 / (976.0 * 4 / 3), 1, 1, 976, 1301},
      {100, 50, 1, 2, 1, 200, 50},
      {100, 50, 0.5, 1, 1, 100, 100},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.width);
    test_context t;
    t->fs.pixel_aspect = c.aspect;
    t->fs.x_stretch = c.xs;
    t->fs.y_stretch = c.ys;
    int64_t w = c.width, h = c.height;
    magnified_size(t->fs, w, h);
    EXPECT_EQ(w, c.out_width);
    EXPECT_EQ(h, c.out_height);
    std::vector<pixel4> cells(size_t(c.width) * size_t(c.height), pixel4{100, 100, 100, 0});
    ppm p = write_dark(c.width, c.height, cells, c.aspect, c.xs, c.ys);
    EXPECT_EQ(p.header, "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n255\n");
  }
}

// An axis without cells (a stretch of 0 from a damaged file) stays without
// them whatever the aspect, as the stretch alone leaves it.
TEST(SiteShape, AxisWithoutCellsIsNotMagnified) {
  test_context t;
  t->fs.pixel_aspect = 1.5;
  t->fs.x_stretch = 0;
  int64_t w = 4, h = 3;
  magnified_size(t->fs, w, h);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 3);
  t->fs.pixel_aspect = 1 / 1.5;
  t->fs.x_stretch = 1;
  t->fs.y_stretch = -2;
  w = 4, h = 3;
  magnified_size(t->fs, w, h);
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, -6);
}

// An aspect asking for more than the picture limit is refused before a byte
// is written.
TEST(SiteShape, HugeAspectIsRefusedBeforeWriting) {
  for (double aspect : {1e12, 1e-12, 1.5e8 + 0.25}) {
    SCOPED_TRACE(aspect);
    test_context t;
    set_picture(*t, 2, 2, 0);
    t->fs.pixels.assign(4, pixel4{100, 100, 100, 0});
    t->fs.pixel_aspect = aspect;
    std::FILE* f = std::tmpfile();
    EXPECT_THROW(write_ppm(*t, f), abandon_file);
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    EXPECT_NE(t.err_text().find("Size limit exceeded in write_ppm()"), std::string::npos);
  }
}

// Flipping with a transposition turns wide sites into tall ones.
TEST(SiteShape, TransposingFlipInvertsTheAspect) {
  test_context t;
  set_picture(*t, 4, 1, 0);
  t->fs.pixels = ramp;
  t->fs.pixel_aspect = 1.5;
  t->fs.orientation = 5;
  flip_image(*t);
  EXPECT_EQ(t->fs.image_width, 1);
  EXPECT_EQ(t->fs.image_height, 4);
  EXPECT_DOUBLE_EQ(t->fs.pixel_aspect, 1 / 1.5);
}
