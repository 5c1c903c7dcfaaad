// SPDX-License-Identifier: MIT
// The DNG stages: the color calibration taken at the end of the TIFF walk,
// and the three pipeline steps that apply the level tags, the opcode lists
// and the default crop.  Each does nothing for files without DNGVersion.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/context.h"

namespace ortix {

// Derives color_matrix and pre_mul from the color record: ColorMatrix1/2
// interpolated for the white balance by color temperature, with
// CameraCalibration, AnalogBalance and ForwardMatrix.
void dng_apply_color(context& ctx);

// Right after the raw data is read: OpcodeList1, then the linearization table.
void dng_after_decode(context& ctx);
// Before scaling: per-site black levels, per-sample white levels and
// OpcodeList2, on the data mapped to black 0 and white 65535.
void dng_before_scale(context& ctx);
// After demosaicing: OpcodeList3, then TrimBounds and the default crop.
void dng_after_demosaic(context& ctx);

// Color temperature helpers, exposed for the tests.
double dng_xy_to_temperature(double x, double y);
double dng_illuminant_temperature(int illuminant); // 0 when unknown
// Weight of matrix 1 for temperature t between the two calibration ones.
double dng_matrix_weight(double t, double t1, double t2);

// A picture the opcodes work on: planes of float samples in 0..1 (values
// outside are kept), laid out row-major with the planes of a pixel together.
// (top, left) is the position of sample (0, 0) in the coordinates of the
// stage the list belongs to, and (stage_width, stage_height) the size of that
// stage's image, which centers and relative positions refer to; step is the
// distance between neighbouring samples in those coordinates (2 on a
// half-size grid).
struct dng_planes {
  int width = 0, height = 0, planes = 1;
  int top = 0, left = 0, step = 1;
  int stage_width = 0, stage_height = 0;
  bool mosaic = false; // one plane of color filter sites
  // A last plane that is a copy of plane split_green in the list's terms
  // (the second green of a three-color mosaic, carried apart): opcodes
  // address it as that plane.
  int split_green = -1;
  int named_planes() const { return split_green >= 0 ? planes - 1 : planes; }
  int name_of(int p) const { return p == planes - 1 && split_green >= 0 ? split_green : p; }
  std::vector<float> data;
  float& at(int row, int col, int plane) {
    return data[(size_t(row) * size_t(width) + size_t(col)) * size_t(planes) + size_t(plane)];
  }
};

// What a list asks beyond the samples: a crop in stage coordinates.
struct dng_opcode_result {
  bool trim = false;
  int trim_top = 0, trim_left = 0, trim_bottom = 0, trim_right = 0;
};

// Runs one opcode list (big-endian, as stored) over image.  A list that is
// damaged ends where the damage starts; an opcode it cannot apply is skipped,
// with a warning unless the list marks it optional.
dng_opcode_result dng_apply_opcodes(context& ctx, std::span<const uint8_t> list, dng_planes& image);

} // namespace ortix
