// SPDX-License-Identifier: MIT
// The DNG raw-image stages (DNG specification, chapter 5, "Mapping Raw
// Values to Linear Reference Values", and chapter 7 for where each opcode
// list runs):
//   after decoding   OpcodeList1 on the values as read, then the whole
//                    linearization table;
//   before scaling   black levels per site of the repeat pattern plus the
//                    row and column deltas, white levels per sample, then
//                    OpcodeList2; the data leaves with black 0, white 65535;
//   after demosaic   OpcodeList3, then TrimBounds and the default crop.
// Files whose level tags say nothing the black_level and white_level fields
// cannot hold go through the scalar levels of the scaling stage unchanged.
#include <algorithm>
#include <cmath>

#include "core/readers.h"
#include "core/workers.h"
#include "processing/dng.h"
#include "processing/processing.h"

namespace ortix {

namespace {

// Whether the DNG record describes the raster that was decoded.
bool record_applies(const context& ctx) {
  const file_state& fs = ctx.fs;
  const dng_info& d = fs.dng_tags;
  return fs.dng_version && d.have_raw && d.raw.width == fs.sensor_width &&
         d.raw.height == fs.sensor_height && !fs.fuji_diag_width && !fs.fuji_secondary &&
         !fs.pixels.empty() &&
         fs.pixels.size() == size_t(fs.grid_width) * size_t(std::max(fs.grid_height, 0));
}

struct active_area {
  int top = 0, left = 0, width = 0, height = 0;
};

active_area active_of(const file_state& fs) {
  const dng_raw_record& r = fs.dng_tags.raw;
  if (!r.have_active) return {0, 0, fs.sensor_width, fs.sensor_height};
  return {int(r.active[0]), int(r.active[1]), int(r.active[3] - r.active[1]),
          int(r.active[2] - r.active[0])};
}

int planes_of(const file_state& fs) {
  return fs.cfa_pattern ? 1 : std::clamp(fs.color_count, 1, 4);
}

// The decoded sites (or pixels) of the visible area as one opcode picture:
// a mosaic is one plane of sites, each in the cell channel of its color.
dng_planes sites_image(context& ctx, int width, int height) {
  file_state& fs = ctx.fs;
  dng_planes im;
  im.width = width, im.height = height, im.planes = planes_of(fs);
  im.mosaic = fs.cfa_pattern != 0;
  im.data = allocate_floats(ctx, uint64_t(width) * uint64_t(height) * uint64_t(im.planes),
                            "dng_planes()");
  return im;
}

// Calls fn(sample, row, column, plane) for every site, in pieces of rows on
// the threads.  fn must touch nothing but the site and what belongs to it
// alone.  On a half-size grid two rows of sites share a row of cells, and
// may share a sample: a piece starts on an even row, so that such rows run
// in order on one thread.
template <class Fn> void for_sites(context& ctx, int width, int height, Fn fn) {
  file_state& fs = ctx.fs;
  const int h = fs.half_grid, planes = planes_of(fs);
  const size_t grain = (row_grain(width) + 1) & ~size_t(1);
  parallel_for(ctx, size_t(std::max(height, 0)), grain, [&](size_t begin, size_t end) {
    for (int r = int(begin); r < int(end); r++)
      for (int c = 0; c < width; c++) {
        size_t cell = size_t(r >> h) * size_t(fs.grid_width) + size_t(c >> h);
        if (cell >= fs.pixels.size()) continue;
        if (fs.cfa_pattern)
          fn(fs.pixels[cell][size_t(color_at(fs.cfa_pattern, r, c))], r, c, 0);
        else
          for (int p = 0; p < planes; p++) fn(fs.pixels[cell][size_t(p)], r, c, p);
      }
  });
}

uint16_t to_sample(double x, double scale, double ceiling) {
  double v = std::round(x * scale);
  return uint16_t(!(v > 0) ? 0 : v >= ceiling ? ceiling : v);
}

void keep_trim(dng_info& d, const dng_opcode_result& r, int dy, int dx) {
  if (!r.trim) return;
  int t[4] = {r.trim_top - dy, r.trim_left - dx, r.trim_bottom - dy, r.trim_right - dx};
  if (!d.have_trim) {
    std::copy(t, t + 4, d.trim);
    d.have_trim = true;
    return;
  }
  d.trim[0] = std::max(d.trim[0], t[0]), d.trim[1] = std::max(d.trim[1], t[1]);
  d.trim[2] = std::min(d.trim[2], t[2]), d.trim[3] = std::min(d.trim[3], t[3]);
}

bool all_equal(const std::vector<double>& v) {
  return std::all_of(v.begin(), v.end(), [&](double x) { return x == v.front(); });
}

// The black level of every site, in the units of the decoded samples: the
// repeat pattern and the deltas, or one value for all (the command line's,
// when given).  Floating-point samples arrive scaled so that their white
// level is 65535, and their black levels are scaled alike.
class black_map {
public:
  black_map(const file_state& fs, const active_area& a, const double* unit, bool uniform)
      : uniform_(fs.black_level) {
    const dng_raw_record& r = fs.dng_tags.raw;
    samples_ = planes_of(fs);
    std::copy(unit, unit + 4, unit_);
    if (uniform) return;
    uniform_ = r.black.empty() ? 0 : r.black[0];
    if (r.black.size() == size_t(r.repeat_rows) * r.repeat_cols * size_t(samples_)) {
      pattern_ = r.black;
      rows_ = int(r.repeat_rows), cols_ = int(r.repeat_cols);
    } else if (!r.black.empty()) {
      double sum = 0;
      for (double b : r.black) sum += b;
      uniform_ = sum / double(r.black.size());
    }
    if (r.black_delta_h.size() == size_t(a.width)) delta_h_ = r.black_delta_h;
    if (r.black_delta_v.size() == size_t(a.height)) delta_v_ = r.black_delta_v;
    dy_ = fs.crop_top - a.top, dx_ = fs.crop_left - a.left;
    scaled_ = true;
  }
  // Whether the sites differ at all.
  bool varies() const {
    return (!pattern_.empty() && !all_equal(pattern_)) ||
           std::any_of(delta_h_.begin(), delta_h_.end(), [](double v) { return v != 0; }) ||
           std::any_of(delta_v_.begin(), delta_v_.end(), [](double v) { return v != 0; });
  }
  // Notes the repeat pattern's row and column of the sites of a width x
  // height picture, which at() then looks up.
  void index_sites(int width, int height) {
    if (pattern_.empty()) return;
    pattern_row_.resize(size_t(std::max(height, 0)));
    for (size_t r = 0; r < pattern_row_.size(); r++) pattern_row_[r] = pos_mod(int(r) + dy_, rows_);
    pattern_col_.resize(size_t(std::max(width, 0)));
    for (size_t c = 0; c < pattern_col_.size(); c++) pattern_col_[c] = pos_mod(int(c) + dx_, cols_);
  }
  double at(int row, int col, int sample) const {
    const double unit = scaled_ ? unit_[sample] : 1;
    if (pattern_.empty() && delta_h_.empty() && delta_v_.empty()) return uniform_ * unit;
    int ar = row + dy_, ac = col + dx_; // active-area coordinates
    auto pattern_row = [&] {
      return size_t(row) < pattern_row_.size() ? pattern_row_[size_t(row)] : pos_mod(ar, rows_);
    };
    auto pattern_col = [&] {
      return size_t(col) < pattern_col_.size() ? pattern_col_[size_t(col)] : pos_mod(ac, cols_);
    };
    double b = pattern_.empty()
                   ? uniform_
                   : pattern_[(size_t(pattern_row()) * size_t(cols_) + size_t(pattern_col())) *
                                  size_t(samples_) +
                              size_t(sample)];
    if (ar >= 0 && size_t(ar) < delta_v_.size()) b += delta_v_[size_t(ar)];
    if (ac >= 0 && size_t(ac) < delta_h_.size()) b += delta_h_[size_t(ac)];
    return b * unit;
  }

private:
  static int pos_mod(int v, int m) { return ((v % m) + m) % m; }
  double uniform_;
  double unit_[4] = {1, 1, 1, 1};
  bool scaled_ = false;
  int samples_ = 1, rows_ = 1, cols_ = 1, dy_ = 0, dx_ = 0;
  std::vector<double> pattern_, delta_h_, delta_v_;
  std::vector<int> pattern_row_, pattern_col_; // by site row and column, see index_sites
};

} // namespace

void dng_after_decode(context& ctx) {
  file_state& fs = ctx.fs;
  if (!record_applies(ctx)) return;
  dng_info& d = fs.dng_tags;
  const int width = fs.image_width, height = fs.image_height;
  d.sites_width = width, d.sites_height = height;
  const active_area a = active_of(fs);
  if (!d.raw.opcodes[0].empty()) {
    dng_planes im = sites_image(ctx, width, height);
    for_sites(ctx, width, height,
              [&](uint16_t& v, int r, int c, int p) { im.at(r, c, p) = float(v / 65535.0); });
    // List 1 works on the stored raster, of which the picture is a part.
    im.top = fs.crop_top, im.left = fs.crop_left;
    im.stage_width = fs.sensor_width, im.stage_height = fs.sensor_height;
    keep_trim(d, dng_apply_opcodes(ctx, d.raw.opcodes[0], im), a.top, a.left);
    for_sites(ctx, width, height, [&](uint16_t& v, int r, int c, int p) {
      v = to_sample(im.at(r, c, p), 65535, 65535);
    });
  }
  const std::vector<uint16_t>& table = d.raw.linearization;
  if (!table.empty() && d.raw.sample_format != 3) {
    const size_t last = table.size() - 1;
    for_sites(ctx, width, height,
              [&](uint16_t& v, int, int, int) { v = table[std::min<size_t>(v, last)]; });
  }
}

void dng_before_scale(context& ctx) {
  file_state& fs = ctx.fs;
  if (!record_applies(ctx) || !fs.dng_tags.sites_width) return;
  dng_info& d = fs.dng_tags;
  d.colors_before_scale = fs.color_count;
  const dng_raw_record& r = d.raw;
  const int width = d.sites_width, height = d.sites_height;
  const active_area a = active_of(fs);
  const int planes = planes_of(fs);
  double white[4], unit[4] = {1, 1, 1, 1};
  for (int s = 0; s < 4; s++) {
    white[s] = r.white.size() == size_t(planes) ? r.white[size_t(std::min(s, planes - 1))]
               : !r.white.empty()               ? r.white[0]
               : r.sample_format == 3           ? 1
                                                : fs.white_level;
    if (r.sample_format == 3) {
      unit[s] = white[s] > 0 ? 65535 / white[s] : 1;
      white[s] = 65535;
    }
  }
  // A black level given on the command line holds for every site.
  black_map black(fs, a, unit, ctx.opt.opt_black >= 0);
  bool whites_differ = r.white.size() == size_t(planes) && planes > 1 && !all_equal(r.white);
  if (!black.varies() && !whites_differ && r.opcodes[1].empty()) return;

  dng_planes im = sites_image(ctx, width, height);
  black.index_sites(width, height);
  for_sites(ctx, width, height, [&](uint16_t& v, int row, int col, int p) {
    double b = black.at(row, col, p), range = white[p] - b;
    im.at(row, col, p) = range > 0 ? float(std::clamp((v - b) / range, -1e6, 1e6)) : 0.0f;
  });
  im.top = fs.crop_top - a.top, im.left = fs.crop_left - a.left;
  im.stage_width = a.width, im.stage_height = a.height;
  if (!r.opcodes[1].empty()) keep_trim(d, dng_apply_opcodes(ctx, r.opcodes[1], im), 0, 0);
  for_sites(ctx, width, height, [&](uint16_t& v, int row, int col, int p) {
    v = to_sample(std::clamp(double(im.at(row, col, p)), 0.0, 1.0), 65535, 65535);
  });
  fs.black_level = 0;
  fs.white_level = 65535;
}

void dng_after_demosaic(context& ctx) {
  file_state& fs = ctx.fs;
  if (!record_applies(ctx)) return;
  dng_info& d = fs.dng_tags;
  const active_area a = active_of(fs);
  const int step = 1 << fs.half_grid;
  const int dy = fs.crop_top - a.top, dx = fs.crop_left - a.left;
  const bool mosaic = fs.cfa_pattern != 0;
  // OpcodeList3 works on full-color pixels.
  if (!d.raw.opcodes[2].empty() && !mosaic) {
    dng_planes im;
    im.width = fs.image_width, im.height = fs.image_height;
    im.planes = std::clamp(fs.color_count, 1, 4);
    if (im.planes == 4 && d.colors_before_scale == 3) im.split_green = 1;
    im.top = dy, im.left = dx, im.step = step;
    im.stage_width = a.width, im.stage_height = a.height;
    im.data = allocate_floats(ctx, uint64_t(im.width) * uint64_t(im.height) * uint64_t(im.planes),
                              "dng_planes()");
    const double scale = std::max(fs.clip_level, 1);
    const size_t grain = row_grain(im.width);
    parallel_for(ctx, size_t(im.height), grain, [&](size_t begin, size_t end) {
      for (int i = int(begin); i < int(end); i++)
        for (int j = 0; j < im.width; j++)
          for (int p = 0; p < im.planes; p++)
            im.at(i, j, p) =
                float(fs.pixels[size_t(i) * size_t(im.width) + size_t(j)][size_t(p)] / scale);
    });
    keep_trim(d, dng_apply_opcodes(ctx, d.raw.opcodes[2], im), 0, 0);
    parallel_for(ctx, size_t(im.height), grain, [&](size_t begin, size_t end) {
      for (int i = int(begin); i < int(end); i++)
        for (int j = 0; j < im.width; j++)
          for (int p = 0; p < im.planes; p++)
            fs.pixels[size_t(i) * size_t(im.width) + size_t(j)][size_t(p)] =
                to_sample(im.at(i, j, p), scale, fs.clip_level);
    });
  }

  // The crop, in active-area coordinates: the default crop, narrowed by
  // TrimBounds.  The whole sensor (-M) is shown uncropped.
  if (ctx.opt.opt_margins) return;
  int64_t top = dy, left = dx;
  int64_t bottom = dy + int64_t(d.sites_height ? d.sites_height : fs.image_height * step);
  int64_t right = dx + int64_t(d.sites_width ? d.sites_width : fs.image_width * step);
  if (d.raw.have_crop && d.raw.crop_size[0] >= 1 && d.raw.crop_size[1] >= 1) {
    int64_t ox = std::llround(d.raw.crop_origin[0]), oy = std::llround(d.raw.crop_origin[1]);
    top = std::max<int64_t>(top, oy), left = std::max<int64_t>(left, ox);
    bottom = std::min<int64_t>(bottom, oy + std::llround(d.raw.crop_size[1]));
    right = std::min<int64_t>(right, ox + std::llround(d.raw.crop_size[0]));
  }
  if (d.have_trim) {
    top = std::max<int64_t>(top, d.trim[0]), left = std::max<int64_t>(left, d.trim[1]);
    bottom = std::min<int64_t>(bottom, d.trim[2]), right = std::min<int64_t>(right, d.trim[3]);
  }
  // To cells of the buffer.
  int64_t r0 = (top - dy) / step, c0 = (left - dx) / step;
  int64_t r1 = std::min<int64_t>((bottom - dy + step - 1) / step, fs.image_height);
  int64_t c1 = std::min<int64_t>((right - dx + step - 1) / step, fs.image_width);
  if (r0 < 0 || c0 < 0 || r1 <= r0 || c1 <= c0) return; // nothing sensible left: keep all
  if (r0 == 0 && c0 == 0 && r1 == fs.image_height && c1 == fs.image_width) return;
  const int new_w = int(c1 - c0), new_h = int(r1 - r0);
  cell_buffer cropped =
      allocate_cells(ctx, uint64_t(new_w) * uint64_t(new_h), "dng_after_demosaic()");
  for (int i = 0; i < new_h; i++)
    std::copy_n(fs.pixels.begin() +
                    ptrdiff_t((size_t(r0) + size_t(i)) * size_t(fs.image_width) + size_t(c0)),
                new_w, cropped.begin() + ptrdiff_t(size_t(i) * size_t(new_w)));
  fs.pixels = std::move(cropped);
  // A mosaic left as it is (document mode) keeps each site's color.
  if (mosaic) {
    uint32_t pattern = 0;
    for (int i = 0; i < 16; i++) {
      int row = i >> 1, col = i & 1;
      pattern |= uint32_t(color_at(fs.cfa_pattern, row + int(r0), col + int(c0))) << (2 * i);
    }
    fs.cfa_pattern = pattern;
  }
  fs.image_width = fs.grid_width = new_w;
  fs.image_height = fs.grid_height = new_h;
}

} // namespace ortix
