// Threshold-based variable-number-of-gradients demosaic.
//
// Starting from the bilinear result, every cell at least two cells from the
// edges gets eight directional gradients from fixed pairs of same-colored
// samples around it.  The directions whose gradient stays within the
// threshold are averaged: each missing color is the cell's own value plus
// the mean color difference over those directions.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/readers.h"
#include "processing/processing.h"
#include "processing/workers.h"

namespace ortix {

namespace {

// A gradient term: two positions relative to the cell, a weight shift, and
// the directions (bit i for direction i) whose gradient it adds to.
struct gradient_term {
  int8_t y1, x1, y2, x2, shift;
  uint8_t dirs;
};

constexpr gradient_term gradient_terms[64] = {
    {-2, -2, 0, -1, 0, 0x01}, {-2, -2, 0, 0, 1, 0x01},  {-2, -1, -1, 0, 0, 0x01},
    {-2, -1, 0, -1, 0, 0x02}, {-2, -1, 0, 0, 0, 0x03},  {-2, -1, 0, 1, 1, 0x01},
    {-2, 0, 0, -1, 0, 0x06},  {-2, 0, 0, 0, 1, 0x02},   {-2, 0, 0, 1, 0, 0x03},
    {-2, 1, -1, 0, 0, 0x04},  {-2, 1, 0, -1, 1, 0x04},  {-2, 1, 0, 0, 0, 0x06},
    {-2, 1, 0, 1, 0, 0x02},   {-2, 2, 0, 0, 1, 0x04},   {-2, 2, 0, 1, 0, 0x04},
    {-1, -2, -1, 0, 0, 0x80}, {-1, -2, 0, -1, 0, 0x01}, {-1, -2, 1, -1, 0, 0x01},
    {-1, -2, 1, 0, 1, 0x01},  {-1, -1, -1, 1, 0, 0x88}, {-1, -1, 1, -2, 0, 0x40},
    {-1, -1, 1, -1, 0, 0x22}, {-1, -1, 1, 0, 0, 0x33},  {-1, -1, 1, 1, 1, 0x11},
    {-1, 0, -1, 2, 0, 0x08},  {-1, 0, 0, -1, 0, 0x44},  {-1, 0, 0, 1, 0, 0x11},
    {-1, 0, 1, -2, 1, 0x40},  {-1, 0, 1, -1, 0, 0x66},  {-1, 0, 1, 0, 1, 0x22},
    {-1, 0, 1, 1, 0, 0x33},   {-1, 0, 1, 2, 1, 0x10},   {-1, 1, 1, -1, 1, 0x44},
    {-1, 1, 1, 0, 0, 0x66},   {-1, 1, 1, 1, 0, 0x22},   {-1, 1, 1, 2, 0, 0x10},
    {-1, 2, 0, 1, 0, 0x04},   {-1, 2, 1, 0, 1, 0x04},   {-1, 2, 1, 1, 0, 0x04},
    {0, -2, 0, 0, 1, 0x80},   {0, -1, 0, 1, 1, 0x88},   {0, -1, 1, -2, 0, 0x40},
    {0, -1, 1, 0, 0, 0x11},   {0, -1, 2, -2, 0, 0x40},  {0, -1, 2, -1, 0, 0x20},
    {0, -1, 2, 0, 0, 0x30},   {0, -1, 2, 1, 1, 0x10},   {0, 0, 0, 2, 1, 0x08},
    {0, 0, 2, -2, 1, 0x40},   {0, 0, 2, -1, 0, 0x60},   {0, 0, 2, 0, 1, 0x20},
    {0, 0, 2, 1, 0, 0x30},    {0, 0, 2, 2, 1, 0x10},    {0, 1, 1, 0, 0, 0x44},
    {0, 1, 1, 2, 0, 0x10},    {0, 1, 2, -1, 1, 0x40},   {0, 1, 2, 0, 0, 0x60},
    {0, 1, 2, 1, 0, 0x20},    {0, 1, 2, 2, 0, 0x10},    {1, -2, 1, 0, 0, 0x80},
    {1, -1, 1, 1, 0, 0x88},   {1, 0, 1, 2, 0, 0x08},    {1, 0, 2, -1, 0, 0x40},
    {1, 0, 2, 1, 0, 0x10},
};

// The eight directions as (dy, dx).
constexpr int8_t directions[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1},
                                     {1, 1},   {1, 0},  {1, -1}, {0, -1}};

// A kept term of one cell class, with positions as cell offsets.
struct class_term {
  ptrdiff_t cell1, cell2;
  uint8_t channel, shift;
};

// A direction of one cell class: the neighbour, and, when the neighbour is
// of another color and the cell two steps away is of the cell's own color,
// that farther cell.
struct class_direction {
  ptrdiff_t cell;
  ptrdiff_t far_cell;
  bool has_far;
};

struct cell_class {
  int color = 0;
  std::vector<class_term> terms;
  std::vector<uint8_t> dir_terms[8]; // per direction, the terms adding to it
  class_direction dirs[8];
};

// One class per (row & 7, col & 1) position in the filter tile.
struct vng_codes {
  cell_class classes[16];
  const cell_class& at(int row, int col) const { return classes[((row & 7) << 1) | (col & 1)]; }
};

void build_codes(const file_state& fs, vng_codes& codes) {
  const uint32_t pattern = fs.cfa_pattern;
  const ptrdiff_t width = fs.image_width;
  // Rows and columns are offset by a whole tile so that they stay positive.
  auto color = [pattern](int row, int col) { return color_at(pattern, row + 8, col + 2); };
  for (int row = 0; row < 8; row++) {
    for (int col = 0; col < 2; col++) {
      cell_class& cls = codes.classes[(row << 1) | col];
      cls.color = color(row, col);
      for (const gradient_term& t : gradient_terms) {
        const int c1 = color(row + t.y1, col + t.x1);
        if (c1 != color(row + t.y2, col + t.x2)) continue;
        const int diag = (c1 == color(row, col + 1) && c1 == color(row + 1, col)) ? 2 : 1;
        if (std::abs(t.y1 - t.y2) == diag && std::abs(t.x1 - t.x2) == diag) continue;
        for (int i = 0; i < 8; i++)
          if ((t.dirs >> i) & 1) cls.dir_terms[i].push_back(static_cast<uint8_t>(cls.terms.size()));
        cls.terms.push_back({t.y1 * width + t.x1, t.y2 * width + t.x2, static_cast<uint8_t>(c1),
                             static_cast<uint8_t>(t.shift)});
      }
      for (int i = 0; i < 8; i++) {
        const int dy = directions[i][0], dx = directions[i][1];
        class_direction& d = cls.dirs[i];
        d.cell = dy * width + dx;
        d.has_far = color(row + dy, col + dx) != cls.color &&
                    color(row + 2 * dy, col + 2 * dx) == cls.color;
        d.far_cell = d.has_far ? 2 * dy * width + 2 * dx : 0;
      }
    }
  }
}

// Computes columns 2 .. width - 3 of one picture row into out (indexed by
// column).  Reads only the picture, which holds the bilinear values there.
void vng_row(const file_state& fs, const vng_codes& codes, int row, pixel4* out) {
  const int width = fs.image_width;
  const int colors = std::clamp(fs.color_count, 0, 4);
  const int clip = std::max(fs.clip_level, 0);
  const pixel4* line = fs.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(width);
  for (int col = 2; col < width - 2; col++) {
    const cell_class& cls = codes.at(row, col);
    const pixel4* p = line + col;
    const int c = cls.color;
    out[col] = *p;
    int diff[64];
    const size_t terms = cls.terms.size();
    for (size_t n = 0; n < terms; n++) {
      const class_term& t = cls.terms[n];
      diff[n] = std::abs(int(p[t.cell1][t.channel]) - int(p[t.cell2][t.channel])) << t.shift;
    }
    int gradient[8];
    for (int i = 0; i < 8; i++) {
      int g = 0;
      for (uint8_t n : cls.dir_terms[i]) g += diff[n];
      gradient[i] = g;
    }
    const int gmin = *std::min_element(gradient, gradient + 8);
    const int gmax = *std::max_element(gradient, gradient + 8);
    if (gmax == 0) continue;
    const int threshold = gmin + (gmax >> 1);
    int sum[4] = {0, 0, 0, 0};
    int num = 0;
    for (int i = 0; i < 8; i++) {
      if (gradient[i] > threshold) continue;
      const class_direction& d = cls.dirs[i];
      for (int k = 0; k < colors; k++) {
        if (k == c && d.has_far)
          sum[k] += (p[0][c] + p[d.far_cell][c]) >> 1;
        else
          sum[k] += p[d.cell][k];
      }
      num++;
    }
    for (int k = 0; k < colors; k++) {
      int t = p[0][c];
      if (k != c) t += (sum[k] - sum[c]) / num;
      out[col][k] = static_cast<uint16_t>(std::clamp(t, 0, clip));
    }
  }
}

// A band of picture rows [first, last) computed by one thread.  Results are
// written back two rows late, so that every gradient is measured on the
// bilinear values; the band's first two and last two rows, which the
// neighbouring bands read, are held back until every band is done.
struct vng_band {
  int first = 0, last = 0;
  std::vector<pixel4> ring; // three rows of results
  std::vector<pixel4> held; // rows first, first + 1, last - 2, last - 1

  bool holds(int row) const { return row < first + 2 || row >= last - 2; }
  size_t held_slot(int row) const {
    return static_cast<size_t>(row < first + 2 ? row - first : 2 + row - (last - 2));
  }
};

void run_band(file_state& fs, const vng_codes& codes, vng_band& band) {
  const int width = fs.image_width;
  const size_t stride = static_cast<size_t>(width);
  auto store = [&](int row) {
    const pixel4* from = band.ring.data() + static_cast<size_t>(row % 3) * stride;
    pixel4* to = band.holds(row) ? band.held.data() + band.held_slot(row) * stride
                                 : fs.pixels.data() + static_cast<size_t>(row) * stride;
    std::copy(from + 2, from + width - 2, to + 2);
  };
  for (int row = band.first; row < band.last; row++) {
    vng_row(fs, codes, row, band.ring.data() + static_cast<size_t>(row % 3) * stride);
    if (row - 2 >= band.first) store(row - 2);
  }
  for (int row = std::max(band.first, band.last - 2); row < band.last; row++) store(row);
}

} // namespace

void vng_interpolate(context& ctx) {
  file_state& fs = ctx.fs;
  bilinear_interpolate(ctx);
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "VNG interpolation...\n");
  vng_codes codes;
  build_codes(fs, codes);
  const int height = fs.image_height, width = fs.image_width;
  if (height < 5 || width < 5) return; // no cell is two cells from every edge
  if (fs.pixels.size() < static_cast<size_t>(height) * static_cast<size_t>(width)) return;
  const size_t stride = static_cast<size_t>(width);

  // Rows 2 .. height - 3, in bands of at least 32 rows.
  const int rows = height - 4;
  const size_t bands = std::clamp<size_t>(static_cast<size_t>(rows / 32), 1, worker_count(ctx));
  std::vector<vng_band> work(bands);
  for (size_t i = 0; i < bands; i++) {
    vng_band& band = work[i];
    band.first = 2 + static_cast<int>(static_cast<size_t>(rows) * i / bands);
    band.last = 2 + static_cast<int>(static_cast<size_t>(rows) * (i + 1) / bands);
    band.ring = alloc_buffer<pixel4>(ctx, uint64_t(3) * stride, "vng_interpolate()");
    band.held = alloc_buffer<pixel4>(ctx, uint64_t(4) * stride, "vng_interpolate()");
  }
  auto job = [&](vng_band& band) { run_band(fs, codes, band); };
  run_workers(ctx, work, job);
  for (const vng_band& band : work) {
    for (int row = band.first; row < band.last; row++) {
      if (!band.holds(row)) continue;
      const pixel4* from = band.held.data() + band.held_slot(row) * stride;
      std::copy(from + 2, from + width - 2,
                fs.pixels.data() + static_cast<size_t>(row) * stride + 2);
    }
  }
}

} // namespace ortix
