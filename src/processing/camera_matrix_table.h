// SPDX-License-Identifier: MIT
// The built-in camera color table: camera-from-XYZ matrices keyed by the
// prefix of "make model", searched in order (the first matching key wins, so
// specific keys stand before shorter ones).  The rows are generated at build
// time from data/camera_matrices.tsv.
#pragma once

#include <cstdint>

namespace ortix {

struct camera_matrix_row {
  const char* key;
  int16_t black;      // 0 keeps the black level identification set
  bool has_matrix;    // false: the key holds its place and black value only
  int16_t matrix[12]; // x 1/10000, four rows of (X, Y, Z), one per camera color
};

constexpr int camera_matrix_rows = 112;
extern const camera_matrix_row camera_matrix_table[camera_matrix_rows];

// The fixed camera-to-sRGB matrices of builtin_color_matrix, named after the
// cameras that use them.
enum class builtin_matrix {
  foveon,           // Foveon X3F files
  kodak_dc2x,       // the four-color Kodak DC2x models
  fotoman_pixtura,  // Logitech Fotoman Pixtura
  nikon_four_color, // the four-color Nikon E-series models
};

} // namespace ortix
