// SPDX-License-Identifier: MIT
// The camera-to-CIELab tables and the conversion of one cell.
#include "processing/cielab.h"

#include <algorithm>
#include <cmath>

#include "core/workers.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr double d65_white[3] = {0.950456, 1.0, 1.088754};

using lab_fn = void (*)(const lab_tables&, int, const uint16_t*, float*);

lab_fn lab_converter(int colors) {
  static constexpr lab_fn by_colors[5] = {lab_of<0>, lab_of<1>, lab_of<2>, lab_of<3>, lab_of<4>};
  return by_colors[std::clamp(colors, 0, 4)];
}

} // namespace

lab_tables make_lab_tables(const context& ctx) {
  const file_state& fs = ctx.fs;
  lab_tables t;
  t.cbrt.resize(0x10000);
  // Every entry on its own: the threads give the bytes of one.
  parallel_for(ctx, t.cbrt.size(), 4096, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
      double r = static_cast<double>(i) / static_cast<double>(fs.white_level);
      t.cbrt[i] = static_cast<float>(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
    }
  });
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      double sum = 0;
      for (int k = 0; k < 3; k++) sum += xyz_from_srgb[i][k] * fs.color_matrix[k][j];
      t.xyz_cam[i][j] = static_cast<float>(sum / d65_white[i]);
    }
  }
  return t;
}

int lab_clip(const context& ctx) {
  return std::clamp(ctx.fs.clip_level, 0, 0xFFFF);
}

void camera_to_lab(const context& ctx, const lab_tables& t, const uint16_t* cam, float* lab) {
  lab_converter(ctx.fs.color_count)(t, lab_clip(ctx), cam, lab);
}

} // namespace ortix
