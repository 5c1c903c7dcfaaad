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
