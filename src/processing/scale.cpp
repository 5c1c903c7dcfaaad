// SPDX-License-Identifier: MIT
// Black subtraction, white balance and scaling to the upper half of the
// 16-bit range, and the choice of how the second green is carried.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "core/workers.h"
#include "output/writer_table.h"
#include "processing/processing.h"

namespace ortix {

namespace {

// Multipliers from the picture itself: the reciprocal of each channel's mean,
// leaving out empty sites and near-saturated ones.
void automatic_multipliers(context& ctx, int maximum) {
  file_state& fs = ctx.fs;
  // Every term is a whole number below 2^32 and there are fewer than 2^28
  // cells, so integer sums are exact: the same whatever the order, and the
  // same as summing in double precision from the first cell.
  uint64_t sum[4] = {}, count[4] = {};
  std::mutex lock;
  const int64_t black = fs.black_level;
  const int64_t limit = int64_t(maximum) - 25;
  const pixel4* cells = fs.pixels.data();
  parallel_for(ctx, fs.pixels.size(), size_t(1) << 16, [&](size_t begin, size_t end) {
    uint64_t s[4] = {}, n[4] = {};
    for (size_t i = begin; i < end; i++)
      for (int c = 0; c < 4; c++) {
        int64_t v = cells[i][size_t(c)];
        if (!v) continue;
        int64_t d = v - black;
        if (d > limit) continue;
        if (d < 0) d = 0;
        n[c]++;
        s[c] += uint64_t(d);
      }
    std::lock_guard<std::mutex> hold(lock);
    for (int c = 0; c < 4; c++) sum[c] += s[c], count[c] += n[c];
  });
  for (int c = 0; c < 4; c++)
    if (sum[c] != 0) fs.pre_mul[c] = float(double(count[c]) / double(sum[c]));
}

// Multipliers the camera recorded: its white sample block, or else its
// multipliers for the shot.
void camera_multipliers(context& ctx) {
  file_state& fs = ctx.fs;
  double sum[4] = {};
  unsigned count[4] = {};
  for (int n = 0; n < 8; n++)
    for (int k = 0; k < 8; k++) {
      int c = color_at(fs.cfa_pattern, n, k);
      count[c]++;
      int64_t d = int64_t(fs.white_sample_block[n][k]) - fs.black_level;
      if (d > 0) sum[c] += double(d);
    }
  if (sum[0] != 0 && sum[1] != 0 && sum[2] != 0 && sum[3] != 0) {
    for (int c = 0; c < 4; c++) fs.pre_mul[c] = float(count[c] / sum[c]);
  } else if (fs.camera_mul[0] != 0 && fs.camera_mul[2] != 0) {
    std::copy(fs.camera_mul, fs.camera_mul + 4, fs.pre_mul);
  } else {
    std::fprintf(ctx.err, "%s: Cannot use camera white balance.\n", fs.in_name.c_str());
  }
}

// A multiplier that is not a positive number (a camera record with a zero
// green, say) cannot be normalised; it takes the smallest usable one, so it
// leaves its channel unscaled relative to the others instead of blanking it.
// With no usable multiplier at all every channel gets 1.
void normalise_multipliers(float* mul) {
  double smallest = DBL_MAX;
  for (int c = 0; c < 4; c++)
    if (std::isfinite(mul[c]) && mul[c] > 0) smallest = std::min(smallest, double(mul[c]));
  if (smallest == DBL_MAX) smallest = 1;
  for (int c = 0; c < 4; c++)
    if (!(std::isfinite(mul[c]) && mul[c] > 0)) mul[c] = float(smallest);
  for (int c = 0; c < 4; c++) mul[c] = float(mul[c] * (1 / smallest));
}

// The black-subtracted range of the picture when the white level gives none:
// the largest sample above black, or 1 for a picture with none.
int measured_maximum(const context& ctx) {
  int64_t largest = 1;
  std::mutex lock;
  const int64_t black = ctx.fs.black_level;
  const pixel4* cells = ctx.fs.pixels.data();
  parallel_for(ctx, ctx.fs.pixels.size(), size_t(1) << 16, [&](size_t begin, size_t end) {
    int64_t top = 1;
    for (size_t i = begin; i < end; i++)
      for (int c = 0; c < 4; c++)
        if (cells[i][size_t(c)]) top = std::max(top, int64_t(cells[i][size_t(c)]) - black);
    std::lock_guard<std::mutex> hold(lock);
    largest = std::max(largest, top);
  });
  return int(std::min<int64_t>(largest, INT32_MAX));
}

int clamp_to_int(int64_t v) {
  return int(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

// Copies the second green into channel 1 on the sites coded 3 and recodes
// them as green.
void merge_second_green(const context& ctx, file_state& fs) {
  const uint32_t pattern = fs.cfa_pattern;
  const int width = fs.image_width;
  const int first = (pattern >> 5) & 1;
  const int rows = fs.image_height > first ? (fs.image_height - first + 1) / 2 : 0;
  parallel_for(ctx, size_t(rows), row_grain(width), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
      const int y = first + 2 * int(i);
      pixel4* row = fs.pixels.data() + size_t(y) * size_t(width);
      for (int x = (pattern >> (4 * (y & 7) + 2)) & 1; x < width; x += 2) row[x][1] = row[x][3];
    }
  });
  fs.cfa_pattern = pattern & ~((pattern & 0x55555555u) << 1);
}

// Step of the scaling for one block of cells: black subtracted, times the
// channel's multiplier, truncated and clamped to the ceiling; empty samples
// stay empty.
void scale_cells(pixel4* cells, size_t count, int black, const double* mul, double ceiling) {
  const uint16_t top = uint16_t(ceiling);
  for (size_t i = 0; i < count; i++) {
    pixel4& cell = cells[i];
    for (int c = 0; c < 4; c++) {
      const uint16_t raw = cell[size_t(c)];
      const double v = double(int64_t(raw) - black) * mul[c];
      const uint16_t scaled = !(v > 0) ? 0 : v >= ceiling ? top : uint16_t(v);
      cell[size_t(c)] = raw ? scaled : 0;
    }
  }
}

// The scaled cell of four channels holding the same raw value.
pixel4 scaled_level(uint16_t raw, int black, const double* mul, double ceiling) {
  pixel4 cell;
  cell.fill(raw);
  scale_cells(&cell, 1, black, mul, ceiling);
  return cell;
}

// The raw values a scaling table needs: every value from the smallest one
// that scales as 65535 does, in every channel, scales that way too, so the
// table ends there and larger values read its last entry.  Above 0 (which
// stays empty) the scaled value of a channel only grows or only falls with
// the raw one, whatever its multiplier (zero, negative, infinite or not a
// number included), so the raw values that scale as 65535 does are one run
// at the top of the range, found by halving.
size_t scale_table_levels(int black, const double* mul, double ceiling) {
  const pixel4 top = scaled_level(65535, black, mul, ceiling);
  uint32_t low = 1, high = 65535; // high scales as 65535 does
  while (low < high) {
    const uint32_t mid = low + (high - low) / 2;
    if (scaled_level(uint16_t(mid), black, mul, ceiling) == top)
      high = mid;
    else
      low = mid + 1;
  }
  return size_t(high) + 1;
}

// The same step as a lookup: each channel's table holds the scaled value of
// every raw one it needs, from scale_cells itself, so a picture with many
// cells for each level costs four loads a cell instead of four conversions,
// products and clamps.
void scale_cells_by_table(const context& ctx, cell_buffer& pixels, size_t levels, int black,
                          const double* mul, double ceiling) {
  std::vector<uint16_t> table(4 * levels);
  // Built as cells whose four channels hold the same raw value.
  parallel_for(ctx, levels, size_t(1) << 12, [&](size_t begin, size_t end) {
    for (size_t raw = begin; raw < end; raw++) {
      const pixel4 cell = scaled_level(uint16_t(raw), black, mul, ceiling);
      for (size_t c = 0; c < 4; c++) table[c * levels + raw] = cell[c];
    }
  });
  const uint16_t* const t[4] = {&table[0], &table[levels], &table[2 * levels], &table[3 * levels]};
  const uint16_t last = uint16_t(levels - 1);
  pixel4* cells = pixels.data();
  parallel_for(ctx, pixels.size(), size_t(1) << 16, [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) {
      pixel4& cell = cells[i];
      cell = {t[0][std::min(cell[0], last)], t[1][std::min(cell[1], last)],
              t[2][std::min(cell[2], last)], t[3][std::min(cell[3], last)]};
    }
  });
}

} // namespace

void scale_and_balance(context& ctx) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;

  int maximum = clamp_to_int(int64_t(fs.white_level) - fs.black_level);
  fs.white_level = maximum;
  // A white level at or below black says nothing about the range; measure it.
  if (maximum <= 0) maximum = measured_maximum(ctx);

  if (o.opt_auto_wb || (o.opt_camera_wb && fs.camera_mul[0] == -1))
    automatic_multipliers(ctx, maximum);
  if (o.opt_camera_wb && fs.camera_mul[0] != -1) camera_multipliers(ctx);

  if (!fs.matrix_ready) {
    fs.pre_mul[0] *= o.opt_red_scale;
    fs.pre_mul[2] *= o.opt_blue_scale;
  }
  if (fs.pre_mul[3] == 0) fs.pre_mul[3] = fs.color_count < 4 ? fs.pre_mul[1] : 1.0f;
  normalise_multipliers(fs.pre_mul);

  int shift = 0;
  while ((int64_t(maximum) << shift) < 32768) shift++;
  for (float& m : fs.pre_mul) m *= float(1 << shift);
  fs.white_level = clamp_to_int(int64_t(maximum) << shift);

  // The 8-bit writer applies a brightness of 1 or more in its white point.
  if (!writes_curve8(o) || o.opt_brightness < 1) {
    double bright = double(fs.white_level) * o.opt_brightness;
    fs.white_level = bright >= 65535 ? 65535 : bright > 0 ? int(bright) : 0;
    for (float& m : fs.pre_mul) m *= o.opt_brightness;
  }

  if (o.opt_verbose) {
    std::fprintf(ctx.err, "Scaling with black=%d, pre_mul[] =", fs.black_level);
    for (float m : fs.pre_mul) std::fprintf(ctx.err, " %f", m);
    std::fprintf(ctx.err, "\n");
  }

  // Samples are 16-bit, so no ceiling above 65535 can hold.
  fs.clip_level = o.opt_clip ? std::clamp(fs.white_level, 0, 65535) : 65535;

  const double ceiling = fs.clip_level;
  const int black = fs.black_level;
  const double mul[4] = {fs.pre_mul[0], fs.pre_mul[1], fs.pre_mul[2], fs.pre_mul[3]};
  const size_t levels = scale_table_levels(black, mul, ceiling);
  if (scale_table_pays(fs.pixels.size(), levels)) {
    scale_cells_by_table(ctx, fs.pixels, levels, black, mul, ceiling);
  } else {
    pixel4* cells = fs.pixels.data();
    parallel_for(ctx, fs.pixels.size(), size_t(1) << 16, [&](size_t begin, size_t end) {
      scale_cells(cells + begin, end - begin, black, mul, ceiling);
    });
  }

  if (fs.cfa_pattern == 0 || fs.color_count != 3) return;
  if (o.opt_four_color) {
    fs.color_count = 4;
    for (auto& row : fs.color_matrix) {
      row[1] *= 0.5f;
      row[3] = row[1];
    }
  } else {
    merge_second_green(ctx, fs);
  }
}

} // namespace ortix
