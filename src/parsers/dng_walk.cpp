// SPDX-License-Identifier: MIT
// The DNG side of the TIFF walk: which directory holds the raw image, the
// layout of its tiles or strips, and the names a converter's file keeps.
//
// A DNG file holds several images (a thumbnail in IFD0, previews, reduced
// copies, masks, depth maps); only the one marked as the full-resolution raw
// image is decoded.  It is found before the walk, so that the walk can leave
// the structure tags of every other image unapplied.
#include <algorithm>
#include <cstring>

#include "core/readers.h"
#include "parsers/parsers.h"
#include "parsers/tiff_internal.h"

namespace ortix {

namespace {

constexpr int max_scan_depth = 4;
constexpr uint32_t max_sub_ifds = 64;

// The few values of one directory the choice needs.
struct ifd_summary {
  bool has_dng_version = false;
  uint32_t subfile_type = 0; // absent means 0, the main image
  uint32_t photometric = 0;
  std::vector<uint32_t> sub_ifds;
  uint32_t next = 0;      // the directory after this one in its chain
  int64_t private_at = 0; // DNGPrivateData: file position and length
  uint32_t private_length = 0;
  tiff_thumb_work thumb;
};

uint32_t entry_number(context& ctx, const tiff_entry& e) {
  return e.type == 3 ? read_u16(ctx) : read_u32(ctx);
}

bool scan_ifd(context& ctx, int64_t base, uint32_t offset, ifd_summary& s) {
  seek_to(ctx, base, offset);
  if (!entry_in_file(ctx) || !tiff_spend(ctx, 2)) return false;
  unsigned entries = read_u16(ctx);
  if (entries > 512) return false;
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, base);
    note_thumbnail_tag(ctx, e, s.thumb);
    switch (e.tag) {
    case tag::subfile_type:
      s.subfile_type = entry_number(ctx, e);
      break;
    case tag::photometric:
      s.photometric = entry_number(ctx, e);
      break;
    case tag::sub_ifd: {
      uint32_t n = std::min(e.count, max_sub_ifds);
      if (!tiff_spend(ctx, 4 * int64_t(n))) break;
      for (uint32_t k = 0; k < n; k++) s.sub_ifds.push_back(read_u32(ctx));
      break;
    }
    case tag::dng_version:
      s.has_dng_version = true;
      break;
    case tag::dng_private_data:
      s.private_at = ctx.in_file.tell();
      s.private_length = e.count;
      break;
    default:
      break;
    }
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
  if (entry_in_file(ctx)) s.next = read_u32(ctx);
  return true;
}

bool is_raw_image(const ifd_summary& s) {
  return s.subfile_type == 0 && (s.photometric == 32803 || s.photometric == 34892);
}

// Depth first in file order, as the walk visits them: the first raw image.
int64_t find_raw_below(context& ctx, int64_t base, const std::vector<uint32_t>& offsets,
                       int depth) {
  if (depth > max_scan_depth) return -1;
  for (uint32_t offset : offsets) {
    ifd_summary s;
    if (!scan_ifd(ctx, base, offset, s)) continue;
    if (is_raw_image(s)) return base + offset;
    int64_t below = find_raw_below(ctx, base, s.sub_ifds, depth + 1);
    if (below >= 0) return below;
  }
  return -1;
}

// The JPEG previews of a DNG: in IFD0, in the chain after it and in the
// sub-IFDs next to the raw image.  The walk ends at the raw image, so they
// are looked up here, each directory once.
struct preview_search {
  int64_t base = 0;
  int64_t raw_ifd = -1;
  std::vector<uint32_t> seen;
  dng_preview best;
};

constexpr int max_chain_length = 16;

void consider_jpeg(context& ctx, preview_search& p, int64_t offset, uint32_t length) {
  dng_preview c{offset, length, 0};
  if (!jpeg_preview_complete(ctx, c.offset, c.length, c.pixels)) return;
  if (c.pixels > p.best.pixels || (c.pixels == p.best.pixels && c.length > p.best.length))
    p.best = c;
}

// Adobe's copy of the camera's maker note in DNGPrivateData: "Adobe", "MakN",
// the copy's length, the original byte order and offset, then the note.  A
// Nikon note is a TIFF of its own whose preview directory it names.
void search_note_preview(context& ctx, preview_search& p, int64_t at, uint32_t length) {
  constexpr int64_t copy_head = 20, nikon_head = 10;
  uint8_t head[copy_head + nikon_head];
  if (length < sizeof head) return;
  ctx.in_file.seek(at, SEEK_SET);
  read_bytes(ctx, head, sizeof head);
  if (std::memcmp(head, "Adobe\0MakN", 10) != 0 || std::memcmp(head + copy_head, "Nikon\0", 6) != 0)
    return;
  const int64_t tiff = at + copy_head + nikon_head;
  const uint16_t saved_order = ctx.fs.byte_order;
  ctx.in_file.seek(tiff, SEEK_SET);
  ctx.fs.byte_order = read_u16(ctx);
  if (read_u16(ctx) == 42) {
    uint32_t preview_ifd = 0;
    seek_to(ctx, tiff, read_u32(ctx));
    unsigned entries = read_u16(ctx);
    for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
         i++) {
      tiff_entry e = read_tiff_entry(ctx, tiff);
      if (e.tag == tag::nikon_preview_ifd) preview_ifd = read_u32(ctx);
      ctx.in_file.seek(e.value_field + 4, SEEK_SET);
    }
    ifd_summary s;
    if (preview_ifd && scan_ifd(ctx, tiff, preview_ifd, s) && s.thumb.jpeg_offset &&
        s.thumb.jpeg_length)
      consider_jpeg(ctx, p, tiff + s.thumb.jpeg_offset, s.thumb.jpeg_length);
  }
  ctx.fs.byte_order = saved_order;
}

void search_previews(context& ctx, preview_search& p, uint32_t offset, int depth, int chain) {
  for (int n = 0; offset && n < chain; n++) {
    if (depth > max_scan_depth || std::find(p.seen.begin(), p.seen.end(), offset) != p.seen.end())
      return;
    p.seen.push_back(offset);
    ifd_summary s;
    if (!scan_ifd(ctx, p.base, offset, s)) return;
    const tiff_thumb_work& t = s.thumb;
    // Previews are reduced-resolution images (NewSubFileType 1); masks, depth
    // maps and the raw image itself are not.
    if (p.base + offset != p.raw_ifd && s.subfile_type == 1) {
      if (t.jpeg_offset && t.jpeg_length)
        consider_jpeg(ctx, p, p.base + t.jpeg_offset, t.jpeg_length);
      if (t.strips == 1 && t.strip_length && (t.compression == 6 || t.compression == 7))
        consider_jpeg(ctx, p, p.base + t.strip_offset, t.strip_length);
    }
    if (s.private_length) search_note_preview(ctx, p, s.private_at, s.private_length);
    for (uint32_t sub : s.sub_ifds) search_previews(ctx, p, sub, depth + 1, 1);
    offset = s.next;
  }
}

std::vector<uint32_t> read_number_list(context& ctx, const tiff_entry& e) {
  int64_t size = e.type == 3 ? 2 : 4;
  int64_t here = ctx.in_file.tell(), length = ctx.in_file.length();
  // Values past the end of the file cannot be pieces of an image in it.
  int64_t readable = here < length ? (length - here) / size : 0;
  uint32_t n = static_cast<uint32_t>(std::min<int64_t>(e.count, readable));
  std::vector<uint32_t> values;
  if (!tiff_spend(ctx, n * size)) return values;
  values.reserve(n);
  for (uint32_t i = 0; i < n; i++) values.push_back(entry_number(ctx, e));
  return values;
}

// Tags that describe one image's pixels; in a DNG only the raw image's count.
bool is_structure_tag(unsigned tag) {
  switch (tag) {
  case tag::subfile_type:
  case tag::image_width:
  case tag::image_length:
  case tag::bits_per_sample:
  case tag::compression:
  case tag::photometric:
  case tag::strip_offsets:
  case tag::samples_per_pixel:
  case tag::rows_per_strip:
  case tag::strip_byte_counts:
  case tag::planar_config:
  case tag::predictor:
  case tag::tile_width:
  case tag::tile_length:
  case tag::tile_offsets:
  case tag::tile_byte_counts:
  case tag::sample_format:
  case tag::cfa_repeat_pattern_dim:
  case tag::cfa_pattern:
  // The DNG tags of raw image directories.
  case tag::cfa_plane_color:
  case tag::cfa_layout:
  case tag::linearization_table:
  case tag::black_level_repeat_dim:
  case tag::black_level:
  case tag::black_level_delta_h:
  case tag::black_level_delta_v:
  case tag::white_level:
  case tag::default_scale:
  case tag::default_crop_origin:
  case tag::default_crop_size:
  case tag::bayer_green_split:
  case tag::chroma_blur_radius:
  case tag::anti_alias_strength:
  case tag::best_quality_scale:
  case tag::active_area:
  case tag::masked_areas:
  case tag::opcode_list1:
  case tag::opcode_list2:
  case tag::opcode_list3:
  case tag::noise_profile:
  case tag::default_user_crop:
    return true;
  default:
    return false;
  }
}

} // namespace

void find_dng_raw_ifd(context& ctx, int64_t base) {
  dng_image& dng = ctx.fs.dng;
  if (dng.dng_file) return; // one choice per file
  int64_t saved = ctx.in_file.tell();
  ctx.in_file.seek(base + 4, SEEK_SET);
  uint32_t first = read_u32(ctx);
  ifd_summary ifd0;
  if (scan_ifd(ctx, base, first, ifd0) && ifd0.has_dng_version) {
    dng.dng_file = true;
    dng.raw_ifd = is_raw_image(ifd0) ? base + first : find_raw_below(ctx, base, ifd0.sub_ifds, 1);
  }
  ctx.in_file.seek(saved, SEEK_SET);
}

dng_preview find_dng_preview(context& ctx, int64_t base) {
  preview_search p;
  p.base = base;
  p.raw_ifd = ctx.fs.dng.raw_ifd;
  int64_t saved = ctx.in_file.tell();
  ctx.in_file.seek(base + 4, SEEK_SET);
  search_previews(ctx, p, read_u32(ctx), 0, max_chain_length);
  ctx.in_file.seek(saved, SEEK_SET);
  return p.best;
}

bool dng_skips_entry(const context& ctx, int64_t ifd_start, unsigned tag) {
  const dng_image& dng = ctx.fs.dng;
  return dng.raw_ifd >= 0 && ifd_start != dng.raw_ifd && is_structure_tag(tag);
}

bool dng_other_image(const context& ctx, int64_t ifd_start) {
  const dng_image& dng = ctx.fs.dng;
  return dng.raw_ifd >= 0 && ifd_start != dng.raw_ifd;
}

void record_dng_tag(context& ctx, const tiff_entry& e) {
  dng_image& dng = ctx.fs.dng;
  if (!dng.dng_file) return;
  int64_t values = ctx.in_file.tell();
  switch (e.tag) {
  case tag::image_width:
    // A new image description: forget the pieces of an earlier one.
    dng.tiled = false;
    dng.tile_width = dng.tile_length = dng.rows_per_strip = 0;
    dng.offsets.clear();
    dng.byte_counts.clear();
    dng.predictor = dng.sample_format = dng.planar = 1;
    dng.white_tag = 0;
    break;
  case tag::strip_offsets:
    if (!dng.tiled) dng.offsets = read_number_list(ctx, e);
    break;
  case tag::strip_byte_counts:
    if (!dng.tiled) dng.byte_counts = read_number_list(ctx, e);
    break;
  case tag::rows_per_strip:
    dng.rows_per_strip = entry_number(ctx, e);
    break;
  case tag::planar_config:
    dng.planar = read_u16(ctx);
    break;
  case tag::predictor:
    dng.predictor = read_u16(ctx);
    break;
  case tag::tile_width:
    dng.tile_width = entry_number(ctx, e);
    dng.tiled = true;
    break;
  case tag::tile_length:
    dng.tile_length = entry_number(ctx, e);
    dng.tiled = true;
    break;
  case tag::tile_offsets:
    dng.offsets = read_number_list(ctx, e);
    dng.tiled = true;
    break;
  case tag::tile_byte_counts:
    dng.byte_counts = read_number_list(ctx, e);
    break;
  case tag::sample_format:
    dng.sample_format = read_u16(ctx);
    break;
  case tag::unique_camera_model: {
    text64 name{};
    read_text_line(ctx, name);
    std::memcpy(dng.unique_model, name.data(), sizeof dng.unique_model);
    dng.unique_model[sizeof dng.unique_model - 1] = 0;
    break;
  }
  case tag::white_level:
    dng.white_tag = read_tiff_value(ctx, e.type);
    break;
  default:
    break;
  }
  ctx.in_file.seek(values, SEEK_SET);
}

void finish_dng_walk(context& ctx) {
  file_state& fs = ctx.fs;
  if (!fs.dng_version || !fs.dng.unique_model[0]) return;
  // UniqueCameraModel names the camera where Make or Model is missing.
  if (!fs.camera_make[0]) set_text(fs.camera_make, fs.dng.unique_model);
  if (!fs.camera_model[0]) set_text(fs.camera_model, fs.dng.unique_model);
}

} // namespace ortix
