// SPDX-License-Identifier: MIT
// The DNG tags of one directory, gathered while the TIFF walk reads it and
// handed to the file's DNG record at its end (see core/dng.h).
#pragma once

#include "core/context.h"
#include "core/dng.h"
#include "parsers/tiff_internal.h"

namespace ortix {

struct dng_ifd_tags {
  int photometric = 0;
  int width = 0, height = 0;
  int samples = 1;
  int sample_format = 1;
  int orientation = -1;
  int matrix_mask = 0; // ColorMatrix1, 2 read
  dng_raw_record raw;
  dng_color_record color;
};

// Reads what the DNG record needs from one entry (the file stands at its
// values) and leaves the file where it was.
void dng_read_tag(context& ctx, const tiff_entry& e, dng_ifd_tags& tags);
// At the end of the directory starting at ifd_start: keeps its color tags,
// and its raw-image tags when it is the raw image the walk chose
// (ctx.fs.dng.raw_ifd), in ctx.fs.dng_tags and, in a DNG, lets them take
// effect.
void dng_end_ifd(context& ctx, dng_ifd_tags& tags, int depth, int64_t ifd_start);

} // namespace ortix
