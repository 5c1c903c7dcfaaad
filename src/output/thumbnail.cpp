/*
 * Builds the preview file in memory from the recorded kind, offset and length; the same kind
 * selects the file name's ending.
 */
#include "output/thumbnail.h"

#include <cstdio>

namespace ortix {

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
    // Large enough for two int values of any size: the header then takes at most 31 characters, so
    // n stays inside the buffer.
    char header[64];
    int n =
        std::snprintf(header, sizeof header, "P6\n%d %d\n255\n", fs.thumb_width, fs.thumb_height);
    out.assign(header, header + n);
  }
  const auto first = file.begin() + fs.thumb_offset;
  out.insert(out.end(), first, first + fs.thumb_length);
  return out;
}

std::string thumbnail_extension(const file_state& fs) {
  return fs.thumb_kind == thumb_format::rgb8 ? ".thumb.ppm" : ".thumb.jpg";
}

} // namespace ortix
