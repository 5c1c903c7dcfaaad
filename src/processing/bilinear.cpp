// SPDX-License-Identifier: MIT
// The frame fill shared by the demosaic stages and the bilinear demosaic.
#include <algorithm>
#include <cstddef>
#include <cstdio>

#include "core/workers.h"
#include "processing/bilinear.h"
#include "processing/processing.h"

namespace ortix {

namespace {

// Colors a cell may carry; a file claiming more still indexes only these.
int mosaic_colors(const file_state& fs) {
  return std::clamp(fs.color_count, 0, 4);
}

// The weighted means of the general code below for a Bayer tile, where every
// weight is a power of two: a green site takes each other color from its two
// side neighbours of that color, a red or blue site takes green from its four
// sides and the opposite color from its four diagonals.  (Side neighbours
// weigh 2, so 2(a + b) / 4 = (a + b) / 2 and 2(a + b + c + d) / 8 = (a + b +
// c + d) / 4, truncated alike.)
void bayer_rows(file_state& fs, const int tile[2][2], size_t begin, size_t end) {
  const int width = fs.image_width;
  for (int y = 1 + int(begin); y < 1 + int(end); y++) {
    pixel4* mid = fs.pixels.data() + size_t(y) * size_t(width);
    bilinear_bayer_row(mid - width, mid, mid + width, mid, width, tile, y);
  }
}

} // namespace

// One red, one blue, the two greens on a diagonal, repeating every two rows.
bool bilinear_bayer_tile(const file_state& fs, int tile[2][2]) {
  if (mosaic_colors(fs) != 3) return false;
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 2; col++)
      if (color_at(fs.cfa_pattern, row, col) != color_at(fs.cfa_pattern, row & 1, col))
        return false;
  int count[4] = {};
  for (int row = 0; row < 2; row++)
    for (int col = 0; col < 2; col++) count[tile[row][col] = color_at(fs.cfa_pattern, row, col)]++;
  // With one red and one blue, two equal sites on a diagonal are the greens.
  if (count[0] != 1 || count[1] != 2 || count[2] != 1) return false;
  return tile[0][0] == tile[1][1] || tile[0][1] == tile[1][0];
}

void bilinear_bayer_row(const pixel4* up, const pixel4* mid, const pixel4* down, pixel4* out,
                        int width, const int tile[2][2], int y) {
  if (out != mid) std::copy(mid, mid + width, out);
  // The sites of this row in the order of x = 1, 2.
  for (int first = 1; first <= 2; first++) {
    const int own = tile[y & 1][first & 1];
    if (own == 1) {
      const int h = tile[y & 1][(first + 1) & 1], v = tile[(y + 1) & 1][first & 1];
      for (int x = first; x < width - 1; x += 2) {
        out[x][h] = uint16_t((unsigned(mid[x - 1][h]) + mid[x + 1][h]) >> 1);
        out[x][v] = uint16_t((unsigned(up[x][v]) + down[x][v]) >> 1);
      }
    } else {
      const int o = 2 - own;
      for (int x = first; x < width - 1; x += 2) {
        out[x][1] =
            uint16_t((unsigned(up[x][1]) + down[x][1] + mid[x - 1][1] + mid[x + 1][1]) >> 2);
        out[x][o] = uint16_t(
            (unsigned(up[x - 1][o]) + up[x + 1][o] + down[x - 1][o] + down[x + 1][o]) >> 2);
      }
    }
  }
}

void interpolate_border(context& ctx, int border) {
  file_state& fs = ctx.fs;
  const int width = fs.image_width, height = fs.image_height;
  const int colors = mosaic_colors(fs);
  if (width <= 0 || height <= 0 ||
      fs.pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
    return;
  for (int y = 0; y < height; y++)
    for (int x = 0; x < width; x++) {
      // Inside the frame, skip to the right-hand border; never backwards,
      // which a picture narrower than two borders would otherwise ask for.
      if (x == border && y >= border && y < height - border) {
        x = std::max(x, width - border);
        if (x >= width) break;
      }
      unsigned sum[4] = {}, count[4] = {};
      for (int yy = std::max(y - 1, 0); yy <= std::min(y + 1, height - 1); yy++)
        for (int xx = std::max(x - 1, 0); xx <= std::min(x + 1, width - 1); xx++) {
          int c = color_at(fs.cfa_pattern, yy, xx);
          sum[c] += fs.pixels[size_t(yy) * size_t(width) + size_t(xx)][c];
          count[c]++;
        }
      pixel4& cell = fs.pixels[size_t(y) * size_t(width) + size_t(x)];
      int own = color_at(fs.cfa_pattern, y, x);
      // A color absent from the window keeps what the cell held.
      for (int c = 0; c < colors; c++)
        if (c != own && count[c]) cell[c] = uint16_t(sum[c] / count[c]);
    }
}

void bilinear_interpolate(context& ctx) {
  bilinear_interpolate(ctx, bilinear_kernel::automatic);
}

void bilinear_interpolate(context& ctx, bilinear_kernel kernel) {
  file_state& fs = ctx.fs;
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Bilinear interpolation...\n");
  interpolate_border(ctx, 1);

  const int width = fs.image_width, height = fs.image_height;
  const int colors = mosaic_colors(fs);
  // Only a picture with an inner cell, held whole by the buffer, has
  // anything to interpolate.
  if (width < 3 || height < 3 ||
      fs.pixels.size() < static_cast<size_t>(width) * static_cast<size_t>(height))
    return;

  // Every cell reads only its neighbours' own channels, which no cell
  // changes, so the rows may be filled in any order.
  int tile[2][2];
  if (kernel == bilinear_kernel::automatic && bilinear_bayer_tile(fs, tile)) {
    parallel_for(ctx, size_t(height - 2), row_grain(width),
                 [&](size_t begin, size_t end) { bayer_rows(fs, tile, begin, end); });
    return;
  }

  // One list per tile position: the eight neighbours, then the colors to
  // fill with their total weights.  Side neighbours weigh twice the diagonal ones.
  struct neighbour {
    ptrdiff_t offset; // cell offset of the neighbour
    int shift;
    int color;
  };
  struct fill {
    int color;
    unsigned weight;
  };
  struct code_list {
    neighbour around[8];
    fill fills[3];
    int fill_count;
  };
  code_list codes[16];
  for (int row = 0; row < 8; row++)
    for (int col = 0; col < 2; col++) {
      code_list& list = codes[row * 2 + col];
      unsigned weight[4] = {};
      int n = 0;
      for (int dy = -1; dy <= 1; dy++)
        for (int dx = -1; dx <= 1; dx++) {
          if (!dy && !dx) continue;
          int shift = (dy == 0) + (dx == 0);
          int color = color_at(fs.cfa_pattern, row + dy, col + dx);
          list.around[n++] = {ptrdiff_t(dy) * width + dx, shift, color};
          weight[color] += 1u << shift;
        }
      int own = color_at(fs.cfa_pattern, row, col);
      list.fill_count = 0;
      for (int c = 0; c < colors; c++)
        if (c != own && list.fill_count < 3) list.fills[list.fill_count++] = {c, weight[c]};
    }

  auto fill_rows = [&](size_t begin, size_t end) {
    for (int y = 1 + int(begin); y < 1 + int(end); y++) {
      pixel4* cell = fs.pixels.data() + size_t(y) * size_t(width) + 1;
      for (int x = 1; x < width - 1; x++, cell++) {
        const code_list& list = codes[(y & 7) * 2 + (x & 1)];
        unsigned sum[4] = {};
        for (const neighbour& nb : list.around)
          sum[nb.color] += unsigned(cell[nb.offset][nb.color]) << nb.shift;
        // A color no neighbour carries keeps what the cell held.
        for (int i = 0; i < list.fill_count; i++)
          if (list.fills[i].weight)
            (*cell)[list.fills[i].color] =
                uint16_t(sum[list.fills[i].color] / list.fills[i].weight);
      }
    }
  };
  parallel_for(ctx, size_t(height - 2), row_grain(width), fill_rows);
}

} // namespace ortix
