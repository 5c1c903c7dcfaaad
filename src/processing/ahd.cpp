// Adaptive homogeneity-directed demosaic, and the camera-to-CIELab
// conversion it shares with the bilateral filter.
//
// Every tile builds two candidate pictures, one with green interpolated along
// rows and one along columns, fills red and blue from the color differences
// of each, converts both to CIELab and keeps, per cell, the candidate whose
// 3 x 3 neighbourhood is more homogeneous (the mean of both on a tie).
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/readers.h"
#include "core/workers.h"
#include "processing/ahd_reference.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr double d65_white[3] = {0.950456, 1.0, 1.088754};

// The table level of a matrix product: truncated toward zero and held to
// 0..clip (NaN reads as 0).
inline int lab_level(float v, int clip) {
  if (v >= static_cast<float>(clip)) return clip;
  return v > 0 ? static_cast<int>(v) : 0;
}

// camera_to_lab for a known number of camera colors.
template <int colors>
[[gnu::always_inline]] inline void lab_of(const context& ctx, int clip, const uint16_t* cam,
                                          float* lab) {
  float xyz[3];
  for (int i = 0; i < 3; i++) {
    float v = 0.5f;
    for (int j = 0; j < colors; j++) v += ctx.lab_xyz_cam[i][j] * cam[j];
    xyz[i] = ctx.lab_cbrt[static_cast<size_t>(lab_level(v, clip))];
  }
  lab[0] = 116.0f * xyz[1] - 16.0f;
  lab[1] = 500.0f * (xyz[0] - xyz[1]);
  lab[2] = 200.0f * (xyz[1] - xyz[2]);
}

using lab_fn = void (*)(const context&, int, const uint16_t*, float*);

lab_fn lab_converter(int colors) {
  static constexpr lab_fn by_colors[5] = {lab_of<0>, lab_of<1>, lab_of<2>, lab_of<3>, lab_of<4>};
  return by_colors[std::clamp(colors, 0, 4)];
}

int lab_clip(const context& ctx) {
  return std::clamp(ctx.fs.clip_level, 0, 0xFFFF);
}

void prepare_lab_tables(context& ctx) {
  const file_state& fs = ctx.fs;
  for (int i = 0; i < 0x10000; i++) {
    double r = i / static_cast<double>(fs.white_level);
    ctx.lab_cbrt[static_cast<size_t>(i)] =
        static_cast<float>(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      double sum = 0;
      for (int k = 0; k < 3; k++) sum += xyz_from_srgb[i][k] * fs.color_matrix[k][j];
      ctx.lab_xyz_cam[i][j] = static_cast<float>(sum / d65_white[i]);
    }
  }
}

// Lab times 64 as stored in a tile: truncated, saturating where the value
// has no int, then cut to 16 bits.
int16_t lab_fixed_of(float v) {
  v *= 64;
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return static_cast<int16_t>(std::numeric_limits<int>::max());
  if (v <= -2147483648.0f) return static_cast<int16_t>(std::numeric_limits<int>::min());
  return static_cast<int16_t>(static_cast<int>(v));
}

template <int colors>
void lab_fixed_cells(const context& ctx, int clip, const uint16_t* const cam[3],
                     int16_t* const lab[3], size_t begin, size_t end) {
  for (size_t i = begin; i < end; i++) {
    const uint16_t c[4] = {cam[0][i], cam[1][i], cam[2][i], 0};
    float v[3];
    lab_of<colors>(ctx, clip, c, v);
    for (size_t k = 0; k < 3; k++) lab[k][i] = lab_fixed_of(v[k]);
  }
}

#if defined(__SSE2__)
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

// lab_fixed_cells eight cells at a time, each lane doing the operations of
// lab_of in the same order; only the table reads are one at a time.
// Returns the number of cells done.
template <int colors>
size_t lab_fixed_vector(const context& ctx, int clip, const uint16_t* const cam[3],
                        int16_t* const lab[3], size_t n) {
  const __m128 half = _mm_set1_ps(0.5f), zero = _mm_setzero_ps();
  const __m128 ceiling = _mm_set1_ps(static_cast<float>(clip));
  __m128 m[3][4];
  for (size_t r = 0; r < 3; r++)
    for (size_t j = 0; j < 4; j++) m[r][j] = _mm_set1_ps(ctx.lab_xyz_cam[r][j]);
  const float* table = ctx.lab_cbrt.data();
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
#endif

// A row of cells to CIELab times 64, eight at a time where the machine has
// the vector instructions, or one at a time.
using lab_row_fn = void (*)(const context&, int clip, const uint16_t* const[3], int16_t* const[3],
                            size_t n);

template <int colors>
void lab_row_fast(const context& ctx, int clip, const uint16_t* const cam[3], int16_t* const lab[3],
                  size_t n) {
  size_t done = 0;
#if defined(__SSE2__)
  done = lab_fixed_vector<colors>(ctx, clip, cam, lab, n);
#endif
  lab_fixed_cells<colors>(ctx, clip, cam, lab, done, n);
}

template <int colors>
void lab_row_by_cell(const context& ctx, int clip, const uint16_t* const cam[3],
                     int16_t* const lab[3], size_t n) {
  lab_fixed_cells<colors>(ctx, clip, cam, lab, 0, n);
}

lab_row_fn lab_row_for(const context& ctx, bool by_cell) {
  static constexpr lab_row_fn fast[5] = {lab_row_fast<0>, lab_row_fast<1>, lab_row_fast<2>,
                                         lab_row_fast<3>, lab_row_fast<4>};
  static constexpr lab_row_fn single[5] = {lab_row_by_cell<0>, lab_row_by_cell<1>,
                                           lab_row_by_cell<2>, lab_row_by_cell<3>,
                                           lab_row_by_cell<4>};
  const size_t colors = static_cast<size_t>(std::clamp(ctx.fs.color_count, 0, 4));
  return by_cell ? single[colors] : fast[colors];
}

// Tiles are tile_size cells square and start every tile_step cells, so that
// the output regions [start + 3, start + tile_size - 3) of neighbours join.
constexpr int tile_size = 256;
constexpr int tile_step = 250;

// Working memory of one tile, in planes: the two candidates (0 = green
// interpolated along rows, 1 = along columns) by color, their CIELab values
// times 64 by component and their homogeneity counts.  A tile never reaches
// past the picture, so a picture smaller than a tile needs only its own size
// of memory.
struct ahd_tile_work {
  size_t rows, cols;         // tile_size, or less for a small picture
  std::vector<uint16_t> rgb; // [2][3][rows][cols]
  std::vector<int16_t> lab;  // [2][3][rows][cols]
  std::vector<int8_t> homo;  // [2][rows][cols]
  // The own samples of the tile and two cells around it, where every
  // sample a tile reads is its cell's own color; else empty.
  std::vector<uint16_t> own; // [rows + 4][cols + 4]

  ahd_tile_work(context& ctx, bool with_own)
      : rows(span(ctx.fs.image_height)), cols(span(ctx.fs.image_width)),
        rgb(alloc_buffer<uint16_t>(ctx, 6 * rows * cols, "ahd_interpolate()")),
        lab(alloc_buffer<int16_t>(ctx, 6 * rows * cols, "ahd_interpolate()")),
        homo(alloc_buffer<int8_t>(ctx, 2 * rows * cols, "ahd_interpolate()")),
        own(alloc_buffer<uint16_t>(ctx, with_own ? (rows + 4) * (cols + 4) : 0,
                                   "ahd_interpolate()")) {}

  static size_t span(int picture) { return static_cast<size_t>(std::clamp(picture, 1, tile_size)); }
  size_t plane_row(int d, size_t k, int tr) const {
    return ((static_cast<size_t>(d) * 3 + k) * rows + static_cast<size_t>(tr)) * cols;
  }
  uint16_t* rgb_row(int d, size_t k, int tr) { return &rgb[plane_row(d, k, tr)]; }
  int16_t* lab_row(int d, size_t k, int tr) { return &lab[plane_row(d, k, tr)]; }
  int8_t* homo_row(int d, int tr) {
    return &homo[(static_cast<size_t>(d) * rows + static_cast<size_t>(tr)) * cols];
  }
  // Valid for tr in -2 .. rows + 1, and from index -2 to cols + 1.
  uint16_t* own_row(int tr) { return &own[static_cast<size_t>(tr + 2) * (cols + 4) + 2]; }
};

const pixel4* picture_row(const file_state& fs, int row) {
  return fs.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(fs.image_width);
}

// Green of every non-green cell, interpolated along the row (candidate 0) and
// along the column (candidate 1), each kept between its two green neighbours.
void ahd_green(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  const ptrdiff_t stride = width;
  for (int row = std::max(top, 2); row < top + tile_size && row < height - 2; row++) {
    int col = left + (color_at(fs.cfa_pattern, row, left) == 1 ? 1 : 0);
    if (col < 2) col += 2;
    const size_t c = static_cast<size_t>(color_at(fs.cfa_pattern, row, col));
    const pixel4* line = picture_row(fs, row);
    uint16_t* across = w.rgb_row(0, 1, row - top);
    uint16_t* down = w.rgb_row(1, 1, row - top);
    for (; col < left + tile_size && col < width - 2; col += 2) {
      const pixel4* p = line + col;
      int g1 = p[-1][1], g2 = p[1][1];
      int val = ((g1 + g2 + p[0][c]) * 2 - p[-2][c] - p[2][c]) >> 2;
      across[col - left] =
          static_cast<uint16_t>(std::clamp(val, std::min(g1, g2), std::max(g1, g2)));
      g1 = p[-stride][1];
      g2 = p[stride][1];
      val = ((g1 + g2 + p[0][c]) * 2 - p[-2 * stride][c] - p[2 * stride][c]) >> 2;
      down[col - left] = static_cast<uint16_t>(std::clamp(val, std::min(g1, g2), std::max(g1, g2)));
    }
  }
}

// Red and blue of both candidates from their color differences to green.
// The cells of a row are
// taken in two passes, one per column parity, so that each pass does one
// kind of cell; no cell reads what another cell of its row computes here.
void ahd_red_blue(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  const ptrdiff_t stride = width;
  const int clip = std::max(fs.clip_level, 0);
  auto limit = [clip](int v) { return static_cast<uint16_t>(std::clamp(v, 0, clip)); };
  const int col_begin = left + 1, col_end = std::min(left + tile_size - 1, width - 1);
  for (int d = 0; d < 2; d++) {
    for (int row = top + 1; row < top + tile_size - 1 && row < height - 1; row++) {
      const int tr = row - top;
      const pixel4* line = picture_row(fs, row);
      const uint16_t* above = w.rgb_row(d, 1, tr - 1);
      const uint16_t* below = w.rgb_row(d, 1, tr + 1);
      uint16_t* const cur[3] = {w.rgb_row(d, 0, tr), w.rgb_row(d, 1, tr), w.rgb_row(d, 2, tr)};
      uint16_t* green = cur[1];
      // A green cell reads the green of its left neighbour as this pass
      // leaves it, which matters only in a row of greens (no two-by-two
      // layout): such a row is done in one pass, in order.
      const bool greens_only =
          color_at(fs.cfa_pattern, row, 0) == 1 && color_at(fs.cfa_pattern, row, 1) == 1;
      for (int parity = 0; parity < 2; parity++) {
        const int first = greens_only ? col_begin : col_begin + ((col_begin & 1) != parity);
        const int step = greens_only ? 1 : 2;
        if (greens_only && parity == 1) break;
        const int own = color_at(fs.cfa_pattern, row, parity);
        if (own == 1) {
          for (int col = first; col < col_end; col += step) {
            const size_t c = static_cast<size_t>(color_at(fs.cfa_pattern, row + 1, col));
            const size_t h = 2 - c;
            const int tc = col - left;
            const pixel4* p = line + col;
            const pixel4* up = p - stride;
            const pixel4* dn = p + stride;
            cur[h][tc] =
                limit(p[0][1] + ((p[-1][h] + p[1][h] - green[tc - 1] - green[tc + 1]) >> 1));
            cur[c][tc] = limit(p[0][1] + ((up[0][c] + dn[0][c] - above[tc] - below[tc]) >> 1));
            green[tc] = p[0][1];
          }
        } else {
          const size_t c = static_cast<size_t>(2 - own);
          const size_t o = static_cast<size_t>(own);
          for (int col = first; col < col_end; col += 2) {
            const int tc = col - left;
            const pixel4* p = line + col;
            const pixel4* up = p - stride;
            const pixel4* dn = p + stride;
            cur[c][tc] =
                limit(green[tc] + ((up[-1][c] + up[1][c] + dn[-1][c] + dn[1][c] - above[tc - 1] -
                                    above[tc + 1] - below[tc - 1] - below[tc + 1] + 1) >>
                                   2));
            cur[o][tc] = p[0][o];
          }
        }
      }
    }
  }
}

#if defined(__SSE2__)
// The same green and red and blue for the layouts whose tiles read only own
// samples, from a plane of those samples and eight cells at a time, in
// 32-bit lanes for the sums; the last cells of a row one at a time, by the
// same formulas.
void fill_own(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int row_begin = std::max(top - 2, 0);
  const int row_end = std::min(top + int(w.rows) + 2, fs.image_height);
  const int col_begin = std::max(left - 2, 0);
  const int col_end = std::min(left + int(w.cols) + 2, fs.image_width);
  for (int row = row_begin; row < row_end; row++) {
    const pixel4* line = picture_row(fs, row);
    uint16_t* out = w.own_row(row - top) - left;
    for (int parity = 0; parity < 2; parity++) {
      const size_t c = static_cast<size_t>(color_at(fs.cfa_pattern, row, parity));
      for (int col = col_begin + ((col_begin & 1) != parity); col < col_end; col += 2)
        out[col] = line[col][c];
    }
  }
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
#endif

// The CIELab values of every candidate cell that red and blue were filled
// for.
void ahd_lab(const context& ctx, int top, int left, ahd_tile_work& w, bool by_cell) {
  const lab_row_fn lab_row = lab_row_for(ctx, by_cell);
  const int clip = lab_clip(ctx);
  const int col_begin = left + 1, col_end = std::min(left + tile_size - 1, ctx.fs.image_width - 1);
  if (col_end <= col_begin) return;
  const size_t from = static_cast<size_t>(col_begin - left);
  for (int d = 0; d < 2; d++)
    for (int tr = 1; tr < tile_size - 1 && top + tr < ctx.fs.image_height - 1; tr++) {
      const uint16_t* const cam[3] = {w.rgb_row(d, 0, tr) + from, w.rgb_row(d, 1, tr) + from,
                                      w.rgb_row(d, 2, tr) + from};
      int16_t* const lab[3] = {w.lab_row(d, 0, tr) + from, w.lab_row(d, 1, tr) + from,
                               w.lab_row(d, 2, tr) + from};
      lab_row(ctx, clip, cam, lab, static_cast<size_t>(col_end - col_begin));
    }
}

// The lightness and color differences of pairs of cells, both symmetric, so
// each neighbouring pair is measured once and serves both cells.
void lab_steps(const int16_t* const x[3], const int16_t* const y[3], int32_t* __restrict l,
               int64_t* __restrict ab, size_t n) {
  for (size_t i = 0; i < n; i++) {
    const int32_t dl = x[0][i] - y[0][i], da = x[1][i] - y[1][i], db = x[2][i] - y[2][i];
    l[i] = dl < 0 ? -dl : dl;
    ab[i] = int64_t(da) * da + int64_t(db) * db;
  }
}

auto lab_rows_at(ahd_tile_work& w, int d, int tr, size_t from) {
  return std::array<const int16_t*, 3>{w.lab_row(d, 0, tr) + from, w.lab_row(d, 1, tr) + from,
                                       w.lab_row(d, 2, tr) + from};
}

// Per cell and candidate, the number of the four side neighbours whose
// lightness and color differences stay within the smaller of the two
// candidates' differences along their own direction.  A form computes the
// steps between rows tr and tr - 1 (start), then the counts of row tr and
// the steps above row tr + 1 (row).  This one takes differences as wide as
// 16-bit values give, with a 64-bit color distance.
struct wide_form {
  // Per candidate: steps to the right neighbour (from tc - 1 on), to the row
  // above and to the row below; the step below becomes the next row's step
  // above.
  struct steps {
    int32_t l[tile_size];
    int64_t ab[tile_size];
  };
  steps across[2], vertical[2][2];
  steps *up = vertical[0], *down = vertical[1];

  void start(ahd_tile_work& w, int tr, size_t b, size_t n) {
    for (int d = 0; d < 2; d++)
      lab_steps(lab_rows_at(w, d, tr, b).data(), lab_rows_at(w, d, tr - 1, b).data(), up[d].l + b,
                up[d].ab + b, n);
  }

  void row(ahd_tile_work& w, int tr, size_t b, size_t n) {
    for (int d = 0; d < 2; d++) {
      const auto right = lab_rows_at(w, d, tr, b);
      lab_steps(lab_rows_at(w, d, tr, b - 1).data(), right.data(), across[d].l + b - 1,
                across[d].ab + b - 1, n + 1);
      lab_steps(right.data(), lab_rows_at(w, d, tr + 1, b).data(), down[d].l + b, down[d].ab + b,
                n);
    }
    int8_t* __restrict counts0 = w.homo_row(0, tr);
    int8_t* __restrict counts1 = w.homo_row(1, tr);
    const steps &a0 = across[0], &a1 = across[1], &u0 = up[0], &u1 = up[1], &d0 = down[0],
                &d1 = down[1];
    for (size_t i = b; i < b + n; i++) {
      const int32_t leps = std::min(std::max(a0.l[i - 1], a0.l[i]), std::max(u1.l[i], d1.l[i]));
      const int64_t abeps =
          std::min(std::max(a0.ab[i - 1], a0.ab[i]), std::max(u1.ab[i], d1.ab[i]));
      // Every test runs: a branch per test would be a coin toss on a noisy
      // picture.
      auto within = [leps, abeps](const steps& s, size_t at) {
        return int(s.l[at] <= leps) & int(s.ab[at] <= abeps);
      };
      counts0[i] = int8_t(within(a0, i - 1) + within(a0, i) + within(u0, i) + within(d0, i));
      counts1[i] = int8_t(within(a1, i - 1) + within(a1, i) + within(u1, i) + within(d1, i));
    }
    std::swap(up, down);
  }
};

#if defined(__SSE2__)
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
#endif

// The counts row by row, in the narrow form where the row and its two
// neighbours are narrow, else in the wide one; the steps above a row are
// recomputed where the form changes.
void ahd_homogeneity(const context& ctx, int top, int left, ahd_tile_work& w, bool by_cell) {
  const file_state& fs = ctx.fs;
  // Cells within two of the bottom and right edges are never counted: the
  // choice does not reach them, and their neighbours have no Lab values.
  const int row_end = std::min(top + tile_size - 2, fs.image_height - 2);
  const int col_end = std::min(left + tile_size - 2, fs.image_width - 2);
  std::fill(w.homo.begin(), w.homo.end(), int8_t(0));
  const int tc_begin = 2, tc_end = col_end - left;
  if (top + 2 >= row_end || tc_begin >= tc_end) return;
  const int rows = row_end - top;
  const size_t b = size_t(tc_begin), n = size_t(tc_end - tc_begin);
  wide_form wide;
  std::array<bool, tile_size + 1> narrow_at{};
#if defined(__SSE2__)
  narrow_form narrow;
  if (!by_cell)
    for (int tr = 1; tr <= rows; tr++)
      narrow_at[size_t(tr)] = lab_row_is_narrow(w, tr, b - 1, b + n + 1);
#else
  (void)by_cell;
#endif
  int form = -1; // of the steps above the row: 0 wide, 1 narrow
  for (int tr = 2; tr < rows; tr++) {
    const size_t r = size_t(tr);
    const int use = narrow_at[r - 1] && narrow_at[r] && narrow_at[r + 1] ? 1 : 0;
#if defined(__SSE2__)
    if (use) {
      if (form != use) narrow.start(w, tr, b, n);
      narrow.row(w, tr, b, n);
      form = use;
      continue;
    }
#endif
    if (form != use) wide.start(w, tr, b, n);
    wide.row(w, tr, b, n);
    form = use;
  }
}

#if defined(__SSE2__)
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
#endif

// Every cell of the tile's output region takes the candidate with the larger
// homogeneity sum over its 3 x 3 neighbourhood, or the mean of both.  The
// cell's own color is the same in both candidates and is left alone, so a
// tile writes nothing that another tile reads.
void ahd_choose(context& ctx, int top, int left, ahd_tile_work& w, bool by_cell) {
  file_state& fs = ctx.fs;
  const int row_end = std::min(top + tile_size - 3, fs.image_height - 3);
  const int col_end = std::min(left + tile_size - 3, fs.image_width - 3);
  for (int row = top + 3; row < row_end; row++) {
    const int tr = row - top;
    const int own_at[2] = {color_at(fs.cfa_pattern, row, 0), color_at(fs.cfa_pattern, row, 1)};
    const int8_t* counts[2][3] = {
        {w.homo_row(0, tr - 1), w.homo_row(0, tr), w.homo_row(0, tr + 1)},
        {w.homo_row(1, tr - 1), w.homo_row(1, tr), w.homo_row(1, tr + 1)}};
    const uint16_t* const cand[2][3] = {
        {w.rgb_row(0, 0, tr), w.rgb_row(0, 1, tr), w.rgb_row(0, 2, tr)},
        {w.rgb_row(1, 0, tr), w.rgb_row(1, 1, tr), w.rgb_row(1, 2, tr)}};
    pixel4* line =
        fs.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(fs.image_width);
    // Column sums of the three rows (at most 12), then sums of three columns.
    int8_t column[2][tile_size + 8];
    for (int d = 0; d < 2; d++)
      for (int tc = 2; tc < col_end - left + 1; tc++)
        column[d][size_t(tc)] = int8_t(counts[d][0][tc] + counts[d][1][tc] + counts[d][2][tc]);
    int col = left + 3;
#if defined(__SSE2__)
    if (!by_cell) {
      alignas(16) int16_t keep_words[8] = {};
      for (size_t cell = 0; cell < 2; cell++) {
        keep_words[4 * cell + size_t(own_at[size_t(col + int(cell)) & 1])] = -1;
        keep_words[4 * cell + 3] = -1;
      }
      const __m128i keep = _mm_load_si128(reinterpret_cast<const __m128i*>(keep_words));
      const int8_t* const sums[2] = {column[0], column[1]};
      for (; col + 8 <= col_end; col += 8)
        choose8(sums, cand, size_t(col - left), line + col, keep);
    }
#else
    (void)by_cell;
#endif
    for (; col < col_end; col++) {
      const int tc = col - left;
      int hm[2];
      for (int d = 0; d < 2; d++)
        hm[d] = column[d][size_t(tc - 1)] + column[d][size_t(tc)] + column[d][size_t(tc + 1)];
      pixel4& p = line[col];
      const size_t own = static_cast<size_t>(own_at[col & 1]);
      for (size_t k = 0; k < 3; k++) {
        if (k == own) continue;
        const uint16_t a = cand[0][k][tc], b = cand[1][k][tc];
        // Selects without branching on the comparison, which a noisy
        // picture makes unpredictable.
        const uint16_t mean = static_cast<uint16_t>((a + b) >> 1);
        const uint16_t pick = hm[0] > hm[1] ? a : b;
        p[k] = hm[0] != hm[1] ? pick : mean;
      }
    }
  }
}

void ahd_tile(context& ctx, int top, int left, ahd_tile_work& w, bool by_cell) {
  std::fill(w.rgb.begin(), w.rgb.end(), uint16_t(0));
#if defined(__SSE2__)
  if (!w.own.empty()) {
    fill_own(ctx, top, left, w);
    green_from_own(ctx, top, left, w);
    red_blue_from_own(ctx, top, left, w);
  } else
#endif
  {
    ahd_green(ctx, top, left, w);
    ahd_red_blue(ctx, top, left, w);
  }
  ahd_lab(ctx, top, left, w, by_cell);
  ahd_homogeneity(ctx, top, left, w, by_cell);
  ahd_choose(ctx, top, left, w, by_cell);
}

// The method reads and writes channels by the codes 0..2 of a three-color
// layout; a pattern that still carries a fourth code is left to VNG.
bool pattern_has_fourth_code(uint32_t pattern) {
  for (int i = 0; i < 16; i++)
    if (((pattern >> (2 * i)) & 3) == 3) return true;
  return false;
}

// True when every picture sample a tile reads is the own color of its cell,
// as in the two-by-two layouts with the greens on a diagonal.  The choice
// changes only other colors, so tiles are then independent of each other
// and may run in any order, or at once.
bool tiles_independent(uint32_t pattern) {
  auto color = [pattern](int row, int col) { return color_at(pattern, row + 8, col + 2); };
  for (int row = 0; row < 8; row++) {
    for (int col = 0; col < 2; col++) {
      const int own = color(row, col);
      if (own == 1) {
        const int c = color(row + 1, col);
        if (c == 1 || color(row - 1, col) != c || color(row, col - 1) != 2 - c ||
            color(row, col + 1) != 2 - c)
          return false;
      } else {
        for (int dy : {-1, 1})
          for (int dx : {-1, 1})
            if (color(row + dy, col + dx) != 2 - own) return false;
        if (color(row, col - 1) != 1 || color(row, col + 1) != 1 || color(row - 1, col) != 1 ||
            color(row + 1, col) != 1 || color(row - 2, col) != own || color(row + 2, col) != own)
          return false;
      }
    }
  }
  return true;
}

void ahd_run(context& ctx, bool by_cell) {
  file_state& fs = ctx.fs;
  if (pattern_has_fourth_code(fs.cfa_pattern)) {
    vng_interpolate(ctx);
    return;
  }
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "AHD interpolation...\n");
  interpolate_border(ctx, 3);
  if (fs.pixels.size() < static_cast<size_t>(std::max(fs.image_height, 0)) *
                             static_cast<size_t>(std::max(fs.image_width, 0)))
    return;

  std::vector<std::pair<int, int>> tiles;
  for (int top = 0; top < fs.image_height - 6; top += tile_step)
    for (int left = 0; left < fs.image_width - 6; left += tile_step) tiles.emplace_back(top, left);
  const bool independent = tiles_independent(fs.cfa_pattern);
  const size_t workers =
      independent ? std::min(worker_count(ctx), std::max<size_t>(tiles.size(), 1)) : 1;
#if defined(__SSE2__)
  const bool with_own = independent && !by_cell;
#else
  const bool with_own = false;
#endif
  std::vector<ahd_tile_work> work;
  work.reserve(workers);
  for (size_t i = 0; i < workers; i++) work.emplace_back(ctx, with_own);

  std::atomic<size_t> next{0};
  auto run = [&](ahd_tile_work& w) {
    for (size_t i; (i = next.fetch_add(1)) < tiles.size();)
      ahd_tile(ctx, tiles[i].first, tiles[i].second, w, by_cell);
  };
  run_workers(ctx, work, run);
}

} // namespace

void ahd_interpolate(context& ctx) {
  ahd_run(ctx, false);
}

void ahd_interpolate_by_cell(context& ctx) {
  ahd_run(ctx, true);
}

void camera_to_lab(context& ctx, const uint16_t* cam, float* lab) {
  if (!cam) {
    prepare_lab_tables(ctx);
    return;
  }
  lab_converter(ctx.fs.color_count)(ctx, lab_clip(ctx), cam, lab);
}

} // namespace ortix
