// SPDX-License-Identifier: MIT
// Where the embedded preview or thumbnail is.  The parsers offer what their
// containers point at; an offer is kept only when it lies wholly inside the
// raw file and holds what it claims (a JPEG a viewer can show, or RGB rows
// that fill the picture), and the largest offer wins.
#include <algorithm>

#include "core/limits.h"
#include "core/readers.h"
#include "parsers/parsers.h"
#include "parsers/tiff_internal.h"

namespace ortix {

namespace {

// Segments looked at before the frame header; cameras put a few APP
// segments and tables first.
constexpr int max_jpeg_segments = 64;

// True when bytes holds a baseline, extended or progressive JPEG.  The
// lossless JPEG of raw data (frame marker 0xC3) and anything without a frame
// header before its first scan are refused.
bool is_viewable_jpeg(const uint8_t* bytes, size_t length, uint64_t* pixels = nullptr) {
  if (length < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8 || bytes[2] != 0xFF) return false;
  size_t pos = 2;
  for (int n = 0; n < max_jpeg_segments && pos + 4 <= length; n++) {
    if (bytes[pos] != 0xFF) return false;
    const uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) { // fill byte
      pos++;
      continue;
    }
    if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {
      // The frame header: length, precision, then height and width.
      if (pixels && pos + 9 <= length)
        *pixels = uint64_t(bytes[pos + 5] << 8 | bytes[pos + 6]) *
                  uint64_t(bytes[pos + 7] << 8 | bytes[pos + 8]);
      return true;
    }
    if ((marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) ||
        marker == 0xDA || marker == 0xD9)
      return false;
    pos += 2 + (size_t(bytes[pos + 2]) << 8 | bytes[pos + 3]);
  }
  return false;
}

uint32_t read_value(context& ctx, const tiff_entry& e) {
  return e.type == 3 ? read_u16(ctx) : read_u32(ctx);
}

} // namespace

bool jpeg_preview_complete(const context& ctx, int64_t offset, int64_t length, uint64_t& pixels) {
  const int64_t file_length = ctx.in_file.length();
  pixels = 0;
  if (ctx.input_replaced || offset < 0 || length <= 0 || offset > file_length ||
      length > file_length - offset || length > UINT32_MAX)
    return false;
  return is_viewable_jpeg(ctx.in_file.bytes().data() + offset, static_cast<size_t>(length),
                          &pixels);
}

void use_jpeg_preview(context& ctx, int64_t offset, uint32_t length) {
  file_state& fs = ctx.fs;
  fs.thumb_kind = thumb_format::jpeg;
  fs.thumb_offset = offset;
  fs.thumb_length = length;
  fs.thumb_width = fs.thumb_height = 0;
}

void offer_thumbnail(context& ctx, thumb_format kind, int64_t offset, int64_t length, int width,
                     int height) {
  file_state& fs = ctx.fs;
  // Offsets read from a deciphered block or a companion file do not point
  // into the raw file.
  if (ctx.input_replaced || kind == thumb_format::none) return;
  const int64_t file_length = ctx.in_file.length();
  if (offset < 0 || length <= 0 || offset > file_length || length > file_length - offset ||
      length > UINT32_MAX || length <= int64_t(fs.thumb_length))
    return;
  const uint8_t* bytes = ctx.in_file.bytes().data() + offset;
  if (kind == thumb_format::jpeg && !is_viewable_jpeg(bytes, static_cast<size_t>(length))) return;
  if (kind == thumb_format::rgb8) {
    if (width <= 0 || height <= 0 || width > limits::max_dimension ||
        height > limits::max_dimension || int64_t(width) * height * 3 > length)
      return;
    length = int64_t(width) * height * 3;
  }
  fs.thumb_kind = kind;
  fs.thumb_offset = offset;
  fs.thumb_length = static_cast<uint32_t>(length);
  fs.thumb_width = kind == thumb_format::rgb8 ? width : 0;
  fs.thumb_height = kind == thumb_format::rgb8 ? height : 0;
}

void note_thumbnail_tag(context& ctx, const tiff_entry& e, tiff_thumb_work& t) {
  const int64_t at = ctx.in_file.tell();
  switch (e.tag) {
  case tag::image_width:
    t.width = read_value(ctx, e);
    break;
  case tag::image_length:
    t.height = read_value(ctx, e);
    break;
  case tag::bits_per_sample:
    t.bits = read_u16(ctx);
    break;
  case tag::compression:
    t.compression = read_u16(ctx);
    break;
  case tag::photometric:
    t.photometric = read_u16(ctx);
    break;
  case tag::strip_offsets:
    t.strips = e.count;
    t.strip_offset = read_value(ctx, e);
    break;
  case tag::samples_per_pixel:
    t.samples = read_u16(ctx);
    break;
  case tag::strip_byte_counts:
    t.strip_length = read_value(ctx, e);
    break;
  case tag::panasonic_preview: // Panasonic: the JPEG is the entry's value
    t.value_offset = at;
    t.value_length = e.count;
    break;
  case tag::jpeg_if_offset:
    t.jpeg_offset = read_u32(ctx);
    break;
  case tag::jpeg_if_byte_count:
    t.jpeg_length = read_u32(ctx);
    break;
  default:
    break;
  }
  ctx.in_file.seek(at, SEEK_SET);
}

void offer_ifd_thumbnail(context& ctx, const tiff_thumb_work& t, int64_t base) {
  if (base < 0) return;
  if (t.jpeg_offset && t.jpeg_length)
    offer_thumbnail(ctx, thumb_format::jpeg, base + t.jpeg_offset, t.jpeg_length);
  if (t.value_length) offer_thumbnail(ctx, thumb_format::jpeg, t.value_offset, t.value_length);
  if (t.strips != 1 || !t.strip_length) return;
  if (t.compression == 6 || t.compression == 7)
    offer_thumbnail(ctx, thumb_format::jpeg, base + t.strip_offset, t.strip_length);
  else if (t.compression == 1 && t.photometric == 2 && t.samples == 3 && t.bits == 8)
    offer_thumbnail(ctx, thumb_format::rgb8, base + t.strip_offset, t.strip_length,
                    static_cast<int>(std::min<uint32_t>(t.width, INT32_MAX)),
                    static_cast<int>(std::min<uint32_t>(t.height, INT32_MAX)));
}

} // namespace ortix
