// The whole geometry identification and the driver leave for a decoder:
// stored raster, visible area with its margins, grid and pixel buffer.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace ortix::test {

struct geometry {
  int image_width = 0, image_height = 0;
  int sensor_width = 0, sensor_height = 0; // 0: the visible size
  int crop_top = 0, crop_left = 0;
  uint32_t cfa_pattern = 0x94949494;
  int half_grid = 0;
};

// Sets the geometry, the grid and a zero-filled pixel buffer.
inline void set_geometry(context& ctx, const geometry& g) {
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
  for (size_t i = 0; i < fs.tone_curve.size(); i++) fs.tone_curve[i] = uint16_t(i);
}

} // namespace ortix::test
