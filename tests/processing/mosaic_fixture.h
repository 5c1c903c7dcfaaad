// SPDX-License-Identifier: MIT
// Synthetic mosaic pictures for the demosaic and filter tests.
#pragma once

#include <array>
#include <functional>

#include "test_util.h"

namespace ortix::test {

// A three-channel scene value at (row, col).
using scene_fn = std::function<std::array<int, 4>(int row, int col)>;

// Sets up ctx as a scaled picture of the given size: each cell holds the
// scene's value in the channel of its filter color, the others 0.
inline void make_mosaic(context& ctx, int height, int width, uint32_t pattern, int colors,
                        const scene_fn& scene, int clip = 65535) {
  file_state& fs = ctx.fs;
  fs.image_height = fs.grid_height = height;
  fs.image_width = fs.grid_width = width;
  fs.half_grid = 0;
  fs.cfa_pattern = pattern;
  fs.color_count = colors;
  fs.clip_level = clip;
  fs.white_level = clip;
  fs.pixels.assign(static_cast<size_t>(height) * static_cast<size_t>(width), pixel4{});
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      int c = color_at(pattern, row, col);
      fs.pixels[static_cast<size_t>(row * width + col)][static_cast<size_t>(c)] =
          static_cast<uint16_t>(scene(row, col)[static_cast<size_t>(c)]);
    }
}

inline pixel4& cell(context& ctx, int row, int col) {
  return ctx.fs.pixels[static_cast<size_t>(row * ctx.fs.image_width + col)];
}

// A gray scene: the same value in every channel.
inline std::array<int, 4> gray(int v) {
  return {v, v, v, v};
}

// Deterministic texture: smooth variation with a few sharp steps, so that
// the demosaics meet edges in both directions.
inline std::array<int, 4> texture(int row, int col) {
  unsigned h =
      static_cast<unsigned>(row / 7) * 2654435761u ^ static_cast<unsigned>(col / 5) * 40503u;
  int base = 6000 + static_cast<int>((h >> 7) % 20000) + 37 * ((row * 3 + col * 5) % 41);
  return {base, base * 3 / 4 + 1000, base / 2 + 3000, 0};
}

constexpr uint32_t bayer_rggb = 0x94949494; // R G / G B

} // namespace ortix::test
