// SPDX-License-Identifier: MIT
// The geometry identification and the driver leave for a decoder (stored
// raster, visible area with its margins, grid and a zeroed pixel buffer), and
// reading samples back the way the CFA store placed them.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

namespace ortix::test {

struct geometry {
  int image_width = 0, image_height = 0;
  int sensor_width = 0, sensor_height = 0; // 0: the visible size
  int crop_top = 0, crop_left = 0;
  uint32_t cfa_pattern = 0x94949494;
  int half_grid = 0;
};

namespace detail {

inline void set_grid(context& ctx, const geometry& g) {
  file_state& fs = ctx.fs;
  fs.image_width = g.image_width;
  fs.image_height = g.image_height;
  fs.sensor_width = g.sensor_width ? g.sensor_width : g.image_width;
  fs.sensor_height = g.sensor_height ? g.sensor_height : g.image_height;
  fs.crop_top = g.crop_top;
  fs.crop_left = g.crop_left;
  fs.cfa_pattern = g.cfa_pattern;
  fs.half_grid = g.half_grid;
  fs.grid_width = (g.image_width + g.half_grid) >> g.half_grid;
  fs.grid_height = (g.image_height + g.half_grid) >> g.half_grid;
  fs.pixels.assign(size_t(fs.grid_width) * size_t(fs.grid_height), pixel4{});
}

} // namespace detail

// Sets the whole geometry, the grid, a zeroed pixel buffer and the identity
// tone curve.
inline void set_geometry(context& ctx, const geometry& g) {
  detail::set_grid(ctx, g);
  for (size_t i = 0; i < ctx.fs.tone_curve.size(); i++) ctx.fs.tone_curve[i] = uint16_t(i);
}

// Sets the visible area, the filter pattern and a zeroed grid, keeping the
// stored raster and margins already set (a raster of 0 becomes the visible
// size) and the tone curve.
inline void set_picture(context& ctx, int width, int height, uint32_t pattern, int half = 0) {
  const file_state& fs = ctx.fs;
  detail::set_grid(ctx, {.image_width = width,
                         .image_height = height,
                         .sensor_width = fs.sensor_width,
                         .sensor_height = fs.sensor_height,
                         .crop_top = fs.crop_top,
                         .crop_left = fs.crop_left,
                         .cfa_pattern = pattern,
                         .half_grid = half});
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
