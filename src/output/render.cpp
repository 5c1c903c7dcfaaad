// SPDX-License-Identifier: MIT
// The render step.  It reads the finished picture and the histogram color
// conversion counted, and changes neither.
#include "output/render.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "core/readers.h"
#include "core/workers.h"

namespace ortix {

namespace {

// The histogram bin below which the brightest 1% of the cells lie (0.5% for
// a Super CCD picture left diagonal, whose corners are empty), taken over
// the three channels and never below bin 32.
int white_point(const std::array<std::array<uint32_t, 8192>, 3>& levels, int64_t width,
                int64_t height, bool diagonal) {
  int perc = int(double(width) * double(height) * 0.01);
  if (diagonal) perc /= 2;
  int white = 0;
  for (const auto& channel : levels) {
    uint64_t total = 0;
    int bin = 8191;
    for (; bin > 32; bin--)
      if ((total += channel[size_t(bin)]) > uint64_t(std::max(perc, 0))) break;
    white = std::max(white, bin);
  }
  return white;
}

// One level of the 8-bit tone curve: 16-bit value i at the given scale.
uint8_t level8(size_t i, float scale, bool gamma) {
  float r = float(i) * scale;
  if (gamma) r = r <= 0.018f ? r * 4.5f : 1.099f * std::pow(r, 0.45f) - 0.099f;
  float v = r * 256;
  return !(v > 0) ? 0 : v >= 255 ? 255 : uint8_t(v);
}

// The 8-bit tone curve: white point, brightness and gamma, one output level
// for every 16-bit value.  cells, when not empty, are all the cells the rows
// will read: a picture with fewer samples than the curve has levels gets
// only the levels it holds, the others are never read.
std::vector<uint8_t> curve8(const context& ctx, int white, bool gamma,
                            std::span<const pixel4> cells) {
  // A bin holds 8 levels: the level 8 x white / brightness maps to full scale.
  const float scale = 1 / ((float(white) / ctx.opt.opt_brightness) * 8);
  std::vector<uint8_t> curve(65536);
  // Past full scale every later level is full scale too; the levels are
  // increasing, so the first one at full scale ends the computed part.
  size_t full = curve.size();
  if (scale > 0)
    for (size_t i = 0; i < curve.size(); i++)
      if (float(i) * scale >= 1) {
        full = i;
        break;
      }
  if (!cells.empty() && cells.size() * 3 < full / 4) {
    for (const pixel4& cell : cells)
      for (size_t k = 0; k < 3; k++)
        if (cell[k] < full) curve[cell[k]] = level8(cell[k], scale, gamma);
  } else {
    parallel_for(ctx, full, 4096, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++) curve[i] = level8(i, scale, gamma);
    });
  }
  std::fill(curve.begin() + ptrdiff_t(full), curve.end(), uint8_t(255));
  return curve;
}

// The base grid along an axis: the resampled cells, or the source cells
// that are repeated.
int64_t base_length(const site_axis& a, int source) {
  return a.taps.empty() ? std::max(source, 0) : a.length;
}

} // namespace

rendered_picture::rendered_picture(const context& ctx, render_depth depth, const char* where)
    : ctx_(ctx), depth_(depth) {
  const file_state& fs = ctx.fs;
  int64_t w = fs.image_width, h = fs.image_height;
  magnified_size(fs, w, h);
  // The output is bounded like a decoded picture before anything is
  // allocated or written: a file's pixel aspect could otherwise ask for
  // terabytes.
  const uint64_t uw = uint64_t(std::max<int64_t>(w, 0)), uh = uint64_t(std::max<int64_t>(h, 0));
  if (uw > ctx.max_cells || uh > ctx.max_cells || (uw && uh > ctx.max_cells / uw)) {
    char limit[64];
    std::snprintf(limit, sizeof limit, "at most %llu cells per picture",
                  static_cast<unsigned long long>(ctx.max_cells));
    size_limit_exceeded(ctx, where, limit);
  }
  // A stretch of 0 from a damaged file leaves no picture to write.
  if (!uw || !uh || fs.image_width <= 0 || fs.image_height <= 0) {
    std::fprintf(ctx.err, "%s: empty picture (%llu x %llu), nothing written\n", fs.in_name.c_str(),
                 static_cast<unsigned long long>(uw), static_cast<unsigned long long>(uh));
    throw abandon_file();
  }
  if (fs.pixels.size() < size_t(fs.image_width) * size_t(fs.image_height)) {
    std::fprintf(ctx.err, "%s: the picture holds fewer cells than its size, nothing written\n",
                 fs.in_name.c_str());
    throw abandon_file();
  }
  width_ = int64_t(uw);
  height_ = int64_t(uh);
  site_axes(fs, x_, y_);

  levels_ = &fs.levels;
  if (!x_.taps.empty() || !y_.taps.empty()) count_levels();

  switch (depth_) {
  case render_depth::gamma8:
    white_ = 255;
    // Without resampling the rows read the picture's own cells only.
    curve8_ = curve8(ctx,
                     white_point(*levels_, base_length(x_, fs.image_width),
                                 base_length(y_, fs.image_height), fs.fuji_diag_width != 0),
                     fs.use_gamma != 0,
                     x_.taps.empty() && y_.taps.empty()
                         ? std::span<const pixel4>(fs.pixels.data(),
                                                   size_t(fs.image_width) * size_t(fs.image_height))
                         : std::span<const pixel4>());
    break;
  case render_depth::linear16:
  case render_depth::full16: {
    // The 16-bit PPM declares the scaled white level, never below 256; a
    // PPM cannot declare more than 16 bits.
    const unsigned maxval = unsigned(std::clamp(fs.white_level, 256, 65535));
    white_ = maxval;
    if (depth_ == render_depth::full16) {
      white_ = 65535;
      // Samples above white (possible without clipping) stay at white.
      if (maxval != 65535) {
        scale16_.resize(65536);
        for (uint32_t v = 0; v < 65536; v++)
          scale16_[v] =
              uint16_t(std::min<uint64_t>(65535, (uint64_t(v) * 65535 + maxval / 2) / maxval));
      }
    }
    break;
  }
  }
}

pixel4 rendered_picture::base_cell(int64_t bx, int64_t by) const {
  const file_state& fs = ctx_.fs;
  const size_t width = size_t(fs.image_width);
  site_tap tx{int(bx), 0}, ty{int(by), 0};
  if (!x_.taps.empty()) tx = x_.taps[size_t(bx)];
  if (!y_.taps.empty()) ty = y_.taps[size_t(by)];
  // Across first, then down.
  auto across = [&](size_t row) {
    const pixel4* a = fs.pixels.data() + row * width + size_t(tx.index);
    return tx.weight ? blend_cells(a[0], a[1], tx.weight) : a[0];
  };
  const pixel4 top = across(size_t(ty.index));
  return ty.weight ? blend_cells(top, across(size_t(ty.index) + 1), ty.weight) : top;
}

// The white point is taken from the picture as written.
void rendered_picture::count_levels() {
  const file_state& fs = ctx_.fs;
  own_levels_.resize(1);
  auto& levels = own_levels_[0];
  const int64_t bw = base_length(x_, fs.image_width), bh = base_length(y_, fs.image_height);
  for (int64_t by = 0; by < bh; by++)
    for (int64_t bx = 0; bx < bw; bx++) {
      const pixel4 p = base_cell(bx, by);
      for (size_t k = 0; k < 3; k++) levels[k][p[k] >> 3]++;
    }
  levels_ = &levels;
}

const pixel4* rendered_picture::plain_row(int64_t by) const {
  // Square sites (no resampling, no repeat across): output cells are the
  // picture's own, read straight from its row.
  if (!x_.taps.empty() || !y_.taps.empty() || x_.repeat != 1) return nullptr;
  return ctx_.fs.pixels.data() + size_t(by) * size_t(ctx_.fs.image_width);
}

void rendered_picture::row8(int64_t y, uint8_t* dst) const {
  const uint8_t* level = curve8_.data();
  const int64_t by = y / y_.repeat;
  if (const pixel4* src = plain_row(by)) {
    for (int64_t x = 0; x < width_; x++, dst += 3) {
      dst[0] = level[src[x][0]];
      dst[1] = level[src[x][1]];
      dst[2] = level[src[x][2]];
    }
    return;
  }
  for (int64_t x = 0, bx = 0; x < width_; bx++) {
    const pixel4 c = base_cell(bx, by);
    const uint8_t rgb[3] = {level[c[0]], level[c[1]], level[c[2]]};
    for (int64_t j = 0; j < x_.repeat && x < width_; j++, x++, dst += 3) {
      dst[0] = rgb[0];
      dst[1] = rgb[1];
      dst[2] = rgb[2];
    }
  }
}

void rendered_picture::row16(int64_t y, uint16_t* dst) const {
  const uint16_t* scale = scale16_.empty() ? nullptr : scale16_.data();
  const int64_t by = y / y_.repeat;
  if (const pixel4* src = plain_row(by)) {
    for (int64_t x = 0; x < width_; x++, dst += 3)
      for (size_t k = 0; k < 3; k++) dst[k] = scale ? scale[src[x][k]] : src[x][k];
    return;
  }
  for (int64_t x = 0, bx = 0; x < width_; bx++) {
    pixel4 c = base_cell(bx, by);
    if (scale)
      for (size_t k = 0; k < 3; k++) c[k] = scale[c[k]];
    for (int64_t j = 0; j < x_.repeat && x < width_; j++, x++, dst += 3) {
      dst[0] = c[0];
      dst[1] = c[1];
      dst[2] = c[2];
    }
  }
}

void rendered_picture::row16_be(int64_t y, uint8_t* dst) const {
  const pixel4* src = scale16_.empty() ? plain_row(y / y_.repeat) : nullptr;
  if (src) {
    for (int64_t x = 0; x < width_; x++)
      for (size_t k = 0; k < 3; k++, dst += 2) {
        dst[0] = uint8_t(src[x][k] >> 8);
        dst[1] = uint8_t(src[x][k]);
      }
    return;
  }
  std::vector<uint16_t> values(row_samples());
  row16(y, values.data());
  for (uint16_t v : values) {
    *dst++ = uint8_t(v >> 8);
    *dst++ = uint8_t(v);
  }
}

} // namespace ortix
