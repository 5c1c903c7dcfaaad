// SPDX-License-Identifier: MIT
// DNG opcode lists (DNG specification, chapter 7): each list is a count and
// a sequence of opcodes, every one with its ID, the DNG version it needs,
// flags (bit 0: optional) and a parameter block of a stated size, all
// big-endian.  The list is file data like any other: every count and size is
// checked against the bytes that are there before anything is read or done.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/readers.h"
#include "core/workers.h"
#include "processing/dng.h"

namespace ortix {

namespace {

// Big-endian values from a byte span; reading past the end gives 0 and
// clears ok.
class be_reader {
public:
  explicit be_reader(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  uint32_t u32() {
    if (!take(4)) return 0;
    const uint8_t* p = bytes_.data() + pos_ - 4;
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
  }
  uint16_t u16() {
    if (!take(2)) return 0;
    const uint8_t* p = bytes_.data() + pos_ - 2;
    return uint16_t(p[0] << 8 | p[1]);
  }
  double f64() {
    uint64_t hi = u32(), lo = u32();
    uint64_t bits = hi << 32 | lo;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    if (!std::isfinite(d)) ok_ = false;
    return std::isfinite(d) ? d : 0;
  }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    if (!std::isfinite(f)) ok_ = false;
    return std::isfinite(f) ? f : 0;
  }
  std::span<const uint8_t> bytes(size_t n) {
    if (!take(n)) return {};
    return bytes_.subspan(pos_ - n, n);
  }
  size_t left() const { return bytes_.size() - pos_; }
  bool ok() const { return ok_; }

private:
  bool take(size_t n) {
    if (!ok_ || n > bytes_.size() - pos_) return ok_ = false;
    pos_ += n;
    return true;
  }
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// A computed sample as stored: far beyond any level a float cannot hold, and
// converting such a double would be undefined.
float to_float(double v) {
  return std::isnan(v) ? 0.0f : float(std::clamp(v, -1e30, 1e30));
}

enum opcode_id : uint32_t {
  warp_rectilinear = 1,
  warp_fisheye = 2,
  fix_vignette_radial = 3,
  fix_bad_pixels_constant = 4,
  fix_bad_pixels_list = 5,
  trim_bounds = 6,
  map_table = 7,
  map_polynomial = 8,
  gain_map = 9,
  delta_per_row = 10,
  delta_per_column = 11,
  scale_per_row = 12,
  scale_per_column = 13,
};

enum class outcome { done, unsupported, damaged };

// The samples an opcode with an area acts on: rows and columns of the stage
// from top/left up to bottom/right, every row_pitch-th row and
// col_pitch-th column, planes plane .. plane + planes - 1.
struct area {
  uint32_t top = 0, left = 0, bottom = 0, right = 0;
  uint32_t plane = 0, planes = 0, row_pitch = 1, col_pitch = 1;

  bool read(be_reader& in) {
    top = in.u32(), left = in.u32(), bottom = in.u32(), right = in.u32();
    plane = in.u32(), planes = in.u32(), row_pitch = in.u32(), col_pitch = in.u32();
    return in.ok() && bottom > top && right > left && planes >= 1 && row_pitch >= 1 &&
           col_pitch >= 1;
  }
  uint32_t rows() const { return (bottom - top - 1) / row_pitch + 1; }
  uint32_t cols() const { return (right - left - 1) / col_pitch + 1; }
};

// A column of the picture inside an area: its index j, and its index
// among the area's columns.
struct area_column {
  int j;
  uint32_t ci;
};

// The picture's columns inside the area, in order: the same for every row,
// so they are found once rather than tested at every sample.
std::vector<area_column> columns_in(const dng_planes& im, const area& a) {
  std::vector<area_column> cols;
  for (int j = 0; j < im.width; j++) {
    int64_t c = int64_t(im.left) + int64_t(j) * im.step;
    if (c < a.left || c >= a.right || (c - a.left) % a.col_pitch) continue;
    cols.push_back({j, uint32_t((c - a.left) / a.col_pitch)});
  }
  return cols;
}

// Calls row(i) for every row of the picture, in pieces of rows on the
// threads.  A row may write only its own samples, and read only samples
// that no row writes.
template <class Row> void each_row(const context& ctx, const dng_planes& im, const Row& row) {
  const int row_samples = int(std::min<int64_t>(int64_t(im.width) * im.planes, INT32_MAX));
  parallel_for(ctx, size_t(im.height), row_grain(row_samples), [&](size_t begin, size_t end) {
    for (size_t i = begin; i < end; i++) row(int(i));
  });
}

// Calls fn(sample, row index, column index) for every sample of the area,
// the indices counting the area's rows and columns.  fn changes only the
// sample it is given.
template <class Fn> void for_area(const context& ctx, dng_planes& im, const area& a, Fn fn) {
  const int last_plane = int(std::min<int64_t>(int64_t(a.plane) + a.planes, im.named_planes()));
  if (int64_t(a.plane) >= im.named_planes()) return;
  const std::vector<area_column> cols = columns_in(im, a);
  each_row(ctx, im, [&](int i) {
    int64_t r = int64_t(im.top) + int64_t(i) * im.step;
    if (r < a.top || r >= a.bottom || (r - a.top) % a.row_pitch) return;
    uint32_t ri = uint32_t((r - a.top) / a.row_pitch);
    for (const auto [j, ci] : cols)
      for (int p = int(a.plane); p < last_plane; p++) {
        fn(im.at(i, j, p), ri, ci);
        if (p == im.split_green) fn(im.at(i, j, im.planes - 1), ri, ci);
      }
  });
}

// Pixel-centre position of a sample in stage coordinates.
double centre_row(const dng_planes& im, int i) {
  return im.top + double(i) * im.step + im.step * 0.5;
}
double centre_col(const dng_planes& im, int j) {
  return im.left + double(j) * im.step + im.step * 0.5;
}

// Optical centre (relative 0..1 of the stage image) in stage coordinates and
// the distance from it to the farthest corner, which normalises radii.
struct optics {
  double cx = 0, cy = 0, m = 1;
  optics(const dng_planes& im, double rel_x, double rel_y) {
    cx = rel_x * im.stage_width, cy = rel_y * im.stage_height;
    double dx = std::max(cx, im.stage_width - cx), dy = std::max(cy, im.stage_height - cy);
    m = std::sqrt(dx * dx + dy * dy);
    if (!(m > 0)) m = 1;
  }
};

// Bilinear sample of plane p at image position (y, x) in sample units,
// clamped to the edge.
float sample_at(const dng_planes& im, const std::vector<float>& src, double y, double x, int p) {
  y = std::clamp(y, 0.0, double(im.height - 1));
  x = std::clamp(x, 0.0, double(im.width - 1));
  int y0 = int(y), x0 = int(x);
  int y1 = std::min(y0 + 1, im.height - 1), x1 = std::min(x0 + 1, im.width - 1);
  double fy = y - y0, fx = x - x0;
  auto v = [&](int r, int c) {
    return double(src[(size_t(r) * size_t(im.width) + size_t(c)) * size_t(im.planes) + size_t(p)]);
  };
  double top = v(y0, x0) * (1 - fx) + v(y0, x1) * fx;
  double bottom = v(y1, x0) * (1 - fx) + v(y1, x1) * fx;
  return to_float(top * (1 - fy) + bottom * fy);
}

// The parameters of a warp: a count of planes, for each of them K
// coefficients (the last set serving the planes beyond), and the optical
// centre.
template <int K> struct warp_params {
  uint32_t planes = 0;
  double k[4][K] = {};
  double centre_x = 0, centre_y = 0;

  // False when the block is not that, or a value is not a finite number.
  bool read(be_reader& in) {
    planes = in.u32();
    if (planes < 1 || planes > 4 || in.left() != size_t(planes) * K * 8 + 16) return false;
    for (uint32_t p = 0; p < planes; p++)
      for (double& v : k[p]) v = in.f64();
    centre_x = in.f64(), centre_y = in.f64();
    return in.ok();
  }
  const double* of_plane(int p) const { return k[std::min<uint32_t>(uint32_t(p), planes - 1)]; }
};

// A warp: for every output sample, where in the source it comes from, as
// a function of the plane's coefficients and the normalised offset from the
// optical centre.
template <int K, class Map>
void warp(const context& ctx, dng_planes& im, const warp_params<K>& w, Map map) {
  const optics o(im, w.centre_x, w.centre_y);
  const std::vector<float> src = im.data;
  each_row(ctx, im, [&](int i) {
    for (int j = 0; j < im.width; j++) {
      double dy = (centre_row(im, i) - o.cy) / o.m, dx = (centre_col(im, j) - o.cx) / o.m;
      for (int p = 0; p < im.planes; p++) {
        double sx, sy;
        map(w.of_plane(im.name_of(p)), dx, dy, sx, sy);
        double x = (o.cx + sx * o.m - im.left) / im.step - 0.5;
        double y = (o.cy + sy * o.m - im.top) / im.step - 0.5;
        if (!std::isfinite(x) || !std::isfinite(y)) x = j, y = i;
        im.at(i, j, p) = sample_at(im, src, y, x, p);
      }
    }
  });
}

outcome do_warp_rectilinear(const context& ctx, be_reader& in, dng_planes& im) {
  if (im.mosaic) return outcome::unsupported;
  warp_params<6> w;
  if (!w.read(in)) return outcome::damaged;
  warp(ctx, im, w, [](const double* c, double dx, double dy, double& sx, double& sy) {
    double r2 = dx * dx + dy * dy;
    double f = c[0] + r2 * (c[1] + r2 * (c[2] + r2 * c[3]));
    sx = f * dx + c[4] * 2 * dx * dy + c[5] * (r2 + 2 * dx * dx);
    sy = f * dy + c[5] * 2 * dx * dy + c[4] * (r2 + 2 * dy * dy);
  });
  return outcome::done;
}

outcome do_warp_fisheye(const context& ctx, be_reader& in, dng_planes& im) {
  if (im.mosaic) return outcome::unsupported;
  warp_params<4> w;
  if (!w.read(in)) return outcome::damaged;
  warp(ctx, im, w, [](const double* c, double dx, double dy, double& sx, double& sy) {
    double r = std::sqrt(dx * dx + dy * dy);
    double t = std::atan(r), t2 = t * t;
    double rd = t * (c[0] + t2 * (c[1] + t2 * (c[2] + t2 * c[3])));
    double f = r > 0 ? rd / r : c[0];
    sx = f * dx, sy = f * dy;
  });
  return outcome::done;
}

outcome do_fix_vignette(const context& ctx, be_reader& in, dng_planes& im) {
  if (in.left() != 7 * 8) return outcome::damaged;
  double k[5];
  for (double& v : k) v = in.f64();
  double rx = in.f64(), ry = in.f64();
  if (!in.ok()) return outcome::damaged;
  optics o(im, rx, ry);
  each_row(ctx, im, [&](int i) {
    for (int j = 0; j < im.width; j++) {
      double dy = (centre_row(im, i) - o.cy) / o.m, dx = (centre_col(im, j) - o.cx) / o.m;
      double r2 = dx * dx + dy * dy;
      double gain = 1 + r2 * (k[0] + r2 * (k[1] + r2 * (k[2] + r2 * (k[3] + r2 * k[4]))));
      for (int p = 0; p < im.planes; p++) im.at(i, j, p) = to_float(im.at(i, j, p) * gain);
    }
  });
  return outcome::done;
}

// Replaces every marked sample by the mean of its unmarked neighbours of
// the same color (two sites apart on a mosaic, adjacent otherwise).  Only
// unmarked samples are read and only marked ones written, so the rows may
// run in any order.
void repair_marked(const context& ctx, dng_planes& im, const std::vector<uint8_t>& bad) {
  const int d = im.mosaic ? 2 : 1;
  static const int offsets[8][2] = {{-1, 0},  {1, 0},  {0, -1}, {0, 1},
                                    {-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
  each_row(ctx, im, [&](int i) {
    for (int j = 0; j < im.width; j++) {
      if (!bad[size_t(i) * size_t(im.width) + size_t(j)]) continue;
      for (int p = 0; p < im.planes; p++) {
        double sum = 0;
        int count = 0;
        for (const auto& o : offsets) {
          int r = i + o[0] * d, c = j + o[1] * d;
          if (r < 0 || c < 0 || r >= im.height || c >= im.width) continue;
          if (bad[size_t(r) * size_t(im.width) + size_t(c)]) continue;
          sum += im.at(r, c, p), count++;
        }
        if (count) im.at(i, j, p) = to_float(sum / count);
      }
    }
  });
}

outcome do_fix_bad_constant(context& ctx, be_reader& in, dng_planes& im) {
  if (in.left() != 8) return outcome::damaged;
  uint32_t constant = in.u32(), phase = in.u32();
  if (!in.ok() || phase > 3) return outcome::damaged;
  std::vector<uint8_t> bad =
      alloc_buffer<uint8_t>(ctx, uint64_t(im.width) * uint64_t(im.height), "dng_apply_opcodes()");
  std::atomic<bool> any{false};
  each_row(ctx, im, [&](int i) {
    for (int j = 0; j < im.width; j++)
      for (int p = 0; p < im.planes; p++)
        if (double(im.at(i, j, p)) * 65535 == double(constant) ||
            std::fabs(double(im.at(i, j, p)) * 65535 - double(constant)) < 0.5) {
          bad[size_t(i) * size_t(im.width) + size_t(j)] = 1;
          any.store(true, std::memory_order_relaxed);
        }
  });
  if (any.load()) repair_marked(ctx, im, bad);
  return outcome::done;
}

outcome do_fix_bad_list(context& ctx, be_reader& in, dng_planes& im) {
  uint32_t phase = in.u32(), points = in.u32(), rects = in.u32();
  if (!in.ok() || phase > 3 || points > in.left() / 8 || rects > in.left() / 16 ||
      in.left() != uint64_t(points) * 8 + uint64_t(rects) * 16)
    return outcome::damaged;
  std::vector<uint8_t> bad =
      alloc_buffer<uint8_t>(ctx, uint64_t(im.width) * uint64_t(im.height), "dng_apply_opcodes()");
  // Stage coordinates to sample indices, clamped to the picture.
  auto to_row = [&](int64_t r) {
    return std::clamp<int64_t>((r - im.top + (r >= im.top ? 0 : -(im.step - 1))) / im.step, -1,
                               im.height);
  };
  auto to_col = [&](int64_t c) {
    return std::clamp<int64_t>((c - im.left + (c >= im.left ? 0 : -(im.step - 1))) / im.step, -1,
                               im.width);
  };
  auto mark = [&](int64_t r0, int64_t c0, int64_t r1, int64_t c1) { // inclusive stage bounds
    int64_t i0 = std::max<int64_t>(to_row(r0), 0),
            i1 = std::min<int64_t>(to_row(r1), im.height - 1);
    int64_t j0 = std::max<int64_t>(to_col(c0), 0), j1 = std::min<int64_t>(to_col(c1), im.width - 1);
    for (int64_t i = i0; i <= i1; i++)
      for (int64_t j = j0; j <= j1; j++) bad[size_t(i) * size_t(im.width) + size_t(j)] = 1;
  };
  for (uint32_t k = 0; k < points; k++) {
    int64_t r = in.u32(), c = in.u32();
    mark(r, c, r, c);
  }
  for (uint32_t k = 0; k < rects; k++) {
    int64_t t = in.u32(), l = in.u32(), b = in.u32(), r = in.u32();
    if (b > t && r > l) mark(t, l, b - 1, r - 1);
  }
  repair_marked(ctx, im, bad);
  return outcome::done;
}

outcome do_trim(be_reader& in, dng_opcode_result& result) {
  if (in.left() != 16) return outcome::damaged;
  uint32_t t = in.u32(), l = in.u32(), b = in.u32(), r = in.u32();
  if (!in.ok() || b <= t || r <= l || b > INT32_MAX || r > INT32_MAX) return outcome::damaged;
  if (!result.trim) {
    result = {true, int(t), int(l), int(b), int(r)};
  } else {
    result.trim_top = std::max(result.trim_top, int(t));
    result.trim_left = std::max(result.trim_left, int(l));
    result.trim_bottom = std::min(result.trim_bottom, int(b));
    result.trim_right = std::min(result.trim_right, int(r));
  }
  return outcome::done;
}

outcome do_map_table(const context& ctx, be_reader& in, dng_planes& im) {
  area a;
  if (!a.read(in)) return outcome::damaged;
  uint32_t size = in.u32();
  if (!in.ok() || size < 1 || size > 65536 || in.left() != size_t(size) * 2)
    return outcome::damaged;
  std::vector<float> table(size);
  for (float& v : table) v = float(in.u16() / 65535.0);
  for_area(ctx, im, a, [&](float& x, uint32_t, uint32_t) {
    long index = std::isnan(x) ? 0 : std::lround(std::clamp(double(x), 0.0, 1.0) * 65535);
    x = table[size_t(std::min<long>(index, long(size) - 1))];
  });
  return outcome::done;
}

outcome do_map_polynomial(const context& ctx, be_reader& in, dng_planes& im) {
  area a;
  if (!a.read(in)) return outcome::damaged;
  uint32_t degree = in.u32();
  if (!in.ok() || degree > 8 || in.left() != size_t(degree + 1) * 8) return outcome::damaged;
  double c[9] = {};
  for (uint32_t k = 0; k <= degree; k++) c[k] = in.f64();
  if (!in.ok()) return outcome::damaged;
  for_area(ctx, im, a, [&](float& x, uint32_t, uint32_t) {
    double v = 0;
    for (int k = int(degree); k >= 0; k--) v = v * x + c[k];
    x = std::isnan(v) ? 0.0f : float(std::clamp(v, 0.0, 1.0));
  });
  return outcome::done;
}

// Where a position (0..1 across the stage) falls among the n points of a
// gain map spaced `spacing` apart from `origin`: point `at`, blended with
// point `next` by `weight`, clamped to the map's ends.
struct map_point {
  uint32_t at, next;
  double weight;
};
map_point map_point_at(double position, uint32_t n, double spacing, double origin) {
  const double f = n > 1 ? std::clamp((position - origin) / spacing, 0.0, double(n - 1)) : 0;
  const uint32_t at = uint32_t(f);
  return {at, std::min(at + 1, n - 1), f - at};
}

outcome do_gain_map(const context& ctx, be_reader& in, dng_planes& im) {
  area a;
  if (!a.read(in)) return outcome::damaged;
  uint32_t nv = in.u32(), nh = in.u32();
  double sv = in.f64(), sh = in.f64(), ov = in.f64(), oh = in.f64();
  uint32_t np = in.u32();
  if (!in.ok() || nv < 1 || nh < 1 || np < 1 || np > 4 || (nv > 1 && !(sv > 0)) ||
      (nh > 1 && !(sh > 0)) || uint64_t(nv) * nh * np * 4 != in.left())
    return outcome::damaged;
  std::vector<float> gains(size_t(nv) * nh * np);
  for (float& g : gains) g = in.f32();
  if (!in.ok()) return outcome::damaged;
  auto gain = [&](uint32_t v, uint32_t h, uint32_t p) {
    return double(gains[(size_t(v) * nh + h) * np + p]);
  };
  if (int64_t(a.plane) >= im.named_planes()) return outcome::done; // no such plane here
  const int last_plane = int(std::min<int64_t>(int64_t(a.plane) + a.planes, im.named_planes()));
  // The map's columns are the same for every row.
  const std::vector<area_column> cols = columns_in(im, a);
  std::vector<map_point> across(cols.size());
  for (size_t k = 0; k < cols.size(); k++)
    across[k] = map_point_at(centre_col(im, cols[k].j) / im.stage_width, nh, sh, oh);
  each_row(ctx, im, [&](int i) {
    int64_t r = int64_t(im.top) + int64_t(i) * im.step;
    if (r < a.top || r >= a.bottom || (r - a.top) % a.row_pitch) return;
    const map_point v = map_point_at(centre_row(im, i) / im.stage_height, nv, sv, ov);
    for (size_t k = 0; k < cols.size(); k++) {
      const int j = cols[k].j;
      const map_point& h = across[k];
      for (int p = int(a.plane); p < last_plane; p++) {
        uint32_t mp = std::min(uint32_t(p) - a.plane, np - 1);
        double g = (gain(v.at, h.at, mp) * (1 - h.weight) + gain(v.at, h.next, mp) * h.weight) *
                       (1 - v.weight) +
                   (gain(v.next, h.at, mp) * (1 - h.weight) + gain(v.next, h.next, mp) * h.weight) *
                       v.weight;
        im.at(i, j, p) = to_float(im.at(i, j, p) * g);
        if (p == im.split_green)
          im.at(i, j, im.planes - 1) = to_float(im.at(i, j, im.planes - 1) * g);
      }
    }
  });
  return outcome::done;
}

// DeltaPerRow/Column and ScalePerRow/Column: one value per row (or column)
// of the area, added or multiplied.
outcome do_per_line(const context& ctx, be_reader& in, dng_planes& im, bool per_row, bool scale) {
  area a;
  if (!a.read(in)) return outcome::damaged;
  uint32_t n = in.u32();
  uint32_t lines = per_row ? a.rows() : a.cols();
  if (!in.ok() || n != lines || in.left() != size_t(n) * 4) return outcome::damaged;
  std::vector<float> values(n);
  for (float& v : values) v = in.f32();
  if (!in.ok()) return outcome::damaged;
  for_area(ctx, im, a, [&](float& x, uint32_t ri, uint32_t ci) {
    float v = values[per_row ? ri : ci];
    x = scale ? x * v : x + v;
  });
  return outcome::done;
}

outcome apply_one(context& ctx, uint32_t id, be_reader& in, dng_planes& im,
                  dng_opcode_result& result) {
  switch (id) {
  case warp_rectilinear:
    return do_warp_rectilinear(ctx, in, im);
  case warp_fisheye:
    return do_warp_fisheye(ctx, in, im);
  case fix_vignette_radial:
    return do_fix_vignette(ctx, in, im);
  case fix_bad_pixels_constant:
    return do_fix_bad_constant(ctx, in, im);
  case fix_bad_pixels_list:
    return do_fix_bad_list(ctx, in, im);
  case trim_bounds:
    return do_trim(in, result);
  case map_table:
    return do_map_table(ctx, in, im);
  case map_polynomial:
    return do_map_polynomial(ctx, in, im);
  case gain_map:
    return do_gain_map(ctx, in, im);
  case delta_per_row:
  case delta_per_column:
    return do_per_line(ctx, in, im, id == delta_per_row, false);
  case scale_per_row:
  case scale_per_column:
    return do_per_line(ctx, in, im, id == scale_per_row, true);
  default:
    return outcome::unsupported;
  }
}

} // namespace

dng_opcode_result dng_apply_opcodes(context& ctx, std::span<const uint8_t> list, dng_planes& im) {
  dng_opcode_result result;
  if (list.empty() || im.width <= 0 || im.height <= 0 || im.planes < 1 || im.step < 1 ||
      im.data.size() != size_t(im.width) * size_t(im.height) * size_t(im.planes))
    return result;
  if (im.stage_width <= 0) im.stage_width = im.width * im.step;
  if (im.stage_height <= 0) im.stage_height = im.height * im.step;
  const char* name = ctx.fs.in_name.c_str();
  be_reader in(list);
  uint32_t count = in.u32();
  if (!in.ok() || count > dng_limits::max_opcodes || count > in.left() / 16) {
    std::fprintf(ctx.err, "%s: damaged DNG opcode list\n", name);
    return result;
  }
  for (uint32_t k = 0; k < count; k++) {
    uint32_t id = in.u32(), version = in.u32(), flags = in.u32(), size = in.u32();
    (void)version;
    std::span<const uint8_t> params = in.bytes(size);
    if (!in.ok()) {
      std::fprintf(ctx.err, "%s: damaged DNG opcode list\n", name);
      return result;
    }
    be_reader args(params);
    outcome o = apply_one(ctx, id, args, im, result);
    if (o == outcome::done || (flags & 1)) continue; // an optional one may be left out
    std::fprintf(ctx.err,
                 o == outcome::damaged ? "%s: damaged DNG opcode %u skipped\n"
                                       : "%s: DNG opcode %u not supported, skipped\n",
                 name, id);
  }
  return result;
}

} // namespace ortix
