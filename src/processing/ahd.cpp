// Adaptive homogeneity-directed demosaic, and the camera-to-CIELab
// conversion it shares with the bilateral filter.
//
// Every tile builds two candidate pictures, one with green interpolated along
// rows and one along columns, fills red and blue from the color differences
// of each, converts both to CIELab and keeps, per cell, the candidate whose
// 3 x 3 neighbourhood is more homogeneous (the mean of both on a tie).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/readers.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr double d65_white[3] = {0.950456, 1.0, 1.088754};

// A float truncated toward zero into an int, saturating where the value has
// no int (NaN reads as 0).
int truncate_to_int(float v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<int>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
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

void camera_to_lab(context& ctx, const uint16_t* cam, float* lab) {
  if (!cam) {
    prepare_lab_tables(ctx);
    return;
  }
  const int colors = std::clamp(ctx.fs.color_count, 0, 4);
  const int clip = std::clamp(ctx.fs.clip_level, 0, 0xFFFF);
  float xyz[3];
  for (int i = 0; i < 3; i++) {
    float v = 0.5f;
    for (int j = 0; j < colors; j++) v += ctx.lab_xyz_cam[i][j] * cam[j];
    int level = std::clamp(truncate_to_int(v), 0, clip);
    xyz[i] = ctx.lab_cbrt[static_cast<size_t>(level)];
  }
  lab[0] = 116.0f * xyz[1] - 16.0f;
  lab[1] = 500.0f * (xyz[0] - xyz[1]);
  lab[2] = 200.0f * (xyz[1] - xyz[2]);
}

} // namespace ortix
