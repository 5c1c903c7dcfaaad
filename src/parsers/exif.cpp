// SPDX-License-Identifier: MIT
// EXIF tags: the EXIF directory a TIFF directory points at, the shot tags a
// TIFF directory may hold itself, and the capture time with its zone.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/readers.h"
#include "parsers/parsers.h"
#include "parsers/tiff_internal.h"

namespace ortix {

namespace {

void read_exposure_time(ifd_entry& x) {
  x.ctx.fs.exposure_time = static_cast<float>(read_rational(x.ctx));
}

void read_f_number(ifd_entry& x) {
  x.ctx.fs.f_number = static_cast<float>(read_rational(x.ctx));
}

void read_exif_ifd(ifd_entry& x) {
  seek_to(x.ctx, x.base, read_u32(x.ctx));
  parse_exif_ifd(x.ctx, x.base);
}

void read_compressed_bits_per_pixel(ifd_entry& x) {
  x.ctx.fs.compressed_bits_per_pixel = static_cast<int>(read_u32(x.ctx));
}

void read_focal_length(ifd_entry& x) {
  x.ctx.fs.focal_length_mm = static_cast<float>(read_rational(x.ctx));
}

const ifd_tag_handler exif_handlers[] = {
    {tag::exposure_time, read_exposure_time},
    {tag::f_number, read_f_number},
    {tag::exif_ifd, read_exif_ifd},
    {tag::compressed_bits_per_pixel, read_compressed_bits_per_pixel},
    {tag::focal_length, read_focal_length},
};

// Seconds since 1970 of a "YYYY:MM:DD hh:mm:ss" text read at the current
// position, as UTC; 0 when the text does not scan or the time does not fit
// the 32-bit field (later times count as unknown).
int32_t read_timestamp_text(context& ctx, time_text order) {
  char str[20] = {};
  ctx.in_file.read(str, 1, 19);
  if (order == time_text::reversed) std::reverse(str, str + 19);
  int year, month, day, hour, minute, second;
  if (std::sscanf(str, "%d:%d:%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) < 6)
    return 0;
  if (year < INT32_MIN + 1900 || month == INT32_MIN) return 0; // no calendar time
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  time_t seconds = ::timegm(&t);
  return seconds > 0 && seconds <= INT32_MAX ? static_cast<int32_t>(seconds) : 0;
}

// The lens the file names: an ASCII field of count bytes, up to its first
// NUL and less the blanks that pad it.
void read_lens_model(context& ctx, uint32_t count) {
  text64& lens = ctx.fs.lens_model;
  lens.fill(0);
  const size_t n = std::min<size_t>(count, lens.size() - 1);
  size_t got = ctx.in_file.read(lens.data(), 1, n);
  size_t end = strnlen(lens.data(), got);
  while (end > 0 && (lens[end - 1] == ' ' || lens[end - 1] == 0)) end--;
  std::fill(lens.begin() + std::ptrdiff_t(end), lens.end(), 0);
}

} // namespace

std::span<const ifd_tag_handler> exif_tag_handlers() {
  return exif_handlers;
}

void parse_exif_ifd(context& ctx, int64_t base) {
  file_state& fs = ctx.fs;
  bool kodak = starts_with(fs.camera_make, "EASTMAN");
  const bool had_original = fs.capture_time_rank > 0;
  bool have_offset = false;
  int offset = 0; // seconds east of UTC of DateTimeOriginal
  unsigned entries = read_u16(ctx);
  for (unsigned i = 0; i < entries && entry_in_file(ctx) && tiff_spend(ctx, tiff_entry_bytes);
       i++) {
    tiff_entry e = read_tiff_entry(ctx, base);
    switch (e.tag) {
    case tag::exposure_time:
      fs.exposure_time = static_cast<float>(read_rational(ctx));
      break;
    case tag::f_number:
      fs.f_number = static_cast<float>(read_rational(ctx));
      break;
    case tag::iso_speed_ratings:
      fs.iso_value = read_u16(ctx);
      break;
    case tag::date_time_original:
      read_original_timestamp(ctx);
      break;
    case tag::date_time_digitized:
      read_ascii_timestamp(ctx, time_text::forward);
      break;
    case tag::offset_time_original:
      have_offset = read_utc_offset(ctx, e.count, offset);
      break;
    case tag::shutter_speed_value:
      fs.exposure_time = static_cast<float>(std::pow(2.0, -read_rational(ctx)));
      break;
    case tag::aperture_value:
      fs.f_number = static_cast<float>(std::pow(2.0, read_rational(ctx) / 2));
      break;
    case tag::focal_length:
      fs.focal_length_mm = static_cast<float>(read_rational(ctx));
      break;
    case tag::maker_note:
      parse_maker_note(ctx);
      break;
    case tag::lens_model:
      read_lens_model(ctx, e.count);
      break;
    case tag::pixel_x_dimension:
      if (kodak) fs.sensor_width = static_cast<int>(read_u32(ctx));
      break;
    case tag::pixel_y_dimension:
      if (kodak) fs.sensor_height = static_cast<int>(read_u32(ctx));
      break;
    default:
      break;
    }
    ctx.in_file.seek(e.value_field + 4, SEEK_SET);
  }
  // The offset belongs to the DateTimeOriginal of its own directory.
  if (have_offset && !had_original) apply_original_offset(ctx, offset);
}

void read_ascii_timestamp(context& ctx, time_text order) {
  file_state& fs = ctx.fs;
  if (fs.capture_time) return;
  if (int32_t t = read_timestamp_text(ctx, order)) fs.capture_time = t;
}

void read_original_timestamp(context& ctx) {
  file_state& fs = ctx.fs;
  if (fs.capture_time_rank > 0) return; // the first original time wins
  if (int32_t t = read_timestamp_text(ctx, time_text::forward)) {
    fs.capture_time = t;
    fs.capture_time_rank = 1;
  }
}

bool read_utc_offset(context& ctx, uint32_t count, int& seconds) {
  char text[8] = {};
  ctx.in_file.read(text, 1, std::min<uint32_t>(count, 7));
  // "+hh:mm" or "-hh:mm"; anything else (often blanks) states no offset.
  const char sign = text[0];
  auto digit = [&](int i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -1; };
  const int h1 = digit(1), h2 = digit(2), m1 = digit(4), m2 = digit(5);
  if ((sign != '+' && sign != '-') || h1 < 0 || h2 < 0 || text[3] != ':' || m1 < 0 || m2 < 0)
    return false;
  const int hours = h1 * 10 + h2, minutes = m1 * 10 + m2;
  if (hours > 14 || minutes > 59) return false;
  seconds = (sign == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
  return true;
}

void apply_original_offset(context& ctx, int offset_seconds) {
  file_state& fs = ctx.fs;
  if (fs.capture_time_rank != 1) return;
  const int64_t utc = int64_t(fs.capture_time) - offset_seconds;
  if (utc <= 0 || utc > INT32_MAX) return;
  fs.capture_time = static_cast<int32_t>(utc);
  fs.capture_time_rank = 2;
}

} // namespace ortix
