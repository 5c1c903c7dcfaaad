// SPDX-License-Identifier: MIT
// The DNG tags of a TIFF directory and the color filter pattern: what the
// walk applies to the file's state as it meets them, and the color step that
// the color tags of one directory take together at its end.
#include <algorithm>

#include "core/readers.h"
#include "parsers/parsers.h"
#include "parsers/tiff_internal.h"
#include "processing/processing.h"

namespace ortix {

namespace {

// The DNG working values hold four colors at most.
int dng_colors(const file_state& fs) {
  return std::clamp(fs.color_count, 0, 4);
}

// Cell i of the 8 x 2 tile takes the plane index of pattern byte i mod length.
void build_cfa_pattern(file_state& fs, const ifd_work& w) {
  uint8_t index[256] = {};
  int n = dng_colors(fs);
  for (int c = 0; c < n; c++) index[w.plane[c]] = static_cast<uint8_t>(c);
  uint32_t pattern = 0;
  for (unsigned i = 0; i < 16; i++)
    pattern |= uint32_t(index[w.pattern[i % w.pattern_len]] & 3) << (2 * i);
  fs.cfa_pattern = pattern;
}

// BlackLevel and its deltas add the rounded mean of their values.
void add_black_level(context& ctx, const tiff_entry& e) {
  file_state& fs = ctx.fs;
  if (e.count == 0) return; // no mean to take
  int64_t size = tiff_value_size(e.type);
  int64_t here = ctx.in_file.tell(), length = ctx.in_file.length();
  uint64_t in_file = here < length ? static_cast<uint64_t>((length - here + size - 1) / size) : 0;
  uint32_t readable = static_cast<uint32_t>(std::min<uint64_t>(e.count, in_file));
  if (!tiff_spend(ctx, readable)) return;
  double sum = 0;
  uint32_t k = 0;
  for (; k < readable; k++) sum += read_tiff_value(ctx, e.type);
  // The rest lie past the end of the file, where every value reads the same.
  if (k < e.count) sum += static_cast<double>(e.count - k) * read_tiff_value(ctx, e.type);
  fs.black_level = trunc_to_int(sum / e.count + fs.black_level + 0.5);
}

// DefaultScale: a wider than tall site doubles the columns, and so on.
void read_pixel_aspect(context& ctx) {
  file_state& fs = ctx.fs;
  uint32_t a = read_u32(ctx), b = read_u32(ctx), c = read_u32(ctx), d = read_u32(ctx);
  int32_t ad = static_cast<int32_t>(a * d), bc = static_cast<int32_t>(b * c);
  auto quotient = [](int32_t x, int32_t y, int& out) {
    if (y == 0 || (x == INT32_MIN && y == -1)) return; // no defined ratio
    out = x / y;
  };
  // A DNG site whose shape is no whole ratio widens or heightens the picture
  // by its exact aspect, which the 8-bit writer resamples to.
  const uint64_t wide = uint64_t(a) * d, high = uint64_t(b) * c;
  if (fs.dng_version && b && d && wide && high && wide % high && high % wide) {
    fs.pixel_aspect = double(wide) / double(high);
    return;
  }
  if (ad > bc)
    quotient(ad, bc, fs.x_stretch);
  else
    quotient(bc, ad, fs.y_stretch);
}

void read_dng_version(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  uint8_t version[4];
  read_bytes(x.ctx, version, 4);
  for (uint8_t b : version) fs.dng_version = fs.dng_version * 256 + b;
}

void read_cfa_plane_color(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  unsigned n = std::min<uint32_t>(x.e.count, 4);
  fs.color_count = static_cast<int>(n);
  read_bytes(x.ctx, x.w.plane, n);
  // Without a pattern in this directory there are no cells to renumber.
  if (x.w.have_pattern) build_cfa_pattern(fs, x.w);
}

void read_cfa_layout(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  if (read_u16(x.ctx) == 2) {
    fs.fuji_diag_width = static_cast<int>((int64_t(fs.sensor_width) + 1) / 2);
    fs.cfa_pattern = 0x49494949;
  }
}

void read_black_level(ifd_entry& x) {
  add_black_level(x.ctx, x.e);
}

void read_white_level(ifd_entry& x) {
  x.ctx.fs.white_level = read_u16(x.ctx);
}

void read_default_scale(ifd_entry& x) {
  read_pixel_aspect(x.ctx);
}

void read_color_matrix(ifd_entry& x) {
  for (int i = 0; i < dng_colors(x.ctx.fs); i++)
    for (int j = 0; j < 3; j++) x.w.cmatrix[i][j] = read_rational(x.ctx);
  x.w.have_cmatrix = true;
}

void read_camera_calibration(ifd_entry& x) {
  const int n = dng_colors(x.ctx.fs);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) x.w.calibration[i][j] = read_rational(x.ctx);
}

void read_analog_balance(ifd_entry& x) {
  for (int c = 0; c < dng_colors(x.ctx.fs); c++) x.w.analog_balance[c] = read_rational(x.ctx);
}

void read_as_shot_neutral(ifd_entry& x) {
  for (int c = 0; c < dng_colors(x.ctx.fs); c++) x.w.as_shot_neutral[c] = read_rational(x.ctx);
}

void read_as_shot_white_xy(ifd_entry& x) {
  double cx = read_rational(x.ctx), cy = read_rational(x.ctx);
  x.w.white_xyz[0] = cx, x.w.white_xyz[1] = cy, x.w.white_xyz[2] = 1 - cx - cy;
}

// Private data of a file that is no DNG is a directory of its own.
void read_dng_private_data(ifd_entry& x) {
  if (x.ctx.fs.dng_version) return;
  seek_to(x.ctx, x.base, read_u32(x.ctx));
  parse_ifd(x.ctx, x.base, x.depth + 1);
}

void read_active_area(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  uint32_t top = read_u32(x.ctx), left = read_u32(x.ctx);
  uint32_t bottom = read_u32(x.ctx), right = read_u32(x.ctx);
  fs.crop_top = static_cast<int>(top);
  fs.crop_left = static_cast<int>(left);
  fs.image_height = static_cast<int>(bottom - top);
  fs.image_width = static_cast<int>(right - left);
}

const ifd_tag_handler dng_handlers[] = {
    {tag::cfa_pattern, read_cfa_pattern},
    {tag::dng_version, read_dng_version},
    {tag::cfa_plane_color, read_cfa_plane_color},
    {tag::cfa_layout, read_cfa_layout},
    {tag::linearization_table, read_tone_curve},
    {tag::black_level, read_black_level},
    {tag::black_level_delta_h, read_black_level},
    {tag::black_level_delta_v, read_black_level},
    {tag::white_level, read_white_level},
    {tag::default_scale, read_default_scale},
    {tag::color_matrix1, read_color_matrix},
    {tag::color_matrix2, read_color_matrix},
    {tag::camera_calibration1, read_camera_calibration},
    {tag::camera_calibration2, read_camera_calibration},
    {tag::analog_balance, read_analog_balance},
    {tag::as_shot_neutral, read_as_shot_neutral},
    {tag::as_shot_white_xy, read_as_shot_white_xy},
    {tag::dng_private_data, read_dng_private_data},
    {tag::active_area, read_active_area},
};

} // namespace

std::span<const ifd_tag_handler> dng_tag_handlers() {
  return dng_handlers;
}

void read_cfa_pattern(ifd_entry& x) {
  context& ctx = x.ctx;
  file_state& fs = ctx.fs;
  ifd_work& w = x.w;
  unsigned len = std::min<uint32_t>(x.e.count, 16);
  if (len == 0) return; // no cells to repeat
  read_bytes(ctx, w.pattern, len);
  w.pattern_len = len;
  w.have_pattern = true;
  bool seen[256] = {};
  int distinct = 0;
  for (unsigned i = 0; i < len; i++)
    if (!seen[w.pattern[i]]) seen[w.pattern[i]] = true, distinct++;
  // Two bits per cell: a fifth color cannot be told apart.
  fs.color_count = std::min(distinct, 4);
  auto only = [&](std::initializer_list<int> codes) {
    if (static_cast<int>(codes.size()) != distinct) return false;
    for (int c : codes)
      if (!seen[c]) return false;
    return true;
  };
  if (only({3, 4, 5})) {
    w.plane[0] = 3, w.plane[1] = 4, w.plane[2] = 5;
  } else if (only({1, 3, 4, 5})) {
    w.plane[0] = 5, w.plane[1] = 3, w.plane[2] = 4, w.plane[3] = 1;
  }
  build_cfa_pattern(fs, w);
}

// The DNG color step, with the working values of one directory.
void apply_dng_color(context& ctx, ifd_work& w) {
  file_state& fs = ctx.fs;
  int n = dng_colors(fs);
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) w.calibration[i][j] *= w.analog_balance[i];
  if (w.have_cmatrix && n > 0) {
    double cam_xyz[4][3] = {};
    for (int i = 0; i < n; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < n; k++)
          cam_xyz[i][j] += w.calibration[i][k] * w.cmatrix[k][j] * w.white_xyz[j];
    set_matrix_from_xyz(ctx, cam_xyz);
  }
  if (w.as_shot_neutral[0] != 0)
    for (int c = 0; c < n; c++) fs.pre_mul[c] = static_cast<float>(1 / w.as_shot_neutral[c]);
  if (!w.have_cmatrix)
    for (int c = 0; c < n; c++)
      fs.pre_mul[c] = static_cast<float>(fs.pre_mul[c] / w.calibration[c][c]);
}

} // namespace ortix
