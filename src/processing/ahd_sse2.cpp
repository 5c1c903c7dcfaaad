// SPDX-License-Identifier: MIT
// The AHD steps in SSE2: eight cells at a time, in the same operations as
// the plain steps of ahd.cpp, so that they give the same bytes.
#include "processing/simd.h"

#ifdef ORTIX_X86_KERNELS

#include <emmintrin.h>

#include <array>

#include "processing/ahd_tile.h"

namespace ortix {

namespace {

constexpr int tile_size = ahd_tile_size;

// lab_fixed_of on four lanes: the conversion gives 0x80000000 where the
// value has no int (NaN included), whose low half is the 0 wanted for NaN
// and for the negative side; the positive side is set to all ones.
inline __m128i lab_fixed4(__m128 v) {
  v = _mm_mul_ps(v, _mm_set1_ps(64.0f));
  const __m128i t = _mm_cvttps_epi32(v);
  const __m128i over = _mm_castps_si128(_mm_cmpge_ps(v, _mm_set1_ps(2147483648.0f)));
  return _mm_or_si128(t, over);
}

// The low halves of eight ints, in order.
inline __m128i low_halves(__m128i a, __m128i b) {
  a = _mm_srai_epi32(_mm_slli_epi32(a, 16), 16);
  b = _mm_srai_epi32(_mm_slli_epi32(b, 16), 16);
  return _mm_packs_epi32(a, b);
}

inline __m128i max32(__m128i a, __m128i b) {
  const __m128i more = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(more, a), _mm_andnot_si128(more, b));
}
inline __m128i min32(__m128i a, __m128i b) {
  const __m128i more = _mm_cmpgt_epi32(a, b);
  return _mm_or_si128(_mm_and_si128(more, b), _mm_andnot_si128(more, a));
}

// ahd_lab_cells eight cells at a time, each lane doing the operations of
// lab_of in the same order; only the table reads are one at a time.
// Returns the number of cells done.
template <int colors>
size_t lab_vector(const lab_tables& t, int clip, const uint16_t* const cam[3],
                  int16_t* const lab[3], size_t n) {
  const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  const __m128 ceiling = _mm_set1_ps(static_cast<float>(clip));
  __m128 m[3][4];
  for (size_t r = 0; r < 3; r++)
    for (size_t j = 0; j < 4; j++) m[r][j] = _mm_set1_ps(t.xyz_cam[r][j]);
  const float* table = t.cbrt.data();
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    __m128i words[3];
    for (size_t k = 0; k < 3; k++)
      words[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cam[k] + i));
    __m128i fixed[3][2];
    for (int part = 0; part < 2; part++) {
      __m128 in[4];
      for (size_t k = 0; k < 3; k++)
        in[k] = _mm_cvtepi32_ps(part ? _mm_unpackhi_epi16(words[k], _mm_setzero_si128())
                                     : _mm_unpacklo_epi16(words[k], _mm_setzero_si128()));
      in[3] = zero; // the fourth color of a three-color cell
      alignas(16) int32_t level[3][4];
      for (size_t r = 0; r < 3; r++) {
        __m128 v = half;
        for (size_t j = 0; j < size_t(colors); j++) v = _mm_add_ps(v, _mm_mul_ps(m[r][j], in[j]));
        // max gives its second operand for NaN, so NaN reads as 0.
        v = _mm_min_ps(_mm_max_ps(v, zero), ceiling);
        _mm_store_si128(reinterpret_cast<__m128i*>(level[r]), _mm_cvttps_epi32(v));
      }
      __m128 xyz[3];
      for (size_t r = 0; r < 3; r++)
        xyz[r] = _mm_setr_ps(table[level[r][0]], table[level[r][1]], table[level[r][2]],
                             table[level[r][3]]);
      const __m128 l = _mm_sub_ps(_mm_mul_ps(_mm_set1_ps(116.0f), xyz[1]), _mm_set1_ps(16.0f));
      const __m128 a = _mm_mul_ps(_mm_set1_ps(500.0f), _mm_sub_ps(xyz[0], xyz[1]));
      const __m128 b = _mm_mul_ps(_mm_set1_ps(200.0f), _mm_sub_ps(xyz[1], xyz[2]));
      fixed[0][part] = lab_fixed4(l);
      fixed[1][part] = lab_fixed4(a);
      fixed[2][part] = lab_fixed4(b);
    }
    for (size_t k = 0; k < 3; k++)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(lab[k] + i),
                       low_halves(fixed[k][0], fixed[k][1]));
  }
  return i;
}

// A row of cells to CIELab times 64, eight at a time, the last ones one at
// a time.
template <int colors>
void lab_row(const lab_tables& t, int clip, const uint16_t* const cam[3], int16_t* const lab[3],
             size_t n) {
  const size_t done = lab_vector<colors>(t, clip, cam, lab, n);
  ahd_lab_cells<colors>(t, clip, cam, lab, done, n);
}

inline __m128i load8(const uint16_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i low4(__m128i v) {
  return _mm_unpacklo_epi16(v, _mm_setzero_si128());
}
inline __m128i high4(__m128i v) {
  return _mm_unpackhi_epi16(v, _mm_setzero_si128());
}
inline __m128i blend(__m128i mask, __m128i yes, __m128i no) {
  return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}
// std::clamp(v, lo, hi) of 32-bit lanes, lo <= hi.
inline __m128i clamp32(__m128i v, __m128i lo, __m128i hi) {
  return max32(lo, min32(v, hi));
}

// Green of the non-green cells, both candidates.
void green_from_own(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  auto interpolate = [](int g1, int g2, int c, int c1, int c2) {
    const int val = ((g1 + g2 + c) * 2 - c1 - c2) >> 2;
    return static_cast<uint16_t>(std::clamp(val, std::min(g1, g2), std::max(g1, g2)));
  };
  auto interpolate4 = [](__m128i g1, __m128i g2, __m128i c, __m128i c1, __m128i c2) {
    const __m128i sum = _mm_add_epi32(_mm_add_epi32(g1, g2), c);
    const __m128i val =
        _mm_srai_epi32(_mm_sub_epi32(_mm_sub_epi32(_mm_add_epi32(sum, sum), c1), c2), 2);
    return clamp32(val, min32(g1, g2), max32(g1, g2));
  };
  auto interpolate8 = [&](const uint16_t* g1, const uint16_t* g2, const uint16_t* c,
                          const uint16_t* c1, const uint16_t* c2) {
    const __m128i a = load8(g1), b = load8(g2), m = load8(c), x = load8(c1), y = load8(c2);
    // Results are within 0..65535: the signed pack takes them shifted down.
    const __m128i bias = _mm_set1_epi32(32768);
    const __m128i lo =
        _mm_sub_epi32(interpolate4(low4(a), low4(b), low4(m), low4(x), low4(y)), bias);
    const __m128i hi =
        _mm_sub_epi32(interpolate4(high4(a), high4(b), high4(m), high4(x), high4(y)), bias);
    return _mm_xor_si128(_mm_packs_epi32(lo, hi), _mm_set1_epi16(int16_t(-32768)));
  };
  const int stride = int(w.cols) + 4;
  for (int row = std::max(top, 2); row < top + tile_size && row < height - 2; row++) {
    const int tr = row - top;
    int col = left + (color_at(fs.cfa_pattern, row, left) == 1 ? 1 : 0);
    if (col < 2) col += 2;
    const int col_end = std::min(left + tile_size, width - 2);
    const uint16_t* m = w.own_row(tr);
    uint16_t* across = w.rgb_row(0, 1, tr);
    uint16_t* down = w.rgb_row(1, 1, tr);
    // Lanes 0, 2, 4 and 6 of a group are the non-green cells.
    const __m128i mine = _mm_set_epi16(0, -1, 0, -1, 0, -1, 0, -1);
    int tc = col - left;
    const int tc_end = col_end - left;
    for (; tc + 8 <= tc_end; tc += 8) {
      const uint16_t* p = m + tc;
      const __m128i h = interpolate8(p - 1, p + 1, p, p - 2, p + 2);
      const __m128i v = interpolate8(p - stride, p + stride, p, p - 2 * stride, p + 2 * stride);
      __m128i* a = reinterpret_cast<__m128i*>(across + tc);
      __m128i* b = reinterpret_cast<__m128i*>(down + tc);
      _mm_storeu_si128(a, blend(mine, h, _mm_loadu_si128(a)));
      _mm_storeu_si128(b, blend(mine, v, _mm_loadu_si128(b)));
    }
    for (; tc < tc_end; tc += 2) {
      const uint16_t* p = m + tc;
      across[tc] = interpolate(p[-1], p[1], p[0], p[-2], p[2]);
      down[tc] = interpolate(p[-stride], p[stride], p[0], p[-2 * stride], p[2 * stride]);
    }
  }
}

// Red and blue of both candidates.  In these layouts a green cell's
// neighbours along the row have the row's other color and those along the
// column the third; a non-green cell's diagonal neighbours have the third.
void red_blue_from_own(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  const int clip = std::max(fs.clip_level, 0);
  const int col_begin = left + 1, col_end = std::min(left + tile_size - 1, width - 1);
  const int stride = int(w.cols) + 4;
  const __m128i zero = _mm_setzero_si128(), ceiling = _mm_set1_epi32(clip);
  // clamp to 0..clip, then the low 16 bits, as the cast of limit.
  auto limit4 = [&](__m128i v) { return clamp32(v, zero, ceiling); };
  auto limit = [clip](int v) { return static_cast<uint16_t>(std::clamp(v, 0, clip)); };
  for (int d = 0; d < 2; d++) {
    for (int row = top + 1; row < top + tile_size - 1 && row < height - 1; row++) {
      const int tr = row - top;
      const int green_parity = color_at(fs.cfa_pattern, row, 0) == 1 ? 0 : 1;
      const size_t o = static_cast<size_t>(color_at(fs.cfa_pattern, row, green_parity ^ 1));
      const size_t c = 2 - o;
      const uint16_t* m = w.own_row(tr);
      const uint16_t* above = w.rgb_row(d, 1, tr - 1);
      const uint16_t* below = w.rgb_row(d, 1, tr + 1);
      uint16_t* green = w.rgb_row(d, 1, tr);
      uint16_t* other = w.rgb_row(d, o, tr);
      uint16_t* third = w.rgb_row(d, c, tr);
      int tc = col_begin - left;
      const int tc_end = col_end - left;
      // Groups start on the parity of col_begin: the lanes of green cells.
      int16_t lanes[8];
      for (int i = 0; i < 8; i++) lanes[i] = ((col_begin + i) & 1) == green_parity ? -1 : 0;
      const __m128i is_green = _mm_loadu_si128(reinterpret_cast<const __m128i*>(lanes));
      for (; tc + 8 <= tc_end; tc += 8) {
        const uint16_t* p = m + tc;
        __m128i outs[2][3]; // other, third, green; low and high four cells
        for (int part = 0; part < 2; part++) {
          auto at = [part](const uint16_t* q) { return part ? high4(load8(q)) : low4(load8(q)); };
          const __m128i own = at(p), g = at(green + tc);
          // Green cells.
          const __m128i along = _mm_add_epi32(
              own,
              _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(at(p - 1), at(p + 1)),
                                           _mm_add_epi32(at(green + tc - 1), at(green + tc + 1))),
                             1));
          const __m128i across_rows = _mm_add_epi32(
              own, _mm_srai_epi32(_mm_sub_epi32(_mm_add_epi32(at(p - stride), at(p + stride)),
                                                _mm_add_epi32(at(above + tc), at(below + tc))),
                                  1));
          // Non-green cells.
          const __m128i corners =
              _mm_add_epi32(_mm_add_epi32(at(p - stride - 1), at(p - stride + 1)),
                            _mm_add_epi32(at(p + stride - 1), at(p + stride + 1)));
          const __m128i greens =
              _mm_add_epi32(_mm_add_epi32(at(above + tc - 1), at(above + tc + 1)),
                            _mm_add_epi32(at(below + tc - 1), at(below + tc + 1)));
          const __m128i diagonal = _mm_add_epi32(
              g,
              _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(corners, greens), _mm_set1_epi32(1)), 2));
          const __m128i mask = part ? _mm_unpackhi_epi16(is_green, is_green)
                                    : _mm_unpacklo_epi16(is_green, is_green);
          outs[part][0] = blend(mask, limit4(along), own);
          outs[part][1] = limit4(blend(mask, across_rows, diagonal));
          outs[part][2] = blend(mask, own, g);
        }
        uint16_t* const dest[3] = {other + tc, third + tc, green + tc};
        for (size_t k = 0; k < 3; k++)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(dest[k]), low_halves(outs[0][k], outs[1][k]));
      }
      for (; tc < tc_end; tc++) {
        const uint16_t* p = m + tc;
        if (((left + tc) & 1) == green_parity) {
          other[tc] = limit(p[0] + ((p[-1] + p[1] - green[tc - 1] - green[tc + 1]) >> 1));
          third[tc] = limit(p[0] + ((p[-stride] + p[stride] - above[tc] - below[tc]) >> 1));
          green[tc] = p[0];
        } else {
          third[tc] = limit(green[tc] +
                            ((p[-stride - 1] + p[-stride + 1] + p[stride - 1] + p[stride + 1] -
                              above[tc - 1] - above[tc + 1] - below[tc - 1] - below[tc + 1] + 1) >>
                             2));
          other[tc] = p[0];
        }
      }
    }
  }
}

std::array<const int16_t*, 3> lab_rows_at(ahd_tile_work& w, int d, int tr, size_t from) {
  return {w.lab_at(d, 0, tr, from), w.lab_at(d, 1, tr, from), w.lab_at(d, 2, tr, from)};
}

// Lab values within +-narrow_lab differ by less than 2^15 and their squared
// color distances stay below 2^31: 16-bit differences and 32-bit distances
// then give the same counts as the wide form.
constexpr int narrow_lab = 16383;

// Whether the Lab values of row tr of both candidates, cells from..to, are
// narrow.
bool lab_row_is_narrow(ahd_tile_work& w, int tr, size_t from, size_t to) {
  const __m128i high = _mm_set1_epi16(narrow_lab), low = _mm_set1_epi16(-narrow_lab);
  __m128i out = _mm_setzero_si128();
  int16_t lo = 0, hi = 0;
  for (int d = 0; d < 2; d++)
    for (size_t k = 0; k < 3; k++) {
      const int16_t* line = w.lab_row(d, k, tr);
      size_t i = from;
      for (; i + 8 <= to; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        out = _mm_or_si128(out, _mm_or_si128(_mm_cmpgt_epi16(v, high), _mm_cmpgt_epi16(low, v)));
      }
      for (; i < to; i++) {
        lo = std::min(lo, line[i]);
        hi = std::max(hi, line[i]);
      }
    }
  return _mm_movemask_epi8(out) == 0 && lo >= -narrow_lab && hi <= narrow_lab;
}

// Steps of eight cell pairs: |dL| and da^2 + db^2 as 32-bit lanes.
inline void steps8(const int16_t* const x[3], const int16_t* const y[3], size_t i, int32_t* l,
                   int32_t* ab) {
  auto load = [i](const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
  };
  const __m128i dl = _mm_sub_epi16(load(x[0]), load(y[0]));
  const __m128i da = _mm_sub_epi16(load(x[1]), load(y[1]));
  const __m128i db = _mm_sub_epi16(load(x[2]), load(y[2]));
  const __m128i al = _mm_max_epi16(dl, _mm_sub_epi16(_mm_setzero_si128(), dl));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l + i), _mm_unpacklo_epi16(al, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(l + i + 4), _mm_unpackhi_epi16(al, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ab + i),
                   _mm_madd_epi16(_mm_unpacklo_epi16(da, db), _mm_unpacklo_epi16(da, db)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(ab + i + 4),
                   _mm_madd_epi16(_mm_unpackhi_epi16(da, db), _mm_unpackhi_epi16(da, db)));
}

// The steps of cells [0, n) in 32-bit lanes, and of a few cells past n so
// that the counts' last group of four reads written values; the arrays have
// room for it.
void narrow_steps(const std::array<const int16_t*, 3>& x, const std::array<const int16_t*, 3>& y,
                  int32_t* l, int32_t* ab, size_t n) {
  for (size_t i = 0; i < n + 4; i += 8) steps8(x.data(), y.data(), i, l, ab);
}

// The wide form's counts for rows whose Lab values are narrow, four cells
// at a time.  Every array starts at cell b - 1 and is padded for whole
// groups of eight (and a load of four from the last cell).  The loads of
// eight read up to 16 cells past the row's last one, which exist in the
// plane (the row's end or the next row: the last row read is never the
// plane's last) and give steps that no count uses.
struct narrow_form {
  static constexpr size_t room = tile_size + 16;
  struct steps {
    alignas(16) int32_t l[room];
    alignas(16) int32_t ab[room];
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
      const auto right = lab_rows_at(w, d, tr, b);
      narrow_steps(lab_rows_at(w, d, tr, b - 1), right, across[d].l, across[d].ab, n + 1);
      narrow_steps(right, lab_rows_at(w, d, tr + 1, b), down[d].l + 1, down[d].ab + 1, n);
    }
    int8_t* counts[2] = {w.homo_row(0, tr) + b, w.homo_row(1, tr) + b};
    for (size_t i = 0; i < n; i += 4) {
      auto at = [](const int32_t* p) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      };
      // Cell b + i is at index i + 1; its left step at i.
      __m128i l[2][4], ab[2][4];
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
      const __m128i leps = min32(max32(l[0][0], l[0][1]), max32(l[1][2], l[1][3]));
      const __m128i abeps = min32(max32(ab[0][0], ab[0][1]), max32(ab[1][2], ab[1][3]));
      __m128i count[2];
      for (int d = 0; d < 2; d++) {
        // Each test is -1 (within) or 0; minus their sum is the count.
        __m128i sum = _mm_setzero_si128();
        for (int k = 0; k < 4; k++) {
          const __m128i out =
              _mm_or_si128(_mm_cmpgt_epi32(l[d][k], leps), _mm_cmpgt_epi32(ab[d][k], abeps));
          sum = _mm_add_epi32(sum, _mm_andnot_si128(out, _mm_set1_epi32(-1)));
        }
        count[d] = _mm_sub_epi32(_mm_setzero_si128(), sum);
      }
      const __m128i bytes =
          _mm_packs_epi16(_mm_packs_epi32(count[0], count[1]), _mm_setzero_si128());
      alignas(16) int8_t out[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(out), bytes);
      const size_t k_end = std::min<size_t>(4, n - i);
      for (size_t k = 0; k < k_end; k++) {
        counts[0][i + k] = out[k];
        counts[1][i + k] = out[4 + k];
      }
    }
    std::swap(up, down);
  }
};

// The choice for eight cells from col on: sums of three column sums (at
// most 36, in bytes), the pick or the floor of the mean in 16-bit lanes, and
// the cells written whole, with their own color and fourth channel kept.
// Every cell pair in a group starts on the parity of col, so one mask
// keeps the own colors of all four pairs.
inline void choose8(const int8_t* const column[2], const uint16_t* const cand[2][3], size_t tc,
                    pixel4* cells, __m128i keep) {
  auto bytes = [tc](const int8_t* p) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + tc));
  };
  __m128i hm[2];
  for (int d = 0; d < 2; d++)
    hm[d] =
        _mm_add_epi8(_mm_add_epi8(bytes(column[d] - 1), bytes(column[d])), bytes(column[d] + 1));
  const __m128i more =
      _mm_unpacklo_epi8(_mm_cmpgt_epi8(hm[0], hm[1]), _mm_cmpgt_epi8(hm[0], hm[1]));
  const __m128i tie = _mm_unpacklo_epi8(_mm_cmpeq_epi8(hm[0], hm[1]), _mm_cmpeq_epi8(hm[0], hm[1]));
  const __m128i one = _mm_set1_epi16(1);
  __m128i out[3];
  for (size_t k = 0; k < 3; k++) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cand[0][k] + tc));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(cand[1][k] + tc));
    const __m128i mean = _mm_add_epi16(_mm_add_epi16(_mm_srli_epi16(a, 1), _mm_srli_epi16(b, 1)),
                                       _mm_and_si128(_mm_and_si128(a, b), one));
    const __m128i pick = _mm_or_si128(_mm_and_si128(more, a), _mm_andnot_si128(more, b));
    out[k] = _mm_or_si128(_mm_and_si128(tie, mean), _mm_andnot_si128(tie, pick));
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i rg[2] = {_mm_unpacklo_epi16(out[0], out[1]), _mm_unpackhi_epi16(out[0], out[1])};
  const __m128i bz[2] = {_mm_unpacklo_epi16(out[2], zero), _mm_unpackhi_epi16(out[2], zero)};
  __m128i* at = reinterpret_cast<__m128i*>(cells);
  for (int half = 0; half < 2; half++) {
    const __m128i pairs[2] = {_mm_unpacklo_epi32(rg[half], bz[half]),
                              _mm_unpackhi_epi32(rg[half], bz[half])};
    for (int j = 0; j < 2; j++) {
      __m128i* cell = at + 2 * half + j;
      const __m128i old = _mm_loadu_si128(cell);
      _mm_storeu_si128(cell,
                       _mm_or_si128(_mm_and_si128(keep, old), _mm_andnot_si128(keep, pairs[j])));
    }
  }
}

// The choice in groups of eight cells.
int choose(const ahd_choice_row& row, int col, int col_end) {
  alignas(16) int16_t keep_words[8] = {};
  for (size_t cell = 0; cell < 2; cell++) {
    keep_words[4 * cell + size_t(row.own_at[size_t(col + int(cell)) & 1])] = -1;
    keep_words[4 * cell + 3] = -1;
  }
  const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(keep_words));
  for (; col + 8 <= col_end; col += 8)
    choose8(row.column, row.cand, size_t(col - row.left), row.line + col, keep);
  return col;
}

void from_own(const context& ctx, int top, int left, ahd_tile_work& w) {
  green_from_own(ctx, top, left, w);
  red_blue_from_own(ctx, top, left, w);
}

} // namespace

// The counts row by row, in the narrow form where the row and its two
// neighbours are narrow, else in the wide one; the steps above a row are
// recomputed where the form changes.
void ahd_homogeneity_sse2(const context& ctx, int top, int left, ahd_tile_work& w) {
  const ahd_count_span span = ahd_counted(ctx, top, left);
  if (!span.count) return;
  const size_t b = span.first, n = span.count;
  ahd_wide_form wide;
  narrow_form narrow;
  std::array<bool, tile_size + 1> narrow_at{};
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

const ahd_kernel_steps ahd_sse2_steps = {
    from_own,
    {lab_row<0>, lab_row<1>, lab_row<2>, lab_row<3>, lab_row<4>},
    ahd_homogeneity_sse2,
    choose,
    nullptr,
};

} // namespace ortix

#endif
