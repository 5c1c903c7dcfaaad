// SPDX-License-Identifier: MIT
#include "core/context.h"

#include <gtest/gtest.h>

namespace ortix {
namespace {

// Identification resets every part of the file state but the fields that
// carry over from file to file: those a later step or the next file relies
// on finding as they were left.
TEST(FileState, ResetKeepsExactlyTheKeptFields) {
  file_state fs;
  // The kept fields, each in its part.
  fs.in_name = "a.raw";
  fs.curve_offset = 11;
  fs.flash_flag = 2.5f;
  fs.exposure_value = -1.5f;
  fs.fuji_layout = 1;
  fs.half_grid = 1;
  fs.grid_width = 30;
  fs.grid_height = 20;
  fs.photometric = 32803;
  fs.pixels.assign(600, pixel4{1, 2, 3, 4});
  fs.meta_block.assign(7, 9);
  fs.clip_level = 999;
  // Fields that are reset, from every part and the decoders' hand-over.
  fs.crw_table_set = 2;
  fs.camf_offset = 1234;
  fs.byte_order = 0x4D4D;
  fs.data_start = 77;
  fs.meta_size = 7;
  set_text(fs.camera_make, "Maker");
  fs.capture_time = 5;
  fs.image_width = 60;
  fs.x_stretch = 2;
  fs.pixel_aspect = 0.5;
  fs.cfa_pattern = 0x94949494;
  fs.white_level = 65535;
  fs.tone_curve.fill(3);
  fs.pre_mul[3] = 1;
  fs.compression = 7;
  fs.thumb_kind = thumb_format::jpeg;
  fs.tiff_work_left = 10;
  fs.data_incomplete = 1;
  fs.raw_loader = [](context&) {};

  reset_file_state(fs);

  EXPECT_EQ(fs.in_name, "a.raw");
  EXPECT_EQ(fs.curve_offset, 11);
  EXPECT_EQ(fs.flash_flag, 2.5f);
  EXPECT_EQ(fs.exposure_value, -1.5f);
  EXPECT_EQ(fs.fuji_layout, 1);
  EXPECT_EQ(fs.half_grid, 1);
  EXPECT_EQ(fs.grid_width, 30);
  EXPECT_EQ(fs.grid_height, 20);
  EXPECT_EQ(fs.photometric, 32803);
  ASSERT_EQ(fs.pixels.size(), 600u);
  EXPECT_EQ(fs.pixels[599], (pixel4{1, 2, 3, 4}));
  EXPECT_EQ(fs.meta_block.size(), 7u);
  EXPECT_EQ(fs.clip_level, 999);

  EXPECT_EQ(fs.crw_table_set, 0u);
  EXPECT_EQ(fs.camf_offset, 0);
  EXPECT_EQ(fs.byte_order, 0x4949);
  EXPECT_EQ(fs.data_start, 0);
  EXPECT_EQ(fs.meta_size, 0u);
  EXPECT_STREQ(text(fs.camera_make), "");
  EXPECT_EQ(fs.capture_time, 0);
  EXPECT_EQ(fs.image_width, 0);
  EXPECT_EQ(fs.x_stretch, 1);
  EXPECT_EQ(fs.pixel_aspect, 1.0);
  EXPECT_EQ(fs.cfa_pattern, 0xFFFFFFFFu);
  EXPECT_EQ(fs.white_level, 4095);
  for (size_t i = 0; i < fs.tone_curve.size(); i++) ASSERT_EQ(fs.tone_curve[i], i);
  EXPECT_EQ(fs.pre_mul[3], 0.0f);
  EXPECT_EQ(fs.compression, 0);
  EXPECT_EQ(fs.thumb_kind, thumb_format::none);
  EXPECT_EQ(fs.tiff_work_left, -1);
  EXPECT_EQ(fs.data_incomplete, 0);
  EXPECT_EQ(fs.raw_loader, nullptr);
}

} // namespace
} // namespace ortix
