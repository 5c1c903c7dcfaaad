// SPDX-License-Identifier: MIT
// The AHD steps in AVX2, sixteen cells at a time (the CIELab conversion
// eight, its table read by gathers), in the same operations as the plain
// steps of ahd.cpp (no fused multiply-add), so that they give the same
// bytes.  Tiles narrower than 64 cells take the SSE2 homogeneity step.
// This file alone is compiled for AVX2; ahd.cpp runs it only on a
// processor that has it.
#include "processing/simd.h"

#ifdef ORTIX_X86_KERNELS

#include <immintrin.h>

#include <array>
#include <utility>

#include "processing/ahd_tile.h"

namespace ortix {

namespace {

// The low halves of eight 32-bit lanes, in order.
ORTIX_KERNEL_INLINE __m128i low_halves8(__m256i v) {
  const __m256i pick = _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0,
                                        1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1);
  return _mm256_castsi256_si128(_mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, pick), 0x08));
}

// lab_fixed_of on eight lanes, cut to 16 bits: the conversion gives
// 0x80000000 where the value has no int (NaN included), whose low half is
// the 0 wanted for NaN and for the negative side; the positive side is set
// to all ones.  With a bounded table every value has an int.
template <bool bounded> ORTIX_KERNEL_INLINE __m128i lab_fixed8(__m256 v) {
  v = _mm256_mul_ps(v, _mm256_set1_ps(64.0f));
  const __m256i t = _mm256_cvttps_epi32(v);
  if (bounded) return low_halves8(t);
  const __m256i over =
      _mm256_castps_si256(_mm256_cmp_ps(v, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ));
  return low_halves8(_mm256_or_si256(t, over));
}

// ahd_lab_cells eight cells at a time, each lane doing the operations of
// lab_of in the same order, the table read by a gather.  Returns the number
// of cells done.
template <int colors, bool bounded>
size_t lab_vector(const lab_tables& t, int clip, const uint16_t* const cam[3],
                  int16_t* const lab[3], size_t n) {
  const __m256 half = _mm256_set1_ps(0.5f), zero = _mm256_setzero_ps();
  const __m256 ceiling = _mm256_set1_ps(static_cast<float>(clip));
  __m256 m[3][4];
  for (size_t r = 0; r < 3; r++)
    for (size_t j = 0; j < 4; j++) m[r][j] = _mm256_set1_ps(t.xyz_cam[r][j]);
  const float* table = t.cbrt.data();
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lab[0] + i), lab_fixed8<bounded>(l));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lab[1] + i), lab_fixed8<bounded>(a));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lab[2] + i), lab_fixed8<bounded>(b));
  }
  return i;
}

// A row's last cells that do not fill a group are taken by one more group
// ending with the row: its first cells are converted again, to the same
// values, since the conversion reads nothing it writes.
template <int colors, bool bounded>
void lab_row_of(const lab_tables& t, int clip, const uint16_t* const cam[3], int16_t* const lab[3],
                size_t n) {
  const size_t done = lab_vector<colors, bounded>(t, clip, cam, lab, n);
  if (done == n) return;
  if (n < 8) {
    ahd_lab_cells<colors>(t, clip, cam, lab, done, n);
    return;
  }
  const size_t from = n - 8;
  const uint16_t* const last_cam[3] = {cam[0] + from, cam[1] + from, cam[2] + from};
  int16_t* const last_lab[3] = {lab[0] + from, lab[1] + from, lab[2] + from};
  lab_vector<colors, bounded>(t, clip, last_cam, last_lab, 8);
}

template <int colors>
void lab_row(const lab_tables& t, int clip, const uint16_t* const cam[3], int16_t* const lab[3],
             size_t n) {
  if (t.bounded)
    lab_row_of<colors, true>(t, clip, cam, lab, n);
  else
    lab_row_of<colors, false>(t, clip, cam, lab, n);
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
  const int first = col;
  for (; col + 16 <= col_end; col += 16)
    choose16(row.column, row.cand, size_t(col - row.left), row.line + col, keep);
  // The last cells by one more group, on the parity of the first, that ends
  // with the row or one cell before: the cells it takes again get the same
  // bytes.
  if (col < col_end && col_end - first >= 17) {
    const int last = col_end - 16 - ((col_end - 16 - first) & 1);
    choose16(row.column, row.cand, size_t(last - row.left), row.line + last, keep);
    col = last + 16;
  }
  return col;
}

// Cells 8 * part .. 8 * part + 7 from p on as 32-bit lanes.
ORTIX_KERNEL_INLINE __m256i widened8(const uint16_t* p, int part) {
  return _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8 * part)));
}
// The own samples of sixteen cells of a picture row from col on: each
// 128-bit lane of a load holds two cells, whose own words the picks move to
// the lane's dword k for the k-th load; the dwords are then put in order.
int own_samples(const pixel4* line, const int own[2], uint16_t* out, int begin, int end) {
  if (end - begin < 16) return begin;
  auto picks_for = [own](int col, __m256i picks[4]) {
    const int a = 2 * own[col & 1], b = 8 + 2 * own[(col & 1) ^ 1];
    for (int k = 0; k < 4; k++) {
      alignas(32) int8_t bytes[32];
      for (int i = 0; i < 32; i++) bytes[i] = -1;
      for (int lane = 0; lane < 32; lane += 16) {
        const int at = lane + 4 * k;
        bytes[at] = int8_t(a);
        bytes[at + 1] = int8_t(a + 1);
        bytes[at + 2] = int8_t(b);
        bytes[at + 3] = int8_t(b + 1);
      }
      picks[k] = _mm256_load_si256(reinterpret_cast<const __m256i*>(bytes));
    }
  };
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  auto group = [&](int col, const __m256i picks[4]) {
    const __m256i* from = reinterpret_cast<const __m256i*>(line + col);
    __m256i v[4];
    for (int k = 0; k < 4; k++) v[k] = _mm256_shuffle_epi8(_mm256_loadu_si256(from + k), picks[k]);
    const __m256i all = _mm256_or_si256(_mm256_or_si256(v[0], v[1]), _mm256_or_si256(v[2], v[3]));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + col),
                        _mm256_permutevar8x32_epi32(all, order));
  };
  __m256i picks[4];
  picks_for(begin, picks);
  int col = begin;
  for (; col + 16 <= end; col += 16) group(col, picks);
  if (col < end) {
    // One more group ending with the row; a copy taken again is the same.
    picks_for(end - 16, picks);
    group(end - 16, picks);
  }
  return end;
}

// The low 16 bits of sixteen non-negative 32-bit lanes, in order.
ORTIX_KERNEL_INLINE __m256i pack16(__m256i lo, __m256i hi) {
  const __m256i mask = _mm256_set1_epi32(0xFFFF);
  return _mm256_permute4x64_epi64(
      _mm256_packus_epi32(_mm256_and_si256(lo, mask), _mm256_and_si256(hi, mask)), 0xD8);
}
// std::clamp(v, lo, hi) of 32-bit lanes, lo <= hi.
ORTIX_KERNEL_INLINE __m256i clamp32(__m256i v, __m256i lo, __m256i hi) {
  return _mm256_max_epi32(lo, _mm256_min_epi32(v, hi));
}

// Green of the non-green cells, both candidates.
void green_from_own(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  auto interpolate = [](int g1, int g2, int c, int c1, int c2) {
    const int val = ((g1 + g2 + c) * 2 - c1 - c2) >> 2;
    const int lo = g1 < g2 ? g1 : g2, hi = g1 < g2 ? g2 : g1;
    return static_cast<uint16_t>(val < lo ? lo : val > hi ? hi : val);
  };
  auto interpolate8 = [](__m256i g1, __m256i g2, __m256i c, __m256i c1, __m256i c2) {
    const __m256i sum = _mm256_add_epi32(_mm256_add_epi32(g1, g2), c);
    const __m256i val = _mm256_srai_epi32(
        _mm256_sub_epi32(_mm256_sub_epi32(_mm256_add_epi32(sum, sum), c1), c2), 2);
    return clamp32(val, _mm256_min_epi32(g1, g2), _mm256_max_epi32(g1, g2));
  };
  auto interpolate16 = [&](const uint16_t* g1, const uint16_t* g2, const uint16_t* c,
                           const uint16_t* c1, const uint16_t* c2) {
    auto part = [&](int k) {
      return interpolate8(widened8(g1, k), widened8(g2, k), widened8(c, k), widened8(c1, k),
                          widened8(c2, k));
    };
    return pack16(part(0), part(1));
  };
  const int stride = int(w.cols) + 4;
  // Lanes 0, 2, 4, ... of a group are the non-green cells.
  const __m256i mine = _mm256_set1_epi32(0xFFFF);
  for (int row = top < 2 ? 2 : top; row < top + ahd_tile_size && row < height - 2; row++) {
    const int tr = row - top;
    int col = left + (color_at(fs.cfa_pattern, row, left) == 1 ? 1 : 0);
    if (col < 2) col += 2;
    const int col_end = left + ahd_tile_size < width - 2 ? left + ahd_tile_size : width - 2;
    const uint16_t* m = w.own_row(tr);
    uint16_t* across = w.rgb_row(0, 1, tr);
    uint16_t* down = w.rgb_row(1, 1, tr);
    const int tc0 = col - left, tc_end = col_end - left;
    int tc = tc0;
    auto group = [&](int at) {
      const uint16_t* p = m + at;
      const __m256i h = interpolate16(p - 1, p + 1, p, p - 2, p + 2);
      const __m256i v = interpolate16(p - stride, p + stride, p, p - 2 * stride, p + 2 * stride);
      __m256i* a = reinterpret_cast<__m256i*>(across + at);
      __m256i* b = reinterpret_cast<__m256i*>(down + at);
      _mm256_storeu_si256(a, _mm256_blendv_epi8(_mm256_loadu_si256(a), h, mine));
      _mm256_storeu_si256(b, _mm256_blendv_epi8(_mm256_loadu_si256(b), v, mine));
    };
    for (; tc + 16 <= tc_end; tc += 16) group(tc);
    // The last cells by one more group, on the parity of the first, that
    // ends with the row or one cell before: the cells it takes again get
    // the same values.
    if (tc < tc_end && tc_end - tc0 >= 17) {
      tc = tc_end - 16 - ((tc_end - 16 - tc0) & 1);
      group(tc);
      tc += 16;
    }
    for (; tc < tc_end; tc += 2) {
      const uint16_t* p = m + tc;
      across[tc] = interpolate(p[-1], p[1], p[0], p[-2], p[2]);
      down[tc] = interpolate(p[-stride], p[stride], p[0], p[-2 * stride], p[2 * stride]);
    }
  }
}

// Red and blue of both candidates, as the SSE2 step takes them.  In these
// layouts a green cell's neighbours along the row have the row's other
// color and those along the column the third; a non-green cell's diagonal
// neighbours have the third.
void red_blue_from_own(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  const int clip = fs.clip_level > 0 ? fs.clip_level : 0;
  const int col_begin = left + 1;
  const int col_end = left + ahd_tile_size - 1 < width - 1 ? left + ahd_tile_size - 1 : width - 1;
  const int stride = int(w.cols) + 4;
  const __m256i zero = _mm256_setzero_si256(), ceiling = _mm256_set1_epi32(clip),
                one = _mm256_set1_epi32(1);
  auto limit8 = [&](__m256i v) { return clamp32(v, zero, ceiling); };
  auto limit = [clip](int v) { return static_cast<uint16_t>(v < 0 ? 0 : v > clip ? clip : v); };
  // Both candidates in one pass: the sums of own samples serve both.
  for (int row = top + 1; row < top + ahd_tile_size - 1 && row < height - 1; row++) {
    const int tr = row - top;
    const int green_parity = color_at(fs.cfa_pattern, row, 0) == 1 ? 0 : 1;
    const size_t o = static_cast<size_t>(color_at(fs.cfa_pattern, row, green_parity ^ 1));
    const size_t c = 2 - o;
    const uint16_t* m = w.own_row(tr);
    const uint16_t* above[2] = {w.rgb_row(0, 1, tr - 1), w.rgb_row(1, 1, tr - 1)};
    const uint16_t* below[2] = {w.rgb_row(0, 1, tr + 1), w.rgb_row(1, 1, tr + 1)};
    uint16_t* green[2] = {w.rgb_row(0, 1, tr), w.rgb_row(1, 1, tr)};
    uint16_t* other[2] = {w.rgb_row(0, o, tr), w.rgb_row(1, o, tr)};
    uint16_t* third[2] = {w.rgb_row(0, c, tr), w.rgb_row(1, c, tr)};
    const int tc0 = col_begin - left, tc_end = col_end - left;
    // Groups start on the parity of col_begin: the 32-bit lanes of green
    // cells.
    alignas(32) int32_t lanes[8];
    for (int i = 0; i < 8; i++) lanes[i] = ((col_begin + i) & 1) == green_parity ? -1 : 0;
    const __m256i is_green = _mm256_load_si256(reinterpret_cast<const __m256i*>(lanes));
    auto group = [&](int tc) {
      const uint16_t* p = m + tc;
      __m256i outs[2][2][3]; // candidate; other, third, green; cells 0..7 and 8..15
      for (int part = 0; part < 2; part++) {
        auto at = [part](const uint16_t* q) { return widened8(q, part); };
        const __m256i own = at(p);
        const __m256i own_along = _mm256_add_epi32(at(p - 1), at(p + 1));
        const __m256i own_across = _mm256_add_epi32(at(p - stride), at(p + stride));
        const __m256i corners =
            _mm256_add_epi32(_mm256_add_epi32(at(p - stride - 1), at(p - stride + 1)),
                             _mm256_add_epi32(at(p + stride - 1), at(p + stride + 1)));
        for (int d = 0; d < 2; d++) {
          const uint16_t *g_row = green[d] + tc, *up = above[d] + tc, *dn = below[d] + tc;
          const __m256i g = at(g_row);
          // Green cells.
          const __m256i along = _mm256_add_epi32(
              own,
              _mm256_srai_epi32(
                  _mm256_sub_epi32(own_along, _mm256_add_epi32(at(g_row - 1), at(g_row + 1))), 1));
          const __m256i across_rows = _mm256_add_epi32(
              own,
              _mm256_srai_epi32(_mm256_sub_epi32(own_across, _mm256_add_epi32(at(up), at(dn))), 1));
          // Non-green cells.
          const __m256i greens = _mm256_add_epi32(_mm256_add_epi32(at(up - 1), at(up + 1)),
                                                  _mm256_add_epi32(at(dn - 1), at(dn + 1)));
          const __m256i diagonal = _mm256_add_epi32(
              g, _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(corners, greens), one), 2));
          outs[d][part][0] = _mm256_blendv_epi8(own, limit8(along), is_green);
          outs[d][part][1] = limit8(_mm256_blendv_epi8(diagonal, across_rows, is_green));
          outs[d][part][2] = _mm256_blendv_epi8(g, own, is_green);
        }
      }
      for (int d = 0; d < 2; d++) {
        uint16_t* const dest[3] = {other[d] + tc, third[d] + tc, green[d] + tc};
        for (size_t k = 0; k < 3; k++)
          _mm256_storeu_si256(reinterpret_cast<__m256i*>(dest[k]),
                              pack16(outs[d][0][k], outs[d][1][k]));
      }
    };
    int tc = tc0;
    for (; tc + 16 <= tc_end; tc += 16) group(tc);
    // The last cells by one more group, on the parity of the first, that
    // ends with the row or one cell before.  A green cell reads the greens
    // of its neighbours along the row and column, which are other colors'
    // and which this step leaves alone, so the cells taken again get the
    // same values.
    if (tc < tc_end && tc_end - tc0 >= 17) {
      tc = tc_end - 16 - ((tc_end - 16 - tc0) & 1);
      group(tc);
      tc += 16;
    }
    for (; tc < tc_end; tc++) {
      const uint16_t* p = m + tc;
      for (int d = 0; d < 2; d++) {
        if (((left + tc) & 1) == green_parity) {
          other[d][tc] = limit(p[0] + ((p[-1] + p[1] - green[d][tc - 1] - green[d][tc + 1]) >> 1));
          third[d][tc] =
              limit(p[0] + ((p[-stride] + p[stride] - above[d][tc] - below[d][tc]) >> 1));
          green[d][tc] = p[0];
        } else {
          third[d][tc] =
              limit(green[d][tc] + ((p[-stride - 1] + p[-stride + 1] + p[stride - 1] +
                                     p[stride + 1] - above[d][tc - 1] - above[d][tc + 1] -
                                     below[d][tc - 1] - below[d][tc + 1] + 1) >>
                                    2));
          other[d][tc] = p[0];
        }
      }
    }
  }
}

void from_own(const context& ctx, int top, int left, ahd_tile_work& w) {
  green_from_own(ctx, top, left, w);
  red_blue_from_own(ctx, top, left, w);
}

// Lab values within +-narrow_lab differ by less than 2^15 and their squared
// color distances stay below 2^31: 16-bit differences and 32-bit distances
// then give the same counts as the wide form.
constexpr int narrow_lab = 16383;

// Whether the Lab values of row tr of both candidates, cells from..to, are
// narrow.
bool lab_row_is_narrow(ahd_tile_work& w, int tr, size_t from, size_t to) {
  const __m256i high = _mm256_set1_epi16(narrow_lab), low = _mm256_set1_epi16(-narrow_lab);
  __m256i out = _mm256_setzero_si256();
  int lo = 0, hi = 0;
  for (int d = 0; d < 2; d++)
    for (size_t k = 0; k < 3; k++) {
      const int16_t* line = w.lab_row(d, k, tr);
      size_t i = from;
      for (; i + 16 <= to; i += 16) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + i));
        out = _mm256_or_si256(
            out, _mm256_or_si256(_mm256_cmpgt_epi16(v, high), _mm256_cmpgt_epi16(low, v)));
      }
      for (; i < to; i++) {
        lo = line[i] < lo ? line[i] : lo;
        hi = line[i] > hi ? line[i] : hi;
      }
    }
  return _mm256_testz_si256(out, out) && lo >= -narrow_lab && hi <= narrow_lab;
}

// Steps of sixteen cell pairs from cell i on: |dL| and da^2 + db^2 as
// 32-bit lanes.
ORTIX_KERNEL_INLINE void steps16(const int16_t* const x[3], const int16_t* const y[3], size_t i,
                                 int32_t* l, int32_t* ab) {
  auto load = [i](const int16_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + i));
  };
  const __m256i dl = _mm256_sub_epi16(load(x[0]), load(y[0]));
  const __m256i da = _mm256_sub_epi16(load(x[1]), load(y[1]));
  const __m256i db = _mm256_sub_epi16(load(x[2]), load(y[2]));
  const __m256i al = _mm256_abs_epi16(dl);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + i),
                      _mm256_cvtepu16_epi32(_mm256_castsi256_si128(al)));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(l + i + 8),
                      _mm256_cvtepu16_epi32(_mm256_extracti128_si256(al, 1)));
  // Within each 128-bit half: cells 0..3 and 8..11, then 4..7 and 12..15.
  const __m256i lo = _mm256_unpacklo_epi16(da, db), hi = _mm256_unpackhi_epi16(da, db);
  const __m256i sq_lo = _mm256_madd_epi16(lo, lo), sq_hi = _mm256_madd_epi16(hi, hi);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(ab + i),
                      _mm256_permute2x128_si256(sq_lo, sq_hi, 0x20));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(ab + i + 8),
                      _mm256_permute2x128_si256(sq_lo, sq_hi, 0x31));
}

using lab_rows = std::array<const int16_t*, 3>;

lab_rows lab_rows_at(ahd_tile_work& w, int d, int tr, size_t from) {
  return {w.lab_at(d, 0, tr, from), w.lab_at(d, 1, tr, from), w.lab_at(d, 2, tr, from)};
}

// The steps of cells [0, n) in 32-bit lanes, and of cells up to n + 8 so
// that the counts' last group of eight reads written values; the arrays
// have room for it.
void narrow_steps(const lab_rows& x, const lab_rows& y, int32_t* l, int32_t* ab, size_t n) {
  for (size_t i = 0; i < n + 8; i += 16) steps16(x.data(), y.data(), i, l, ab);
}

// The wide form's counts for rows whose Lab values are narrow, eight cells
// at a time.  Every array starts at cell b - 1 and is padded for whole
// groups of sixteen.  The loads read up to 32 cells past the row's last one,
// which exist in the plane: the last row read is never the plane's last,
// and the caller takes this form only for tiles at least 64 cells wide.
struct narrow_form {
  static constexpr size_t room = ahd_tile_size + 32;
  struct steps {
    alignas(32) int32_t l[room];
    alignas(32) int32_t ab[room];
  };
  steps across[2], vertical[2][2];
  steps *up = vertical[0], *down = vertical[1];

  void start(ahd_tile_work& w, int tr, size_t b, size_t n) {
    for (int d = 0; d < 2; d++)
      narrow_steps(lab_rows_at(w, d, tr, b), lab_rows_at(w, d, tr - 1, b), up[d].l + 1,
                   up[d].ab + 1, n);
  }

  void row(ahd_tile_work& w, int tr, size_t b, size_t n) {
    for (int d = 0; d < 2; d++) {
      const lab_rows right = lab_rows_at(w, d, tr, b);
      narrow_steps(lab_rows_at(w, d, tr, b - 1), right, across[d].l, across[d].ab, n + 1);
      narrow_steps(right, lab_rows_at(w, d, tr + 1, b), down[d].l + 1, down[d].ab + 1, n);
    }
    int8_t* counts[2] = {w.homo_row(0, tr) + b, w.homo_row(1, tr) + b};
    for (size_t i = 0; i < n; i += 8) {
      auto at = [](const int32_t* p) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
      };
      // Cell b + i is at index i + 1; its left step at i.
      __m256i l[2][4], ab[2][4];
      for (int d = 0; d < 2; d++) {
        l[d][0] = at(across[d].l + i);
        l[d][1] = at(across[d].l + i + 1);
        l[d][2] = at(up[d].l + i + 1);
        l[d][3] = at(down[d].l + i + 1);
        ab[d][0] = at(across[d].ab + i);
        ab[d][1] = at(across[d].ab + i + 1);
        ab[d][2] = at(up[d].ab + i + 1);
        ab[d][3] = at(down[d].ab + i + 1);
      }
      const __m256i leps =
          _mm256_min_epi32(_mm256_max_epi32(l[0][0], l[0][1]), _mm256_max_epi32(l[1][2], l[1][3]));
      const __m256i abeps = _mm256_min_epi32(_mm256_max_epi32(ab[0][0], ab[0][1]),
                                             _mm256_max_epi32(ab[1][2], ab[1][3]));
      __m256i count[2];
      for (int d = 0; d < 2; d++) {
        // Each test is -1 (out) or 0; four plus their sum is the count.
        __m256i out = _mm256_setzero_si256();
        for (int k = 0; k < 4; k++)
          out = _mm256_add_epi32(out, _mm256_or_si256(_mm256_cmpgt_epi32(l[d][k], leps),
                                                      _mm256_cmpgt_epi32(ab[d][k], abeps)));
        count[d] = _mm256_add_epi32(out, _mm256_set1_epi32(4));
      }
      // Bytes 0..3 and 16..19: candidate 0, cells 0..3 and 4..7; bytes
      // 4..7 and 20..23 candidate 1.
      const __m256i packed =
          _mm256_packs_epi16(_mm256_packs_epi32(count[0], count[1]), _mm256_setzero_si256());
      // Bytes 0..7: candidate 0, cells 0..7; bytes 8..15 candidate 1.
      const __m128i both = _mm256_castsi256_si128(
          _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 3, 6, 7)));
      if (n - i >= 8) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(counts[0] + i), both);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(counts[1] + i), _mm_unpackhi_epi64(both, both));
      } else {
        alignas(16) int8_t bytes[16];
        _mm_store_si128(reinterpret_cast<__m128i*>(bytes), both);
        for (size_t k = 0; k < n - i; k++) {
          counts[0][i + k] = bytes[k];
          counts[1][i + k] = bytes[8 + k];
        }
      }
    }
    std::swap(up, down);
  }
};

// The counts row by row, in the narrow form where the row and its two
// neighbours are narrow, else in the wide one; the steps above a row are
// recomputed where the form changes.  Tiles narrower than 64 cells take the
// SSE2 step.
void homogeneity(const context& ctx, int top, int left, ahd_tile_work& w) {
  if (w.cols < 64) {
    ahd_homogeneity_sse2(ctx, top, left, w);
    return;
  }
  const ahd_count_span span = ahd_counted(ctx, top, left);
  if (!span.count) return;
  const size_t b = span.first, n = span.count;
  ahd_wide_form wide;
  narrow_form narrow;
  bool narrow_at[ahd_tile_size + 1] = {};
  for (int tr = 1; tr <= span.rows; tr++)
    narrow_at[size_t(tr)] = lab_row_is_narrow(w, tr, b - 1, b + n + 1);
  int form = -1; // of the steps above the row: 0 wide, 1 narrow
  for (int tr = 2; tr < span.rows; tr++) {
    const size_t r = size_t(tr);
    const int use = narrow_at[r - 1] && narrow_at[r] && narrow_at[r + 1] ? 1 : 0;
    if (use) {
      if (form != use) narrow.start(w, tr, b, n);
      narrow.row(w, tr, b, n);
    } else {
      if (form != use) wide.start(w, tr, b, n);
      wide.row(w, tr, b, n);
    }
    form = use;
  }
}

} // namespace

const ahd_kernel_steps ahd_avx2_steps = {
    from_own,    {lab_row<0>, lab_row<1>, lab_row<2>, lab_row<3>, lab_row<4>}, homogeneity, choose,
    own_samples,
};

} // namespace ortix

#endif
