// SPDX-License-Identifier: MIT
// The output shape of a picture of non-square sites: linear interpolation
// along the axis the sites are stretched on, in fixed point so that every
// host gives the same bytes.
#include "output/resample.h"

#include <algorithm>
#include <cmath>
#include <vector>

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

// Where output cell d of dst cells takes its value from src cells.  Cell
// centres line up, and the ends repeat the edge cells.
std::vector<site_tap> taps_for(int64_t src, int64_t dst) {
  std::vector<site_tap> taps(size_t(std::max<int64_t>(dst, 0)));
  for (int64_t d = 0; d < dst; d++) {
    const double s = (double(d) + 0.5) * double(src) / double(dst) - 0.5;
    site_tap& t = taps[size_t(d)];
    if (s <= 0) continue;
    if (s >= double(src - 1)) {
      t.index = static_cast<int>(src - 1);
      continue;
    }
    t.index = static_cast<int>(s);
    t.weight = static_cast<uint32_t>(std::lround((s - t.index) * 65536));
    if (t.weight == 65536) t = {t.index + 1, 0};
  }
  return taps;
}

// One axis of n source cells, repeated `stretch` times and magnified by f:
// a whole total factor repeats cells, any other resamples.
site_axis axis_of(int64_t n, int stretch, double f) {
  site_axis a;
  a.length = std::max<int64_t>(magnified_length(n, stretch, f), 0);
  int64_t whole = 0;
  if (is_whole(axis_factor(stretch, f), whole)) {
    a.repeat = std::max<int64_t>(whole, 1);
    return a;
  }
  if (n > 0) a.taps = taps_for(n, a.length);
  return a;
}

} // namespace

void magnified_size(const file_state& fs, int64_t& width, int64_t& height) {
  const site_factors f = factors_of(fs);
  width = magnified_length(width, fs.x_stretch, f.x);
  height = magnified_length(height, fs.y_stretch, f.y);
}

void site_axes(const file_state& fs, site_axis& across, site_axis& down) {
  const site_factors f = factors_of(fs);
  across = axis_of(std::max(fs.image_width, 0), fs.x_stretch, f.x);
  down = axis_of(std::max(fs.image_height, 0), fs.y_stretch, f.y);
}

} // namespace ortix
