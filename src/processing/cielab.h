// SPDX-License-Identifier: MIT
// Camera colors to CIELab, as the AHD demosaic and the bilateral filter
// take them: the tables made once for a picture and handed to both, and
// the conversion of one cell for a known number of camera colors, which the
// demosaic's row kernels inline.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "core/context.h"
#include "processing/simd.h"

namespace ortix {

// The table level of a matrix product: truncated toward zero and held to
// 0..clip (NaN reads as 0).
ORTIX_KERNEL_INLINE int lab_level(float v, int clip) {
  if (v >= static_cast<float>(clip)) return clip;
  return v > 0 ? static_cast<int>(v) : 0;
}

// The conversion's tables for the scaled picture: f(i / white_level) for
// every 16-bit value, and the camera-to-XYZ matrix (rows X, Y, Z divided by
// the D65 white, one column per camera color).
struct lab_tables {
  std::vector<float> cbrt; // 65536 entries
  float xyz_cam[3][4] = {};
  // Every entry finite and below 2^15 in magnitude, so that Lab times 64
  // of any entries has an int.
  bool bounded = false;
};

// The tables for the picture as scaling left it (its white level and color
// matrix).
lab_tables make_lab_tables(const context& ctx);

// camera_to_lab for a known number of camera colors.
template <int colors>
ORTIX_KERNEL_INLINE void lab_of(const lab_tables& t, int clip, const uint16_t* cam, float* lab) {
  float xyz[3];
  for (int i = 0; i < 3; i++) {
    float v = 0.5f;
    for (int j = 0; j < colors; j++) v += t.xyz_cam[i][j] * cam[j];
    xyz[i] = t.cbrt[static_cast<size_t>(lab_level(v, clip))];
  }
  lab[0] = 116.0f * xyz[1] - 16.0f;
  lab[1] = 500.0f * (xyz[0] - xyz[1]);
  lab[2] = 200.0f * (xyz[1] - xyz[2]);
}

// Lab times 64 as the demosaic stores it: truncated, saturating where the
// value has no int, then cut to 16 bits.
ORTIX_KERNEL_INLINE int16_t lab_fixed_of(float v) {
  v *= 64;
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return static_cast<int16_t>(std::numeric_limits<int>::max());
  if (v <= -2147483648.0f) return static_cast<int16_t>(std::numeric_limits<int>::min());
  return static_cast<int16_t>(static_cast<int>(v));
}

// The ceiling of the table levels.
int lab_clip(const context& ctx);

// The CIELab values of one cell of the picture's camera colors.
void camera_to_lab(const context& ctx, const lab_tables& t, const uint16_t* cam, float* lab);

} // namespace ortix
