// SPDX-License-Identifier: MIT
#include "core/readers.h"

#include <tiff.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace ortix {

namespace {
// Reads numbers from the input file in the file's own byte order, and abandons a file whose memory
// or size demands cannot be met. The scalar readers fetch raw bytes and the peek functions
// assemble them by ctx.fs.byte_order, which must therefore be set before the first multi-byte
// read; any value but 0x4949 counts as big-endian. The failure functions print to ctx.err, then
// throw abandon_file with the same code.
bool little(const context& ctx) {
  return ctx.fs.byte_order == 0x4949;
}
} // namespace

bool host_is_little_endian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

uint16_t peek_u16(const context& ctx, const uint8_t* b) {
  return little(ctx) ? static_cast<uint16_t>(b[0] | b[1] << 8)
                     : static_cast<uint16_t>(b[0] << 8 | b[1]);
}

uint32_t peek_u32(const context& ctx, const uint8_t* b) {
  return little(ctx)
             ? uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24
             : uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | uint32_t(b[3]);
}

uint16_t read_u16(context& ctx) {
  // Bytes the read does not deliver stay 0xFF, so a read that gets nothing yields 65535 in either
  // byte order.
  uint8_t b[2] = {0xFF, 0xFF};
  ctx.in_file.read(b, 1, 2);
  return peek_u16(ctx, b);
}

uint32_t read_u32(context& ctx) {
  uint8_t b[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  ctx.in_file.read(b, 1, 4);
  return peek_u32(ctx, b);
}

double read_rational(context& ctx) {
  int32_t n = static_cast<int32_t>(read_u32(ctx));
  int32_t d = static_cast<int32_t>(read_u32(ctx));
  // A zero denominator gives an infinity or NaN here, whereas read_tiff_value returns 0 for it.
  return static_cast<double>(n) / d;
}

double read_tiff_value(context& ctx, unsigned type) {
  auto finite = [](double v) { return std::isfinite(v) ? v : 0.0; };
  switch (type) {
  case TIFF_SBYTE: {
    uint8_t b = 0xFF;
    ctx.in_file.read(&b, 1, 1);
    return static_cast<int8_t>(b);
  }
  case TIFF_SHORT:
    return read_u16(ctx);
  case TIFF_SSHORT:
    return static_cast<int16_t>(read_u16(ctx));
  case TIFF_LONG:
  case TIFF_IFD:
    return read_u32(ctx);
  case TIFF_SLONG:
    return static_cast<int32_t>(read_u32(ctx));
  case TIFF_RATIONAL: // signed words, as every rational the formats give
  case TIFF_SRATIONAL: {
    // Declarators initialize left to right, so the numerator is read first, as it is stored.
    double n = static_cast<int32_t>(read_u32(ctx)), d = static_cast<int32_t>(read_u32(ctx));
    return d != 0 ? n / d : 0;
  }
  case TIFF_FLOAT: {
    uint32_t bits = read_u32(ctx);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return finite(f);
  }
  case TIFF_DOUBLE: {
    uint64_t first = read_u32(ctx), second = read_u32(ctx);
    // Each half already has its bytes in order; only which half is the high one depends on the
    // file.
    uint64_t bits = little(ctx) ? second << 32 | first : first << 32 | second;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return finite(d);
  }
  default: { // BYTE, UNDEFINED, and one byte of ASCII or of an unknown type
    uint8_t b = 0xFF;
    ctx.in_file.read(&b, 1, 1);
    return b;
  }
  }
}

void read_u16_block(context& ctx, uint16_t* values, size_t count) {
  ctx.in_file.read(values, 1, count * 2);
  // The words were loaded raw: bytes 12 34 of a big-endian file load as 0x3412 on a little-endian
  // host and swap to 0x1234.
  if (little(ctx) != host_is_little_endian())
    for (size_t i = 0; i < count; i++)
      values[i] = static_cast<uint16_t>(values[i] << 8 | values[i] >> 8);
}

void out_of_memory(const context& ctx, const char* where) {
  print_message(ctx.err, message_code::out_of_memory, ctx.fs.in_name.c_str(), where);
  throw abandon_file(message_code::out_of_memory);
}

void size_limit_exceeded(const context& ctx, const char* where, const char* limit) {
  print_message(ctx.err, message_code::size_limit, ctx.fs.in_name.c_str(), where, limit);
  throw abandon_file(message_code::size_limit);
}

void check_alloc(context& ctx, const void* ptr, const char* where) {
  if (!ptr) out_of_memory(ctx, where);
}

void decoder_table_overflow(context& ctx) {
  print_message(ctx.err, message_code::table_overflow, ctx.fs.in_name.c_str());
  throw abandon_file(message_code::table_overflow);
}

size_t checked_size(const context& ctx, const char* where, uint64_t a, uint64_t b, uint64_t c) {
  const uint64_t cap = limits::max_alloc_bytes;
  // Dividing the cap avoids a product that wraps: for 65536 x 65536, 65536 exceeds 2^31 / 65536 =
  // 32768, so it is refused. A zero factor skips the division and gives size 0.
  bool fits = !(b && a > cap / b);
  const uint64_t ab = fits ? a * b : 0;
  fits = fits && !(c && ab > cap / c) && ab * c <= cap;
  if (!fits) {
    char limit[64];
    std::snprintf(limit, sizeof limit, "at most %llu bytes per allocation",
                  static_cast<unsigned long long>(cap));
    size_limit_exceeded(ctx, where, limit);
  }
  return static_cast<size_t>(ab * c);
}

} // namespace ortix
