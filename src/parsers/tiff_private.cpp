// SPDX-License-Identifier: MIT
// The makers' private tags of TIFF directories (Panasonic, Sony, Kodak, Leaf,
// Imacon, Canon), and the enciphered Sony private directory.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "parsers/parsers.h"
#include "parsers/tiff_internal.h"

namespace ortix {

namespace {

// "Neutral r g b" lines of a camera-profile text give the shot's multipliers.
void read_neutral_lines(context& ctx, uint32_t count) {
  file_state& fs = ctx.fs;
  int64_t here = ctx.in_file.tell(), length = ctx.in_file.length();
  size_t n = here < length ? static_cast<size_t>(std::min<int64_t>(count, length - here)) : 0;
  if (!tiff_spend(ctx, static_cast<int64_t>(n))) return;
  std::vector<char> text;
  try {
    text.assign(n + 1, 0);
  } catch (const std::bad_alloc&) {
    return; // the step is skipped without a message
  }
  ctx.in_file.read(text.data(), 1, n);
  for (size_t i = 0; i < n; i++) {
    if ((i > 0 && text[i - 1] != '\n') || std::strncmp(&text[i], "Neutral ", 8) != 0) continue;
    // The three numbers sit right after the label; a bounded copy keeps the
    // scan from running over the rest of a long text.
    char window[256] = {};
    if (!tiff_spend(ctx, sizeof window)) return;
    std::strncpy(window, &text[i + 8], sizeof window - 1);
    std::sscanf(window, "%f %f %f", &fs.camera_mul[0], &fs.camera_mul[1], &fs.camera_mul[2]);
  }
}

void read_panasonic_balance(ifd_entry& x) {
  if (x.e.type == 3 && x.e.count == 1)
    x.ctx.fs.camera_mul[x.e.tag == tag::panasonic_red_balance ? 0 : 2] = read_u16(x.ctx) / 256.0f;
}

// Panasonic: the speed, kept in the first directory only.
void read_panasonic_iso(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  if (x.depth == 0 && x.e.type == 3 && x.e.count == 1 && fs.iso_value == 0)
    fs.iso_value = read_u16(x.ctx);
}

void read_panasonic_wb(ifd_entry& x) {
  x.ctx.fs.camera_mul[x.e.tag - tag::panasonic_wb_red] = read_u16(x.ctx);
}

void read_panasonic_wb_info(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  if (x.e.count < 50 || fs.camera_mul[0] != 0) return;
  x.ctx.in_file.seek(12, SEEK_CUR);
  for (int c = 0; c < 3; c++) fs.camera_mul[c] = read_u16(x.ctx);
}

void read_sony_private_offset(ifd_entry& x) {
  x.w.private_offset = read_u32(x.ctx);
}

void read_sony_private_length(ifd_entry& x) {
  x.w.private_length = read_u32(x.ctx);
}

void read_sony_private_key(ifd_entry& x) {
  x.w.private_key = read_u32(x.ctx);
}

void read_sony_wb_levels(ifd_entry& x) {
  static const int order[4] = {1, 0, 2, 3};
  for (int c : order) x.ctx.fs.camera_mul[c] = read_u16(x.ctx);
}

void read_kodak_wb_text(ifd_entry& x) {
  read_text_line(x.ctx, x.ctx.fs.wb_description);
}

void read_leaf_mos(ifd_entry& x) {
  parse_leaf_mos(x.ctx, static_cast<int>(x.ctx.in_file.tell()));
}

// Three rows of four rationals; the first of each row is not used.
void read_kodak_camera_matrix(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  fs.matrix_ready = 1;
  for (int r = 0; r < 3; r++) {
    read_rational(x.ctx);
    for (int c = 0; c < 3; c++) fs.color_matrix[r][c] = static_cast<float>(read_rational(x.ctx));
  }
}

void read_imacon_data(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  set_text(fs.camera_make, "Imacon");
  fs.data_start = static_cast<int>(x.ctx.in_file.tell());
  fs.sensor_width = 4090;
  fs.sensor_height = static_cast<int>(x.e.count / 8180);
  x.w.stop_walk = 1;
}

void read_profile_text(ifd_entry& x) {
  read_neutral_lines(x.ctx, x.e.count);
}

void read_cr2_slice(ifd_entry& x) {
  read_u16_block(x.ctx, x.ctx.fs.cr2_slices, 3);
}

void read_kodak_packed_data(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  x.ctx.in_file.seek(16, SEEK_CUR);
  uint32_t first = read_u32(x.ctx);
  x.ctx.in_file.seek(28, SEEK_CUR);
  fs.data_start = static_cast<int>(first + read_u32(x.ctx));
  fs.raw_loader = bitpacked_12_load_raw;
}

const ifd_tag_handler private_handlers[] = {
    {tag::panasonic_sensor_width, read_sensor_size},
    {tag::panasonic_sensor_height, read_sensor_size},
    {tag::panasonic_red_balance, read_panasonic_balance},
    {tag::panasonic_blue_balance, read_panasonic_balance},
    {tag::panasonic_iso, read_panasonic_iso},
    {tag::panasonic_wb_red, read_panasonic_wb},
    {tag::panasonic_wb_green, read_panasonic_wb},
    {tag::panasonic_wb_blue, read_panasonic_wb},
    {tag::panasonic_wb_info, read_panasonic_wb_info},
    {tag::maker_tone_curve, read_tone_curve},
    {tag::sony_private_offset, read_sony_private_offset},
    {tag::sony_private_length, read_sony_private_length},
    {tag::sony_private_key, read_sony_private_key},
    {tag::sony_wb_grbg_levels, read_sony_wb_levels},
    {tag::kodak_wb_text, read_kodak_wb_text},
    {tag::leaf_mos, read_leaf_mos},
    {tag::kodak_camera_matrix, read_kodak_camera_matrix},
    {tag::imacon_data, read_imacon_data},
    {tag::profile_text1, read_profile_text},
    {tag::profile_text2, read_profile_text},
    {tag::cr2_slice, read_cr2_slice},
    {tag::kodak_packed_data, read_kodak_packed_data},
    {tag::kodak_cfa_pattern, read_cfa_pattern},
};

} // namespace

std::span<const ifd_tag_handler> private_tag_handlers() {
  return private_handlers;
}

// The Sony private directory: an enciphered block whose offsets count from
// the start of the file.  It is deciphered into a stream of its own, read
// with a base that maps those offsets into the block, and the raw file is
// left just after the block.
void parse_sony_private(context& ctx, const ifd_work& w, int depth) {
  int64_t length = ctx.in_file.length();
  // The block holds no more than the file does past its offset.
  uint64_t n = w.private_offset < length
                   ? std::min<uint64_t>(w.private_length, uint64_t(length) - w.private_offset)
                   : 0;
  if (!tiff_spend(ctx, static_cast<int64_t>(n))) return;
  std::vector<uint32_t> words;
  try {
    words.assign((n + 3) / 4, 0);
  } catch (const std::bad_alloc&) {
    return; // the step is skipped without a message
  }
  ctx.in_file.seek(w.private_offset, SEEK_SET);
  ctx.in_file.read(words.data(), 1, n);
  sony_keystream keys;
  sony_decipher(keys, words.data(), static_cast<int>(std::min<uint64_t>(n / 4, INT32_MAX)), 1,
                w.private_key);
  const uint8_t* first = reinterpret_cast<const uint8_t*>(words.data());
  scoped_input block(ctx, in_stream(std::vector<uint8_t>(first, first + n)));
  parse_ifd(ctx, -static_cast<int64_t>(w.private_offset), depth);
}

} // namespace ortix
