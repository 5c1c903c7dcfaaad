// SPDX-License-Identifier: MIT
// Small reading helpers shared by the header parsers: fixed-size texts,
// floats stored bit for bit, numbers written as text, UTC calendar times.
#pragma once

#include <cstdint>
#include <ctime>

#include "core/context.h"

namespace ortix {

// Reads up to 64 bytes into dst; bytes the file does not have read as 0 and
// the text is always terminated at index 63.
void read_text(context& ctx, text64& dst);

// Reads count bytes (up to dst_size - 1) into a NUL-terminated buffer.
void read_chars(context& ctx, char* dst, size_t dst_size, size_t count);

// A 32-bit word in byte_order taken bit for bit as an IEEE float.
float read_float_bits(context& ctx);
float float_from_bits(uint32_t bits);

// One decimal integer written as text at the current position, scanned like
// "%d": leading white space skipped, optional sign, digits.  False (and value
// untouched) when there are no digits.
bool scan_int(context& ctx, int& value);

// Broken-down UTC time to seconds since 1970 (fields are normalised like the
// C library does, so month 12 carries into the next year); -1 when it cannot
// be represented.
int64_t utc_seconds(std::tm parts);

} // namespace ortix
