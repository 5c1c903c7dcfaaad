// SPDX-License-Identifier: MIT
// What a DNG file says beyond the fields every container fills: the level
// tags of its raw image in full, its crop, its color calibration and its
// opcode lists.  The TIFF walk fills it (parsers/dng_tags.cpp); the DNG
// stages (processing/dng_*.cpp) use it only when the file carries DNGVersion.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace ortix {

// Bounds on what one DNG tag may hold; a tag beyond them is ignored.
namespace dng_limits {
constexpr uint32_t max_linearization = 65536; // one entry per 16-bit value
constexpr uint32_t max_repeat_dim = 16;       // BlackLevelRepeatDim rows and columns
constexpr uint32_t max_deltas = 65536;        // BlackLevelDeltaH/V values
constexpr uint32_t max_opcode_bytes = 1u << 26;
constexpr uint32_t max_opcodes = 4096; // opcodes in one list
} // namespace dng_limits

// The level and geometry tags of the raw image directory.
struct dng_raw_record {
  int width = 0, height = 0; // stored raster, to check it is the one decoded
  int samples = 1;
  int photometric = 0;
  int sample_format = 1; // 3: floating point, decoded to 0..65535 of WhiteLevel
  std::vector<uint16_t> linearization;
  // BlackLevel: repeat_rows x repeat_cols x samples values, row-major.
  uint32_t repeat_rows = 1, repeat_cols = 1;
  std::vector<double> black;
  std::vector<double> black_delta_h; // per column of the active area
  std::vector<double> black_delta_v; // per row of the active area
  std::vector<double> white;         // per sample (or one for all)
  bool have_active = false;
  uint32_t active[4] = {}; // top, left, bottom, right in the stored raster
  bool have_crop = false;
  double crop_origin[2] = {};       // x, y relative to the active area
  double crop_size[2] = {};         // width, height
  double default_scale[2] = {1, 1}; // horizontal, vertical, exact
  // OpcodeList1..3 as stored (big-endian whatever the file's byte order).
  std::array<std::vector<uint8_t>, 3> opcodes;
};

// The color tags, normally in IFD0.
struct dng_color_record {
  int colors = 0;
  int matrices = 0; // ColorMatrix1, 2 present: 1 or 2
  double color_matrix[2][4][3] = {};
  bool have_calibration[2] = {};
  double calibration[2][4][4] = {};
  int forward_matrices = 0;
  double forward_matrix[2][3][4] = {};
  int illuminant[2] = {0, 0};
  double analog_balance[4] = {1, 1, 1, 1};
  bool have_neutral = false;
  double neutral[4] = {};
  bool have_white_xy = false;
  double white_xy[2] = {};
};

struct dng_info {
  // The tags of the directory the walk chose as the raw image
  // (dng_image::raw_ifd); none in a file without that choice.
  bool have_raw = false;
  dng_raw_record raw;
  bool have_color = false;
  dng_color_record color;
  int orientation = -1; // IFD0's, in the flip code of file_state
  // Color temperature of the white the color step balanced for.
  double white_temperature = 0;

  // Set by the pipeline stages: the visible size in sites as decoded, and a
  // crop TrimBounds asked for, in active-area coordinates.
  int sites_width = 0, sites_height = 0;
  int colors_before_scale = 0; // a fourth color after scaling is the second green
  bool have_trim = false;
  int trim[4] = {}; // top, left, bottom, right
};

} // namespace ortix
