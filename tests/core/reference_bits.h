// SPDX-License-Identifier: MIT
// The byte-at-a-time bit reader and tree walk, kept as they were before the
// readers learnt to load words and use tables: the reference those must
// match in every result, stream position and state.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/bits.h"
#include "core/context.h"

namespace ortix::test {

inline uint32_t reference_read_bits(bit_reader& bits, int n) {
  bit_reader_state& b = bits.state;
  context& ctx = bits.ctx();
  if (n == -1) {
    b = bit_reader_state{};
    return 0;
  }
  if (n <= 0 || b.bit_stopped) return 0;
  while (b.bit_count < n) {
    int c = ctx.in_file.getc();
    if (c == EOF) c = 0xFF;
    if (ctx.fs.ff_stuffing && c == 0xFF) {
      int next = ctx.in_file.getc();
      if (next != 0) {
        b.bit_stopped = 1;
        return 0;
      }
    }
    b.bit_buffer = (b.bit_buffer << 8) + static_cast<uint32_t>(c);
    b.bit_count += 8;
  }
  b.bit_count -= n;
  return (b.bit_buffer >> b.bit_count) & ((uint32_t(1) << n) - 1);
}

inline int32_t reference_huff_symbol(bit_reader& bits, const huff_node* root) {
  const huff_node* node = root;
  while (node->branch[0]) node = node->branch[reference_read_bits(bits, 1)];
  return node->leaf;
}

// The bits loaded and not yet read: all that decides what the reader yields
// next.  (The bits above them are history the readers need not keep alike.)
inline uint32_t loaded_bits(const bit_reader_state& b) {
  if (b.bit_count <= 0) return 0;
  return b.bit_count >= 32 ? b.bit_buffer : b.bit_buffer & ((uint32_t(1) << b.bit_count) - 1);
}

} // namespace ortix::test
