// Resampling a picture of non-square sites to its true shape: linear
// interpolation along the axis the sites are stretched on, in fixed point so
// that every host gives the same bytes.
#include "output/resample.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

#include "core/readers.h"

namespace ortix {

namespace {

// Magnified lengths beyond this are refused long before; the bound keeps the
// arithmetic inside 64 bits.
constexpr double length_cap = 0x1p62;

// The magnification pixel_aspect asks for on each axis.
struct site_factors {
  double x = 1, y = 1;
};

site_factors factors_of(const file_state& fs) {
  site_factors f;
  const double a = fs.pixel_aspect;
  if (!(std::isfinite(a) && a > 0) || a == 1) return f;
  if (a > 1)
    f.x = std::min(a, length_cap);
  else
    f.y = std::min(1 / a, length_cap);
  return f;
}

// A factor within rounding error of a whole number is that number: a site
// aspect of 2 (or 1/2) repeats cells exactly as the stretches do.
bool is_whole(double f, int64_t& n) {
  const double r = std::round(f);
  if (!(std::fabs(r) < length_cap) || std::fabs(f - r) > 1e-9 * std::max(1.0, std::fabs(r)))
    return false;
  n = static_cast<int64_t>(r);
  return true;
}

// The magnification of an axis: its stretch times the site factor.  A
// stretch below one (no picture along that axis) is left as it is.
double axis_factor(int stretch, double f) {
  return stretch < 1 ? double(stretch) : double(stretch) * f;
}

// n cells repeated `stretch` times and magnified by f: exact for a whole
// total factor, else to the nearest cell (never below one).
int64_t magnified_length(int64_t n, int stretch, double f) {
  const double total = axis_factor(stretch, f);
  int64_t whole = 0;
  if (is_whole(total, whole) && std::fabs(double(n) * total) < length_cap) return n * whole;
  if (!(n > 0 && total > 0)) return 0;
  return static_cast<int64_t>(std::clamp(std::floor(double(n) * total + 0.5), 1.0, length_cap));
}

// Where output cell d of dst cells takes its value from src cells: cell
// `index`, blended with the next one by weight / 65536.  Cell centres line
// up, and the ends repeat the edge cells.
struct tap {
  int index;
  uint32_t weight;
};

std::vector<tap> taps_for(int src, int dst) {
  std::vector<tap> taps(size_t(dst), tap{0, 0});
  for (int d = 0; d < dst; d++) {
    const double s = (d + 0.5) * src / dst - 0.5;
    tap& t = taps[size_t(d)];
    if (s <= 0) continue;
    if (s >= src - 1) {
      t.index = src - 1;
      continue;
    }
    t.index = static_cast<int>(s);
    t.weight = static_cast<uint32_t>(std::lround((s - t.index) * 65536));
    if (t.weight == 65536) t = {t.index + 1, 0};
  }
  return taps;
}

inline pixel4 blend(const pixel4& a, const pixel4& b, uint32_t weight) {
  pixel4 out;
  for (size_t k = 0; k < 4; k++)
    out[k] = static_cast<uint16_t>((a[k] * (65536 - weight) + b[k] * weight + 32768) >> 16);
  return out;
}

// Resamples the picture to new_length cells along one axis: across the
// columns (every row widened or narrowed) or down the rows.  Output cells
// are made in memory order either way; the one with which a cell is blended
// lies one cell over or one row down.
void resample_axis(context& ctx, bool columns, int new_length) {
  file_state& fs = ctx.fs;
  const int width = fs.image_width, height = fs.image_height;
  const int out_width = columns ? new_length : width;
  const int out_height = columns ? height : new_length;
  const std::vector<tap> taps = taps_for(columns ? width : height, new_length);
  std::vector<pixel4> out =
      alloc_buffer<pixel4>(ctx, uint64_t(out_width) * uint64_t(out_height), "write_ppm()");
  const size_t next = columns ? 1 : size_t(width);
  for (int y = 0; y < out_height; y++) {
    pixel4* dst = out.data() + size_t(y) * size_t(out_width);
    for (int x = 0; x < out_width; x++) {
      const tap& t = taps[size_t(columns ? x : y)];
      const size_t at = columns ? size_t(y) * size_t(width) + size_t(t.index)
                                : size_t(t.index) * size_t(width) + size_t(x);
      const pixel4* a = fs.pixels.data() + at;
      dst[x] = t.weight ? blend(a[0], a[next], t.weight) : a[0];
    }
  }
  fs.pixels = std::move(out);
  (columns ? fs.image_width : fs.image_height) = new_length;
}

// The white point is taken from the picture as written.
void count_levels(context& ctx) {
  for (auto& channel : ctx.level_histogram) channel.fill(0);
  for (const pixel4& p : ctx.fs.pixels)
    for (size_t k = 0; k < 3; k++) ctx.level_histogram[k][p[k] >> 3]++;
}

} // namespace

void magnified_size(const file_state& fs, int64_t& width, int64_t& height) {
  const site_factors f = factors_of(fs);
  width = magnified_length(width, fs.x_stretch, f.x);
  height = magnified_length(height, fs.y_stretch, f.y);
}

void fit_to_site_shape(context& ctx) {
  file_state& fs = ctx.fs;
  const site_factors f = factors_of(fs);
  int64_t out_width = fs.image_width, out_height = fs.image_height;
  magnified_size(fs, out_width, out_height);
  fs.pixel_aspect = 1;
  if (f.x == 1 && f.y == 1) return;
  if (fs.image_width <= 0 || fs.image_height <= 0 ||
      fs.pixels.size() < size_t(fs.image_width) * size_t(fs.image_height))
    return;

  // Bounded like a decoded picture before anything is allocated.
  const uint64_t w = uint64_t(std::max<int64_t>(out_width, 0));
  const uint64_t h = uint64_t(std::max<int64_t>(out_height, 0));
  if (w > ctx.max_cells || h > ctx.max_cells || (w && h > ctx.max_cells / w)) {
    char limit[64];
    std::snprintf(limit, sizeof limit, "at most %llu cells per picture",
                  static_cast<unsigned long long>(ctx.max_cells));
    size_limit_exceeded(ctx, "write_ppm()", limit);
  }

  // On each axis a whole factor becomes the stretch; any other is resampled.
  auto fit_axis = [&](int& stretch, double factor, bool columns, int64_t length) {
    int64_t whole = 0;
    if (is_whole(axis_factor(stretch, factor), whole)) {
      stretch = static_cast<int>(std::clamp<int64_t>(whole, INT_MIN, INT_MAX));
      return false;
    }
    resample_axis(ctx, columns, static_cast<int>(length));
    stretch = 1;
    return true;
  };
  const bool across = fit_axis(fs.x_stretch, f.x, true, out_width);
  const bool down = fit_axis(fs.y_stretch, f.y, false, out_height);
  if (across || down) count_levels(ctx);
}

} // namespace ortix
