// SPDX-License-Identifier: MIT
// The matrix product of the color conversion in AVX2, eight cells at a time.
// Products and sums are the separate single-precision operations of the
// plain kernel, in its order (this file is not built for fused multiply-add),
// so every lane gives the plain kernel's levels.
#include "processing/simd.h"

#ifdef ORTIX_X86_KERNELS

#include <immintrin.h>

#include "processing/convert.h"

namespace ortix {

namespace {

// matrix_cells eight cells at a time, a lane per cell, as the SSE2 loop
// does four: each 128-bit half of a register runs that loop's shuffles, so
// that the lanes hold the cells in the order 0 1 4 5 | 2 3 6 7, undone by
// the same shuffles on the way back.  Returns the number of cells done.
template <int colors>
int matrix_vector(pixel4* cells, int width, const float (*m)[4], float ceiling,
                  convert_level_counts& hist) {
  __m256 mv[3][4];
  for (size_t r = 0; r < 3; r++)
    for (size_t c = 0; c < 4; c++) mv[r][c] = _mm256_set1_ps(m[r][c]);
  const __m256 zero = _mm256_setzero_ps(), top = _mm256_set1_ps(ceiling);
  const __m256i none = _mm256_setzero_si256();
  int col = 0;
  for (; col + 8 <= width; col += 8) {
    __m256i* at = reinterpret_cast<__m256i*>(cells + col);
    const __m256i lo = _mm256_loadu_si256(at), hi = _mm256_loadu_si256(at + 1);
    const __m256i t0 = _mm256_unpacklo_epi16(lo, hi);
    const __m256i t1 = _mm256_unpackhi_epi16(lo, hi);
    const __m256i rg = _mm256_unpacklo_epi16(t0, t1); // channels 0, 1 by half
    const __m256i bx = _mm256_unpackhi_epi16(t0, t1); // channels 2, 3
    const __m256 in[4] = {_mm256_cvtepi32_ps(_mm256_unpacklo_epi16(rg, none)),
                          _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(rg, none)),
                          _mm256_cvtepi32_ps(_mm256_unpacklo_epi16(bx, none)),
                          _mm256_cvtepi32_ps(_mm256_unpackhi_epi16(bx, none))};
    __m256i level[3];
    for (size_t r = 0; r < 3; r++) {
      __m256 v = zero;
      for (size_t c = 0; c < size_t(colors); c++)
        v = _mm256_add_ps(v, _mm256_mul_ps(mv[r][c], in[c]));
      v = _mm256_min_ps(_mm256_max_ps(v, zero), top); // NaN reads as 0
      level[r] = _mm256_cvttps_epi32(v);
    }
    // Every level is within 0 .. 65535: the unsigned pack keeps it.
    const __m256i rg_out = _mm256_packus_epi32(level[0], level[1]);
    const __m256i bx_out = _mm256_packus_epi32(level[2], _mm256_unpackhi_epi16(bx, none));
    const __m256i u0 = _mm256_unpacklo_epi16(rg_out, bx_out);
    const __m256i u1 = _mm256_unpackhi_epi16(rg_out, bx_out);
    _mm256_storeu_si256(at, _mm256_unpacklo_epi16(u0, u1));
    _mm256_storeu_si256(at + 1, _mm256_unpackhi_epi16(u0, u1));
    // The bins of the eight cells, from the levels still in registers;
    // eight cells of one bin, common in a smooth area, at once.
    for (size_t r = 0; r < 3; r++) {
      const __m256i bin = _mm256_srli_epi32(level[r], 3);
      uint32_t* counts = hist[r].data();
      const __m256i first = _mm256_permutevar8x32_epi32(bin, none);
      if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(bin, first)) == -1) {
        counts[_mm256_cvtsi256_si32(bin)] += 8;
        continue;
      }
      alignas(32) uint32_t at_bin[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(at_bin), bin);
      for (uint32_t b : at_bin) counts[b]++;
    }
  }
  return col;
}

} // namespace

const convert_matrix_fn convert_matrix_avx2[2] = {matrix_vector<3>, matrix_vector<4>};

} // namespace ortix

#endif
