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

} // namespace ortix
