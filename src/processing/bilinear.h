// SPDX-License-Identifier: MIT
// The bilinear demosaic's kernels, for the tests and benchmarks that
// compare them.  The stage itself (bilinear_interpolate in processing.h)
// takes the automatic one; every kernel gives the same bytes.
#pragma once

#include "core/context.h"

namespace ortix {

enum class bilinear_kernel {
  automatic, // the shortcut for a three-color Bayer mosaic, else the general means
  general,   // the weighted means of the neighbours, for every pattern
};

// bilinear_interpolate with the given kernel.
void bilinear_interpolate(context& ctx, bilinear_kernel kernel);

// The 2 x 2 tile of colors of a three-color Bayer mosaic, or false for any
// other pattern or color count.
bool bilinear_bayer_tile(const file_state& fs, int tile[2][2]);

// The shortcut's values of picture row y (1 .. height - 2) of such a mosaic,
// from the samples of rows y - 1, y and y + 1 (up, mid, down): out gets
// every channel of mid, then the channels a cell lacks, for the cells 1 ..
// width - 2.  Only the cells' own channels of up, mid and down are read,
// besides mid itself where out is another row.  out may be mid.
void bilinear_bayer_row(const pixel4* up, const pixel4* mid, const pixel4* down, pixel4* out,
                        int width, const int tile[2][2], int y);

} // namespace ortix
