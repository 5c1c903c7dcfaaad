// SPDX-License-Identifier: MIT
// The SMaL interval coder, reachable for tests and fuzz targets.
#pragma once

#include <array>
#include <cstdint>

#include "core/context.h"

namespace ortix {

// An adaptive model of the interval coder: [0] index mask, [1] current
// index, [2] use count, [3] use limit, then nine thresholds in decreasing
// order.  Symbol `bin` owns the thresholds bin + 1 (low end) to bin.
using smal_model = std::array<uint8_t, 13>;
inline constexpr smal_model smal_model_wide = {7, 7, 0, 0, 63, 55, 47, 39, 31, 23, 15, 7, 0};
inline constexpr smal_model smal_model_narrow = {3, 3, 0, 0, 63, 47, 31, 15, 0, 0, 0, 0, 0};

// Moves the model's thresholds towards the symbol just coded.
void smal_adapt_model(smal_model& model, int bin);

// One end of a segment: the first pixel (stored row * sensor_width + stored
// column) and a file offset.  The segment's coded bytes start one byte after
// the offset of its first pair and end at the offset of its second.
struct smal_pair {
  uint64_t pixel = 0;
  int64_t offset = 0;
};

// Decodes the pixels from segment[0].pixel up to segment[1].pixel.  In gap
// rows (see smal_fill_gap_rows) the two pixels after every even one are left
// out.
void smal_segment_reader(context& ctx, const smal_pair segment[2], int gap_row_mask);

// Fills the left-out pixels of gap rows: visible row r is one when bit
// (r - sensor_height) mod 8 of the mask is set.
void smal_fill_gap_rows(context& ctx, int gap_row_mask);

} // namespace ortix
