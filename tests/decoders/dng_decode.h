// SPDX-License-Identifier: MIT
// A DNG written by the test writer, identified and run through its decoder
// on a grid of the visible size, as the DNG decoder tests read it.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/context.h"
#include "identify/identify.h"
#include "test_util.h"

namespace ortix::test {

struct decoded {
  std::unique_ptr<test_context> tc;
  int status = 0;
  bool abandoned = false;
  // Sample k of pixel (row, col): its filter color's channel for CFA data.
  uint16_t at(uint32_t row, uint32_t col, uint32_t k = 0) const {
    const file_state& fs = (*tc)->fs;
    const pixel4& cell = fs.pixels.at(size_t(row) * size_t(fs.grid_width) + col);
    return fs.cfa_pattern ? cell[size_t(color_at(fs.cfa_pattern, int(row), int(col)))] : cell[k];
  }
};

// Identification, then the decoder; threads 0 leaves the context's count.
inline decoded decode_dng(std::vector<uint8_t> bytes, int threads = 0) {
  decoded d;
  d.tc = std::make_unique<test_context>(std::move(bytes));
  context& ctx = **d.tc;
  if (threads > 0) ctx.worker_threads = threads;
  d.status = identify_file(ctx, identify_scope::full);
  if (d.status) return d;
  file_state& fs = ctx.fs;
  fs.half_grid = 0;
  fs.grid_width = fs.image_width;
  fs.grid_height = fs.image_height;
  fs.pixels.assign(size_t(fs.grid_width) * size_t(fs.grid_height), pixel4{});
  try {
    fs.raw_loader(ctx);
  } catch (const abandon_file&) {
    d.abandoned = true;
  }
  return d;
}

} // namespace ortix::test
