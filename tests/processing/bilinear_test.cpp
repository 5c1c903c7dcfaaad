// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "processing/bilinear.h"
#include "processing/picture_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

constexpr uint32_t rggb = 0x94949494;  // R G / G B, after the green merge
constexpr uint32_t rggb4 = 0xB4B4B4B4; // R G / G3 B, the second green kept

// 100 r^2 + 7 c: curved, so averages differ from the centre value; one site
// nudged so that some means truncate.
int curved(int r, int c) {
  return 100 * r * r + 7 * c + (r == 1 && c == 1);
}

} // namespace

TEST(Bilinear, FlatFieldStaysFlatAndChannelThreeIsUntouched) {
  test_context t;
  set_picture(*t, 6, 5, rggb);
  fill_mosaic(*t, [](int, int) { return 1000; });
  bilinear_interpolate(*t);
  for (const pixel4& p : t->fs.pixels) EXPECT_EQ(p, (pixel4{1000, 1000, 1000, 0}));
}

TEST(Bilinear, CurvedFieldMatchesHandComputedMeans) {
  test_context t;
  set_picture(*t, 5, 5, rggb);
  t->opt.opt_verbose = 1;
  fill_mosaic(*t, curved);
  bilinear_interpolate(*t);
  EXPECT_EQ(t.err_text(), "Bilinear interpolation...\n");
  struct row {
    int r, c;
    pixel4 want;
  };
  const row cases[] = {
      // Red site: green from the four sides, blue from the four diagonals.
      {2, 2, {414, 464, 514, 0}},
      // Green sites: each other color from its two side neighbours.
      {1, 2, {214, 114, 114, 0}},
      {2, 1, {407, 407, 507, 0}},
      // Blue site.
      {3, 3, {1021, 971, 921, 0}},
      // Frame: a corner uses its 2 x 2 block, an edge cell its 2 x 3 block,
      // unweighted.
      {0, 0, {0, 53, 108, 0}},
      {0, 2, {14, 47, 114, 0}},
  };
  for (const row& c : cases) EXPECT_EQ(cell(*t, c.r, c.c), c.want) << c.r << "," << c.c;
}

TEST(Bilinear, FourColorsFillThreeChannels) {
  test_context t;
  set_picture(*t, 6, 6, rggb4);
  t->fs.color_count = 4;
  const uint16_t level[4] = {100, 200, 300, 400};
  fill_mosaic(*t, [&](int r, int c) { return level[color_at(rggb4, r, c)]; });
  bilinear_interpolate(*t);
  for (const pixel4& p : t->fs.pixels) EXPECT_EQ(p, (pixel4{100, 200, 300, 400}));
}

TEST(Bilinear, PicturesWithoutInteriorOnlyGetTheirFrame) {
  // Narrow pictures, and a frame wider than half the picture, must end.
  struct row {
    int width, height, border;
  };
  const row cases[] = {{1, 1, 1}, {1, 5, 1}, {4, 1, 1}, {2, 2, 1},
                       {2, 7, 1}, {8, 8, 5}, {3, 12, 5}};
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, c.width, c.height, rggb);
    fill_mosaic(*t, [](int, int) { return 1000; });
    if (c.border == 1)
      bilinear_interpolate(*t);
    else
      interpolate_border(*t, c.border);
    for (int r = 0; r < c.height; r++)
      for (int col = 0; col < c.width; col++) {
        const pixel4& p = cell(*t, r, col);
        // Every color present in a cell's neighbourhood is filled in.
        for (int ch = 0; ch < 3; ch++) {
          bool present = false;
          for (int dy = -1; dy <= 1; dy++)
            for (int dx = -1; dx <= 1; dx++) {
              int y = r + dy, x = col + dx;
              if (y >= 0 && y < c.height && x >= 0 && x < c.width && color_at(rggb, y, x) == ch)
                present = true;
            }
          EXPECT_EQ(p[size_t(ch)], present ? 1000 : 0)
              << c.width << "x" << c.height << " " << r << "," << col << " ch " << ch;
        }
      }
  }
}

TEST(Bilinear, TwoByTwoFrameAveragesTheWholeBlock) {
  test_context t;
  set_picture(*t, 2, 2, rggb4);
  t->fs.color_count = 4;
  cell(*t, 0, 0)[0] = 100;
  cell(*t, 0, 1)[1] = 201;
  cell(*t, 1, 0)[3] = 300;
  cell(*t, 1, 1)[2] = 401;
  interpolate_border(*t, 1);
  EXPECT_EQ(cell(*t, 0, 0), (pixel4{100, 201, 401, 300}));
  EXPECT_EQ(cell(*t, 1, 1), (pixel4{100, 201, 401, 300}));
}

TEST(Bilinear, BayerShortcutMatchesTheGeneralMeans) {
  // The four Bayer tiles take the shortcut; a mosaic with both greens in one
  // row, one whose rows do not repeat every two, and a four-color one must
  // not (the comparison fails if they do).
  struct row {
    uint32_t pattern;
    int colors;
  };
  const row patterns[] = {{0x94949494, 3}, {0x16161616, 3}, {0x61616161, 3}, {0x49494949, 3},
                          {0x85858585, 3}, {0x94949416, 3}, {rggb4, 4}};
  const int sizes[][2] = {{3, 3}, {4, 5}, {7, 6}, {33, 17}, {2, 9}};
  uint32_t seed = 99;
  for (const row& p : patterns)
    for (const auto& size : sizes) {
      test_context general, shortcut;
      for (test_context* t : {&general, &shortcut}) {
        set_picture(**t, size[0], size[1], p.pattern);
        (*t)->fs.color_count = p.colors;
      }
      // Every channel random, the full range included: the stage must keep
      // the own channel and channel 3 and overwrite exactly what the general
      // code overwrites.
      for (pixel4& cell : general->fs.pixels)
        for (uint16_t& v : cell) {
          seed = seed * 1664525u + 1013904223u;
          v = (seed >> 28) == 0 ? 65535 : uint16_t(seed >> 16);
        }
      shortcut->fs.pixels = general->fs.pixels;
      shortcut->worker_threads = 3;
      bilinear_interpolate(*general, bilinear_kernel::general);
      bilinear_interpolate(*shortcut, bilinear_kernel::automatic);
      EXPECT_EQ(shortcut->fs.pixels, general->fs.pixels)
          << std::hex << p.pattern << std::dec << " " << size[0] << "x" << size[1];
    }
}
