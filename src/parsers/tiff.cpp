// SPDX-License-Identifier: MIT
// The TIFF walker: the 8-byte header, the chain of image file directories,
// sub-IFDs, the EXIF directory, the DNG tags with their color step, and the
// enciphered Sony private directory.  It records what it finds in ctx.fs and
// decides nothing about the camera; identification reads the fields after.
//
// Every read goes through the bounded readers.  Offsets past the end of the
// file read the 0xFF filler; nesting is bounded by limits::max_recursion_depth
// and all walks of one file share the work allowance of tiff_spend, so a file
// whose directories point back at each other ends.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/limits.h"
#include "core/readers.h"
#include "parsers/dng_tags.h"
#include "parsers/parsers.h"
#include "parsers/tag_index.h"
#include "parsers/tiff_internal.h"

namespace ortix {

namespace {

// Counts the directories being read inside one another.
class nesting_guard {
public:
  explicit nesting_guard(context& ctx) : ctx_(ctx) { ctx_.ifd_nesting++; }
  ~nesting_guard() { ctx_.ifd_nesting--; }
  nesting_guard(const nesting_guard&) = delete;
  nesting_guard& operator=(const nesting_guard&) = delete;

private:
  context& ctx_;
};

void walk_sub_ifds(context& ctx, const tiff_entry& e, int64_t base, int depth) {
  file_state& fs = ctx.fs;
  uint32_t n = e.count;
  if (n > 2 && fs.dng_version == 0 && equals(fs.camera_make, "Kodak")) n = 2;
  for (uint32_t i = 0; i < n; i++) {
    int64_t list_pos = ctx.in_file.tell();
    seek_to(ctx, base, read_u32(ctx));
    if (parse_ifd(ctx, base, depth + 1)) break;
    ctx.in_file.seek(list_pos + 4, SEEK_SET);
  }
}

void read_bits_per_sample(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  unsigned bps = read_u16(x.ctx);
  fs.fuji_secondary = x.e.count == 2;
  fs.bits_per_sample = static_cast<int>(bps);
  fs.white_level = static_cast<int>(bps < 32 ? (uint32_t(1) << bps) - 1 : 0xFFFFFFFFu);
}

void read_compression(ifd_entry& x) {
  x.ctx.fs.compression = read_u16(x.ctx);
}

void read_photometric(ifd_entry& x) {
  x.ctx.fs.photometric = read_u16(x.ctx);
}

void read_make(ifd_entry& x) {
  read_text_line(x.ctx, x.ctx.fs.camera_make);
}

void read_model(ifd_entry& x) {
  read_text_line(x.ctx, x.ctx.fs.camera_model);
}

void read_strip_offsets(ifd_entry& x) {
  x.ctx.fs.data_start = static_cast<int>(read_u32(x.ctx));
}

void read_orientation(ifd_entry& x) {
  x.ctx.fs.orientation = "50132467"[read_u16(x.ctx) & 7] - '0';
}

void read_samples_per_pixel(ifd_entry& x) {
  x.ctx.fs.samples_per_pixel = read_u16(x.ctx);
}

void read_software(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  text64 software{};
  read_text_line(x.ctx, software);
  // A DNG names its camera itself, whichever program wrote the file.
  if (!fs.dng.dng_file && (starts_with(software, "Adobe") || starts_with(software, "Bibble") ||
                           equals(software, "Digital Photo Professional")))
    fs.camera_make[0] = 0;
}

void read_date_time(ifd_entry& x) {
  read_ascii_timestamp(x.ctx, time_text::forward);
}

void read_tile_offsets(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  if (x.depth == 0) {
    fs.data_start = static_cast<int>(read_u32(x.ctx));
    x.w.stop_walk = 1;
  } else {
    fs.data_start = static_cast<int>(x.ctx.in_file.tell());
  }
}

void read_sub_ifds(ifd_entry& x) {
  walk_sub_ifds(x.ctx, x.e, x.base, x.depth);
}

const ifd_tag_handler baseline_handlers[] = {
    {tag::image_width, read_sensor_size},
    {tag::image_length, read_sensor_size},
    {tag::bits_per_sample, read_bits_per_sample},
    {tag::compression, read_compression},
    {tag::photometric, read_photometric},
    {tag::make, read_make},
    {tag::model, read_model},
    {tag::strip_offsets, read_strip_offsets},
    {tag::orientation, read_orientation},
    {tag::samples_per_pixel, read_samples_per_pixel},
    {tag::gray_response_curve, read_tone_curve},
    {tag::software, read_software},
    {tag::date_time, read_date_time},
    {tag::tile_offsets, read_tile_offsets},
    {tag::sub_ifd, read_sub_ifds},
};

void handle_ifd_tag(context& ctx, const tiff_entry& e, int64_t base, int depth, ifd_work& w) {
  static const tag_index<ifd_tag_handler> handlers(
      {baseline_tag_handlers(), exif_tag_handlers(), dng_tag_handlers(), private_tag_handlers()});
  if (const ifd_tag_handler* h = handlers.find(e.tag)) {
    ifd_entry x{ctx, e, base, depth, w};
    h->handle(x);
  }
}

} // namespace

std::span<const ifd_tag_handler> baseline_tag_handlers() {
  return baseline_handlers;
}

void read_sensor_size(ifd_entry& x) {
  file_state& fs = x.ctx.fs;
  const tiff_entry& e = x.e;
  if (e.count != 1 || (x.depth == 0 && equals(fs.camera_make, "Canon"))) return;
  int v = static_cast<int>(e.type == 3 ? read_u16(x.ctx) : read_u32(x.ctx));
  const bool width = e.tag == tag::image_width || e.tag == tag::panasonic_sensor_width;
  (width ? fs.sensor_width : fs.sensor_height) = v;
}

void read_tone_curve(ifd_entry& x) {
  context& ctx = x.ctx;
  file_state& fs = ctx.fs;
  size_t n = std::min<uint32_t>(x.e.count, 4096);
  if (n == 0) return; // no last value to repeat
  read_u16_block(ctx, fs.tone_curve.data(), n);
  if (n < 4096) {
    std::fill(fs.tone_curve.begin() + static_cast<ptrdiff_t>(n), fs.tone_curve.end(),
              fs.tone_curve[n - 1]);
    fs.white_level = fs.tone_curve[n - 1];
  }
}

bool tiff_spend(context& ctx, int64_t units) {
  int64_t& left = ctx.fs.tiff_work_left;
  if (left < 0) left = ctx.max_tiff_walk_work + 2 * ctx.in_file.length();
  if (units > left) {
    left = 0; // once exhausted, the walks of this file end
    return false;
  }
  left -= units;
  return true;
}

bool entry_in_file(const context& ctx) {
  return ctx.in_file.tell() < ctx.in_file.length();
}

void read_bytes(context& ctx, uint8_t* dst, size_t n) {
  std::memset(dst, 0xFF, n);
  ctx.in_file.read(dst, 1, n);
}

void seek_to(context& ctx, int64_t base, uint32_t offset) {
  ctx.in_file.seek(base + offset, SEEK_SET);
}

void read_text_line(context& ctx, text64& dst) {
  int c = ctx.in_file.getc();
  if (c == EOF) return;
  size_t i = 0;
  for (;;) {
    dst[i++] = static_cast<char>(c);
    if (c == '\n' || i == dst.size() - 1) break;
    c = ctx.in_file.getc();
    if (c == EOF) break;
  }
  dst[i] = 0;
}

tiff_entry read_tiff_entry(context& ctx, int64_t origin) {
  tiff_entry e;
  // An entry that lies whole in the file is taken from its bytes at once;
  // the reads below give the same for it, and the filler for one cut off.
  const std::span<const uint8_t> file = ctx.in_file.bytes();
  const int64_t at = ctx.in_file.tell();
  if (at >= 0 && file.size() >= 12 && uint64_t(at) <= file.size() - 12) {
    const uint8_t* b = file.data() + at;
    e.tag = peek_u16(ctx, b);
    e.type = peek_u16(ctx, b + 2);
    e.count = peek_u32(ctx, b + 4);
    e.value_field = at + 8;
    if (uint32_t(e.count * tiff_value_size(e.type)) > 4) {
      ctx.in_file.seek(at + 12, SEEK_SET);
      seek_to(ctx, origin, peek_u32(ctx, b + 8));
    } else {
      ctx.in_file.seek(e.value_field, SEEK_SET);
    }
    return e;
  }
  e.tag = read_u16(ctx);
  e.type = read_u16(ctx);
  e.count = read_u32(ctx);
  e.value_field = ctx.in_file.tell();
  if (uint32_t(e.count * tiff_value_size(e.type)) > 4) seek_to(ctx, origin, read_u32(ctx));
  return e;
}

int parse_ifd(context& ctx, int64_t base, int depth) {
  file_state& fs = ctx.fs;
  if (ctx.ifd_nesting >= limits::max_recursion_depth || !tiff_spend(ctx, 16)) return 1;
  nesting_guard nested(ctx);
  const int64_t start = ctx.in_file.tell();
  // In a DNG, an image other than the raw one keeps its structure to itself
  // and ends no walk below the main chain.
  const bool other_image = dng_other_image(ctx, start);
  unsigned entries = read_u16(ctx);
  if (entries > 512) return 1;
  ifd_work w;
  dng_ifd_tags dng;
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, base);
    dng_read_tag(ctx, e, dng);
    if (e.tag >= tag::first_dng && e.tag <= tag::last_dng && !(other_image && depth > 0))
      w.stop_walk = 1;
    note_thumbnail_tag(ctx, e, w.thumb);
    if (!dng_skips_entry(ctx, start, e.tag)) {
      record_dng_tag(ctx, e);
      handle_ifd_tag(ctx, e, base, depth, w);
    }
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
  offer_ifd_thumbnail(ctx, w.thumb, base);
  if (w.private_length) parse_sony_private(ctx, w, depth);
  if (!fs.dng_version && base == 0 && depth == 0 &&
      (contains(fs.camera_make, "Minolta") || contains(fs.camera_make, "MINOLTA")))
    fs.camera_make[0] = 0;
  apply_dng_color(ctx, w);
  dng_end_ifd(ctx, dng, depth, start);
  return w.stop_walk;
}

void parse_tiff_header(context& ctx, int base) {
  file_state& fs = ctx.fs;
  if (fs.tiff_work_left < 0) tiff_spend(ctx, 0);
  ctx.in_file.seek(base, SEEK_SET);
  fs.byte_order = read_u16(ctx);
  if (fs.byte_order != 0x4949 && fs.byte_order != 0x4D4D) return;
  read_u16(ctx); // the magic number is not checked
  const bool known_dng = fs.dng.dng_file;
  find_dng_raw_ifd(ctx, base);
  const bool dng_here = !known_dng && fs.dng.dng_file;
  uint32_t offset = read_u32(ctx);
  for (int n = 0; offset && n < 1000; n++) {
    seek_to(ctx, base, offset);
    if (parse_ifd(ctx, base, 0)) break;
    if (!fs.dng_version && fs.data_start == 8) fs.camera_make[0] = 0;
    offset = read_u32(ctx);
  }
  finish_dng_walk(ctx);
  // A DNG offers its largest JPEG preview, wherever the walk stopped.
  if (dng_here) {
    dng_preview p = find_dng_preview(ctx, base);
    if (p.length) use_jpeg_preview(ctx, p.offset, p.length);
  }
  if (!fs.dng_version && starts_with(fs.camera_make, "Kodak")) {
    seek_to(ctx, base, 12);
    parse_ifd(ctx, base, 2);
  }
}

} // namespace ortix
