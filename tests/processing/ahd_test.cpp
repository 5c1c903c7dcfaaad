#include <gtest/gtest.h>

#include <cstdlib>

#include "mosaic_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Prepares the CIELab tables for raw camera colors (identity matrix).
void prepare_lab(context& ctx) {
  camera_to_lab(ctx, nullptr, nullptr);
}

void run_ahd(context& ctx) {
  prepare_lab(ctx);
  ahd_interpolate(ctx);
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
  prepare_lab(*t);
  for (const auto& k : cases) {
    SCOPED_TRACE(testing::Message() << k.cam[0] << "," << k.cam[1] << "," << k.cam[2]);
    float lab[3];
    camera_to_lab(*t, k.cam.data(), lab);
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
  prepare_lab(*t);
  const uint16_t blue[3] = {0, 0, 30000}, over[3] = {65535, 65535, 65535};
  float lab[3];
  camera_to_lab(*t, blue, lab);
  EXPECT_NEAR(lab[1], 80.09f, 0.1);
  camera_to_lab(*t, over, lab); // beyond the ceiling reads as the ceiling
  EXPECT_NEAR(lab[0], 100, 0.05);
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
  // Tiles run at once must give the bytes of tiles run one after another.
  std::vector<pixel4> reference;
  for (int threads : {1, 3, 8}) {
    SCOPED_TRACE(threads);
    test_context t;
    t->worker_threads = threads;
    make_mosaic(*t, 530, 770, bayer_rggb, 3, texture);
    run_ahd(*t);
    if (reference.empty())
      reference = t->fs.pixels;
    else
      EXPECT_TRUE(t->fs.pixels == reference);
  }
}
