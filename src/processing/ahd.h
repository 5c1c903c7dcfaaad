// SPDX-License-Identifier: MIT
// The AHD demosaic's kernels, for the tests and benchmarks that compare
// them.  The stage itself (ahd_interpolate in processing.h) picks the
// fastest kernel the processor runs; every kernel gives the same bytes.
#pragma once

#include "core/context.h"

namespace ortix {

enum class ahd_kernel {
  automatic, // the fastest one this processor runs
  portable,  // plain C++, one cell at a time, with the widest integers
  sse2,      // eight cells at a time where the values allow it
  avx2,      // the same steps sixteen cells at a time, the table read by gathers
};

// Whether this processor runs the kernel.
bool ahd_kernel_available(ahd_kernel kernel);

struct lab_tables; // processing/cielab.h

// ahd_interpolate with the given kernel (one that is available).
void ahd_interpolate(context& ctx, const lab_tables& lab, ahd_kernel kernel);

} // namespace ortix
