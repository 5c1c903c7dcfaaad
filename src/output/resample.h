// SPDX-License-Identifier: MIT
// The true shape of a picture whose sensor sites are not square.
//
// file_state::pixel_aspect is the width of one site over its height for the
// picture as it stands in the pixel buffer (1 is square; flipping with a
// transposition inverts it).  Identification or a parser sets it; the render
// step (output/render.h) applies it for every writer, together with the
// whole-number x_stretch and y_stretch.  Sites wider than tall widen the
// picture by pixel_aspect, sites taller than wide heighten it by
// 1 / pixel_aspect.  When the resulting factor on an axis is a whole number
// cells are repeated as the stretches always have been; otherwise the axis is
// interpolated linearly.  A value that is not a positive finite number counts
// as square.
#pragma once

#include <cstdint>
#include <vector>

#include "core/context.h"

namespace ortix {

// The size of the output picture made from a width x height picture.
void magnified_size(const file_state& fs, int64_t& width, int64_t& height);

// Where one resampled cell takes its value from: source cell `index`,
// blended with the next one by weight / 65536.
struct site_tap {
  int index = 0;
  uint32_t weight = 0;
};

// How one axis of the output is made from the picture: output cell d is
// base cell d / repeat; base cell b is source cell b when there are no taps,
// else the blend taps[b] names.
struct site_axis {
  int64_t length = 0; // output cells
  int64_t repeat = 1;
  std::vector<site_tap> taps;
};

// The two axes for the picture's size, stretches and pixel_aspect.  The
// lengths are those of magnified_size; call it only once they are known to
// be within the picture limit (the taps take memory along the length).
void site_axes(const file_state& fs, site_axis& across, site_axis& down);

// The blend a tap names, for every channel, rounded.
inline pixel4 blend_cells(const pixel4& a, const pixel4& b, uint32_t weight) {
  pixel4 out;
  for (size_t k = 0; k < 4; k++)
    out[k] = static_cast<uint16_t>((a[k] * (65536 - weight) + b[k] * weight + 32768) >> 16);
  return out;
}

} // namespace ortix
