// Helpers for decoder tests: a visible area with its pixel grid, and reading
// samples back from it the way the CFA store placed them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

namespace ortix::test {

// Sets the visible area, the filter pattern and a zeroed grid as the driver
// would before calling a decoder.
inline void set_picture(context& ctx, int width, int height, uint32_t pattern, int half = 0) {
  file_state& fs = ctx.fs;
  fs.image_width = width;
  fs.image_height = height;
  if (!fs.sensor_width) fs.sensor_width = width;
  if (!fs.sensor_height) fs.sensor_height = height;
  fs.cfa_pattern = pattern;
  fs.half_grid = half;
  fs.grid_width = (width + half) >> half;
  fs.grid_height = (height + half) >> half;
  fs.pixels.assign(static_cast<size_t>(fs.grid_width) * static_cast<size_t>(fs.grid_height),
                   pixel4{});
}

// The sample of visible position (row, col) in its filter color's channel.
inline uint16_t sample_at(const context& ctx, int row, int col) {
  const file_state& fs = ctx.fs;
  size_t cell = static_cast<size_t>(row >> fs.half_grid) * static_cast<size_t>(fs.grid_width) +
                static_cast<size_t>(col >> fs.half_grid);
  return fs.pixels.at(cell)[static_cast<size_t>(color_at(fs.cfa_pattern, row, col))];
}

// Every sample of the visible area, row by row.
inline std::vector<std::vector<uint16_t>> samples_of(const context& ctx) {
  std::vector<std::vector<uint16_t>> out(static_cast<size_t>(ctx.fs.image_height));
  for (int r = 0; r < ctx.fs.image_height; r++)
    for (int c = 0; c < ctx.fs.image_width; c++)
      out[static_cast<size_t>(r)].push_back(sample_at(ctx, r, c));
  return out;
}

} // namespace ortix::test
