// SPDX-License-Identifier: MIT
#include "output/thumbnail.h"

#include <cstdio>
#include <cstring>

namespace ortix {

namespace {

constexpr uint16_t orientation_tag = 0x0112;

// The EXIF Orientation (1..8) that turns a picture as flip code flip does
// (flip may also be a turn in degrees, as some containers store it); 0 when
// it is none of them.
int exif_orientation(int flip) {
  switch ((int64_t(flip) % 360 + 360) % 360) {
  case 90:
    flip = 6;
    break;
  case 180:
    flip = 3;
    break;
  case 270:
    flip = 5;
    break;
  default:
    break;
  }
  static const int values[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? values[flip] : 0;
}

uint16_t be16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] << 8 | p[1]);
}

// Sets the Orientation entry of the IFD0 of an Exif segment's TIFF block;
// false when the block is malformed or IFD0 has no such entry.
bool set_exif_orientation(uint8_t* tiff, size_t size, int value) {
  if (size < 8 || (std::memcmp(tiff, "II", 2) != 0 && std::memcmp(tiff, "MM", 2) != 0))
    return false;
  const bool little = tiff[0] == 'I';
  auto u16 = [&](size_t at) {
    return little ? uint16_t(tiff[at] | tiff[at + 1] << 8) : be16(tiff + at);
  };
  auto u32 = [&](size_t at) {
    const uint32_t a = u16(at), b = u16(at + 2);
    return little ? b << 16 | a : a << 16 | b;
  };
  const uint32_t ifd0 = u32(4);
  if (ifd0 > size - 2) return false;
  const unsigned entries = u16(ifd0);
  for (unsigned i = 0; i < entries; i++) {
    const uint64_t at = uint64_t(ifd0) + 2 + 12 * uint64_t(i);
    if (at + 12 > size) return false;
    if (u16(at) != orientation_tag) continue;
    if (u16(at + 2) != 3 || u32(at + 4) != 1) return false; // not one SHORT: left alone
    tiff[at + 8] = static_cast<uint8_t>(little ? value : 0);
    tiff[at + 9] = static_cast<uint8_t>(little ? 0 : value);
    return true;
  }
  return false;
}

// An APP1 Exif segment holding only the orientation.
std::vector<uint8_t> orientation_segment(int value) {
  const uint8_t v = static_cast<uint8_t>(value);
  return {0xFF, 0xE1, 0,    34,   'E', 'x', 'i', 'f', 0, 0, // marker, length, Exif id
          'M',  'M',  0,    42,   0,   0,   0,   8,         // TIFF header
          0,    1,    0x01, 0x12, 0,   3,   0,   0,   0, 1, // one entry: SHORT, count 1
          0,    v,    0,    0,    0,   0,   0,   0};        // value; no next directory
}

// Makes the JPEG carry the orientation: the Orientation of its Exif segment
// is set where there is one; otherwise, unless the picture is upright, a
// segment holding it is inserted before any other Exif segment, after the
// SOI marker and a JFIF segment.  The picture data is not touched.
void carry_orientation(std::vector<uint8_t>& jpeg, int value) {
  static const uint8_t exif_id[6] = {'E', 'x', 'i', 'f', 0, 0};
  size_t insert_at = 2, pos = 2;
  bool first = true;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF) {
    const uint8_t marker = jpeg[pos + 1];
    if (marker == 0xDA || marker == 0xD9 || (marker >= 0xD0 && marker <= 0xD7)) break;
    const size_t length = be16(&jpeg[pos + 2]);
    if (length < 2 || pos + 2 + length > jpeg.size()) break;
    uint8_t* payload = &jpeg[pos + 4];
    const size_t payload_size = length - 2;
    if (marker == 0xE1 && payload_size >= 6 && std::memcmp(payload, exif_id, 6) == 0) {
      if (set_exif_orientation(payload + 6, payload_size - 6, value)) return;
      break; // ours goes first, where viewers look
    }
    if (first && marker == 0xE0) insert_at = pos + 2 + length;
    first = false;
    pos += 2 + length;
  }
  if (value == 1) return; // upright needs no segment
  const std::vector<uint8_t> segment = orientation_segment(value);
  jpeg.insert(jpeg.begin() + static_cast<ptrdiff_t>(insert_at), segment.begin(), segment.end());
}

} // namespace

std::vector<uint8_t> thumbnail_file(const context& ctx) {
  const file_state& fs = ctx.fs;
  const std::span<const uint8_t> file = ctx.in_file.bytes();
  // The parsers recorded only previews inside the file; a stream replaced
  // since is checked again.
  if (fs.thumb_kind == thumb_format::none || fs.thumb_offset < 0 ||
      uint64_t(fs.thumb_offset) + fs.thumb_length > file.size())
    return {};
  std::vector<uint8_t> out;
  if (fs.thumb_kind == thumb_format::rgb8) {
    char header[64];
    int n =
        std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", fs.thumb_width, fs.thumb_height);
    out.assign(header, header + n);
  }
  const auto first = file.begin() + fs.thumb_offset;
  out.insert(out.end(), first, first + fs.thumb_length);
  // A viewer turns the preview as ortix turns the picture.
  const int value = exif_orientation(ctx.opt.opt_flip >= 0 ? ctx.opt.opt_flip : fs.orientation);
  if (fs.thumb_kind == thumb_format::jpeg && value > 0 && out.size() >= 4 && out[0] == 0xFF &&
      out[1] == 0xD8)
    carry_orientation(out, value);
  return out;
}

std::string thumbnail_extension(const file_state& fs) {
  return fs.thumb_kind == thumb_format::rgb8 ? ".thumb.ppm" : ".thumb.jpg";
}

} // namespace ortix
