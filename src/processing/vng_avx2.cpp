// SPDX-License-Identifier: MIT
// The VNG row kernel compiled for AVX2: integer arithmetic and one exact
// division only, so the wider instruction set computes the very same
// values.  This file alone is compiled for AVX2; vng.cpp runs it only on a
// processor that has it.
#include "processing/simd.h"

#ifdef ORTIX_X86_KERNELS

#include "processing/vng_row.h"

namespace ortix::vng {

void class_row_avx2(const row_codes& rc, int width, int colors, int clip, pixel4* out) {
  class_row_body(rc, width, colors, clip, out);
}

} // namespace ortix::vng

#endif
