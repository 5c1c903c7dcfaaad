// The DNG tags the walk keeps beyond what file_state holds: the full level
// tags of the raw image, its crop and opcode lists, and both calibrations of
// the colour tags.  Every count is checked against the record's bounds and
// against the bytes the file still holds; a tag that does not fit is ignored.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/readers.h"
#include "parsers/dng_tags.h"
#include "processing/dng.h"

namespace ortix {

namespace {

// One value of a numeric field, read as its type says.
double read_number(context& ctx, unsigned type) {
  switch (type) {
  case 1:
  case 7: {
    uint8_t b = 0xFF;
    ctx.in_file.read(&b, 1, 1);
    return b;
  }
  case 3:
    return read_u16(ctx);
  case 4:
    return read_u32(ctx);
  case 8:
    return static_cast<int16_t>(read_u16(ctx));
  case 9:
    return static_cast<int32_t>(read_u32(ctx));
  case 10: {
    double num = static_cast<int32_t>(read_u32(ctx));
    double den = static_cast<int32_t>(read_u32(ctx));
    return den != 0 ? num / den : 0;
  }
  case 11: {
    uint32_t bits = read_u32(ctx);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return std::isfinite(f) ? f : 0;
  }
  default: {
    double num = read_u32(ctx), den = read_u32(ctx);
    return den != 0 ? num / den : 0;
  }
  }
}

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
  for (double& x : v) x = read_number(ctx, e.type);
  return v;
}

// Reads a ColorMatrix (n rows of 3) or ForwardMatrix (3 rows of n); false
// when its size is not that of the colours already met.
bool read_matrix(context& ctx, const tiff_entry& e, double* out, int rows, int cols, int& colors) {
  int n = static_cast<int>(std::min<uint32_t>(e.count / 3, 4));
  if (n < 1 || e.count != uint32_t(n) * 3) return false;
  std::vector<double> v = read_numbers(ctx, e, 12);
  if (v.empty()) return false;
  if (colors == 0) colors = n;
  if (n != colors) return false; // matrices for another number of colours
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

} // namespace

void dng_read_tag(context& ctx, const tiff_entry& e, dng_ifd_tags& tags) {
  const int64_t here = ctx.in_file.tell();
  dng_raw_record& raw = tags.raw;
  dng_color_record& col = tags.color;
  auto first = [&] { return read_number(ctx, e.type); };
  switch (e.tag) {
  case 256:
  case 257:
    if (e.count == 1)
      (e.tag == 256 ? tags.width : tags.height) = int(std::clamp(first(), 0.0, 1e9));
    break;
  case 262:
    tags.photometric = read_u16(ctx);
    break;
  case 274:
    tags.orientation = "50132467"[read_u16(ctx) & 7] - '0';
    break;
  case 277:
    tags.samples = std::clamp(int(read_u16(ctx)), 1, 4);
    break;
  case 339:
    tags.sample_format = read_u16(ctx);
    break;
  case 50712: {
    std::vector<double> v = read_numbers(ctx, e, dng_limits::max_linearization);
    raw.linearization.resize(v.size());
    for (size_t i = 0; i < v.size(); i++)
      raw.linearization[i] = static_cast<uint16_t>(std::clamp(v[i], 0.0, 65535.0));
    break;
  }
  case 50713: {
    std::vector<double> v = read_numbers(ctx, e, 2);
    if (v.size() == 2 && v[0] >= 1 && v[1] >= 1 && v[0] <= dng_limits::max_repeat_dim &&
        v[1] <= dng_limits::max_repeat_dim)
      raw.repeat_rows = uint32_t(v[0]), raw.repeat_cols = uint32_t(v[1]);
    break;
  }
  case 50714:
    raw.black = read_numbers(ctx, e, 4 * dng_limits::max_repeat_dim * dng_limits::max_repeat_dim);
    break;
  case 50715:
  case 50716:
    (e.tag == 50715 ? raw.black_delta_h : raw.black_delta_v) =
        read_numbers(ctx, e, dng_limits::max_deltas);
    break;
  case 50717:
    raw.white = read_numbers(ctx, e, 4);
    break;
  case 50718: {
    std::vector<double> v = read_numbers(ctx, e, 2);
    if (v.size() == 2 && v[0] > 0 && v[1] > 0)
      raw.default_scale[0] = v[0], raw.default_scale[1] = v[1];
    break;
  }
  case 50719:
  case 50720: {
    std::vector<double> v = read_numbers(ctx, e, 2);
    if (v.size() != 2 || !(v[0] >= 0 && v[1] >= 0 && v[0] < 1e6 && v[1] < 1e6)) break;
    double* dst = e.tag == 50719 ? raw.crop_origin : raw.crop_size;
    dst[0] = v[0], dst[1] = v[1];
    if (e.tag == 50720) raw.have_crop = true;
    break;
  }
  case 50829: {
    std::vector<double> v = read_numbers(ctx, e, 4);
    if (v.size() != 4) break;
    for (int i = 0; i < 4; i++) raw.active[i] = uint32_t(std::clamp(v[size_t(i)], 0.0, 1e9));
    raw.have_active = raw.active[2] > raw.active[0] && raw.active[3] > raw.active[1];
    break;
  }
  case 51008:
  case 51009:
  case 51022:
    read_opcode_list(ctx, e, raw.opcodes[e.tag == 51008 ? 0 : e.tag == 51009 ? 1 : 2]);
    break;
  case 50721:
  case 50722: {
    int k = e.tag - 50721;
    if (read_matrix(ctx, e, &col.color_matrix[k][0][0], 4, 3, col.colors))
      tags.matrix_mask |= 1 << k;
    break;
  }
  case 50723:
  case 50724: {
    int k = e.tag - 50723;
    int n = static_cast<int>(std::lround(std::sqrt(double(std::min<uint32_t>(e.count, 16)))));
    if (n < 1 || n > 4 || e.count != uint32_t(n * n)) break;
    std::vector<double> v = read_numbers(ctx, e, 16);
    if (v.empty()) break;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) col.calibration[k][i][j] = v[size_t(i * n + j)];
    col.have_calibration[k] = true;
    break;
  }
  case 50727: {
    std::vector<double> v = read_numbers(ctx, e, 4);
    for (size_t c = 0; c < v.size(); c++) col.analog_balance[c] = v[c];
    break;
  }
  case 50728: {
    std::vector<double> v = read_numbers(ctx, e, 4);
    if (v.empty()) break;
    for (size_t c = 0; c < v.size(); c++) col.neutral[c] = v[c];
    col.have_neutral = true;
    break;
  }
  case 50729: {
    std::vector<double> v = read_numbers(ctx, e, 2);
    if (v.size() != 2 || !(v[0] > 0 && v[1] > 0 && v[0] + v[1] < 1)) break;
    col.white_xy[0] = v[0], col.white_xy[1] = v[1];
    col.have_white_xy = true;
    break;
  }
  case 50778:
  case 50779:
    col.illuminant[e.tag - 50778] = read_u16(ctx);
    break;
  case 50964:
  case 50965: {
    int k = e.tag - 50964;
    int colors = col.colors;
    if (read_matrix(ctx, e, &col.forward_matrix[k][0][0], 3, 4, colors) && colors == col.colors)
      col.forward_matrices |= 1 << k;
    break;
  }
  default:
    break;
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
