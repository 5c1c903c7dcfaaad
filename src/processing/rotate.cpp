// SPDX-License-Identifier: MIT
// Geometric stages: the upright resampling of Super CCD pictures and the
// flips to the camera's orientation.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

#include "core/limits.h"
#include "core/readers.h"
#include "core/workers.h"
#include "processing/processing.h"

namespace ortix {

void fuji_rotate(context& ctx) {
  file_state& fs = ctx.fs;
  if (!fs.fuji_diag_width) return;
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Rotating image 45 degrees...\n");

  const int fw = (fs.fuji_diag_width + fs.half_grid - 1) >> fs.half_grid;
  const double step = std::sqrt(0.5);
  const double wide_f = fw / step, high_f = (fs.image_height - fw) / step;
  // A diagonal width the picture cannot hold gives no upright picture.
  if (!(wide_f >= 0 && high_f >= 0 && wide_f <= limits::max_dimension &&
        high_f <= limits::max_dimension)) {
    char limit[64];
    std::snprintf(limit, sizeof limit, "at most %d cells per side", limits::max_dimension);
    size_limit_exceeded(ctx, "fuji_rotate()", limit);
  }
  const int wide = int(wide_f), high = int(high_f);
  cell_buffer rotated = allocate_cells(ctx, uint64_t(wide) * uint64_t(high), "fuji_rotate()");

  const int width = fs.image_width, height = fs.image_height;
  const int colors = std::clamp(fs.color_count, 0, 4);
  const float fstep = float(step);
  const cell_buffer& src = fs.pixels;
  parallel_for(ctx, size_t(high), row_grain(wide), [&](size_t begin, size_t end) {
    for (int row = int(begin); row < int(end); row++)
      for (int col = 0; col < wide; col++) {
        float ur = float(fw) + float(row - col) * fstep;
        float uc = float(row + col) * fstep;
        if (ur < 0 || uc < 0) continue;
        int r = int(ur), c = int(uc);
        if (r > height - 2 || c > width - 2) continue;
        float fr = ur - float(r), fc = uc - float(c);
        const pixel4* p = &src[size_t(r) * size_t(width) + size_t(c)];
        pixel4& out = rotated[size_t(row) * size_t(wide) + size_t(col)];
        for (int i = 0; i < colors; i++) {
          float top = p[0][i] * (1 - fc) + p[1][i] * fc;
          float bottom = p[width][i] * (1 - fc) + p[width + 1][i] * fc;
          out[i] = uint16_t(top * (1 - fr) + bottom * fr);
        }
      }
  });

  fs.pixels = std::move(rotated);
  fs.image_width = wide;
  fs.image_height = high;
  fs.fuji_diag_width = 0;
}

namespace {

// Mirrors columns (bit 0) and/or rows (bit 1) by swapping each cell with its
// image, a pair of rows at a time: row y with row height - 1 - y (itself
// when only the columns are mirrored), each cell before the middle of the
// order leading its pair.
void flip_in_pairs(const context& ctx, cell_buffer& pix, size_t width, size_t height, int flip) {
  if (!(flip & 3) || width == 0 || height == 0) return;
  const size_t rows = flip & 2 ? (height + 1) / 2 : height;
  pixel4* cells = pix.data();
  parallel_for(ctx, rows, std::max<size_t>(1, (size_t(1) << 14) / width),
               [&](size_t begin, size_t end) {
                 for (size_t y = begin; y < end; y++) {
                   const size_t y2 = flip & 2 ? height - 1 - y : y;
                   pixel4* a = cells + y * width;
                   pixel4* b = cells + y2 * width;
                   if (y2 != y) {
                     if (flip & 1)
                       for (size_t x = 0; x < width; x++) std::swap(a[x], b[width - 1 - x]);
                     else
                       std::swap_ranges(a, a + width, b);
                   } else if (flip & 1) {
                     std::reverse(a, a + width);
                   }
                 }
               });
}

} // namespace

void flip_image(context& ctx) {
  file_state& fs = ctx.fs;
  const int flip = fs.orientation;
  if (ctx.opt.opt_verbose)
    std::fprintf(ctx.err, "Flipping image %c:%c:%c...\n", flip & 1 ? 'H' : '0',
                 flip & 2 ? 'V' : '0', flip & 4 ? 'T' : '0');

  const size_t width = size_t(std::max(fs.image_width, 0));
  const size_t height = size_t(std::max(fs.image_height, 0));
  const size_t n = width * height;
  // One bit per cell marks the cells already moved, so each cycle of the
  // permutation is followed once.
  std::vector<uint32_t> moved =
      alloc_buffer<uint32_t>(ctx, (uint64_t(n) + 31) / 32, "flip_image()");
  auto source_of = [&](size_t dest) {
    size_t row, col;
    if (flip & 4) {
      row = dest % height;
      col = dest / height;
    } else {
      row = dest / width;
      col = dest % width;
    }
    if (flip & 2) row = height - 1 - row;
    if (flip & 1) col = width - 1 - col;
    return row * width + col;
  };
  cell_buffer& pix = fs.pixels;
  if (!(flip & 4)) {
    // Without a transpose every cell trades places with one other, its
    // mirror image, so the halves of the picture can be swapped in pieces.
    flip_in_pairs(ctx, pix, width, height, flip);
    return;
  }
  for (size_t base = 0; base < n; base++) {
    if (moved[base >> 5] >> (base & 31) & 1) continue;
    const pixel4 saved = pix[base];
    size_t cur = base;
    for (;;) {
      size_t src = source_of(cur);
      if (src == base) {
        pix[cur] = saved;
        break;
      }
      moved[src >> 5] |= 1u << (src & 31);
      pix[cur] = pix[src];
      cur = src;
    }
  }

  if (flip & 4) {
    std::swap(fs.image_width, fs.image_height);
    std::swap(fs.x_stretch, fs.y_stretch);
    fs.pixel_aspect = 1 / fs.pixel_aspect;
  }
}

} // namespace ortix
