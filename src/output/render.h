// SPDX-License-Identifier: MIT
// The render step: the finished picture as output rows.  Everything that
// decides what an output pixel is happens here, once for every format: the
// true shape of the sensor sites (whole-number stretches and the fractional
// pixel_aspect, see output/resample.h), the white point, brightness and tone
// curve of the 8-bit output, and the scale of the 16-bit output.  The writers
// only serialise the rows, so every format gives the same shape and the same
// pixels, and the picture itself is left as it is.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"
#include "output/resample.h"

namespace ortix {

enum class render_depth {
  gamma8,   // 8 bits through the white point and tone curve (255 is white)
  linear16, // 16 bits, the samples as they are; white is white()
  full16,   // 16 bits scaled so that the PPM's white becomes 65535 (formats without a maximum)
};

class rendered_picture {
public:
  // Refuses (size limit in where) a picture whose output size is beyond the
  // picture limit, and (a message, no output) one without pixels along an
  // axis.  Nothing has been written when it refuses.
  rendered_picture(const context& ctx, render_depth depth, const char* where);

  int64_t width() const { return width_; }
  int64_t height() const { return height_; }
  render_depth depth() const { return depth_; }
  // 255 for the 8-bit output; the 16-bit PPM's maximum (the scaled white
  // level, at least 256 and at most 65535); 65535 for full16.
  unsigned white() const { return white_; }
  // Samples of one output row: width() x 3.
  size_t row_samples() const { return size_t(width_) * 3; }

  // Output row y, red, green and blue of each pixel in turn.
  void row8(int64_t y, uint8_t* dst) const;
  void row16(int64_t y, uint16_t* dst) const;
  // Output row y of 16-bit samples as big-endian bytes: row_samples() x 2.
  void row16_be(int64_t y, uint8_t* dst) const;

private:
  // Row by of the picture when output cells are its own cells (square
  // sites), else nullptr.
  const pixel4* plain_row(int64_t by) const;
  // Cell (bx, by) of the picture resampled but not repeated.
  pixel4 base_cell(int64_t bx, int64_t by) const;
  void count_levels();

  const context& ctx_;
  render_depth depth_;
  site_axis x_, y_;
  int64_t width_ = 0, height_ = 0;
  unsigned white_ = 255;
  std::vector<uint8_t> curve8_;   // gamma8: one output level for every 16-bit value
  std::vector<uint16_t> scale16_; // full16: the scaled value of every 16-bit value
  // The histogram of output levels the white point is taken from: the one
  // color conversion counted, or that of the resampled picture.
  const std::array<std::array<uint32_t, 8192>, 3>* levels_ = nullptr;
  std::vector<std::array<std::array<uint32_t, 8192>, 3>> own_levels_;
};

} // namespace ortix
