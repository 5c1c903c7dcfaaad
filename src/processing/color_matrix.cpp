// SPDX-License-Identifier: MIT
// Camera color matrices: deriving the camera-to-sRGB matrix and the daylight
// multipliers from a camera-from-XYZ calibration, the built-in table of such
// calibrations, and the four fixed camera-to-sRGB matrices.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "processing/camera_matrix_table.h"
#include "processing/processing.h"

namespace ortix {

namespace {

// The routines below index fixed four-column arrays by color; a file can
// claim any color count, so never more than four columns are touched.
int usable_colors(const context& ctx) {
  return std::clamp(ctx.fs.color_count, 0, 4);
}

} // namespace

void pseudo_inverse(const double (*in)[3], double (*out)[3], int size) {
  double work[3][6];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 6; j++) work[i][j] = j == i + 3;
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < size; k++) work[i][j] += in[k][i] * in[k][j];
  }
  for (int i = 0; i < 3; i++) {
    double pivot = work[i][i];
    for (int j = 0; j < 6; j++) work[i][j] /= pivot;
    for (int k = 0; k < 3; k++) {
      if (k == i) continue;
      double factor = work[k][i];
      for (int j = 0; j < 6; j++) work[k][j] -= work[i][j] * factor;
    }
  }
  for (int i = 0; i < size; i++)
    for (int j = 0; j < 3; j++) {
      out[i][j] = 0;
      for (int k = 0; k < 3; k++) out[i][j] += in[i][k] * work[j][k + 3];
    }
}

void set_matrix_from_xyz(context& ctx, const double (*cam_xyz)[3]) {
  file_state& fs = ctx.fs;
  const int colors = usable_colors(ctx);
  double cam_rgb[4][3] = {};
  for (int i = 0; i < colors; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) cam_rgb[i][j] += cam_xyz[i][k] * xyz_from_srgb[k][j];
  // Normalise every row to sum 1, so that a neutral stays neutral; the row
  // sums are the daylight multipliers.
  for (int i = 0; i < colors; i++) {
    double sum = cam_rgb[i][0] + cam_rgb[i][1] + cam_rgb[i][2];
    for (int j = 0; j < 3; j++) cam_rgb[i][j] /= sum;
    fs.pre_mul[i] = static_cast<float>(1 / sum);
  }
  double inverse[4][3];
  pseudo_inverse(cam_rgb, inverse, colors);
  fs.matrix_ready = 1;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < colors; c++) fs.color_matrix[r][c] = static_cast<float>(inverse[c][r]);
}

void lookup_color_matrix(context& ctx) {
  file_state& fs = ctx.fs;
  char name[sizeof fs.camera_make + sizeof fs.camera_model + 2];
  std::snprintf(name, sizeof name, "%s %s", text(fs.camera_make), text(fs.camera_model));
  for (const camera_matrix_row& row : camera_matrix_table) {
    if (std::strncmp(name, row.key, std::strlen(row.key)) != 0) continue;
    if (row.black) fs.black_level = row.black;
    if (row.has_matrix) {
      double cam_xyz[4][3];
      for (int i = 0; i < 12; i++) cam_xyz[i / 3][i % 3] = row.matrix[i] / 10000.0;
      set_matrix_from_xyz(ctx, cam_xyz);
    }
    return;
  }
}

void builtin_color_matrix(context& ctx, builtin_matrix which) {
  // Fixed camera-to-sRGB matrices in the order of builtin_matrix, read row by
  // row with color_count values per output row.
  static constexpr float fixed[4][12] = {
      {1.4032f, -0.2231f, -0.1016f, -0.5263f, 1.4816f, 0.017f, -0.0112f, 0.0183f, 0.9113f},
      {2.25f, 0.75f, -1.75f, -0.25f, -0.25f, 0.75f, 0.75f, -0.25f, -0.25f, -1.75f, 0.75f, 2.25f},
      {1.893f, -0.418f, -0.476f, -0.495f, 1.773f, -0.278f, -1.017f, -0.655f, 2.672f},
      {-1.93628f, 1.800443f, -1.448486f, 2.584324f, 1.405365f, -0.524955f, -0.28909f, 0.40868f,
       -1.204965f, 1.082304f, 2.941367f, -1.818705f},
  };
  const int index = static_cast<int>(which);
  if (index < 0 || index > 3) return;
  file_state& fs = ctx.fs;
  const int colors = usable_colors(ctx);
  fs.matrix_ready = 1;
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < colors; c++) fs.color_matrix[r][c] = fixed[index][r * colors + c];
}

} // namespace ortix
