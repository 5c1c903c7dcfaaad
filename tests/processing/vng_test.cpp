#include <gtest/gtest.h>

#include <cstdlib>

#include "mosaic_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Largest difference between the picture and the scene over rows [r0, r1)
// and the interior columns, in channels 0..colors-1.
int max_error(context& ctx, const scene_fn& scene, int r0, int r1, int colors) {
  int worst = 0;
  for (int row = r0; row < r1; row++)
    for (int col = 2; col < ctx.fs.image_width - 2; col++)
      for (int c = 0; c < colors; c++)
        worst = std::max(worst, std::abs(cell(ctx, row, col)[static_cast<size_t>(c)] -
                                         scene(row, col)[static_cast<size_t>(c)]));
  return worst;
}

} // namespace

TEST(Vng, FlatFieldKeepsTheBilinearValues) {
  scene_fn flat = [](int, int) { return std::array<int, 4>{9000, 14000, 5000, 0}; };
  test_context t;
  make_mosaic(*t, 12, 14, bayer_rggb, 3, flat);
  vng_interpolate(*t);
  EXPECT_EQ(max_error(*t, flat, 0, 12, 3), 0);
  EXPECT_EQ(cell(*t, 5, 5)[3], 0); // channel 3 of a three-color picture untouched
}

TEST(Vng, FollowsAHorizontalEdge) {
  // Bright above row 8, dark from row 8 on.  Bilinear smears the step into
  // the rows beside it; VNG keeps the directions along the edge, so green,
  // sampled in every row, comes out exact, and red and blue (sampled only
  // every other row) err far less.
  scene_fn edge = [](int row, int) { return gray(row < 8 ? 40000 : 4000); };
  scene_fn edge_green = [&](int row, int col) {
    return std::array<int, 4>{0, edge(row, col)[1], 0, 0};
  };
  auto green_only = [](context& ctx) {
    for (pixel4& p : ctx.fs.pixels) p[0] = p[2] = 0;
  };
  test_context bil;
  make_mosaic(*bil, 16, 16, bayer_rggb, 3, edge);
  bilinear_interpolate(*bil);
  const int bilinear_error = max_error(*bil, edge, 2, 14, 3);
  green_only(*bil);
  EXPECT_GT(max_error(*bil, edge_green, 2, 14, 3), 5000);

  test_context t;
  make_mosaic(*t, 16, 16, bayer_rggb, 3, edge);
  vng_interpolate(*t);
  EXPECT_LT(max_error(*t, edge, 2, 14, 3), bilinear_error / 2);
  EXPECT_EQ(max_error(*t, edge, 2, 7, 3), 0); // away from the edge: exact
  EXPECT_EQ(max_error(*t, edge, 9, 14, 3), 0);
  green_only(*t);
  EXPECT_EQ(max_error(*t, edge_green, 2, 14, 3), 0);
}

TEST(Vng, FourColorLayoutFillsThreeChannels) {
  // Codes 0 1 / 3 2 with four colors: every cell estimates three channels.
  scene_fn flat = [](int, int) { return std::array<int, 4>{7000, 12000, 3000, 11000}; };
  test_context t;
  make_mosaic(*t, 10, 10, 0xB4B4B4B4, 4, flat);
  vng_interpolate(*t);
  EXPECT_EQ(max_error(*t, flat, 0, 10, 4), 0);
}

TEST(Vng, ResultsAreClampedToTheClipLevel) {
  // A bright cell amid dark ones drives some color differences far beyond
  // the ceiling; nothing may exceed it.
  scene_fn spot = [](int row, int col) {
    return (row / 2 + col / 2) % 3 == 0 ? std::array<int, 4>{30000, 500, 30000, 0}
                                        : std::array<int, 4>{200, 30000, 200, 0};
  };
  test_context t;
  make_mosaic(*t, 12, 12, bayer_rggb, 3, spot, 30000);
  vng_interpolate(*t);
  for (const pixel4& p : t->fs.pixels)
    for (int c = 0; c < 3; c++) EXPECT_LE(p[static_cast<size_t>(c)], 30000);
}

TEST(Vng, TinyPicturesKeepTheirBilinearValues) {
  // Below five rows or columns no cell is two cells from every edge.
  for (auto [h, w] : {std::pair{1, 1}, {2, 9}, {4, 4}, {4, 12}, {12, 4}, {5, 5}, {6, 7}}) {
    SCOPED_TRACE(testing::Message() << h << "x" << w);
    test_context bil, t;
    make_mosaic(*bil, h, w, bayer_rggb, 3, texture);
    make_mosaic(*t, h, w, bayer_rggb, 3, texture);
    bilinear_interpolate(*bil);
    vng_interpolate(*t);
    if (h < 5 || w < 5) {
      EXPECT_EQ(t->fs.pixels, bil->fs.pixels);
    }
    // The two-cell frame always keeps the bilinear values.
    for (int row = 0; row < h; row++)
      for (int col = 0; col < w; col++)
        if (row < 2 || col < 2 || row >= h - 2 || col >= w - 2) {
          EXPECT_EQ(cell(*t, row, col), cell(*bil, row, col));
        }
  }
}

TEST(Vng, VerboseReportsBothStages) {
  test_context t;
  t->opt.opt_verbose = 1;
  make_mosaic(*t, 8, 8, bayer_rggb, 3, texture);
  vng_interpolate(*t);
  EXPECT_EQ(t.err_text(), "Bilinear interpolation...\nVNG interpolation...\n");
}

TEST(Vng, SameOutputOnAnyNumberOfThreads) {
  // Bands of rows run at once must give the bytes of one pass from the top.
  std::vector<pixel4> reference;
  for (int threads : {1, 2, 7}) {
    SCOPED_TRACE(threads);
    test_context t;
    t->worker_threads = threads;
    make_mosaic(*t, 301, 90, bayer_rggb, 3, texture);
    vng_interpolate(*t);
    if (reference.empty())
      reference = t->fs.pixels;
    else
      EXPECT_TRUE(t->fs.pixels == reference);
  }
}
