// SPDX-License-Identifier: MIT
// Camera colors to output RGB, and the level histogram the 8-bit writer takes
// its white point from.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <vector>

#include "core/workers.h"
#include "processing/convert.h"
#include "processing/processing.h"

namespace ortix {

namespace {

using level_counts = convert_level_counts;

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
  convert_count_levels(p, hist);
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

// The vector loop of the kernel for 3 and 4 colors, or null.
struct matrix_loops {
  convert_matrix_fn by_colors[2] = {nullptr, nullptr};
};

matrix_loops loops_of(convert_kernel kernel) {
  switch (kernel) {
  case convert_kernel::portable:
    break;
  case convert_kernel::sse2:
#ifdef ORTIX_X86_KERNELS
    return {{convert_matrix_sse2[0], convert_matrix_sse2[1]}};
#else
    break;
#endif
  case convert_kernel::avx2:
#ifdef ORTIX_X86_KERNELS
    return {{convert_matrix_avx2[0], convert_matrix_avx2[1]}};
#else
    break;
#endif
  case convert_kernel::automatic:
    if (convert_kernel_available(convert_kernel::avx2)) return loops_of(convert_kernel::avx2);
    if (convert_kernel_available(convert_kernel::sse2)) return loops_of(convert_kernel::sse2);
    break;
  }
  return {};
}

template <int colors>
void matrix_row(pixel4* cells, int width, const float (*m)[4], float ceiling, level_counts& hist,
                convert_matrix_fn vector_loop) {
  const int done = vector_loop ? vector_loop(cells, width, m, ceiling, hist) : 0;
  matrix_cells<colors>(cells, done, width, m, ceiling, hist);
}

level_histogram convert(context& ctx, convert_kernel kernel) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;
  if (o.opt_verbose)
    std::fprintf(ctx.err, fs.matrix_ready ? "Converting to sRGB colorspace...\n"
                                          : "Building histograms...\n");
  if (o.opt_document) fs.color_count = 1;
  level_histogram hist{};

  const int width = fs.image_width, height = fs.image_height;
  if (width <= 0 || height <= 0) return hist;
  const int colors = std::clamp(fs.color_count, 0, 4);
  const int clip = std::clamp(fs.clip_level, 0, 65535);
  const float ceiling = float(clip);
  const bool merge_greens = fs.color_count == 4 && !fs.matrix_ready;
  const bool gray = !merge_greens && fs.color_count == 1;
  const bool matrix = !merge_greens && !gray && fs.matrix_ready;
  const matrix_loops loops = loops_of(kernel);
  float m[3][4] = {};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < colors; c++) m[r][c] = fs.color_matrix[r][c];

  auto convert_row = [&](int row, level_counts& hist) {
    pixel4* cells = fs.pixels.data() + size_t(row) * size_t(width);
    if (matrix) {
      // The usual case, with the loop for its number of colors.
      switch (colors) {
      case 3:
        matrix_row<3>(cells, width, m, ceiling, hist, loops.by_colors[0]);
        return;
      case 4:
        matrix_row<4>(cells, width, m, ceiling, hist, loops.by_colors[1]);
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
  const size_t lanes = std::min(worker_count(ctx), pieces);
  std::atomic<size_t> next{0};
  auto job = [&](level_counts& counts) {
    for (auto& channel : counts) channel.fill(0);
    for (size_t piece; (piece = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
      const size_t end = std::min(size_t(height), (piece + 1) * grain);
      for (size_t row = piece * grain; row < end; row++) convert_row(int(row), counts);
    }
  };
  // A picture of one piece, or one thread, counts straight into the result.
  if (lanes <= 1) {
    job(hist);
    return hist;
  }
  std::vector<level_counts> partial(lanes);
  run_workers(ctx, partial, job);
  for (const level_counts& counts : partial)
    for (size_t k = 0; k < 3; k++)
      for (size_t bin = 0; bin < hist[k].size(); bin++) hist[k][bin] += counts[k][bin];
  return hist;
}

} // namespace

bool convert_kernel_available(convert_kernel kernel) {
  switch (kernel) {
  case convert_kernel::automatic:
  case convert_kernel::portable:
    return true;
  case convert_kernel::sse2:
    return cpu_runs_sse2();
  case convert_kernel::avx2:
    return cpu_runs_avx2();
  }
  return false;
}

level_histogram convert_colors(context& ctx, convert_kernel kernel) {
  return convert(ctx, kernel);
}

level_histogram convert_colors(context& ctx) {
  return convert(ctx, convert_kernel::automatic);
}

} // namespace ortix
