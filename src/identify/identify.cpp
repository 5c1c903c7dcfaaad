// SPDX-License-Identifier: MIT
// Identification: recognise the container by its signature (or a headerless
// file by its length), let the parsers fill in the metadata, normalise the
// names, settle the geometry, apply the camera rules and the color matrix,
// and check that the file can be decoded.
#include "identify/identify.h"

#include "core/limits.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "core/cfa_layouts.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/dng_codecs.h"
#include "decoders/registry.h"
#include "foveon/foveon.h"
#include "identify/rules.h"
#include "identify/tables.h"
#include "parsers/parsers.h"
#include "processing/processing.h"

namespace ortix {

namespace {

struct file_head {
  uint8_t bytes[32] = {};
  bool has(int at, const char* sig, size_t n) const { return !std::memcmp(bytes + at, sig, n); }
  // First offset 0..28 where the four bytes occur, or -1.
  int find4(const char* sig) const {
    for (int at = 0; at <= 28; at++)
      if (has(at, sig, 4)) return at;
    return -1;
  }
};

// Nucore files (the "BM" and "BR" signatures).
void read_nucore_header(context& ctx) {
  file_state& fs = ctx.fs;
  set_text(fs.camera_make, "Nucore");
  fs.byte_order = 0x4949;
  ctx.in_file.seek(10, SEEK_SET);
  fs.data_start = static_cast<int>(fs.data_start + int64_t(read_u32(ctx)));
  read_u32(ctx);
  fs.sensor_width = static_cast<int>(read_u32(ctx));
  fs.sensor_height = static_cast<int>(read_u32(ctx));
  if (fs.camera_model[0] == 'B' && fs.sensor_width == 2597) {
    fs.sensor_width = 2598;
    fs.data_start -= 4096;
  }
}

// The shot facts of the Contax header, each a 32-bit code: the speed in
// third stops from ISO 25 (code 7), the exposure as 2^(code / 8) / 16000
// seconds, the aperture as 2^(code / 16), the focal length in millimetres.
void read_contax_shot_facts(context& ctx) {
  file_state& fs = ctx.fs;
  static constexpr int speeds[] = {25,   32,   40,   50,   64,   80,   100, 125,  160,
                                   200,  250,  320,  400,  500,  640,  800, 1000, 1250,
                                   1600, 2000, 2500, 3200, 4000, 5000, 6400};
  ctx.in_file.seek(52, SEEK_SET);
  const uint32_t speed = read_u32(ctx), exposure = read_u32(ctx);
  ctx.in_file.seek(88, SEEK_SET);
  const uint32_t aperture = read_u32(ctx);
  ctx.in_file.seek(112, SEEK_SET);
  const uint32_t focal = read_u32(ctx);
  if (speed >= 7 && speed - 7 < std::size(speeds)) fs.iso_value = float(speeds[speed - 7]);
  // Codes beyond a few hundred are no exposure or aperture the camera has.
  if (exposure > 0 && exposure < 256) fs.exposure_time = float(std::exp2(exposure / 8.0) / 16000);
  if (aperture > 0 && aperture < 256) fs.f_number = float(std::exp2(aperture / 16.0));
  if (focal < 10000) fs.focal_length_mm = float(focal);
}

void read_raf_container(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(92, SEEK_SET);
  parse_raf_header(ctx, static_cast<int>(read_u32(ctx)));
  ctx.in_file.seek(84, SEEK_SET);
  const uint32_t jpeg_offset = read_u32(ctx);
  offer_thumbnail(ctx, thumb_format::jpeg, jpeg_offset, read_u32(ctx));
  if (jpeg_offset > 120) {
    ctx.in_file.seek(120, SEEK_SET);
    const uint32_t second = read_u32(ctx);
    fs.fuji_secondary = second != 0;
    // The secondary sites' directory overrides the primary's values.
    if (second && ctx.opt.opt_secondary) parse_raf_header(ctx, static_cast<int>(second));
  }
  ctx.in_file.seek(100, SEEK_SET);
  const uint32_t raw_offset = read_u32(ctx);
  parse_tiff_header(ctx, static_cast<int>(jpeg_offset + 12));
  fs.data_start = static_cast<int>(raw_offset);
}

void look_up_raw_size(context& ctx, int64_t file_size) {
  file_state& fs = ctx.fs;
  // Every row is examined: when several match, the last one's names stay.
  for (const raw_size_row& row : raw_size_table) {
    if (row.file_size != file_size) continue;
    std::memset(fs.camera_make.data(), 0, fs.camera_make.size());
    std::memset(fs.camera_model.data(), 0, fs.camera_model.size());
    std::memcpy(fs.camera_make.data(), row.make, strnlen(row.make, sizeof row.make));
    std::memcpy(fs.camera_model.data(), row.model, strnlen(row.model, sizeof row.model));
    if (row.has_companion_jpeg) parse_external(ctx);
  }
}

// The container tests, in order; the first that matches decides.
void recognise_container(context& ctx, const file_head& head, uint32_t header_length,
                         int64_t file_size) {
  file_state& fs = ctx.fs;
  const bool tiff_order = fs.byte_order == 0x4949 || fs.byte_order == 0x4D4D;
  int at;
  if ((at = head.find4("MMMM")) >= 0 || (at = head.find4("IIII")) >= 0) {
    parse_phase_one_header(ctx, at);
  } else if (tiff_order && head.has(6, "HEAPCCDR", 8)) {
    fs.data_start = static_cast<int>(header_length);
    parse_ciff_heap(ctx, static_cast<int>(header_length),
                    static_cast<int>(file_size - int64_t(header_length)));
  } else if (tiff_order) {
    parse_tiff_header(ctx, 0);
    // A Nikon TIFF without color filter data is not a raw file.
    if (!fs.dng_version && !std::strncmp(text(fs.camera_make), "NIKON", 5) &&
        fs.cfa_pattern == cfa::unknown)
      fs.camera_make[0] = 0;
  } else if (head.has(0, "\xFF\xD8\xFF\xE1", 4) && head.has(6, "Exif", 4)) {
    ctx.in_file.seek(4, SEEK_SET);
    const uint16_t app1_length = read_u16(ctx);
    ctx.in_file.seek(int64_t(app1_length) + 4, SEEK_SET);
    // Raw data directly behind the EXIF segment instead of another marker.
    if (ctx.in_file.getc() != 0xFF) parse_tiff_header(ctx, 12);
  } else if (head.has(0, "BM", 2) && head.bytes[26] == 1 && head.bytes[28] == 16 &&
             head.bytes[30] == 0) {
    fs.data_start = 4096;
    fs.byte_order = 0x4949;
    ctx.in_file.seek(38, SEEK_SET);
    if (read_u32(ctx) == 2834 && read_u32(ctx) == 2834 && read_u32(ctx) == 0 &&
        read_u32(ctx) == 4096) {
      set_text(fs.camera_model, "BMQ");
      fs.orientation = 3;
      read_nucore_header(ctx);
    }
  } else if (head.has(0, "BR", 2)) {
    set_text(fs.camera_model, "RAW");
    read_nucore_header(ctx);
  } else if (head.has(25, "ARECOYK", 7)) {
    set_text(fs.camera_make, "Contax");
    set_text(fs.camera_model, "N Digital");
    ctx.in_file.seek(33, SEEK_SET);
    read_ascii_timestamp(ctx, time_text::reversed);
    ctx.in_file.seek(60, SEEK_SET);
    // Stored for colors 0, 1, 3, 2.
    for (int c = 0; c < 4; c++) fs.camera_mul[c ^ (c >> 1)] = static_cast<float>(read_u32(ctx));
    read_contax_shot_facts(ctx);
  } else if (head.has(0, "PXN", 4)) {
    set_text(fs.camera_make, "Logitech");
    set_text(fs.camera_model, "Fotoman Pixtura");
  } else if (head.has(0, "FUJIFILM", 8)) {
    read_raf_container(ctx);
  } else if (head.has(0, "RIFF", 4)) {
    ctx.in_file.seek(0, SEEK_SET);
    parse_riff_chunks(ctx);
  } else if (head.has(0, "DSC-Image", 9)) {
    parse_rollei_header(ctx);
  } else if (head.has(0, "\0MRM", 4)) {
    parse_mrw_blocks(ctx);
  } else if (head.has(0, "FOVb", 4)) {
    parse_x3f_header(ctx);
  } else {
    look_up_raw_size(ctx, file_size);
  }
}

void strip_trailing_blanks(text64& t) {
  size_t n = strnlen(t.data(), t.size());
  while (n > 0 && t[n - 1] == ' ') t[--n] = 0;
}

// A DNG names its camera itself.  Where Make or Model is missing, the
// UniqueCameraModel stood in for both: its first word is the make (two words
// when the second holds a maker's known name, as in "Konica Minolta") and the
// rest the model.  A DNG that names no camera at all is still decoded, under
// a neutral make.
void name_dng_camera(file_state& fs) {
  if (!fs.dng_version) return;
  if (!fs.camera_make[0]) {
    set_text(fs.camera_make, "Unknown");
    return;
  }
  const char* unique = fs.dng.unique_model;
  if (!unique[0]) return;
  const bool make_from_unique = !std::strcmp(text(fs.camera_make), unique);
  const bool model_from_unique = !std::strcmp(text(fs.camera_model), unique);
  if (!make_from_unique && !model_from_unique) return;
  const char* rest = std::strchr(unique, ' ');
  if (rest) {
    const char* second_end = std::strchr(rest + 1, ' ');
    const std::string second(rest + 1, second_end ? size_t(second_end - rest - 1) : 0);
    for (const char* name : maker_names)
      if (second_end && second.find(name) != std::string::npos) rest = second_end;
  }
  if (make_from_unique) {
    if (!rest) return; // one word: nothing to split
    text64 make{};
    std::memcpy(make.data(), unique, std::min(size_t(rest - unique), make.size() - 1));
    fs.camera_make = make;
    if (model_from_unique) set_text(fs.camera_model, rest + 1);
  } else if (rest) {
    // The make is known; the model drops the maker's word that begins it.
    const size_t n = size_t(rest - unique);
    if (!std::strncmp(text(fs.camera_make), unique, n) &&
        (fs.camera_make[n] == 0 || fs.camera_make[n] == ' '))
      set_text(fs.camera_model, rest + 1);
  }
}

// One short name per maker, and no maker name repeated in the model.
void normalise_names(file_state& fs) {
  for (const char* name : maker_names)
    if (std::strstr(text(fs.camera_make), name)) set_text(fs.camera_make, name);
  if (!std::strncmp(text(fs.camera_make), "KODAK", 5)) fs.camera_make[16] = fs.camera_model[16] = 0;
  strip_trailing_blanks(fs.camera_make);
  strip_trailing_blanks(fs.camera_model);
  const size_t n = strnlen(fs.camera_make.data(), fs.camera_make.size());
  if (!std::strncmp(text(fs.camera_model), text(fs.camera_make), n) && fs.camera_model[n] == ' ')
    std::memmove(fs.camera_model.data(), fs.camera_model.data() + n + 1,
                 fs.camera_model.size() - n - 1);
  fs.camera_make[63] = fs.camera_model[63] = fs.wb_description[63] = 0;
}

void settle_geometry(file_state& fs) {
  if (fs.sensor_width < 0 || fs.sensor_height < 0) fs.sensor_width = fs.sensor_height = 0;
  if (!fs.image_height) fs.image_height = fs.sensor_height;
  if (!fs.image_width) fs.image_width = fs.sensor_width;
  if (fs.fuji_diag_width) {
    // A staggered layout: the visible area is the diagonal band.
    fs.image_width = static_cast<int>(int64_t(fs.image_height) + fs.fuji_diag_width);
    fs.image_height = static_cast<int>(int64_t(fs.image_width) - 1);
    fs.x_stretch = fs.y_stretch = 1;
    fs.pixel_aspect = 1;
  }
}

void settle_dng(file_state& fs) {
  const size_t n = strnlen(fs.camera_model.data(), fs.camera_model.size());
  std::snprintf(fs.camera_model.data() + n, fs.camera_model.size() - n, n ? " DNG" : "DNG");
  if (fs.cfa_pattern == cfa::unknown) fs.cfa_pattern = cfa::full_color;
  if (!fs.cfa_pattern) fs.color_count = fs.samples_per_pixel;
  choose_dng_loader(fs);
  // A cell holds four channels: more samples per pixel cannot be decoded.
  if (fs.samples_per_pixel > limits::max_samples_per_pixel) fs.raw_loader = nullptr;
  // The DNG parser leaves the as-shot multipliers in pre_mul.
  for (int c = 0; c < 4; c++) fs.camera_mul[c] = fs.pre_mul[c];
}

} // namespace

uint32_t renumber_second_green(uint32_t pattern) {
  for (int shift = 0; shift < 32; shift += 4) {
    uint32_t group = pattern >> shift & 15;
    if (group == 9) pattern += 2u << shift;
    if (group == 6) pattern += 8u << shift;
  }
  return pattern;
}

// A camera's TIFF-mode picture: uncompressed 8-bit RGB pixels are no raw
// data, whatever the maker's defaults would choose for its raw files.  Only
// a camera rule that fixes the raw data's place and size overrides this: a
// file of such a camera may describe no more than its RGB thumbnail.
static bool is_rgb_picture(const file_state& fs) {
  return !fs.dng_version && fs.photometric == 2 && fs.samples_per_pixel == 3 &&
         fs.bits_per_sample == 8 && fs.compression == 1;
}

int identify_file(context& ctx, identify_scope scope) {
  file_state& fs = ctx.fs;
  reset_file_state(fs);
  int is_jpeg_image = 0;
  bool raw_placed = false; // by a camera rule

  ctx.in_file.seek(0, SEEK_SET);
  fs.byte_order = read_u16(ctx);
  const uint32_t header_length = read_u32(ctx);
  file_head head;
  ctx.in_file.seek(0, SEEK_SET);
  ctx.in_file.read(head.bytes, 1, sizeof head.bytes);
  const int64_t file_size = ctx.in_file.length();

  recognise_container(ctx, head, header_length, file_size);

  parse_leaf_mos(ctx, 8);
  parse_leaf_mos(ctx, 3472);
  if (!fs.camera_make[0]) parse_smal_header(ctx, 0, static_cast<int>(file_size));
  if (!fs.camera_make[0]) is_jpeg_image = parse_jpeg_segments(ctx, 0);
  if (scope == identify_scope::capture_time) return fs.capture_time == 0;

  fs.file_make = fs.camera_make, fs.file_model = fs.camera_model; // kept for the outputs' metadata
  name_dng_camera(fs);
  normalise_names(fs);
  if (!fs.camera_make[0]) {
    std::fprintf(ctx.err, "%s: unsupported file format.\n", fs.in_name.c_str());
    return 1;
  }
  settle_geometry(fs);

  if (fs.dng_version) {
    settle_dng(fs);
    route_dng_jpeg(ctx);
    if (refuse_dng_compression(ctx)) return 1;
  } else {
    if (fs.cfa_pattern == cfa::unknown) fs.cfa_pattern = cfa::rggb;
    if (apply_camera_rules(ctx, &raw_placed)) return 1;
    if (!fs.matrix_ready) lookup_color_matrix(ctx);
  }

  if (!fs.raw_loader || !fs.image_height || is_jpeg_image || (is_rgb_picture(fs) && !raw_placed)) {
    std::fprintf(ctx.err, "%s: Cannot decode %s %s%s images.\n", fs.in_name.c_str(),
                 text(fs.camera_make), text(fs.camera_model), is_jpeg_image ? " JPEG" : "");
    return 1;
  }
  if (decoder_of(fs.raw_loader).undecodable_jpeg) {
    std::fprintf(ctx.err,
                 "%s: the image data is JPEG-compressed, which this build does not decode.\n",
                 fs.in_name.c_str());
    return 1;
  }
  if (!fs.sensor_height) fs.sensor_height = fs.image_height;
  if (!fs.sensor_width) fs.sensor_width = fs.image_width;
  if (ctx.opt.opt_keep_camera_rgb && fs.color_count == 3) fs.matrix_ready = 0;
  // The matrix has four columns, whatever color count a file claims.
  for (int c = 0; c < fs.color_count && c < 4; c++) {
    fs.color_matrix[0][c] *= ctx.opt.opt_red_scale;
    fs.color_matrix[2][c] *= ctx.opt.opt_blue_scale;
  }
  if (fs.cfa_pattern && fs.color_count == 3) fs.cfa_pattern = renumber_second_green(fs.cfa_pattern);
  ctx.in_file.seek(fs.data_start, SEEK_SET);
  return 0;
}

} // namespace ortix
