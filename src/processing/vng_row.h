// SPDX-License-Identifier: MIT
// The row kernel of the VNG demosaic, shared by vng.cpp (the plain kernel)
// and vng_avx2.cpp: its body is compiled once per instruction set, forced
// inline into each kernel's entry.
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/context.h"
#include "processing/simd.h"

#if defined(__AVX2__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ortix::vng {

// Cells of one column parity computed together.
constexpr int block = 32;

// The code list of one class with its positions turned into plane
// addresses for the current row, the first cell of each plane at index 0.
struct row_codes {
  int color = 0, parity = 0;
  // The terms whose differences are taken, in four runs: weight 1 with a
  // wide block, weight 1, weight 2 wide, weight 2 (ends of the runs).
  int wide_plain = 0, plain_count = 0, wide_shifted = 0, term_count = 0;
  const uint16_t* first[64];
  const uint16_t* second[64];
  const uint16_t (*dir_terms)[64] = nullptr; // where each direction's terms lie in the differences
  const int* dir_count = nullptr;
  const uint16_t* neighbour[8][4];
  const uint16_t* far_cell[8]; // null unless the direction averages a farther cell
  const uint16_t* own[4];
};

// Eight cells' values, widened.
using lane32 = int32_t __attribute__((vector_size(32)));
constexpr int lanes = block / 8;

// A term's differences are kept for a block and one lane more: a term that
// is another moved by up to a lane's cells along the row reads them from
// there instead of taking its own.
constexpr int wide_lanes = lanes + 1;
constexpr int wide_cells = 8 * wide_lanes;

// d = |a - b| << shift for the cells of a block.  The difference is taken
// in 16 bits (the larger sample less the smaller), then widened.
template <int shift, int count>
ORTIX_KERNEL_INLINE void weighted_difference(const uint16_t* a, const uint16_t* b,
                                             lane32 (&d)[wide_lanes]) {
#if defined(__AVX2__)
  for (int l = 0; l + 2 <= count; l += 2) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + 8 * l));
    const __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + 8 * l));
    const __m256i diff = _mm256_sub_epi16(_mm256_max_epu16(x, y), _mm256_min_epu16(x, y));
    __m256i lo = _mm256_cvtepu16_epi32(_mm256_castsi256_si128(diff));
    __m256i hi = _mm256_cvtepu16_epi32(_mm256_extracti128_si256(diff, 1));
    if constexpr (shift != 0) {
      lo = _mm256_slli_epi32(lo, shift);
      hi = _mm256_slli_epi32(hi, shift);
    }
    __builtin_memcpy(&d[l], &lo, sizeof lo);
    __builtin_memcpy(&d[l + 1], &hi, sizeof hi);
  }
  if constexpr (count % 2 != 0) {
    constexpr int l = count - 1;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * l));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * l));
    __m256i v = _mm256_cvtepu16_epi32(_mm_sub_epi16(_mm_max_epu16(x, y), _mm_min_epu16(x, y)));
    if constexpr (shift != 0) v = _mm256_slli_epi32(v, shift);
    __builtin_memcpy(&d[l], &v, sizeof v);
  }
#elif defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int l = 0; l < count; l++) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + 8 * l));
    const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 8 * l));
    const __m128i diff = _mm_or_si128(_mm_subs_epu16(x, y), _mm_subs_epu16(y, x));
    __m128i half[2] = {_mm_unpacklo_epi16(diff, zero), _mm_unpackhi_epi16(diff, zero)};
    if constexpr (shift != 0)
      for (__m128i& h : half) h = _mm_slli_epi32(h, shift);
    __builtin_memcpy(&d[l], half, sizeof half);
  }
#else
  for (int l = 0; l < count; l++)
    for (int x = 0; x < 8; x++) {
      const int32_t diff = int32_t(a[8 * l + x]) - int32_t(b[8 * l + x]);
      d[l][x] = (diff < 0 ? -diff : diff) << shift;
    }
#endif
}

// The eight gradients of the cells j0 .. j0 + block - 1.  The weighted
// differences of the terms are taken once (the wide ones for a lane more),
// then each direction sums the terms of its list in registers.  A difference of two samples fits in
// 16 bits; a gradient sums at most 14 terms of total weight 18, below 2^21.
ORTIX_KERNEL_INLINE void block_gradients(const row_codes& rc, int j0, int32_t (&grad)[8][block]) {
  alignas(64) lane32 d[64][wide_lanes];
  int n = 0;
  for (; n < rc.wide_plain; n++)
    weighted_difference<0, wide_lanes>(rc.first[n] + j0, rc.second[n] + j0, d[n]);
  for (; n < rc.plain_count; n++)
    weighted_difference<0, lanes>(rc.first[n] + j0, rc.second[n] + j0, d[n]);
  for (; n < rc.wide_shifted; n++)
    weighted_difference<1, wide_lanes>(rc.first[n] + j0, rc.second[n] + j0, d[n]);
  for (; n < rc.term_count; n++)
    weighted_difference<1, lanes>(rc.first[n] + j0, rc.second[n] + j0, d[n]);
  // The differences as one run of int32_t: a term is found by its offset.
  const int32_t* base = reinterpret_cast<const int32_t*>(&d[0][0]);
  for (int i = 0; i < 8; i++) {
    lane32 g[lanes] = {};
    const uint16_t* list = rc.dir_terms[i];
    for (int t = 0; t < rc.dir_count[i]; t++)
      for (int l = 0; l < lanes; l++) {
        lane32 v;
        __builtin_memcpy(&v, base + list[t] + 8 * l, sizeof v);
        g[l] += v;
      }
    __builtin_memcpy(grad[i], g, sizeof g);
  }
}

// Direction i's share of the sums and of the count of kept directions; the
// first direction sets them.
template <bool first>
ORTIX_KERNEL_INLINE void add_direction(const row_codes& rc, int i, int j0, int colors,
                                       const int32_t* __restrict grad_i,
                                       const int32_t* __restrict threshold, int32_t* __restrict num,
                                       int32_t (&sum)[4][block]) {
  const int c = rc.color;
  const uint16_t* __restrict own_c = rc.own[c] + j0;
  alignas(64) int32_t keep[block]; // all ones for a kept direction
  for (int x = 0; x < block; x++) {
    keep[x] = -int32_t(grad_i[x] <= threshold[x]);
    num[x] = first ? -keep[x] : num[x] - keep[x];
  }
  for (int k = 0; k < colors; k++) {
    int32_t* __restrict s = sum[k];
    if (k == c && rc.far_cell[i]) {
      const uint16_t* __restrict far = rc.far_cell[i] + j0;
      for (int x = 0; x < block; x++) {
        const int32_t v = ((int32_t(own_c[x]) + int32_t(far[x])) >> 1) & keep[x];
        s[x] = first ? v : s[x] + v;
      }
    } else {
      const uint16_t* __restrict n = rc.neighbour[i][k] + j0;
      for (int x = 0; x < block; x++) {
        const int32_t v = int32_t(n[x]) & keep[x];
        s[x] = first ? v : s[x] + v;
      }
    }
  }
}

// The results of the cells j0 .. j0 + block - 1 from their gradients, in
// res[k] for every channel k.
ORTIX_KERNEL_INLINE void finish_block(const row_codes& rc, int j0, int colors, int clip,
                                      const int32_t (&grad)[8][block], int32_t (&res)[4][block]) {
  const int c = rc.color;
  alignas(64) int32_t threshold[block], flat[block], num[block];
  for (int x = 0; x < block; x++) {
    int32_t lo = grad[0][x], hi = grad[0][x];
    for (int i = 1; i < 8; i++) {
      lo = grad[i][x] < lo ? grad[i][x] : lo;
      hi = grad[i][x] > hi ? grad[i][x] : hi;
    }
    threshold[x] = lo + (hi >> 1);
    flat[x] = -int32_t(hi == 0); // all ones where every gradient is 0
  }
  alignas(64) int32_t sum[4][block]; // rows colors .. 3 unused
  add_direction<true>(rc, 0, j0, colors, grad[0], threshold, num, sum);
  for (int i = 1; i < 8; i++) add_direction<false>(rc, i, j0, colors, grad[i], threshold, num, sum);
  const uint16_t* __restrict own_c = rc.own[c] + j0;
  // Every sum is of at most eight samples, below 2^19, and num is 1 to 8:
  // the single-precision quotient of their difference is within 2^-6 of the
  // true one, which is a whole number or at least 1/8 away from one, so it
  // truncates to the integer quotient.
  static constexpr int32_t none[block] = {}; // a color the picture lacks sums nothing
  const int32_t* __restrict sum_c = c < colors ? sum[c] : none;
  for (int k = 0; k < 4; k++) {
    const uint16_t* __restrict own_k = rc.own[k] + j0;
    int32_t* __restrict r = res[k];
    if (k >= colors) {
      for (int x = 0; x < block; x++) r[x] = own_k[x];
      continue;
    }
    if (k == c) {
      for (int x = 0; x < block; x++) {
        const int32_t t = std::min<int32_t>(own_c[x], clip); // never below 0
        r[x] = (t & ~flat[x]) | (int32_t(own_k[x]) & flat[x]);
      }
      continue;
    }
    const int32_t* __restrict s = sum[k];
    for (int x = 0; x < block; x++) {
      const float q = static_cast<float>(s[x] - sum_c[x]) / static_cast<float>(num[x]);
      const int32_t t = std::clamp(int32_t(own_c[x]) + static_cast<int32_t>(q), 0, clip);
      r[x] = (t & ~flat[x]) | (int32_t(own_k[x]) & flat[x]);
    }
  }
}

// Eight samples of a plane, widened into r.  (Vectors go by reference: a
// 32-byte vector passed by value would change the calling convention
// between files compiled for different instruction sets.)
ORTIX_KERNEL_INLINE void widen(const uint16_t* p, lane32& r) {
#if defined(__AVX2__)
  const __m256i v = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  __builtin_memcpy(&r, &v, sizeof r);
#elif defined(__SSE2__)
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                zero = _mm_setzero_si128();
  const __m128i half[2] = {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)};
  __builtin_memcpy(&r, half, sizeof r);
#else
  for (int x = 0; x < 8; x++) r[x] = p[x];
#endif
}

// finish_block eight cells at a time with their sums held in registers, for
// AVX2 (with SSE2 alone the eight-cell vectors split in two take longer than
// the loops above).  The number of colors is a template argument so that
// the loops over them unroll.
template <int colors>
ORTIX_KERNEL_INLINE void finish_block_lanes(const row_codes& rc, int j0, int clip,
                                            const int32_t (&grad)[8][block],
                                            int32_t (&res)[4][block]) {
  using lanef = float __attribute__((vector_size(32)));
  const int c = rc.color;
  lane32 ceiling = {}, zero = {};
  ceiling += clip;
  for (int l = 0; l < lanes; l++) {
    const int x0 = j0 + 8 * l;
    auto gradient = [&](int i, lane32& g) { __builtin_memcpy(&g, grad[i] + 8 * l, sizeof g); };
    lane32 lo, hi;
    gradient(0, lo);
    hi = lo;
    for (int i = 1; i < 8; i++) {
      lane32 g;
      gradient(i, g);
      lo = g < lo ? g : lo;
      hi = g > hi ? g : hi;
    }
    const lane32 threshold = lo + (hi >> 1);
    const lane32 flat = hi == 0; // all ones where every gradient is 0
    lane32 own_c;
    widen(rc.own[c] + x0, own_c);
    lane32 num = {}, sum[colors > 0 ? colors : 1] = {};
    for (int i = 0; i < 8; i++) {
      lane32 g;
      gradient(i, g);
      const lane32 keep = g <= threshold; // all ones for a kept direction
      num -= keep;
      for (int k = 0; k < colors; k++) {
        lane32 v;
        if (k == c && rc.far_cell[i]) {
          widen(rc.far_cell[i] + x0, v);
          v = (own_c + v) >> 1;
        } else {
          widen(rc.neighbour[i][k] + x0, v);
        }
        sum[k] += v & keep;
      }
    }
    // Every sum is of at most eight samples, below 2^19, and num is 1 to 8:
    // the single-precision quotient of their difference is within 2^-6 of
    // the true one, which is a whole number or at least 1/8 away from one,
    // so it truncates to the integer quotient.  A color the picture lacks
    // sums nothing.
    lane32 sum_c = {};
    for (int k = 0; k < colors; k++)
      if (k == c) sum_c = sum[k];
    const lanef count = __builtin_convertvector(num, lanef);
    for (int k = 0; k < 4; k++) {
      lane32 own_k;
      widen(rc.own[k] + x0, own_k);
      lane32 r = own_k;
      if (k < colors) {
        lane32 t;
        if (k == c) {
          t = own_c < ceiling ? own_c : ceiling; // never below 0
        } else {
          const lanef q = __builtin_convertvector(sum[k < colors ? k : 0] - sum_c, lanef) / count;
          t = own_c + __builtin_convertvector(q, lane32);
          t = t > zero ? t : zero;
          t = t < ceiling ? t : ceiling;
        }
        r = (t & ~flat) | (own_k & flat);
      }
      __builtin_memcpy(res[k] + 8 * l, &r, sizeof r);
    }
  }
}

// Computes the cells of one class in one picture row into out (indexed by
// column): columns 2 .. width - 3 of the class's parity.
template <int colors>
ORTIX_KERNEL_INLINE void class_row_colors(const row_codes& rc, int width, int clip, pixel4* out) {
  const int cells = (width - 3 - rc.parity) / 2 + 1; // plane index of the last cell + 1
  for (int j0 = 1; j0 < cells; j0 += block) {
    alignas(64) int32_t grad[8][block];
    alignas(64) int32_t res[4][block];
    block_gradients(rc, j0, grad);
#if defined(__AVX2__)
    finish_block_lanes<colors>(rc, j0, clip, grad, res);
#else
    finish_block(rc, j0, colors, clip, grad, res);
#endif
    const int n = std::min(block, cells - j0);
    pixel4* o = out + 2 * j0 + rc.parity;
    int x = 0;
#if defined(__AVX2__)
    // Eight cells at a time: the channels packed to 16 bits (every result
    // is within 0 .. 65535) and interleaved into cells, each stored alone
    // since the cells of the other parity lie between them.
    for (; x + 8 <= n; x += 8) {
      __m256i v[4];
      for (int k = 0; k < 4; k++)
        v[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(res[k] + x));
      const __m256i c01 = _mm256_packus_epi32(v[0], v[1]); // channels 0, 1 of cells 0-3 | 4-7
      const __m256i c23 = _mm256_packus_epi32(v[2], v[3]); // channels 2, 3
      const __m256i c02 = _mm256_unpacklo_epi16(c01, c23);
      const __m256i c13 = _mm256_unpackhi_epi16(c01, c23);
      const __m256i pair[2] = {_mm256_unpacklo_epi16(c02, c13),  // cells 0, 1 | 4, 5
                               _mm256_unpackhi_epi16(c02, c13)}; // cells 2, 3 | 6, 7
      for (int h = 0; h < 2; h++)
        for (int q = 0; q < 2; q++) {
          const __m128i two =
              h ? _mm256_extracti128_si256(pair[q], 1) : _mm256_castsi256_si128(pair[q]);
          pixel4* at = o + 2 * (x + 4 * h + 2 * q);
          _mm_storel_epi64(reinterpret_cast<__m128i*>(at), two);
          _mm_storeh_pd(reinterpret_cast<double*>(at + 2), _mm_castsi128_pd(two));
        }
    }
#endif
    for (; x < n; x++)
      o[2 * x] = {static_cast<uint16_t>(res[0][x]), static_cast<uint16_t>(res[1][x]),
                  static_cast<uint16_t>(res[2][x]), static_cast<uint16_t>(res[3][x])};
  }
}

ORTIX_KERNEL_INLINE void class_row_body(const row_codes& rc, int width, int colors, int clip,
                                        pixel4* out) {
  switch (colors) {
  case 3:
    return class_row_colors<3>(rc, width, clip, out);
  case 4:
    return class_row_colors<4>(rc, width, clip, out);
  case 1:
    return class_row_colors<1>(rc, width, clip, out);
  case 2:
    return class_row_colors<2>(rc, width, clip, out);
  default:
    return class_row_colors<0>(rc, width, clip, out);
  }
}

using class_row_fn = void (*)(const row_codes&, int, int, int, pixel4*);

#ifdef ORTIX_X86_KERNELS
void class_row_avx2(const row_codes& rc, int width, int colors, int clip, pixel4* out);
#endif

} // namespace ortix::vng
