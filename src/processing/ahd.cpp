// SPDX-License-Identifier: MIT
// Adaptive homogeneity-directed demosaic: the stage, and its plain kernel.
//
// Every tile builds two candidate pictures, one with green interpolated along
// rows and one along columns, fills red and blue from the color differences
// of each, converts both to CIELab and keeps, per cell, the candidate whose
// 3 x 3 neighbourhood is more homogeneous (the mean of both on a tie).  The
// kernels differ in how they take the steps of a tile (ahd_tile.h); every
// kernel gives the bytes of the plain one.
#include "processing/ahd.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/readers.h"
#include "core/workers.h"
#include "processing/ahd_tile.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr int tile_size = ahd_tile_size;
constexpr int tile_step = ahd_tile_step;

// A buffer of zeros for the stage, refused as alloc_buffer refuses one.
template <class T> zeroed_buffer<T> zeroed_work(const context& ctx, uint64_t count) {
  constexpr const char* where = "ahd_interpolate()";
  (void)checked_size(ctx, where, count, sizeof(T));
  try {
    return zeroed_buffer<T>(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    out_of_memory(ctx, where);
  }
}

const pixel4* picture_row(const file_state& fs, int row) {
  return fs.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(fs.image_width);
}

// Tiles that run at once read the own samples of their cells and of two
// cells around them, and write whole cells of their output regions (the
// vector choice stores the own sample back as it was).  Around every tile
// start s, positions [s - 2, s + 8) of a row or column are read by one tile
// and written by another: the own samples of those rows, and of those
// columns in every row, are copied here before any tile runs, and the tiles
// read them from here instead of the picture.
struct seam_samples {
  static constexpr int span = tile_size - tile_step + 4;
  static bool at(int pos) { return (pos + 2) % tile_step < span; }
  static size_t index(int pos) {
    return static_cast<size_t>((pos + 2) / tile_step) * span +
           static_cast<size_t>((pos + 2) % tile_step);
  }
  static size_t count(int length) {
    return static_cast<size_t>((std::max(length, 0) + 1) / tile_step + 1) * span;
  }

  size_t width = 0, per_row = 0;
  // Zeros from fresh pages, faulted in by the threads that copy the rows.
  zeroed_buffer<uint16_t> rows;    // [row seam index][width]
  zeroed_buffer<uint16_t> columns; // [row][column seam index]

  seam_samples(context& ctx)
      : width(static_cast<size_t>(std::max(ctx.fs.image_width, 0))),
        per_row(count(ctx.fs.image_width)),
        rows(zeroed_work<uint16_t>(ctx, count(ctx.fs.image_height) * width)),
        columns(zeroed_work<uint16_t>(ctx, static_cast<size_t>(std::max(ctx.fs.image_height, 0)) *
                                               per_row)) {
    const file_state& fs = ctx.fs;
    parallel_for(ctx, static_cast<size_t>(std::max(fs.image_height, 0)), row_grain(fs.image_width),
                 [&](size_t begin, size_t end) {
                   for (size_t r = begin; r < end; r++) copy_row(fs, int(r));
                 });
  }

  const uint16_t* seam_row(int row) const { return &rows[index(row) * width]; }
  const uint16_t* seam_columns(int row) const {
    return &columns[static_cast<size_t>(row) * per_row];
  }

private:
  void copy_row(const file_state& fs, int row) {
    const pixel4* line = picture_row(fs, row);
    const int own[2] = {color_at(fs.cfa_pattern, row, 0), color_at(fs.cfa_pattern, row, 1)};
    auto sample = [&](int col) { return line[col][static_cast<size_t>(own[col & 1])]; };
    if (at(row)) {
      uint16_t* out = &rows[index(row) * width];
      for (int col = 0; col < fs.image_width; col++) out[col] = sample(col);
    }
    uint16_t* out = &columns[static_cast<size_t>(row) * per_row];
    for (size_t k = 0; k < per_row; k++) {
      const int col = static_cast<int>(k / span) * tile_step + static_cast<int>(k % span) - 2;
      if (col >= 0 && col < fs.image_width) out[k] = sample(col);
    }
  }
};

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

// The same green and red and blue for the layouts whose tiles read only own
// samples, from a plane of those samples and eight cells at a time, in
// 32-bit lanes for the sums; the last cells of a row one at a time, by the
// same formulas.
void fill_own(const context& ctx, const ahd_kernel_steps& steps, const seam_samples& seams, int top,
              int left, ahd_tile_work& w) {
  constexpr int prefetch_rows = 2;
  const file_state& fs = ctx.fs;
  const int row_begin = std::max(top - 2, 0);
  const int row_end = std::min(top + int(w.rows) + 2, fs.image_height);
  const int col_begin = std::max(left - 2, 0);
  const int col_end = std::min(left + int(w.cols) + 2, fs.image_width);
  // Columns [left - 2, left + 8) and [left + tile_step - 2, ...) are seams.
  const int inner_begin = std::min(left + seam_samples::span - 2, col_end);
  const int inner_end = std::max(std::min(left + tile_step - 2, col_end), inner_begin);
  for (int row = row_begin; row < row_end; row++) {
    uint16_t* out = w.own_row(row - top) - left;
    if (seam_samples::at(row)) {
      const uint16_t* from = seams.seam_row(row);
      std::copy(from + col_begin, from + col_end, out + col_begin);
      continue;
    }
    const uint16_t* from = seams.seam_columns(row);
    for (int col = col_begin; col < inner_begin; col++) out[col] = from[seam_samples::index(col)];
    for (int col = inner_end; col < col_end; col++) out[col] = from[seam_samples::index(col)];
    const pixel4* line = picture_row(fs, row);
    // The picture is read here first, a short piece of each row: ask for
    // the piece of a row ahead while this one is copied.
    if (row + prefetch_rows < row_end) {
      const char* ahead =
          reinterpret_cast<const char*>(line + prefetch_rows * ptrdiff_t(fs.image_width));
      for (int col = inner_begin; col < inner_end; col += 8)
        __builtin_prefetch(ahead + ptrdiff_t(col) * ptrdiff_t(sizeof(pixel4)));
    }
    const int own[2] = {color_at(fs.cfa_pattern, row, 0), color_at(fs.cfa_pattern, row, 1)};
    const int from_col =
        steps.own_samples ? steps.own_samples(line, own, out, inner_begin, inner_end) : inner_begin;
    for (int parity = 0; parity < 2; parity++) {
      const size_t c = static_cast<size_t>(own[parity]);
      for (int col = from_col + ((from_col & 1) != parity); col < inner_end; col += 2)
        out[col] = line[col][c];
    }
  }
}

template <int colors>
void lab_row_plain(const lab_tables& t, int clip, const uint16_t* const cam[3],
                   int16_t* const lab[3], size_t n) {
  ahd_lab_cells<colors>(t, clip, cam, lab, 0, n);
}

// The CIELab values of every candidate cell that red and blue were filled
// for.
void ahd_lab(const context& ctx, const lab_tables& t, int top, int left, ahd_tile_work& w,
             ahd_lab_row_fn lab_row) {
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
      lab_row(t, clip, cam, lab, static_cast<size_t>(col_end - col_begin));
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

std::array<const int16_t*, 3> lab_rows_at(ahd_tile_work& w, int d, int tr, size_t from) {
  return {w.lab_at(d, 0, tr, from), w.lab_at(d, 1, tr, from), w.lab_at(d, 2, tr, from)};
}

// The counts in the wide form only.
void homogeneity_plain(const context& ctx, int top, int left, ahd_tile_work& w) {
  const ahd_count_span span = ahd_counted(ctx, top, left);
  if (!span.count) return;
  ahd_wide_form wide;
  wide.start(w, 2, span.first, span.count);
  for (int tr = 2; tr < span.rows; tr++) wide.row(w, tr, span.first, span.count);
}

const ahd_kernel_steps plain_steps = {
    nullptr,
    {lab_row_plain<0>, lab_row_plain<1>, lab_row_plain<2>, lab_row_plain<3>, lab_row_plain<4>},
    homogeneity_plain,
    nullptr,
    nullptr,
};

const ahd_kernel_steps& steps_of(ahd_kernel kernel) {
  switch (kernel) {
  case ahd_kernel::portable:
    break;
  case ahd_kernel::sse2:
#ifdef ORTIX_X86_KERNELS
    return ahd_sse2_steps;
#else
    break;
#endif
  case ahd_kernel::avx2:
#ifdef ORTIX_X86_KERNELS
    return ahd_avx2_steps;
#else
    break;
#endif
  case ahd_kernel::automatic:
    if (ahd_kernel_available(ahd_kernel::avx2)) return steps_of(ahd_kernel::avx2);
    if (ahd_kernel_available(ahd_kernel::sse2)) return steps_of(ahd_kernel::sse2);
    break;
  }
  return plain_steps;
}

// Every cell of the tile's output region takes the candidate with the larger
// homogeneity sum over its 3 x 3 neighbourhood, or the mean of both.  The
// cell's own color is the same in both candidates and is left alone, so a
// tile writes nothing that another tile reads.
void ahd_choose(context& ctx, int top, int left, ahd_tile_work& w, const ahd_kernel_steps& steps) {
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
    if (steps.choose) {
      const ahd_choice_row choice = {
          {column[0], column[1]},
          {{cand[0][0], cand[0][1], cand[0][2]}, {cand[1][0], cand[1][1], cand[1][2]}},
          line,
          {own_at[0], own_at[1]},
          left};
      col = steps.choose(choice, col, col_end);
    }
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

void ahd_tile(context& ctx, const lab_tables& lab, const ahd_kernel_steps& steps,
              const seam_samples* seams, int top, int left, ahd_tile_work& w) {
  // The steps from own samples write every cell of the candidates and
  // counts that a tile clear of the picture's two-cell edge reads; in other
  // tiles cells next to the edge are read as 0.
  const bool clear_of_edge = !w.own.empty() && top >= 2 && left >= 2 &&
                             top + tile_size <= ctx.fs.image_height - 2 &&
                             left + tile_size <= ctx.fs.image_width - 2;
  if (!clear_of_edge) std::fill(w.rgb.begin(), w.rgb.end(), uint16_t(0));
  if (!w.own.empty()) {
    fill_own(ctx, steps, *seams, top, left, w);
    steps.from_own(ctx, top, left, w);
  } else {
    ahd_green(ctx, top, left, w);
    ahd_red_blue(ctx, top, left, w);
  }
  ahd_lab(ctx, lab, top, left, w, steps.lab_row[std::clamp(ctx.fs.color_count, 0, 4)]);
  if (!clear_of_edge) std::fill(w.homo.begin(), w.homo.end(), int8_t(0));
  steps.homogeneity(ctx, top, left, w);
  ahd_choose(ctx, top, left, w, steps);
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

void ahd_run(context& ctx, const lab_tables& lab, const ahd_kernel_steps& steps) {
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
  const bool with_own = independent && steps.from_own;
  std::vector<ahd_tile_work> work;
  work.reserve(workers);
  for (size_t i = 0; i < workers; i++) work.emplace_back(ctx, with_own);
  std::optional<seam_samples> seams;
  if (with_own) seams.emplace(ctx);
  const seam_samples* seam_ptr = seams ? &*seams : nullptr;

  std::atomic<size_t> next{0};
  auto run = [&](ahd_tile_work& w) {
    for (size_t i; (i = next.fetch_add(1)) < tiles.size();)
      ahd_tile(ctx, lab, steps, seam_ptr, tiles[i].first, tiles[i].second, w);
  };
  run_workers(ctx, work, run);
}

} // namespace

ahd_tile_work::ahd_tile_work(context& ctx, bool with_own)
    : rows(span(ctx.fs.image_height)), cols(span(ctx.fs.image_width)),
      rgb(zeroed_work<uint16_t>(ctx, 6 * rows * cols)),
      lab(zeroed_work<int16_t>(ctx, 6 * rows * cols)),
      homo(zeroed_work<int8_t>(ctx, 2 * rows * cols)),
      own(zeroed_work<uint16_t>(ctx, with_own ? (rows + 4) * (cols + 4) : 0)) {}

size_t ahd_tile_work::span(int picture) {
  return static_cast<size_t>(std::clamp(picture, 1, tile_size));
}

ahd_count_span ahd_counted(const context& ctx, int top, int left) {
  const int row_end = std::min(top + tile_size - 2, ctx.fs.image_height - 2);
  const int col_end = std::min(left + tile_size - 2, ctx.fs.image_width - 2);
  ahd_count_span span;
  if (top + 2 >= row_end || 2 >= col_end - left) return span;
  span.rows = row_end - top;
  span.count = size_t(col_end - left - 2);
  return span;
}

void ahd_wide_form::start(ahd_tile_work& w, int tr, size_t b, size_t n) {
  for (int d = 0; d < 2; d++)
    lab_steps(lab_rows_at(w, d, tr, b).data(), lab_rows_at(w, d, tr - 1, b).data(), up[d].l + b,
              up[d].ab + b, n);
}

void ahd_wide_form::row(ahd_tile_work& w, int tr, size_t b, size_t n) {
  for (int d = 0; d < 2; d++) {
    const auto right = lab_rows_at(w, d, tr, b);
    lab_steps(lab_rows_at(w, d, tr, b - 1).data(), right.data(), across[d].l + b - 1,
              across[d].ab + b - 1, n + 1);
    lab_steps(right.data(), lab_rows_at(w, d, tr + 1, b).data(), down[d].l + b, down[d].ab + b, n);
  }
  int8_t* __restrict counts0 = w.homo_row(0, tr);
  int8_t* __restrict counts1 = w.homo_row(1, tr);
  const steps &a0 = across[0], &a1 = across[1], &u0 = up[0], &u1 = up[1], &d0 = down[0],
              &d1 = down[1];
  for (size_t i = b; i < b + n; i++) {
    const int32_t leps = std::min(std::max(a0.l[i - 1], a0.l[i]), std::max(u1.l[i], d1.l[i]));
    const int64_t abeps = std::min(std::max(a0.ab[i - 1], a0.ab[i]), std::max(u1.ab[i], d1.ab[i]));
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

bool ahd_kernel_available(ahd_kernel kernel) {
  switch (kernel) {
  case ahd_kernel::automatic:
  case ahd_kernel::portable:
    return true;
  case ahd_kernel::sse2:
    return cpu_runs_sse2();
  case ahd_kernel::avx2:
    return cpu_runs_avx2();
  }
  return false;
}

void ahd_interpolate(context& ctx, const lab_tables& lab, ahd_kernel kernel) {
  ahd_run(ctx, lab, steps_of(kernel));
}

void ahd_interpolate(context& ctx, const lab_tables& lab) {
  ahd_interpolate(ctx, lab, ahd_kernel::automatic);
}

} // namespace ortix
