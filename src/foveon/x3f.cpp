// SPDX-License-Identifier: MIT
// The X3F container: header, section directory, properties and the CAMF
// block of named camera parameters and matrices.
#include <cstdlib>
#include <cstring>

#include "core/readers.h"
#include "foveon/foveon.h"
#include "parsers/parsers.h"

namespace ortix {

namespace {

constexpr uint32_t section_mark = 0x20434553;   // "SEC " with the type letter on top
constexpr uint32_t directory_mark = 0x64434553; // "SECd"
constexpr uint32_t max_camf_size = 0x20000;

// The first letter goes into the lowest byte, as in a little-endian read of the same text: "SECd"
// gives 0x64434553, the value of directory_mark.
uint32_t fourcc(const char* s) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

// Values arrive as text, and names not listed are ignored. EXPTIME counts millionths, so "8000" is
// stored as 0.008. Text that is not a number converts to 0.
void apply_property(context& ctx, const char* name, const char* value) {
  file_state& fs = ctx.fs;
  if (!std::strcmp(name, "ISO"))
    fs.iso_value = static_cast<float>(std::atoi(value));
  else if (!std::strcmp(name, "CAMMANUF"))
    set_text(fs.camera_make, value);
  else if (!std::strcmp(name, "CAMMODEL"))
    set_text(fs.camera_model, value);
  else if (!std::strcmp(name, "WB_DESC"))
    set_text(fs.wb_description, value);
  else if (!std::strcmp(name, "TIME"))
    fs.capture_time = std::atoi(value);
  else if (!std::strcmp(name, "EXPTIME"))
    fs.exposure_time = static_cast<float>(std::atoi(value) * 0.000001);
  else if (!std::strcmp(name, "APERTURE"))
    fs.f_number = static_cast<float>(std::atof(value));
  else if (!std::strcmp(name, "FLENGTH"))
    fs.focal_length_mm = static_cast<float>(std::atof(value));
}

// Expects the file just past the section mark, where parse_x3f_header leaves it. The 4 bytes of
// the mark, two words and the skipped 12 bytes make up the 24-byte header.
void read_properties(context& ctx, int64_t offset) {
  read_u32(ctx); // version
  uint32_t entries = read_u32(ctx);
  ctx.in_file.seek(12, SEEK_CUR);
  // The texts follow the complete table, so this uses the stated entry count even when fewer
  // entries are read.
  int64_t text_area = offset + 24 + 8 * int64_t(entries);
  // At most 256 pairs, the capacity of offsets.
  uint32_t used = entries < 256 ? entries : 256;
  uint32_t offsets[512];
  // The table is read whole first, because reading the texts moves the file position.
  for (uint32_t i = 0; i < used * 2; i++) offsets[i] = read_u32(ctx);
  for (uint32_t i = 0; i < used; i++) {
    char name[64], value[64];
    // Offsets count 16-bit characters, hence the factor 2.
    x3f_read_utf16(ctx, text_area + 2 * int64_t(offsets[2 * i]), name, sizeof name);
    x3f_read_utf16(ctx, text_area + 2 * int64_t(offsets[2 * i + 1]), value, sizeof value);
    apply_property(ctx, name, value);
  }
}

// Bounded views of the descrambled CAMF data: values outside it read as 0,
// texts must end inside it.
uint32_t camf_u32(const context& ctx, uint64_t pos) {
  const auto& m = ctx.fs.meta_block;
  // The first test keeps the unsigned subtraction in the second from wrapping around.
  if (pos > m.size() || m.size() - pos < 4) return 0;
  return peek_u32(ctx, m.data() + pos);
}

uint16_t camf_u16(const context& ctx, uint64_t pos) {
  const auto& m = ctx.fs.meta_block;
  if (pos > m.size() || m.size() - pos < 2) return 0;
  return peek_u16(ctx, m.data() + pos);
}

const char* camf_text(const context& ctx, uint64_t pos) {
  const auto& m = ctx.fs.meta_block;
  if (pos >= m.size()) return nullptr;
  // Looks for the terminator within the data before handing out the pointer, so strcmp and other
  // string calls on it cannot run past the end.
  const void* end = std::memchr(m.data() + pos, 0, m.size() - pos);
  return end ? reinterpret_cast<const char*>(m.data() + pos) : nullptr;
}

bool camf_name_is(const context& ctx, uint64_t pos, const char* name) {
  const char* text = camf_text(ctx, pos);
  return text && !std::strcmp(text, name);
}

size_t camf_limit(const context& ctx) {
  return std::min<size_t>(ctx.fs.meta_size, ctx.fs.meta_block.size());
}

// Walks the CAMF blocks and returns the position of the block of the given
// kind and name, or nothing.
std::optional<uint64_t> find_block(const context& ctx, char kind, const char* name) {
  const auto& m = ctx.fs.meta_block;
  uint64_t pos = 0;
  while (pos < camf_limit(ctx)) {
    // Each block starts with "CMb" and its kind letter: 'P' for parameters, 'M' for a matrix.
    // Anything else ends the search. The length is at byte 8 and the name's offset at byte 12,
    // counted from the start of the block.
    if (m.size() - pos < 4 || std::memcmp(m.data() + pos, "CMb", 3)) return std::nullopt;
    if (m[pos + 3] == kind && camf_name_is(ctx, pos + camf_u32(ctx, pos + 12), name)) return pos;
    uint32_t length = camf_u32(ctx, pos + 8);
    if (length == 0) return std::nullopt; // a block that points at itself ends the walk
    pos += length;
  }
  return std::nullopt;
}

} // namespace

// Keeps the low byte of each 16-bit character and stops at one whose low byte is 0 or when the
// buffer is full. A buffer of at least one byte always ends in a terminator. The file position is
// left after the text.
char* x3f_read_utf16(context& ctx, int64_t offset, char* buffer, int size) {
  if (size < 1) return buffer;
  buffer[0] = 0;
  if (size < 2) return buffer;
  ctx.in_file.seek(offset, SEEK_SET);
  int n = 0;
  while (n < size - 1) {
    char c = static_cast<char>(read_u16(ctx) & 0xFF);
    if (!c) break;
    buffer[n++] = c;
  }
  buffer[n] = 0;
  return buffer;
}

void parse_x3f_header(context& ctx) {
  file_state& fs = ctx.fs;
  // Little-endian order, set before the first multi-byte read.
  fs.byte_order = 0x4949;
  ctx.in_file.seek(36, SEEK_SET);
  fs.orientation = static_cast<int>(read_u32(ctx));
  // The last four bytes of the file hold the offset of the section directory.
  ctx.in_file.seek(-4, SEEK_END);
  ctx.in_file.seek(read_u32(ctx), SEEK_SET);
  if (read_u32(ctx) != directory_mark) return;
  read_u32(ctx); // version
  uint32_t entries = read_u32(ctx);
  for (uint32_t i = 0; i < entries; i++) {
    int64_t offset = read_u32(ctx);
    uint32_t length = read_u32(ctx);
    uint32_t type = read_u32(ctx);
    // Handling a section moves the file position, so the place of the next directory entry is kept
    // here and restored at the end of the loop.
    int64_t next = ctx.in_file.tell();
    ctx.in_file.seek(offset, SEEK_SET);
    // A section's mark carries the first letter of its type in lower case: IMAG must start with
    // "SECi", CAMF with "SECc". A mismatch stops the parsing before foveon_flag is set.
    if (read_u32(ctx) != (section_mark | ((type & 0xFF) | 0x20) << 24)) return;
    if (type == fourcc("IMAG") || type == fourcc("IMA2")) {
      read_u32(ctx); // version
      // A processed picture (type 2) in JPEG form (format 18) is the preview.
      if (read_u32(ctx) == 2 && read_u32(ctx) == 18 && length > 28)
        offer_thumbnail(ctx, thumb_format::jpeg, offset + 28, length - 28);
      // The tests above read zero, one or two words depending on where they fail, so the position
      // of the dimensions is set afresh.
      ctx.in_file.seek(offset + 16, SEEK_SET);
      int width = static_cast<int>(read_u32(ctx));
      int height = static_cast<int>(read_u32(ctx));
      // An image replaces the earlier choice only if it is larger in both directions, so a smaller
      // preview does not displace the full picture.
      if (width > fs.sensor_width && height > fs.sensor_height) {
        fs.sensor_width = width;
        fs.sensor_height = height;
        fs.data_start = static_cast<int>(offset + 24);
      }
    } else if (type == fourcc("CAMF")) {
      // Points at the 4-byte seed, which x3f_read_camf reads first. The data follows at byte 28,
      // hence the 28 taken off the length; shorter sections count as empty instead of wrapping
      // around.
      fs.camf_offset = static_cast<int>(offset + 24);
      uint32_t size = length >= 28 ? length - 28 : 0;
      fs.meta_size = size < max_camf_size ? size : max_camf_size;
    } else if (type == fourcc("PROP")) {
      read_properties(ctx, offset);
    }
    ctx.in_file.seek(next, SEEK_SET);
  }
  fs.foveon_flag = 1;
}

void x3f_read_camf(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(fs.camf_offset, SEEK_SET);
  uint8_t seed_bytes[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ctx.in_file.read(seed_bytes, 1, 4);
  uint32_t key = uint32_t(seed_bytes[0]) | uint32_t(seed_bytes[1]) << 8 |
                 uint32_t(seed_bytes[2]) << 16 | uint32_t(seed_bytes[3]) << 24;
  // Reads no more than meta_block can hold, so the caller must have sized that buffer beforehand.
  size_t size = camf_limit(ctx);
  ctx.in_file.read(fs.meta_block.data(), 1, size);
  for (size_t i = 0; i < size; i++) {
    // Each byte is XORed with a value from a running key, so bytes must be handled in order from
    // the first. The next three lines scale the key from 0..244943 to 0..255, as key * 256 /
    // 244944 done with a multiplication and shifts. A seed of 0 gives the key 51749 and the mask
    // 54.
    key = (key * 1597 + 51749) % 244944;
    uint32_t t = static_cast<uint32_t>((uint64_t(key) * 301593171) >> 24);
    uint32_t mask = ((((key << 8) - t) >> 1) + t) >> 17;
    fs.meta_block[i] ^= static_cast<uint8_t>(mask);
  }
}

const char* x3f_camf_param(const context& ctx, const char* block_name, const char* param_name) {
  auto block = find_block(ctx, 'P', block_name);
  if (!block) return nullptr;
  // The body holds a count, the offset of the text area, then 8-byte pairs of name and value
  // offsets into that area. The text area's offset counts from the block, not from the body.
  uint64_t body = *block + camf_u32(ctx, *block + 16);
  uint32_t count = camf_u32(ctx, body);
  uint64_t text_area = *block + camf_u32(ctx, body + 4);
  uint64_t limit = camf_limit(ctx);
  // The limit ends the loop at the end of the data even if a damaged count is far larger.
  for (uint64_t i = 0; i < count && body + 8 + 8 * i < limit; i++) {
    uint64_t name = text_area + camf_u32(ctx, body + 8 + 8 * i);
    // The result points into meta_block, so it is valid only as long as that buffer is neither
    // resized nor replaced.
    if (camf_name_is(ctx, name, param_name))
      return camf_text(ctx, text_area + camf_u32(ctx, body + 12 + 8 * i));
  }
  return nullptr;
}

std::optional<std::vector<uint32_t>> foveon_camf_matrix(context& ctx, int dims[3],
                                                        const char* name) {
  auto fail = [&]() -> std::optional<std::vector<uint32_t>> {
    std::fprintf(ctx.err, "%s: \"%s\" matrix not found!\n", ctx.fs.in_name.c_str(), name);
    return std::nullopt;
  };
  // Dimensions the matrix does not have stay 1, so the product of the three still matches the
  // element count.
  dims[0] = dims[1] = dims[2] = 1;
  auto block = find_block(ctx, 'M', name);
  if (!block) return fail();
  uint64_t body = *block + camf_u32(ctx, *block + 16);
  uint32_t kind = camf_u32(ctx, body);
  uint32_t ndims = camf_u32(ctx, body + 4);
  uint64_t data = *block + camf_u32(ctx, body + 8);
  if (ndims > 3) return fail();
  uint64_t count = 1;
  for (uint32_t i = 0; i < ndims; i++) {
    uint32_t size = camf_u32(ctx, body + 12 + 12 * uint64_t(i));
    // The block lists the slowest dimension first, so the order is reversed: stored sizes 5, 10, 3
    // become dims {3, 10, 5}.
    dims[ndims - 1 - i] = static_cast<int>(size);
    count *= size;
    // Checked after each factor, so the product stays far below 64 bits before the next 32-bit
    // size is multiplied in.
    if (count > ctx.fs.meta_size / 4) return fail();
  }
  // A size of 0 keeps the count at 0 and lets a huge size past the check above; as an int that
  // size can turn negative and is refused here.
  if (dims[0] < 0 || dims[1] < 0 || dims[2] < 0) return fail();
  // These two kinds store 16-bit elements, which are widened to 32-bit words without a sign below.
  bool narrow = kind == 0 || kind == 6;
  uint64_t element = narrow ? 2 : 4;
  // Element data that would lie outside the CAMF block cannot be the camera's.
  if (data + count * element > camf_limit(ctx)) return fail();
  auto values = alloc_buffer<uint32_t>(ctx, count, "foveon_camf_matrix()");
  for (uint64_t i = 0; i < count; i++)
    values[i] = narrow ? camf_u16(ctx, data + 2 * i) : camf_u32(ctx, data + 4 * i);
  return values;
}

} // namespace ortix
