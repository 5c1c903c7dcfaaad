// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "foveon/foveon.h"
#include "foveon/x3f_fixture.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Runs foveon_interpolate on a small flat picture with CAMF data built in memory, and checks when
// the stage gives up, which area it keeps and the range of its output. camera_camf supplies the
// blocks, and prepare places them in the file state together with the pixels and the white balance
// name. Tests that need another white balance must therefore set it after prepare. The stage works
// in place on the file state, so the tests compare with a copy taken beforehand or look at the new
// size.
const std::vector<float> identity = {1, 0, 0, 0, 1, 0, 0, 0, 1};

camf_builder camera_camf(bool with_gain = true) {
  camf_builder camf;
  // The two lists lead from a white balance name to the name of a matrix: "Daylight" gives
  // "IllumD" and "CorrD", both built here as identity matrices.
  camf.params("IncludeBlocks", {{"ColorDQ", "1"}})
      .params("WhiteBalanceIlluminants", {{"Daylight", "IllumD"}})
      .params("WhiteBalanceCorrections", {{"Daylight", "CorrD"}})
      .floats("IllumD", {3, 3}, identity)
      .floats("CorrD", {3, 3}, identity)
      .floats("PostPolyMatrix", {27}, std::vector<float>(27, 0))
      .ints("SaturationLevel", {30000, 30000, 30000})
      .ints("KeepImageArea", {0, 0, 40, 30})
      .ints("ActiveImageArea", {2, 3, 38, 29})
      .ints("DarkShieldColRange", {0, 3, 36, 39})
      .floats("ChromaDQ", {3}, {20, 20, 20})
      .floats("ColorDQ", {3}, {10, 10, 10});
  // Left out on request, so that a test can see the stage stop for want of this one matrix.
  if (with_gain) camf.floats("SpatialGain", {2, 2, 3}, std::vector<float>(12, 1));
  return camf;
}

// A 40 x 30 Foveon picture with every sample at level, CAMF data in place.
void prepare(test_context& t, const camf_builder& camf, int width = 40, int height = 30,
             uint16_t level = 2000) {
  file_state& fs = t->fs;
  fs.image_width = fs.grid_width = width;
  fs.image_height = fs.grid_height = height;
  fs.cfa_pattern = 0;
  fs.foveon_flag = 1;
  set_text(fs.wb_description, "Daylight");
  fs.pixels.assign(static_cast<size_t>(width * height), pixel4{level, level, level, 0});
  fs.meta_block = camf.data();
  // Taken from the copied block, so that size and data cannot disagree.
  fs.meta_size = static_cast<uint32_t>(fs.meta_block.size());
}

} // namespace

// Neither list has an entry for "Tungsten", so the stage must report the name and leave both
// pixels and size alone.
TEST(FoveonInterpolate, UnknownWhiteBalanceLeavesThePixels) {
  test_context t({}, "s.x3f");
  prepare(t, camera_camf());
  set_text(t->fs.wb_description, "Tungsten");
  auto before = t->fs.pixels;
  foveon_interpolate(*t);
  EXPECT_EQ(t->fs.pixels, before);
  EXPECT_NE(t.err_text().find("s.x3f: Invalid white balance \"Tungsten\"\n"), std::string::npos);
  EXPECT_EQ(t->fs.image_width, 40);
}

TEST(FoveonInterpolate, MissingSpatialGainEndsTheStage) {
  test_context t({}, "s.x3f");
  prepare(t, camera_camf(false));
  auto before = t->fs.pixels;
  foveon_interpolate(*t);
  EXPECT_EQ(t->fs.pixels, before);
  std::string err = t.err_text();
  const std::string last = "s.x3f: \"SpatialGain\" matrix not found!\n";
  // Only the end of the text is compared, so messages about other matrices may come first, but
  // none may follow this one.
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
}

TEST(FoveonInterpolate, FullChainTrimsToTheActiveArea) {
  // One level lies below the saturation level of 30000 and one above it, so both kinds of sample
  // pass through the chain.
  for (uint16_t level : {uint16_t(2000), uint16_t(31000)}) {
    test_context t;
    prepare(t, camera_camf(), 40, 30, level);
    foveon_interpolate(*t);
    const file_state& fs = t->fs;
    // (29 - 2) - (3 - 0) rows of 38 - 2 cells.
    EXPECT_EQ(fs.image_width, 36);
    EXPECT_EQ(fs.image_height, 24);
    ASSERT_EQ(fs.pixels.size(), 36u * 24);
    // The output colors are clamped to 0 .. 24000 and the last hue correction never goes
    // below 0 nor far above the level it corrects.
    for (const auto& p : fs.pixels)
      for (int c = 0; c < 3; c++) {
        // Samples are stored unsigned. Read as signed, a result that slipped below zero shows as
        // negative: 65535 becomes -1 and fails here.
        EXPECT_GE(static_cast<int16_t>(p[static_cast<size_t>(c)]), 0);
        EXPECT_LE(static_cast<int16_t>(p[static_cast<size_t>(c)]), 24000);
      }
  }
}

TEST(FoveonInterpolate, SmallAndDamagedPicturesEndCleanly) {
  // Each of these sizes is too small for the active area, which reaches to column 38 and row 29.
  for (auto [w, h] : {std::pair{4, 4}, std::pair{40, 10}, std::pair{7, 30}}) {
    test_context t;
    prepare(t, camera_camf(), w, h);
    EXPECT_NO_THROW(foveon_interpolate(*t));
    // Whether or not the stage trimmed the picture, the buffer must match the size it reports.
    EXPECT_EQ(t->fs.pixels.size(), static_cast<size_t>(t->fs.image_width * t->fs.image_height));
  }
  test_context t;
  // The first dark column range spans 4000000000, more than a signed 32-bit int holds, and the
  // second, 5 to 4, runs backwards.
  camf_builder bad;
  bad.params("IncludeBlocks", {{"ColorDQ", "1"}})
      .params("WhiteBalanceIlluminants", {{"Daylight", "IllumD"}})
      .ints("KeepImageArea", {0, 0, 0, 0})
      .ints("ActiveImageArea", {30, 3, 1000, 90}) // larger than the picture
      .ints("DarkShieldTop", {-1000000, -1000000, 2000000000, 2000000000})
      .ints("DarkShieldColRange", {-2000000000, 2000000000, 5, 4})
      .floats("SpatialGain", {2, 2, 3}, std::vector<float>(12, 1e30f));
  prepare(t, bad);
  EXPECT_NO_THROW(foveon_interpolate(*t));
  EXPECT_EQ(t->fs.image_width, 40); // an impossible area leaves the picture whole
  EXPECT_EQ(t->fs.image_height, 30);
}
