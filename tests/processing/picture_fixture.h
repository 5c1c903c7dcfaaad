// SPDX-License-Identifier: MIT
// Small pictures for the processing stages: a test context whose buffer and
// geometry agree, filled as a decoder would leave it.
#pragma once

#include <functional>

#include "output/writers.h"
#include "test_util.h"

namespace ortix::test {

inline void set_picture(context& ctx, int width, int height, uint32_t pattern) {
  file_state& fs = ctx.fs;
  fs.image_width = fs.grid_width = width;
  fs.image_height = fs.grid_height = height;
  fs.cfa_pattern = pattern;
  fs.pixels.assign(size_t(width) * size_t(height), pixel4{});
}

inline pixel4& cell(context& ctx, int row, int col) {
  return ctx.fs.pixels[size_t(row) * size_t(ctx.fs.image_width) + size_t(col)];
}

// Stores value(row, col) in each site's own channel, as a decoder does.
inline void fill_mosaic(context& ctx, const std::function<int(int, int)>& value) {
  for (int r = 0; r < ctx.fs.image_height; r++)
    for (int c = 0; c < ctx.fs.image_width; c++)
      cell(ctx, r, c)[size_t(color_at(ctx, r, c))] = uint16_t(value(r, c));
}

} // namespace ortix::test
