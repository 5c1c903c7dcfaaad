// The AHD steps in AVX2: the CIELab conversion and the choice sixteen and
// eight cells at a time, in the same operations as the plain steps of
// ahd.cpp (no fused multiply-add), so that they give the same bytes.  The
// interpolation and the homogeneity counts are the SSE2 kernel's.  This
// file alone is compiled for AVX2; ahd.cpp runs it only on a processor
// that has it.
#include "processing/simd.h"

#ifdef ORTIX_X86_KERNELS

#include <immintrin.h>

#include "processing/ahd_tile.h"

namespace ortix {

namespace {

// lab_fixed_of on eight lanes, cut to 16 bits: the conversion gives
// 0x80000000 where the value has no int (NaN included), whose low half is
// the 0 wanted for NaN and for the negative side; the positive side is set
// to all ones.
ORTIX_KERNEL_INLINE __m128i lab_fixed8(__m256 v) {
  v = _mm256_mul_ps(v, _mm256_set1_ps(64.0f));
  const __m256i t = _mm256_cvttps_epi32(v);
  const __m256i over =
      _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
  const __m256i low = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_or_si256(t, over), 16), 16);
  return _mm_packs_epi32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
}

// ahd_lab_cells eight cells at a time, each lane doing the operations of
// lab_of in the same order, the table read by a gather.  Returns the number
// of cells done.
template <int colors>
size_t lab_vector(const context& ctx, int clip, const uint16_t* const cam[3], int16_t* const lab[3],
                  size_t n) {
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  const __m256 ceiling = _mm256_set1_ps(static_cast<float>(clip));
  __m256 m[3][4];
  for (size_t r = 0; r < 3; r++)
    for (size_t j = 0; j < 4; j++) m[r][j] = _mm256_set1_ps(ctx.lab_xyz_cam[r][j]);
  const float* table = ctx.lab_cbrt.data();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m256 in[4];
    for (size_t k = 0; k < 3; k++)
      in[k] = _mm256_cvtepi32_ps(
          _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cam[k] + i))));
    in[3] = zero; // the fourth color of a three-color cell
    __m256 xyz[3];
    for (size_t r = 0; r < 3; r++) {
      __m256 v = half;
      for (size_t j = 0; j < size_t(colors); j++)
        v = _mm256_add_ps(v, _mm256_mul_ps(m[r][j], in[j]));
      // max gives its second operand for NaN, so NaN reads as 0.
      v = _mm256_min_ps(_mm256_max_ps(v, zero), ceiling);
      xyz[r] = _mm256_i32gather_ps(table, _mm256_cvttps_epi32(v), 4);
    }
    const __m256 l =
        _mm256_sub_ps(_mm256_mul_ps(_mm256_set1_ps(116.0f), xyz[1]), _mm256_set1_ps(16.0f));
    const __m256 a = _mm256_mul_ps(_mm256_set1_ps(500.0f), _mm256_sub_ps(xyz[0], xyz[1]));
    const __m256 b = _mm256_mul_ps(_mm256_set1_ps(200.0f), _mm256_sub_ps(xyz[1], xyz[2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lab[0] + i), lab_fixed8(l));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lab[1] + i), lab_fixed8(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lab[2] + i), lab_fixed8(b));
  }
  return i;
}

template <int colors>
void lab_row(const context& ctx, int clip, const uint16_t* const cam[3], int16_t* const lab[3],
             size_t n) {
  const size_t done = lab_vector<colors>(ctx, clip, cam, lab, n);
  ahd_lab_cells<colors>(ctx, clip, cam, lab, done, n);
}

// The choice for sixteen cells from tile column tc on: sums of three column
// sums (at most 36, in bytes), the pick or the floor of the mean in 16-bit
// lanes, and the cells written whole, four to a store, with their own color
// and fourth channel kept.  Every group of four starts on the parity of the
// first, so one mask keeps the own colors of all.
ORTIX_KERNEL_INLINE void choose16(const int8_t* const column[2], const uint16_t* const cand[2][3],
                                  size_t tc, pixel4* cells, __m256i keep) {
  auto bytes = [tc](const int8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + tc));
  };
  __m128i hm[2];
  for (int d = 0; d < 2; d++)
    hm[d] =
        _mm_add_epi8(_mm_add_epi8(bytes(column[d] - 1), bytes(column[d])), bytes(column[d] + 1));
  const __m256i more = _mm256_cvtepi8_epi16(_mm_cmpgt_epi8(hm[0], hm[1]));
  const __m256i tie = _mm256_cvtepi8_epi16(_mm_cmpeq_epi8(hm[0], hm[1]));
  const __m256i one = _mm256_set1_epi16(1);
  __m256i out[3];
  for (size_t k = 0; k < 3; k++) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cand[0][k] + tc));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(cand[1][k] + tc));
    const __m256i mean =
        _mm256_add_epi16(_mm256_add_epi16(_mm256_srli_epi16(a, 1), _mm256_srli_epi16(b, 1)),
                         _mm256_and_si256(_mm256_and_si256(a, b), one));
    const __m256i pick = _mm256_blendv_epi8(b, a, more);
    out[k] = _mm256_blendv_epi8(pick, mean, tie);
  }
  // Within each 128-bit half: cells 0..7 in the low half, 8..15 in the high.
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rg[2] = {_mm256_unpacklo_epi16(out[0], out[1]),
                         _mm256_unpackhi_epi16(out[0], out[1])};
  const __m256i bz[2] = {_mm256_unpacklo_epi16(out[2], zero), _mm256_unpackhi_epi16(out[2], zero)};
  __m256i pairs[4]; // cells 0 1 | 8 9, 2 3 | 10 11, 4 5 | 12 13, 6 7 | 14 15
  for (int h = 0; h < 2; h++) {
    pairs[2 * h] = _mm256_unpacklo_epi32(rg[h], bz[h]);
    pairs[2 * h + 1] = _mm256_unpackhi_epi32(rg[h], bz[h]);
  }
  const __m256i quads[4] = {_mm256_permute2x128_si256(pairs[0], pairs[1], 0x20),
                            _mm256_permute2x128_si256(pairs[2], pairs[3], 0x20),
                            _mm256_permute2x128_si256(pairs[0], pairs[1], 0x31),
                            _mm256_permute2x128_si256(pairs[2], pairs[3], 0x31)};
  __m256i* at = reinterpret_cast<__m256i*>(cells);
  for (int q = 0; q < 4; q++) {
    const __m256i old = _mm256_loadu_si256(at + q);
    _mm256_storeu_si256(at + q, _mm256_blendv_epi8(quads[q], old, keep));
  }
}

int choose(const ahd_choice_row& row, int col, int col_end) {
  alignas(32) int16_t keep_words[16] = {};
  for (size_t cell = 0; cell < 4; cell++) {
    keep_words[4 * cell + size_t(row.own_at[size_t(col + int(cell)) & 1])] = -1;
    keep_words[4 * cell + 3] = -1;
  }
  const __m256i keep = _mm256_load_si256(reinterpret_cast<const __m256i*>(keep_words));
  for (; col + 16 <= col_end; col += 16)
    choose16(row.column, row.cand, size_t(col - row.left), row.line + col, keep);
  return col;
}

} // namespace

const ahd_kernel_steps ahd_avx2_steps = {
    ahd_from_own_sse2,
    {lab_row<0>, lab_row<1>, lab_row<2>, lab_row<3>, lab_row<4>},
    ahd_homogeneity_sse2,
    choose,
};

} // namespace ortix

#endif
