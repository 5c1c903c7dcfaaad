// The VNG demosaic's row kernels, for the tests and benchmarks that compare
// them.  The stage itself (vng_interpolate in processing.h) picks the fastest
// kernel the processor runs; every kernel gives the same bytes.
#pragma once

#include "core/context.h"

namespace ortix {

enum class vng_kernel {
  automatic, // the fastest one this processor runs
  portable,  // plain C++, vectorised by the compiler for the base instruction set
  avx2,      // the same code compiled for AVX2
};

// Whether this processor runs the kernel.
bool vng_kernel_available(vng_kernel kernel);

// vng_interpolate with the given kernel (one that is available).
void vng_interpolate(context& ctx, vng_kernel kernel);

} // namespace ortix
