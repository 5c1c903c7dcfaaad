// Camera colors to output RGB, and the level histogram the 8-bit writer takes
// its white point from.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/workers.h"
#include "processing/convert_reference.h"
#include "processing/processing.h"

namespace ortix {

namespace {

using level_counts = std::array<std::array<uint32_t, 8192>, 3>;

uint16_t clamp_level(float v, float ceiling) {
  return !(v > 0) ? 0 : v >= ceiling ? uint16_t(ceiling) : uint16_t(v);
}

// One output channel: the sum over the camera colors in order, from 0.
inline float matrix_sum(const float* row, const pixel4& p, int colors) {
  float v = 0;
  for (int c = 0; c < colors; c++) v += row[c] * p[size_t(c)];
  return v;
}

inline void count_levels(const pixel4& p, level_counts& hist) {
  hist[0][p[0] >> 3]++;
  hist[1][p[1] >> 3]++;
  hist[2][p[2] >> 3]++;
}

// A row through the matrix, for a number of colors known here, one cell at
// a time from cell begin.
template <int colors>
void matrix_cells(pixel4* cells, int begin, int width, const float (*m)[4], float ceiling,
                  level_counts& hist) {
  for (int col = begin; col < width; col++) {
    pixel4& p = cells[col];
    const float out[3] = {matrix_sum(m[0], p, colors), matrix_sum(m[1], p, colors),
                          matrix_sum(m[2], p, colors)};
    for (size_t r = 0; r < 3; r++) p[r] = clamp_level(out[r], ceiling);
    count_levels(p, hist);
  }
}

#if defined(__SSE2__)
// matrix_cells four cells at a time, a lane per cell: each lane does the
// products and sums of matrix_sum in the same order, and the clamp of
// clamp_level (max gives its second operand for NaN, so NaN reads as 0).
// Returns the number of cells done.
template <int colors>
int matrix_vector(pixel4* cells, int width, const float (*m)[4], float ceiling,
                  level_counts& hist) {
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
    for (int k = 0; k < 4; k++) count_levels(cells[col + k], hist);
  }
  return col;
}
#endif

template <int colors>
void matrix_row(pixel4* cells, int width, const float (*m)[4], float ceiling, level_counts& hist,
                bool by_cell) {
  int done = 0;
#if defined(__SSE2__)
  if (!by_cell) done = matrix_vector<colors>(cells, width, m, ceiling, hist);
#else
  (void)by_cell;
#endif
  matrix_cells<colors>(cells, done, width, m, ceiling, hist);
}

void convert(context& ctx, bool by_cell) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;
  if (o.opt_verbose)
    std::fprintf(ctx.err, fs.matrix_ready ? "Converting to sRGB colorspace...\n"
                                          : "Building histograms...\n");
  if (o.opt_document) fs.color_count = 1;
  for (auto& channel : ctx.level_histogram) channel.fill(0);

  const int width = fs.image_width, height = fs.image_height;
  if (width <= 0 || height <= 0) return;
  const int colors = std::clamp(fs.color_count, 0, 4);
  const int clip = std::clamp(fs.clip_level, 0, 65535);
  const float ceiling = float(clip);
  const bool merge_greens = fs.color_count == 4 && !fs.matrix_ready;
  const bool gray = !merge_greens && fs.color_count == 1;
  const bool matrix = !merge_greens && !gray && fs.matrix_ready;
  float m[3][4] = {};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < colors; c++) m[r][c] = fs.color_matrix[r][c];

  auto convert_row = [&](int row, level_counts& hist) {
    pixel4* cells = fs.pixels.data() + size_t(row) * size_t(width);
    if (matrix) {
      // The usual case, with the loop for its number of colors.
      switch (colors) {
      case 3:
        matrix_row<3>(cells, width, m, ceiling, hist, by_cell);
        return;
      case 4:
        matrix_row<4>(cells, width, m, ceiling, hist, by_cell);
        return;
      default:
        break;
      }
    }
    pixel4* cell = cells;
    for (int col = 0; col < width; col++, cell++) {
      pixel4& p = *cell;
      if (merge_greens) {
        p[1] = uint16_t((p[1] + p[3]) >> 1);
      } else if (gray) {
        int c = o.opt_document ? color_at(fs.cfa_pattern, row, col) : 0;
        uint16_t level = uint16_t(std::min<int>(p[c], clip));
        p[0] = p[1] = p[2] = level;
      } else if (matrix) {
        float out[3];
        for (int r = 0; r < 3; r++) out[r] = matrix_sum(m[r], p, colors);
        for (int r = 0; r < 3; r++) p[r] = clamp_level(out[r], ceiling);
      }
      count_levels(p, hist);
    }
  };

  // Each thread counts into its own histogram; the counts are summed at the
  // end, which gives the same totals in any order.
  const size_t grain = row_grain(width);
  const size_t pieces = (size_t(height) + grain - 1) / grain;
  std::vector<level_counts> partial(std::min(worker_count(ctx), pieces));
  std::atomic<size_t> next{0};
  auto job = [&](level_counts& counts) {
    for (auto& channel : counts) channel.fill(0);
    for (size_t piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      const size_t end = std::min(size_t(height), (piece + 1) * grain);
      for (size_t row = piece * grain; row < end; row++) convert_row(int(row), counts);
    }
  };
  run_workers(ctx, partial, job);
  auto& hist = ctx.level_histogram;
  for (const level_counts& counts : partial)
    for (size_t k = 0; k < 3; k++)
      for (size_t bin = 0; bin < hist[k].size(); bin++) hist[k][bin] += counts[k][bin];
}

} // namespace

void convert_colors(context& ctx) {
  convert(ctx, false);
}

void convert_colors_by_cell(context& ctx) {
  convert(ctx, true);
}

} // namespace ortix
