// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "mosaic_fixture.h"
#include "processing/processing.h"
#include "processing/vng.h"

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

// The method cell by cell, as plainly as it is described: the gradients of
// every cell from the bilinear picture, the code lists rebuilt per cell.
// The stage's row kernels must give its bytes.
void reference_vng(context& ctx) {
  bilinear_interpolate(ctx);
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  if (height < 5 || width < 5) return;
  const cell_buffer bil = fs.pixels;
  const int colors = std::clamp(fs.color_count, 0, 4);
  const int clip = std::max(fs.clip_level, 0);
  auto color = [&](int row, int col) { return color_at(fs.cfa_pattern, row, col); };
  auto at = [&](int row, int col, int k) {
    return int(bil[static_cast<size_t>(row * width + col)][static_cast<size_t>(k)]);
  };
  for (int row = 2; row < height - 2; row++)
    for (int col = 2; col < width - 2; col++) {
      const int c = color(row, col);
      int gradient[8] = {};
      for (const vng_gradient_term& t : vng_gradient_terms) {
        const int c1 = color(row + t.y1, col + t.x1);
        if (c1 != color(row + t.y2, col + t.x2)) continue;
        const int diag = c1 == color(row, col + 1) && c1 == color(row + 1, col) ? 2 : 1;
        if (std::abs(t.y1 - t.y2) == diag && std::abs(t.x1 - t.x2) == diag) continue;
        const int d = std::abs(at(row + t.y1, col + t.x1, c1) - at(row + t.y2, col + t.x2, c1))
                      << t.shift;
        for (int i = 0; i < 8; i++)
          if ((t.dirs >> i) & 1) gradient[i] += d;
      }
      const int gmin = *std::min_element(gradient, gradient + 8);
      const int gmax = *std::max_element(gradient, gradient + 8);
      if (gmax == 0) continue;
      const int threshold = gmin + (gmax >> 1);
      int sum[4] = {}, num = 0;
      for (int i = 0; i < 8; i++) {
        if (gradient[i] > threshold) continue;
        const int dy = vng_directions[i][0], dx = vng_directions[i][1];
        const bool far = color(row + dy, col + dx) != c && color(row + 2 * dy, col + 2 * dx) == c;
        for (int k = 0; k < colors; k++)
          sum[k] += k == c && far ? (at(row, col, c) + at(row + 2 * dy, col + 2 * dx, c)) >> 1
                                  : at(row + dy, col + dx, k);
        num++;
      }
      pixel4& out = cell(ctx, row, col);
      for (int k = 0; k < colors; k++) {
        int t = at(row, col, c);
        if (k != c) t += (sum[k] - sum[c]) / num;
        out[static_cast<size_t>(k)] = static_cast<uint16_t>(std::clamp(t, 0, clip));
      }
    }
}

std::vector<vng_kernel> available_kernels() {
  std::vector<vng_kernel> kernels;
  for (vng_kernel k : {vng_kernel::portable, vng_kernel::avx2})
    if (vng_kernel_available(k)) kernels.push_back(k);
  return kernels;
}

// A mosaic of random samples over [0, top], with flat patches (where every
// gradient is 0) and a few samples above the clip level.  A picture of
// fewer than four colors carries values in channel 3 too, which the stage
// keeps as they are.
void random_mosaic(context& ctx, int height, int width, uint32_t pattern, int colors, int clip,
                   uint32_t seed) {
  std::mt19937 rng(seed);
  const int top = std::uniform_int_distribution<int>(1, 65535)(rng);
  make_mosaic(
      ctx, height, width, pattern, colors,
      [&](int row, int col) {
        if ((row / 6 + col / 9) % 3 == 0) return gray(std::min(top, 3000));
        const int v = std::uniform_int_distribution<int>(0, top)(rng);
        return gray(rng() % 64 == 0 ? 65535 : v);
      },
      clip);
  if (colors < 4)
    for (pixel4& p : ctx.fs.pixels) p[3] = static_cast<uint16_t>(rng());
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
  cell_buffer reference;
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

TEST(Vng, KernelsMatchTheCellByCellMethod) {
  // Every filter layout the codes can express (Bayer in its four phases, a
  // four-color layout, layouts repeating over eight rows, codes beyond the
  // color count, down to one color), odd and even sizes from the smallest
  // to several blocks of cells per row, and several bands of rows, whose
  // edges must see the samples of the rows beside them as they came even
  // where a result is clipped.
  struct layout {
    uint32_t pattern;
    int colors;
  };
  const layout layouts[] = {{0x94949494, 3}, {0x16161616, 3}, {0x61616161, 3}, {0x49494949, 3},
                            {0xB4B4B4B4, 4}, {0x1E4E1E4E, 4}, {0x5A5AA5A5, 3}, {0xE1E4E1E4, 3},
                            {0x9C6339D2, 3}, {0x9C6339D2, 4}, {0x94949494, 4}, {0x94949494, 2},
                            {0x16161616, 1}};
  const std::pair<int, int> sizes[] = {{5, 5},   {5, 6},   {6, 7},    {7, 9},   {9, 66},
                                       {13, 67}, {70, 69}, {41, 143}, {230, 41}};
  uint32_t seed = 1;
  for (const layout& l : layouts)
    for (auto [h, w] : sizes) {
      const int clip = seed % 3 == 0 ? 4095 : 65535;
      test_context ref;
      random_mosaic(*ref, h, w, l.pattern, l.colors, clip, seed);
      reference_vng(*ref);
      for (vng_kernel kernel : available_kernels())
        for (int threads : {1, 3}) {
          SCOPED_TRACE(testing::Message()
                       << std::hex << l.pattern << std::dec << " colors " << l.colors << " " << h
                       << "x" << w << " kernel " << int(kernel) << " threads " << threads);
          test_context t;
          t->worker_threads = threads;
          random_mosaic(*t, h, w, l.pattern, l.colors, clip, seed);
          vng_interpolate(*t, kernel);
          EXPECT_TRUE(t->fs.pixels == ref->fs.pixels);
        }
      seed++;
    }
}

TEST(Vng, KernelsMatchOnExtremeDifferences) {
  // Samples only 0 and 65535: the largest gradients and color differences,
  // where a division in too narrow a type would round the wrong way.
  for (uint32_t seed : {7u, 8u, 9u}) {
    SCOPED_TRACE(seed);
    auto fill = [seed](context& ctx) {
      std::mt19937 rng(seed);
      make_mosaic(ctx, 40, 80, bayer_rggb, 3,
                  [&](int, int) { return gray(rng() % 2 ? 65535 : 0); });
    };
    test_context ref;
    fill(*ref);
    reference_vng(*ref);
    for (vng_kernel kernel : available_kernels()) {
      test_context t;
      fill(*t);
      vng_interpolate(*t, kernel);
      EXPECT_TRUE(t->fs.pixels == ref->fs.pixels) << int(kernel);
    }
  }
}
