// SPDX-License-Identifier: MIT
// The DNG tags the walk keeps beyond what file_state holds: the full level
// tags of the raw image, its crop and opcode lists, and both calibrations of
// the color tags.  Every count is checked against the record's bounds and
// against the bytes the file still holds; a tag that does not fit is ignored.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/readers.h"
#include "parsers/dng_tags.h"
#include "parsers/tag_index.h"
#include "processing/dng.h"

namespace ortix {

namespace {

// Whether count values of the entry's type lie within the file from here.
bool fits(const context& ctx, const tiff_entry& e, uint64_t limit) {
  if (e.count == 0 || e.count > limit) return false;
  uint64_t bytes = uint64_t(e.count) * tiff_value_size(e.type);
  int64_t here = ctx.in_file.tell();
  return here >= 0 && uint64_t(here) + bytes <= uint64_t(ctx.in_file.length());
}

std::vector<double> read_numbers(context& ctx, const tiff_entry& e, uint64_t limit) {
  std::vector<double> v;
  if (!fits(ctx, e, limit) || !tiff_spend(ctx, int64_t(e.count))) return v;
  v.resize(e.count);
  for (double& x : v) x = read_tiff_value(ctx, e.type);
  return v;
}

// Reads a ColorMatrix (n rows of 3) or ForwardMatrix (3 rows of n); false
// when its size is not that of the colors already met.
bool read_matrix(context& ctx, const tiff_entry& e, double* out, int rows, int cols, int& colors) {
  int n = static_cast<int>(std::min<uint32_t>(e.count / 3, 4));
  if (n < 1 || e.count != uint32_t(n) * 3) return false;
  std::vector<double> v = read_numbers(ctx, e, 12);
  if (v.empty()) return false;
  if (colors == 0) colors = n;
  if (n != colors) return false; // matrices for another number of colors
  // rows x cols, with n rows of 3 (ColorMatrix) or 3 rows of n (ForwardMatrix).
  int r_used = rows == 3 ? 3 : n, c_used = rows == 3 ? n : 3;
  for (int r = 0; r < r_used; r++)
    for (int c = 0; c < c_used; c++) out[r * cols + c] = v[size_t(r * c_used + c)];
  return true;
}

void read_opcode_list(context& ctx, const tiff_entry& e, std::vector<uint8_t>& out) {
  if (!fits(ctx, e, dng_limits::max_opcode_bytes) || tiff_value_size(e.type) != 1 ||
      !tiff_spend(ctx, int64_t(e.count)))
    return;
  out = alloc_buffer<uint8_t>(ctx, e.count, "dng_read_tag()");
  ctx.in_file.read(out.data(), 1, out.size());
}

// One entry of the directory being walked, and the tags gathered so far.
struct dng_entry {
  context& ctx;
  const tiff_entry& e;
  dng_ifd_tags& tags;
};

void read_size(dng_entry& x) {
  if (x.e.count != 1) return;
  const int v = int(std::clamp(read_tiff_value(x.ctx, x.e.type), 0.0, 1e9));
  (x.e.tag == tag::image_width ? x.tags.width : x.tags.height) = v;
}

void read_photometric(dng_entry& x) {
  x.tags.photometric = read_u16(x.ctx);
}

void read_orientation(dng_entry& x) {
  x.tags.orientation = "50132467"[read_u16(x.ctx) & 7] - '0';
}

void read_samples(dng_entry& x) {
  x.tags.samples = std::clamp(int(read_u16(x.ctx)), 1, 4);
}

void read_sample_format(dng_entry& x) {
  x.tags.sample_format = read_u16(x.ctx);
}

void read_linearization(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, dng_limits::max_linearization);
  std::vector<uint16_t>& table = x.tags.raw.linearization;
  table.resize(v.size());
  for (size_t i = 0; i < v.size(); i++)
    table[i] = static_cast<uint16_t>(std::clamp(v[i], 0.0, 65535.0));
}

void read_black_repeat(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, 2);
  if (v.size() == 2 && v[0] >= 1 && v[1] >= 1 && v[0] <= dng_limits::max_repeat_dim &&
      v[1] <= dng_limits::max_repeat_dim)
    x.tags.raw.repeat_rows = uint32_t(v[0]), x.tags.raw.repeat_cols = uint32_t(v[1]);
}

void read_black(dng_entry& x) {
  x.tags.raw.black =
      read_numbers(x.ctx, x.e, 4 * dng_limits::max_repeat_dim * dng_limits::max_repeat_dim);
}

void read_black_delta(dng_entry& x) {
  dng_raw_record& raw = x.tags.raw;
  (x.e.tag == tag::black_level_delta_h ? raw.black_delta_h : raw.black_delta_v) =
      read_numbers(x.ctx, x.e, dng_limits::max_deltas);
}

void read_white(dng_entry& x) {
  x.tags.raw.white = read_numbers(x.ctx, x.e, 4);
}

void read_default_scale(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, 2);
  if (v.size() == 2 && v[0] > 0 && v[1] > 0)
    x.tags.raw.default_scale[0] = v[0], x.tags.raw.default_scale[1] = v[1];
}

void read_crop(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, 2);
  if (v.size() != 2 || !(v[0] >= 0 && v[1] >= 0 && v[0] < 1e6 && v[1] < 1e6)) return;
  dng_raw_record& raw = x.tags.raw;
  const bool size = x.e.tag == tag::default_crop_size;
  double* dst = size ? raw.crop_size : raw.crop_origin;
  dst[0] = v[0], dst[1] = v[1];
  if (size) raw.have_crop = true;
}

void read_active_area(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, 4);
  if (v.size() != 4) return;
  dng_raw_record& raw = x.tags.raw;
  for (int i = 0; i < 4; i++) raw.active[i] = uint32_t(std::clamp(v[size_t(i)], 0.0, 1e9));
  raw.have_active = raw.active[2] > raw.active[0] && raw.active[3] > raw.active[1];
}

void read_opcodes(dng_entry& x) {
  const unsigned k = x.e.tag == tag::opcode_list1 ? 0 : x.e.tag == tag::opcode_list2 ? 1 : 2;
  read_opcode_list(x.ctx, x.e, x.tags.raw.opcodes[k]);
}

void read_color_matrix(dng_entry& x) {
  dng_color_record& col = x.tags.color;
  const int k = x.e.tag == tag::color_matrix1 ? 0 : 1;
  if (read_matrix(x.ctx, x.e, &col.color_matrix[k][0][0], 4, 3, col.colors))
    x.tags.matrix_mask |= 1 << k;
}

void read_calibration(dng_entry& x) {
  dng_color_record& col = x.tags.color;
  const int k = x.e.tag == tag::camera_calibration1 ? 0 : 1;
  const uint32_t count = x.e.count;
  int n = static_cast<int>(std::lround(std::sqrt(double(std::min<uint32_t>(count, 16)))));
  if (n < 1 || n > 4 || count != uint32_t(n * n)) return;
  std::vector<double> v = read_numbers(x.ctx, x.e, 16);
  if (v.empty()) return;
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) col.calibration[k][i][j] = v[size_t(i * n + j)];
  col.have_calibration[k] = true;
}

void read_analog_balance(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, 4);
  for (size_t c = 0; c < v.size(); c++) x.tags.color.analog_balance[c] = v[c];
}

void read_neutral(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, 4);
  if (v.empty()) return;
  for (size_t c = 0; c < v.size(); c++) x.tags.color.neutral[c] = v[c];
  x.tags.color.have_neutral = true;
}

void read_white_xy(dng_entry& x) {
  std::vector<double> v = read_numbers(x.ctx, x.e, 2);
  if (v.size() != 2 || !(v[0] > 0 && v[1] > 0 && v[0] + v[1] < 1)) return;
  x.tags.color.white_xy[0] = v[0], x.tags.color.white_xy[1] = v[1];
  x.tags.color.have_white_xy = true;
}

void read_illuminant(dng_entry& x) {
  x.tags.color.illuminant[x.e.tag == tag::calibration_illuminant1 ? 0 : 1] = read_u16(x.ctx);
}

void read_forward_matrix(dng_entry& x) {
  dng_color_record& col = x.tags.color;
  const int k = x.e.tag == tag::forward_matrix1 ? 0 : 1;
  int colors = col.colors;
  if (read_matrix(x.ctx, x.e, &col.forward_matrix[k][0][0], 3, 4, colors) && colors == col.colors)
    col.forward_matrices |= 1 << k;
}

struct dng_tag_handler {
  unsigned tag;
  void (*handle)(dng_entry& x);
};

// One line per tag.
const dng_tag_handler dng_record_handlers[] = {
    {tag::image_width, read_size},
    {tag::image_length, read_size},
    {tag::photometric, read_photometric},
    {tag::orientation, read_orientation},
    {tag::samples_per_pixel, read_samples},
    {tag::sample_format, read_sample_format},
    {tag::linearization_table, read_linearization},
    {tag::black_level_repeat_dim, read_black_repeat},
    {tag::black_level, read_black},
    {tag::black_level_delta_h, read_black_delta},
    {tag::black_level_delta_v, read_black_delta},
    {tag::white_level, read_white},
    {tag::default_scale, read_default_scale},
    {tag::default_crop_origin, read_crop},
    {tag::default_crop_size, read_crop},
    {tag::active_area, read_active_area},
    {tag::opcode_list1, read_opcodes},
    {tag::opcode_list2, read_opcodes},
    {tag::opcode_list3, read_opcodes},
    {tag::color_matrix1, read_color_matrix},
    {tag::color_matrix2, read_color_matrix},
    {tag::camera_calibration1, read_calibration},
    {tag::camera_calibration2, read_calibration},
    {tag::analog_balance, read_analog_balance},
    {tag::as_shot_neutral, read_neutral},
    {tag::as_shot_white_xy, read_white_xy},
    {tag::calibration_illuminant1, read_illuminant},
    {tag::calibration_illuminant2, read_illuminant},
    {tag::forward_matrix1, read_forward_matrix},
    {tag::forward_matrix2, read_forward_matrix},
};

} // namespace

void dng_read_tag(context& ctx, const tiff_entry& e, dng_ifd_tags& tags) {
  const int64_t here = ctx.in_file.tell();
  static const tag_index<dng_tag_handler> handlers({dng_record_handlers});
  if (const dng_tag_handler* h = handlers.find(e.tag)) {
    dng_entry x{ctx, e, tags};
    h->handle(x);
  }
  ctx.in_file.seek(here, SEEK_SET);
}

void dng_end_ifd(context& ctx, dng_ifd_tags& tags, int depth, int64_t ifd_start) {
  file_state& fs = ctx.fs;
  dng_info& dng = fs.dng_tags;
  // The raw image is the one directory the walk chose before it started, so
  // that the level tags and the tile layout always describe the same image.
  const bool raw_image = fs.dng.raw_ifd >= 0 && ifd_start == fs.dng.raw_ifd;
  if (raw_image && !dng.have_raw) {
    dng.have_raw = true;
    dng.raw = std::move(tags.raw);
    dng.raw.width = tags.width;
    dng.raw.height = tags.height;
    dng.raw.samples = tags.samples;
    dng.raw.photometric = tags.photometric;
    dng.raw.sample_format = tags.sample_format;
  }
  dng_color_record& col = tags.color;
  if (tags.matrix_mask == 2) { // only the second calibration: it is the one
    std::copy(&col.color_matrix[1][0][0], &col.color_matrix[1][0][0] + 12,
              &col.color_matrix[0][0][0]);
    std::copy(&col.calibration[1][0][0], &col.calibration[1][0][0] + 16, &col.calibration[0][0][0]);
    col.have_calibration[0] = col.have_calibration[1];
    col.illuminant[0] = col.illuminant[1];
    if (col.forward_matrices == 2) {
      std::copy(&col.forward_matrix[1][0][0], &col.forward_matrix[1][0][0] + 12,
                &col.forward_matrix[0][0][0]);
      col.forward_matrices = 1;
    }
  }
  col.matrices = tags.matrix_mask == 3 ? 2 : tags.matrix_mask ? 1 : 0;
  if (col.matrices) {
    dng.have_color = true;
    dng.color = col;
  }
  if (depth != 0 || !fs.dng_version) return;
  // The orientation of the file is IFD0's (upright when it has none); a
  // preview's own tag, met in a sub-IFD, does not turn the raw picture.
  dng.orientation = std::max(tags.orientation, 0);
  fs.orientation = dng.orientation;
  if (dng.have_color && tags.color.matrices) dng_apply_color(ctx);
  // The linearization table is applied whole after decoding (dng_after_decode),
  // so the decoders store the values as read.
  if (dng.have_raw && !dng.raw.linearization.empty() && dng.raw.width == fs.sensor_width &&
      dng.raw.height == fs.sensor_height)
    for (int i = 0; i < 4096; i++) fs.tone_curve[size_t(i)] = static_cast<uint16_t>(i);
}

} // namespace ortix
