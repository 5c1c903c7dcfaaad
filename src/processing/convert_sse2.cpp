// SPDX-License-Identifier: MIT
// The matrix product of the color conversion in SSE2, four cells at a time.
#include "processing/simd.h"

#ifdef ORTIX_X86_KERNELS

#include <emmintrin.h>

#include "processing/convert.h"

namespace ortix {

namespace {

// matrix_cells four cells at a time, a lane per cell: each lane does the
// products and sums of matrix_sum in the same order, and the clamp of
// clamp_level (max gives its second operand for NaN, so NaN reads as 0).
// Returns the number of cells done.
template <int colors>
int matrix_vector(pixel4* cells, int width, const float (*m)[4], float ceiling,
                  convert_level_counts& hist) {
  __m128 mv[3][4];
  for (size_t r = 0; r < 3; r++)
    for (size_t c = 0; c < 4; c++) mv[r][c] = _mm_set1_ps(m[r][c]);
  const __m128 zero = _mm_setzero_ps(), top = _mm_set1_ps(ceiling);
  const __m128i none = _mm_setzero_si128(), bias = _mm_set1_epi32(32768);
  const __m128i bias16 = _mm_set1_epi16(int16_t(-32768));
  int col = 0;
  for (; col + 4 <= width; col += 4) {
    __m128i* at = reinterpret_cast<__m128i*>(cells + col);
    // Two cells per load: r0 g0 b0 x0 r1 g1 b1 x1, then cells 2 and 3.
    const __m128i lo = _mm_loadu_si128(at), hi = _mm_loadu_si128(at + 1);
    // Channels by lane: r0 r2 g0 g2 b0 b2 x0 x2 style shuffles to planes.
    const __m128i t0 = _mm_unpacklo_epi16(lo, hi); // r0 r2 g0 g2 b0 b2 x0 x2
    const __m128i t1 = _mm_unpackhi_epi16(lo, hi); // r1 r3 g1 g3 b1 b3 x1 x3
    const __m128i rg = _mm_unpacklo_epi16(t0, t1); // r0 r1 r2 r3 g0 g1 g2 g3
    const __m128i bx = _mm_unpackhi_epi16(t0, t1); // b0 b1 b2 b3 x0 x1 x2 x3
    const __m128 in[4] = {_mm_cvtepi32_ps(_mm_unpacklo_epi16(rg, none)),
                          _mm_cvtepi32_ps(_mm_unpackhi_epi16(rg, none)),
                          _mm_cvtepi32_ps(_mm_unpacklo_epi16(bx, none)),
                          _mm_cvtepi32_ps(_mm_unpackhi_epi16(bx, none))};
    __m128i level[3];
    for (size_t r = 0; r < 3; r++) {
      __m128 v = zero;
      for (size_t c = 0; c < size_t(colors); c++) v = _mm_add_ps(v, _mm_mul_ps(mv[r][c], in[c]));
      v = _mm_min_ps(_mm_max_ps(v, zero), top);
      level[r] = _mm_cvttps_epi32(v);
    }
    // 0..65535 into 16 bits: the signed pack takes them shifted down by
    // 32768, and the shift is undone.
    auto pack = [&](__m128i a, __m128i b) {
      return _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(a, bias), _mm_sub_epi32(b, bias)), bias16);
    };
    const __m128i rg_out = pack(level[0], level[1]);                     // r0..r3 g0..g3
    const __m128i bx_out = pack(level[2], _mm_unpackhi_epi16(bx, none)); // b0..b3 x0..x3
    const __m128i u0 = _mm_unpacklo_epi16(rg_out, bx_out);               // r0 b0 r1 b1 r2 b2 r3 b3
    const __m128i u1 = _mm_unpackhi_epi16(rg_out, bx_out);               // g0 x0 g1 x1 g2 x2 g3 x3
    _mm_storeu_si128(at, _mm_unpacklo_epi16(u0, u1));                    // r0 g0 b0 x0 r1 g1 b1 x1
    _mm_storeu_si128(at + 1, _mm_unpackhi_epi16(u0, u1));                // cells 2 and 3
    // The bins of the four cells, from the levels still in registers.  Four
    // cells of a smooth area often share a bin: they are counted at once
    // rather than as four increments of one counter in a row.
    for (size_t r = 0; r < 3; r++) {
      const __m128i bin = _mm_srli_epi32(level[r], 3);
      uint32_t* counts = hist[r].data();
      const __m128i same = _mm_cmpeq_epi32(bin, _mm_shuffle_epi32(bin, 0));
      if (_mm_movemask_epi8(same) == 0xFFFF) {
        counts[_mm_cvtsi128_si32(bin)] += 4;
        continue;
      }
      counts[_mm_cvtsi128_si32(bin)]++;
      counts[_mm_extract_epi16(bin, 2)]++;
      counts[_mm_extract_epi16(bin, 4)]++;
      counts[_mm_extract_epi16(bin, 6)]++;
    }
  }
  return col;
}

} // namespace

const convert_matrix_fn convert_matrix_sse2[2] = {matrix_vector<3>, matrix_vector<4>};

} // namespace ortix

#endif
