// SPDX-License-Identifier: MIT
// Byte-order readers and the allocation rule.
//
// Values are little-endian exactly when byte_order is 0x4949 ("II"); any other
// value reads big-endian.  Bytes that are not in the file read as 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <vector>

#include "core/context.h"
#include "core/limits.h"

namespace ortix {

// Thrown to abandon the current file once its message has been printed.  The
// per-file loop catches it, closes what the file opened and goes on; code is
// the message's, when the table has it.
struct abandon_file : std::exception {
  explicit abandon_file(message_code message = message_code::none) : code(message) {}
  const char* what() const noexcept override { return "file abandoned"; }
  message_code code;
};

uint16_t read_u16(context& ctx);
uint32_t read_u32(context& ctx);
uint32_t peek_u32(const context& ctx, const uint8_t* bytes);
uint16_t peek_u16(const context& ctx, const uint8_t* bytes);
// Two signed 32-bit words, numerator first, divided in floating point (a zero
// denominator gives infinity or not-a-number).  It reads a value whatever the
// entry's type, where the file's format fixes the rational.
double read_rational(context& ctx);
// One value of a TIFF field, read as its type says; the one reader of typed
// values.  SBYTE, SSHORT and SLONG are signed; RATIONAL and SRATIONAL are
// both read with signed words, as read_rational reads every rational (a
// RATIONAL black level of -3/1 lowers the level), but a zero denominator,
// like a float or double that is not finite, gives 0; BYTE, UNDEFINED, ASCII and unknown types read
// one unsigned byte (the size a value of an unknown type is given); IFD reads as LONG.
double read_tiff_value(context& ctx, unsigned type);
void read_u16_block(context& ctx, uint16_t* values, size_t count);

bool host_is_little_endian();

// Prints "%s: Out of memory in %s\n" and abandons the file.
[[noreturn]] void out_of_memory(const context& ctx, const char* where);
// Prints "%s: Size limit exceeded in %s (%s)\n" with the limit's text
// ("at most 65535 cells per side") and abandons the file: what a file asks
// for is larger than ortix accepts, which is not a lack of memory.
[[noreturn]] void size_limit_exceeded(const context& ctx, const char* where, const char* limit);
// Returns only when ptr is not null.
void check_alloc(context& ctx, const void* ptr, const char* where);
// Prints "%s: decoder table overflow\n" and abandons the file.
[[noreturn]] void decoder_table_overflow(context& ctx);

// Checked size arithmetic: a * b (* c) in bytes, or size_limit_exceeded(where)
// when it overflows or exceeds limits::max_alloc_bytes.
size_t checked_size(const context& ctx, const char* where, uint64_t a, uint64_t b = 1,
                    uint64_t c = 1);

// A zero-filled buffer of count elements, refused by size_limit_exceeded(where)
// when too large, and by out_of_memory(where) when the allocation fails.
template <class T>
std::vector<T> alloc_buffer(const context& ctx, uint64_t count, const char* where) {
  size_t bytes = checked_size(ctx, where, count, sizeof(T));
  (void)bytes;
  try {
    return std::vector<T>(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    out_of_memory(ctx, where);
  }
}

} // namespace ortix
