// SPDX-License-Identifier: MIT
// What the TIFF walk records about the raw image of a DNG file: which
// directory holds it and how its data is cut into tiles or strips.  The DNG
// tile decoders read it; other files leave it empty.
#pragma once

#include <cstdint>
#include <vector>

namespace ortix {

struct dng_image {
  // IFD0 carries DNGVersion; known before the walk starts.
  bool dng_file = false;
  // File offset of the directory chosen as the raw image (NewSubFileType 0,
  // photometric CFA or Linear Raw), -1 when no directory qualifies.  The
  // image-structure tags of every other image directory are not applied,
  // and the level tags of dng_info::raw are this directory's.
  int64_t raw_ifd = -1;

  // The pieces of the raw image: tiles when tiled, else strips of
  // rows_per_strip rows spanning the width.
  bool tiled = false;
  uint32_t tile_width = 0;
  uint32_t tile_length = 0;
  uint32_t rows_per_strip = 0; // 0: one strip holds every row
  std::vector<uint32_t> offsets;
  std::vector<uint32_t> byte_counts;
  int predictor = 1;
  int sample_format = 1;
  int planar = 1;
  // WhiteLevel as stored (the first value), 0 when absent; floating-point
  // samples are scaled so that this level, or 1.0, becomes 65535.
  double white_tag = 0;

  // UniqueCameraModel, standing in for a missing Make or Model.
  char unique_model[64] = {};
};

} // namespace ortix
