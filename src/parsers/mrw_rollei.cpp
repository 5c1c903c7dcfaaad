// SPDX-License-Identifier: MIT
// Minolta MRW block lists, the Rollei text header, and the metadata of
// headerless raw files taken from the JPEG the camera wrote beside them.
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/readers.h"
#include "parsers/parse_util.h"
#include "parsers/parsers.h"

namespace ortix {

namespace {

// atoi without its undefined overflow: leading digits, clamped to int.
int decimal(const char* s) {
  long long v = std::strtoll(s, nullptr, 10);
  return static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
}

// fgets on the input: up to size - 1 characters, through the first line end.
bool read_line(context& ctx, char* line, int size) {
  int n = 0, c = 0;
  while (n < size - 1 && (c = ctx.in_file.getc()) != EOF) {
    line[n++] = static_cast<char>(c);
    if (c == '\n') break;
  }
  line[n] = 0;
  return n > 0;
}

} // namespace

void parse_mrw_blocks(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(4, SEEK_SET);
  const int64_t end = int64_t(read_u32(ctx)) + 8;
  int height = 0, width = 0;
  while (ctx.in_file.tell() < end) {
    const int64_t block = ctx.in_file.tell();
    const uint32_t tag = read_u32(ctx);
    const uint32_t length = read_u32(ctx);
    switch (tag) {
    case 0x00505244: // PRD
      ctx.in_file.seek(8, SEEK_CUR);
      height = read_u16(ctx);
      width = read_u16(ctx);
      break;
    case 0x00545457: // TTW
      parse_tiff_header(ctx, static_cast<int>(block + 8));
      break;
    case 0x00574247: { // WBG
      ctx.in_file.seek(block + 12, SEEK_SET);
      static constexpr int usual[4] = {0, 1, 3, 2}, a200[4] = {3, 2, 0, 1};
      const int* order = std::strstr(text(fs.camera_model), "A200") ? a200 : usual;
      for (int i = 0; i < 4; i++) fs.camera_mul[order[i]] = read_u16(ctx);
      break;
    }
    default:
      break;
    }
    ctx.in_file.seek(block + 8 + length, SEEK_SET);
  }
  fs.data_start = static_cast<int>(end);
  fs.sensor_height = height;
  fs.sensor_width = width;
}

void parse_rollei_header(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(0, SEEK_SET);
  int thumb_width = 0, thumb_height = 0;
  std::tm parts{};
  char line[128];
  while (read_line(ctx, line, sizeof line)) {
    char* value = std::strchr(line, '=');
    if (value)
      *value++ = 0;
    else
      value = line + std::strlen(line);
    if (!std::strcmp(line, "HDR")) fs.data_start = decimal(value);
    if (!std::strcmp(line, "X  ")) fs.sensor_width = decimal(value);
    if (!std::strcmp(line, "Y  ")) fs.sensor_height = decimal(value);
    if (!std::strcmp(line, "TX ")) thumb_width = decimal(value);
    if (!std::strcmp(line, "TY ")) thumb_height = decimal(value);
    if (!std::strcmp(line, "DAT"))
      std::sscanf(value, "%d.%d.%d", &parts.tm_mday, &parts.tm_mon, &parts.tm_year);
    if (!std::strcmp(line, "TIM"))
      std::sscanf(value, "%d:%d:%d", &parts.tm_hour, &parts.tm_min, &parts.tm_sec);
    if (!std::strncmp(line, "EOHD", 4)) break;
  }
  // A header without a date line has no capture time (year 0 lies before 1970).
  parts.tm_year -= 1900;
  parts.tm_mon -= 1;
  int64_t t = utc_seconds(parts);
  if (t > 0) fs.capture_time = static_cast<int32_t>(t);
  // The 16-bit thumbnail follows the header.  Its size wraps at 32 bits, as
  // the offset does: a header may ask for any pair of sizes.
  fs.data_start = static_cast<int>(static_cast<uint32_t>(fs.data_start) +
                                   static_cast<uint32_t>(thumb_width) *
                                       static_cast<uint32_t>(thumb_height) * 2u);
  set_text(fs.camera_make, "Rollei");
  set_text(fs.camera_model, "d530flex");
}

std::string companion_jpeg_name(const std::string& raw_name) {
  size_t slash = raw_name.rfind('/');
  if (slash == std::string::npos) slash = raw_name.rfind('\\');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t dot = raw_name.rfind('.');
  if (dot == std::string::npos || dot < base || dot - base != 8 || raw_name.size() - dot != 4)
    return "";
  std::string name = raw_name;
  if (strcasecmp(name.c_str() + dot, ".jpg") != 0) {
    name.replace(dot, 4, std::isupper(static_cast<unsigned char>(name[dot + 1])) ? ".JPG" : ".jpg");
    // The camera names the pair ABCD0001.RAW and 0001ABCD.JPG.
    std::string first = name.substr(base, 4);
    name.replace(base, 4, name, base + 4, 4);
    name.replace(base + 4, 4, first);
  } else {
    // ... or IMG_0099.JPG (raw data) and IMG_0100.JPG.
    for (size_t i = dot; i-- > base;) {
      char& c = name[i];
      if (!std::isdigit(static_cast<unsigned char>(c))) break;
      if (c != '9') {
        c++;
        break;
      }
      c = '0';
    }
  }
  return name;
}

void parse_external(context& ctx) {
  file_state& fs = ctx.fs;
  const std::string name = companion_jpeg_name(fs.in_name);
  if (name.empty()) return;
  if (name != fs.in_name) {
    in_stream companion;
    if (companion.open(name)) {
      scoped_input swap_in(ctx, std::move(companion));
      if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Reading metadata from %s...\n", name.c_str());
      parse_tiff_header(ctx, 12);
    }
  }
  if (!fs.capture_time) std::fprintf(ctx.err, "Failed to read metadata from %s\n", name.c_str());
}

} // namespace ortix
