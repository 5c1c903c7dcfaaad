// SPDX-License-Identifier: MIT
// The color conversion's kernels, for the tests and benchmarks that compare
// them.  The stage itself (convert_colors in processing.h) picks the
// fastest kernel the processor runs; every kernel gives the same bytes.
#pragma once

#include <array>
#include <cstdint>

#include "core/context.h"
#include "processing/simd.h"

namespace ortix {

enum class convert_kernel {
  automatic, // the fastest one this processor runs
  portable,  // plain C++, one cell at a time
  sse2,      // the matrix product four cells at a time
  avx2,      // the matrix product eight cells at a time
};

// Whether this processor runs the kernel.
bool convert_kernel_available(convert_kernel kernel);

// convert_colors with the given kernel (one that is available).
[[nodiscard]] level_histogram convert_colors(context& ctx, convert_kernel kernel);

// The level counts of one thread.
using convert_level_counts = level_histogram;

ORTIX_KERNEL_INLINE void convert_count_levels(const pixel4& p, convert_level_counts& hist) {
  hist[0][p[0] >> 3]++;
  hist[1][p[1] >> 3]++;
  hist[2][p[2] >> 3]++;
}

// The vector loop of a row's matrix product: whole groups of cells from
// the row's start, counted into hist; returns the number of cells done,
// which the plain loop follows with the rest.
using convert_matrix_fn = int (*)(pixel4* cells, int width, const float (*m)[4], float ceiling,
                                  convert_level_counts& hist);

#ifdef ORTIX_X86_KERNELS
extern const convert_matrix_fn convert_matrix_sse2[2]; // for 3 and 4 colors
extern const convert_matrix_fn convert_matrix_avx2[2];
#endif

} // namespace ortix
