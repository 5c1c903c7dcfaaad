// SPDX-License-Identifier: MIT
// The camera-to-CIELab tables and the conversion of one cell.
#include "processing/cielab.h"

#include <algorithm>
#include <cmath>

#include "processing/processing.h"

namespace ortix {

namespace {

constexpr double d65_white[3] = {0.950456, 1.0, 1.088754};

using lab_fn = void (*)(const context&, int, const uint16_t*, float*);

lab_fn lab_converter(int colors) {
  static constexpr lab_fn by_colors[5] = {lab_of<0>, lab_of<1>, lab_of<2>, lab_of<3>, lab_of<4>};
  return by_colors[std::clamp(colors, 0, 4)];
}

void prepare_lab_tables(context& ctx) {
  const file_state& fs = ctx.fs;
  for (int i = 0; i < 0x10000; i++) {
    double r = i / static_cast<double>(fs.white_level);
    ctx.lab_cbrt[static_cast<size_t>(i)] =
        static_cast<float>(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      double sum = 0;
      for (int k = 0; k < 3; k++) sum += xyz_from_srgb[i][k] * fs.color_matrix[k][j];
      ctx.lab_xyz_cam[i][j] = static_cast<float>(sum / d65_white[i]);
    }
  }
}

} // namespace

int lab_clip(const context& ctx) {
  return std::clamp(ctx.fs.clip_level, 0, 0xFFFF);
}

void camera_to_lab(context& ctx, const uint16_t* cam, float* lab) {
  if (!cam) {
    prepare_lab_tables(ctx);
    return;
  }
  lab_converter(ctx.fs.color_count)(ctx, lab_clip(ctx), cam, lab);
}

} // namespace ortix
