// SPDX-License-Identifier: MIT
#include "parsers/parse_util.h"

#include <cctype>
#include <climits>
#include <cstring>

#include "core/readers.h"

namespace ortix {

void read_text(context& ctx, text64& dst) {
  dst.fill(0);
  ctx.in_file.read(dst.data(), 1, dst.size());
  dst[dst.size() - 1] = 0;
}

void read_chars(context& ctx, char* dst, size_t dst_size, size_t count) {
  if (!dst_size) return;
  std::memset(dst, 0, dst_size);
  // The clamp leaves the last zeroed byte as the terminator. A dst_size of 0 has already returned,
  // so the subtraction cannot wrap.
  if (count > dst_size - 1) count = dst_size - 1;
  ctx.in_file.read(dst, 1, count);
}

float float_from_bits(uint32_t bits) {
  float f;
  // Copying the bytes is defined behaviour, where reading the word through a float pointer would
  // break the aliasing rules.
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

float read_float_bits(context& ctx) {
  return float_from_bits(read_u32(ctx));
}

bool scan_int(context& ctx, int& value) {
  int c = ctx.in_file.getc();
  while (c != EOF && std::isspace(c)) c = ctx.in_file.getc();
  bool negative = false;
  if (c == '-' || c == '+') {
    negative = c == '-';
    c = ctx.in_file.getc();
  }
  if (c == EOF || !std::isdigit(c)) {
    // Only the character after a sign is put back: "-x" fails with the position at the x.
    if (c != EOF) ctx.in_file.seek(-1, SEEK_CUR);
    return false;
  }
  int64_t v = 0;
  while (c != EOF && std::isdigit(c)) {
    // Past INT_MAX, v stops growing but the digits are still consumed. It peaks near ten times
    // INT_MAX, which int64_t holds.
    if (v <= INT_MAX) v = v * 10 + (c - '0');
    c = ctx.in_file.getc();
  }
  if (c != EOF) ctx.in_file.seek(-1, SEEK_CUR);
  if (negative) v = -v;
  value = static_cast<int>(v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : v);
  return true;
}

int64_t utc_seconds(std::tm parts) {
  parts.tm_isdst = 0;
  std::time_t t = timegm(&parts);
  return static_cast<int64_t>(t);
}

} // namespace ortix
