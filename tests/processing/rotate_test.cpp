// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "core/readers.h"
#include "processing/picture_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Channel 0 of every cell, row by row.
std::vector<int> channel0(const context& ctx) {
  std::vector<int> v;
  for (const pixel4& p : ctx.fs.pixels) v.push_back(p[0]);
  return v;
}

} // namespace

TEST(FujiRotate, UprightSizeAndSampling) {
  struct row {
    int diag, half, width, height, wide, high;
  };
  // fw = diag - 1 at full size, diag / 2 at half size.
  const row cases[] = {{101, 0, 120, 300, 141, 282}, {200, 1, 120, 300, 141, 282}};
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, c.width, c.height, 0);
    t->fs.fuji_diag_width = c.diag;
    t->fs.half_grid = c.half;
    t->opt.opt_verbose = 1;
    for (int r = 0; r < c.height; r++)
      for (int col = 0; col < c.width; col++)
        cell(*t, r, col) = {uint16_t(100 * col), uint16_t(r), 0, 7};
    fuji_rotate(*t);
    EXPECT_EQ(t.err_text(), "Rotating image 45 degrees...\n");
    ASSERT_EQ(t->fs.image_width, c.wide);
    ASSERT_EQ(t->fs.image_height, c.high);
    ASSERT_EQ(t->fs.pixels.size(), size_t(c.wide * c.high));
    EXPECT_EQ(t->fs.fuji_diag_width, 0);
    // Output (0, 0) is the left end of row fw; (1, 1) lies 2 x 0.7071
    // columns along it, between columns 1 and 2.  Channel 3 is beyond the
    // three colors and stays 0.
    EXPECT_EQ(cell(*t, 0, 0), (pixel4{0, 100, 0, 0}));
    EXPECT_EQ(cell(*t, 1, 1), (pixel4{141, 100, 0, 0}));
    // Beyond the last stored column the corner stays black.
    EXPECT_EQ(cell(*t, 100, 100), (pixel4{}));
  }
}

TEST(FujiRotate, NothingToDoAndImpossibleLayouts) {
  test_context t;
  set_picture(*t, 4, 4, 0);
  fuji_rotate(*t);
  EXPECT_EQ(t->fs.image_width, 4);
  // A diagonal layout taller than the picture cannot be turned upright.
  t->fs.fuji_diag_width = 10;
  EXPECT_THROW(fuji_rotate(*t), abandon_file);
  EXPECT_EQ(t.err_text(),
            "test.raw: Size limit exceeded in fuji_rotate() (at most 65535 cells per side)\n");
}

TEST(FlipImage, EveryCodeOnAnAsymmetricPicture) {
  // a b c       1 2 3
  // d e f  as   4 5 6
  struct row {
    int code, width, height;
    std::vector<int> want;
  };
  const row cases[] = {
      {0, 3, 2, {1, 2, 3, 4, 5, 6}}, {1, 3, 2, {3, 2, 1, 6, 5, 4}}, {2, 3, 2, {4, 5, 6, 1, 2, 3}},
      {3, 3, 2, {6, 5, 4, 3, 2, 1}}, {4, 2, 3, {1, 4, 2, 5, 3, 6}}, {5, 2, 3, {3, 6, 2, 5, 1, 4}},
      {6, 2, 3, {4, 1, 5, 2, 6, 3}}, {7, 2, 3, {6, 3, 5, 2, 4, 1}},
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 3, 2, 0);
    for (int i = 0; i < 6; i++)
      t->fs.pixels[size_t(i)] = {uint16_t(i + 1), 0, 0, uint16_t(10 * (i + 1))};
    t->fs.orientation = c.code;
    t->fs.x_stretch = 2;
    flip_image(*t);
    EXPECT_EQ(t->fs.image_width, c.width) << c.code;
    EXPECT_EQ(t->fs.image_height, c.height) << c.code;
    EXPECT_EQ(channel0(*t), c.want) << c.code;
    for (const pixel4& p : t->fs.pixels) EXPECT_EQ(p[3], 10 * p[0]) << "channels move together";
    EXPECT_EQ(t->fs.x_stretch, c.code & 4 ? 1 : 2) << c.code;
    EXPECT_EQ(t->fs.y_stretch, c.code & 4 ? 2 : 1) << c.code;
  }
}

TEST(FlipImage, LargerPicturesMatchACopyingFlip) {
  // The in-place cycles and row swaps must give what copying each cell from
  // its source gives: odd and even sizes, single rows and columns, the rows
  // shared among threads.
  const int sizes[][2] = {{37, 23}, {36, 22}, {1, 5}, {5, 1}, {100, 600}};
  for (const auto& size : sizes)
    for (int code = 1; code < 8; code++) {
      const int width = size[0], height = size[1];
      test_context t;
      t->worker_threads = 3;
      set_picture(*t, width, height, 0);
      for (int i = 0; i < width * height; i++) t->fs.pixels[size_t(i)][0] = uint16_t(i);
      t->fs.orientation = code;
      t->opt.opt_verbose = 1;
      flip_image(*t);
      const int ow = code & 4 ? height : width, oh = code & 4 ? width : height;
      ASSERT_EQ(t->fs.image_width, ow);
      std::vector<int> want;
      for (int r = 0; r < oh; r++)
        for (int c = 0; c < ow; c++) {
          int sr = code & 4 ? c : r, sc = code & 4 ? r : c;
          if (code & 2) sr = height - 1 - sr;
          if (code & 1) sc = width - 1 - sc;
          want.push_back(sr * width + sc);
        }
      EXPECT_EQ(channel0(*t), want) << code << " " << width << "x" << height;
      const char* names[] = {"", "H:0:0", "0:V:0", "H:V:0", "0:0:T", "H:0:T", "0:V:T", "H:V:T"};
      EXPECT_EQ(t.err_text(), std::string("Flipping image ") + names[code] + "...\n");
    }
}
