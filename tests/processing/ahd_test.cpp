// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "mosaic_fixture.h"
#include "processing/ahd.h"
#include "processing/cielab.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

void run_ahd(context& ctx) {
  ahd_interpolate(ctx, make_lab_tables(ctx));
}

// Cells of the picture outside the three-cell frame that differ from the scene.
int wrong_cells(context& ctx, const scene_fn& scene) {
  int wrong = 0;
  for (int row = 3; row < ctx.fs.image_height - 3; row++)
    for (int col = 3; col < ctx.fs.image_width - 3; col++)
      for (int c = 0; c < 3; c++)
        if (cell(ctx, row, col)[static_cast<size_t>(c)] != scene(row, col)[static_cast<size_t>(c)])
          wrong++;
  return wrong;
}

// The kernels this processor runs, besides the plain one every other kernel
// must match.
std::vector<ahd_kernel> fast_kernels() {
  std::vector<ahd_kernel> kernels;
  for (ahd_kernel k : {ahd_kernel::sse2, ahd_kernel::avx2, ahd_kernel::automatic})
    if (ahd_kernel_available(k)) kernels.push_back(k);
  return kernels;
}

} // namespace

TEST(CameraToLab, KnownColors) {
  // Raw camera colors through the identity matrix are linear sRGB.
  struct {
    std::array<uint16_t, 3> cam;
    float l, a, b;
  } cases[] = {
      {{0, 0, 0}, 0, 0, 0},                      // black: f(0) = 16/116
      {{60000, 60000, 60000}, 100, 0, 0},        // the white level
      {{60000, 0, 0}, 53.24f, 80.09f, 67.20f},   // sRGB red
      {{0, 0, 60000}, 32.30f, 79.19f, -107.86f}, // sRGB blue
  };
  test_context t;
  t->fs.white_level = t->fs.clip_level = 60000;
  t->fs.color_count = 3;
  const lab_tables tables = make_lab_tables(*t);
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.cam[0] << "," << k.cam[1] << "," << k.cam[2]);
    float lab[3];
    camera_to_lab(*t, tables, k.cam.data(), lab);
    EXPECT_NEAR(lab[0], k.l, 0.05);
    EXPECT_NEAR(lab[1], k.a, 0.1);
    EXPECT_NEAR(lab[2], k.b, 0.1);
  }
}

TEST(CameraToLab, UsesTheColorMatrixAndClipsToTheCeiling) {
  test_context t;
  t->fs.white_level = 30000;
  t->fs.clip_level = 30000;
  t->fs.color_count = 3;
  // A matrix that swaps red and blue turns camera blue into sRGB red.
  float swap[3][4] = {{0, 0, 1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}};
  std::copy(&swap[0][0], &swap[0][0] + 12, &t->fs.color_matrix[0][0]);
  const lab_tables tables = make_lab_tables(*t);
  const uint16_t blue[3] = {0, 0, 30000}, over[3] = {65535, 65535, 65535};
  float lab[3];
  camera_to_lab(*t, tables, blue, lab);
  EXPECT_NEAR(lab[1], 80.09f, 0.1);
  camera_to_lab(*t, tables, over, lab); // beyond the ceiling reads as the ceiling
  EXPECT_NEAR(lab[0], 100, 0.05);
}

TEST(CameraToLab, TableHoldsTheRootsOfTheFormulaBitForBit) {
  // Every entry is the float of the cube root pow gives above the threshold
  // and of the line below it, for white levels from 1 up to past the table,
  // those scaling leaves for 12- and 14-bit files, and none.
  std::vector<int> levels = {-7,
                             0,
                             1,
                             2,
                             3,
                             9,
                             255,
                             4095,
                             16383,
                             32768,
                             65520,
                             65532,
                             65535,
                             65536,
                             100000,
                             7400000,
                             std::numeric_limits<int>::max()};
  uint32_t seed = 77;
  for (int i = 0; i < 40; i++) {
    seed = seed * 1664525u + 1013904223u;
    levels.push_back(int(seed >> 15)); // up to 131071
  }
  for (int threads : {1, 3}) {
    test_context t;
    t->worker_threads = threads;
    for (int white : levels) {
      SCOPED_TRACE(testing::Message() << "white level " << white << ", threads " << threads);
      t->fs.white_level = white;
      const lab_tables tables = make_lab_tables(*t);
      ASSERT_EQ(tables.cbrt.size(), 0x10000u);
      int differ = 0;
      for (size_t i = 0; i < tables.cbrt.size(); i++) {
        const double r = double(i) / double(white);
        const float want =
            static_cast<float>(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
        differ += std::memcmp(&want, &tables.cbrt[i], sizeof want) != 0;
      }
      EXPECT_EQ(differ, 0);
    }
  }
}

TEST(Ahd, UniformGrayGivesTheGray) {
  scene_fn flat = [](int, int) { return gray(12345); };
  test_context t;
  make_mosaic(*t, 20, 20, bayer_rggb, 3, flat);
  run_ahd(*t);
  EXPECT_EQ(wrong_cells(*t, flat), 0);
}

TEST(Ahd, PicksTheCandidateAlongAnEdge) {
  // Along a vertical edge only the vertically interpolated candidate is
  // exact (the horizontal one mixes both sides, the mean of both is off
  // too); along a horizontal edge only the horizontal one.
  struct {
    const char* name;
    scene_fn scene;
  } cases[] = {
      {"vertical", [](int, int col) { return gray(col < 11 ? 40000 : 4000); }},
      {"horizontal", [](int row, int) { return gray(row < 11 ? 40000 : 4000); }},
      {"vertical, dark left", [](int, int col) { return gray(col < 10 ? 2000 : 50000); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    test_context t;
    make_mosaic(*t, 22, 22, bayer_rggb, 3, k.scene);
    run_ahd(*t);
    EXPECT_EQ(wrong_cells(*t, k.scene), 0);
  }
}

TEST(Ahd, KeepsTheThreeCellFrameOfTheBorderFill) {
  test_context border, t;
  make_mosaic(*border, 17, 23, bayer_rggb, 3, texture);
  make_mosaic(*t, 17, 23, bayer_rggb, 3, texture);
  interpolate_border(*border, 3);
  run_ahd(*t);
  for (int row = 0; row < 17; row++)
    for (int col = 0; col < 23; col++) {
      if (row >= 3 && row < 14 && col >= 3 && col < 20) continue;
      EXPECT_EQ(cell(*t, row, col), cell(*border, row, col)) << row << "," << col;
    }
}

TEST(Ahd, NoSeamsAtTheTileJoins) {
  // The same textured scene, once at the origin and once shifted by an even
  // number of rows and columns: cells well inside both pictures must agree,
  // although the tile joins (rows and columns 253, 503) fall on different
  // scene positions in the two.
  const int dy = 40, dx = 110;
  test_context a, b;
  make_mosaic(*a, 300, 620, bayer_rggb, 3, texture);
  make_mosaic(*b, 300 - dy, 620 - dx, bayer_rggb, 3,
              [&](int row, int col) { return texture(row + dy, col + dx); });
  run_ahd(*a);
  run_ahd(*b);
  int compared = 0;
  for (int row = dy + 8; row < 300 - 8; row++)
    for (int col = dx + 8; col < 620 - 8; col++) {
      ASSERT_EQ(cell(*a, row, col), cell(*b, row - dy, col - dx)) << row << "," << col;
      compared++;
    }
  EXPECT_GT(compared, 100000);
}

TEST(Ahd, OddSizesAndLayoutsStayInBounds) {
  // Tiny pictures, and a layout with a fourth code (handed to VNG).
  struct {
    int h, w;
    uint32_t pattern;
  } cases[] = {{1, 1, bayer_rggb},   {3, 40, bayer_rggb},  {7, 7, bayer_rggb},
               {9, 257, bayer_rggb}, {300, 5, bayer_rggb}, {30, 30, 0xB4B4B4B4},
               {16, 16, 0x1E4E1E4E}};
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.h << "x" << k.w << " " << std::hex << k.pattern);
    test_context t;
    make_mosaic(*t, k.h, k.w, k.pattern, 3, texture);
    run_ahd(*t);
    // Every cell keeps its own sample.
    for (int row = 0; row < k.h; row++)
      for (int col = 0; col < k.w; col++) {
        int c = color_at(k.pattern, row, col);
        EXPECT_EQ(cell(*t, row, col)[static_cast<size_t>(c)],
                  texture(row, col)[static_cast<size_t>(c)]);
      }
  }
}

TEST(Ahd, VerboseReport) {
  test_context t;
  t->opt.opt_verbose = 1;
  make_mosaic(*t, 8, 8, bayer_rggb, 3, texture);
  run_ahd(*t);
  EXPECT_EQ(t.err_text(), "AHD interpolation...\n");
}

TEST(Ahd, SameOutputOnAnyNumberOfThreads) {
  // Tiles run at once must give the bytes of tiles run one after another,
  // with every kernel.
  cell_buffer reference;
  std::vector<ahd_kernel> kernels = fast_kernels();
  kernels.push_back(ahd_kernel::portable);
  for (ahd_kernel kernel : kernels)
    for (int threads : {1, 3, 8}) {
      SCOPED_TRACE(testing::Message() << "kernel " << int(kernel) << ", threads " << threads);
      test_context t;
      t->worker_threads = threads;
      make_mosaic(*t, 530, 770, bayer_rggb, 3, texture);
      ahd_interpolate(*t, make_lab_tables(*t), kernel);
      if (reference.empty())
        reference = t->fs.pixels;
      else
        EXPECT_TRUE(t->fs.pixels == reference);
    }
}

TEST(Ahd, EveryKernelGivesTheBytesOfThePlainOne) {
  // Moderate colors keep the CIELab differences within 16-bit lanes; noise
  // over the whole 16-bit range through a vivid matrix drives them past,
  // into the wide form, and a noise patch in a textured scene mixes both
  // forms in one picture.  Every two-by-two layout, and one with rows of
  // greens, which takes the general form.  Odd widths leave rows that do
  // not fill a vector; the table and product cases reach the conversion's
  // saturations and NaN.
  const scene_fn noise = [](int row, int col) {
    uint32_t h = uint32_t(row * 7919 + col) * 2654435761u;
    h ^= h >> 15;
    const int v = int(h & 0xFFFF);
    return std::array<int, 4>{v, int((h >> 3) & 0xFFFF), 65535 - v, 0};
  };
  const scene_fn patch = [&](int row, int col) {
    return row > 300 && row < 340 && col > 40 && col < 90 ? noise(row, col) : texture(row, col);
  };
  // Black specks: with no white level, the table holds NaN for black and
  // infinity above it.
  const scene_fn specks = [](int row, int col) {
    return (row / 2 + col / 3) % 4 == 0 ? gray(0) : texture(row, col);
  };
  const float identity[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  const float vivid[3][4] = {
      {3.5f, -2.0f, -0.5f, 0}, {-1.2f, 2.9f, -0.7f, 0}, {0.3f, -2.2f, 2.9f, 0}};
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    const char* name;
    int h, w, colors, white;
    uint32_t pattern;
    scene_fn scene;
    const float (*matrix)[4];
    float xyz_cam[3][4]; // replaces the prepared product when [0][0] is not 0
  } cases[] = {
      {"texture", 270, 301, 3, 65535, bayer_rggb, texture, identity, {}},
      {"noise patch", 520, 261, 3, 65535, bayer_rggb, patch, identity, {}},
      {"noise, vivid matrix", 263, 517, 3, 65535, bayer_rggb, noise, vivid, {}},
      {"blue first", 61, 75, 3, 65535, 0x16161616, noise, identity, {}},
      {"green first", 261, 75, 3, 65535, 0x61616161, texture, identity, {}},
      {"green first, blue below", 61, 275, 3, 65535, 0x49494949, texture, identity, {}},
      {"rows of greens", 43, 50, 3, 65535, 0x58585858, texture, identity, {}},
      {"low white level", 40, 53, 3, 9, bayer_rggb, texture, identity, {}},
      {"no white level: infinite table", 40, 53, 3, 0, bayer_rggb, specks, identity, {}},
      {"four colors",
       40,
       45,
       4,
       65535,
       bayer_rggb,
       noise,
       identity,
       {{0.4f, 0.3f, 0.2f, inf}, {0.2f, 0.7f, 0.1f, 0}, {0.02f, 0.1f, 0.9f, 0}}},
      {"infinite and NaN products",
       37,
       70,
       3,
       65535,
       bayer_rggb,
       noise,
       identity,
       {{inf, 0, 0, 0}, {nan, 0.5f, 0, 0}, {-inf, 0, 1e30f, 0}}},
  };
  const std::vector<ahd_kernel> kernels = fast_kernels();
  ASSERT_FALSE(kernels.empty()); // automatic is always there
  for (const auto& k : cases) {
    auto prepare = [&](context& ctx) {
      make_mosaic(ctx, k.h, k.w, k.pattern, k.colors, k.scene);
      ctx.fs.white_level = k.white;
      std::copy(&k.matrix[0][0], &k.matrix[0][0] + 12, &ctx.fs.color_matrix[0][0]);
      lab_tables lab = make_lab_tables(ctx);
      if (k.xyz_cam[0][0] != 0)
        std::copy(&k.xyz_cam[0][0], &k.xyz_cam[0][0] + 12, &lab.xyz_cam[0][0]);
      return lab;
    };
    test_context exact;
    const lab_tables exact_lab = prepare(*exact);
    ahd_interpolate(*exact, exact_lab, ahd_kernel::portable);
    for (ahd_kernel kernel : kernels) {
      SCOPED_TRACE(testing::Message() << k.name << ", kernel " << int(kernel));
      test_context fast;
      const lab_tables fast_lab = prepare(*fast);
      ahd_interpolate(*fast, fast_lab, kernel);
      int differ = 0;
      for (size_t i = 0; i < fast->fs.pixels.size(); i++)
        differ += fast->fs.pixels[i] != exact->fs.pixels[i];
      EXPECT_EQ(differ, 0);
    }
  }
}
