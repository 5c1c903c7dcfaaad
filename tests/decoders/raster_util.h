// Geometry set-up and read-back for decoder tests: a context whose file_state
// describes a stored raster, a visible area inside it and a zeroed grid, as
// identification and the driver would leave them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"

namespace ortix::test {

struct raster {
  int sensor_width = 0, sensor_height = 0;
  int image_width = 0, image_height = 0;
  int crop_top = 0, crop_left = 0;
  uint32_t cfa_pattern = 0x94949494;
  int half_grid = 0;
};

inline void set_raster(context& ctx, const raster& r) {
  file_state& fs = ctx.fs;
  fs.sensor_width = r.sensor_width;
  fs.sensor_height = r.sensor_height;
  fs.image_width = r.image_width;
  fs.image_height = r.image_height;
  fs.crop_top = r.crop_top;
  fs.crop_left = r.crop_left;
  fs.cfa_pattern = r.cfa_pattern;
  fs.half_grid = r.half_grid;
  fs.grid_width = (r.image_width + r.half_grid) >> r.half_grid;
  fs.grid_height = (r.image_height + r.half_grid) >> r.half_grid;
  fs.pixels.assign(static_cast<size_t>(fs.grid_width) * static_cast<size_t>(fs.grid_height),
                   pixel4{});
}

// The sample stored for visible position (row, col).
inline unsigned sample_at(const context& ctx, int row, int col) {
  const file_state& fs = ctx.fs;
  size_t cell = static_cast<size_t>(row >> fs.half_grid) * static_cast<size_t>(fs.grid_width) +
                static_cast<size_t>(col >> fs.half_grid);
  return fs.pixels.at(cell)[static_cast<size_t>(color_at(fs.cfa_pattern, row, col))];
}

} // namespace ortix::test
