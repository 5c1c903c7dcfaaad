// SPDX-License-Identifier: MIT
// Pieces of the Fuji, Phase One and Leaf decoders that tests and fuzz
// targets reach directly.
#pragma once

#include <array>
#include <cstdint>

#include "core/context.h"

namespace ortix {

// Difference lengths of the Phase One compressed data, indexed by
// 2 * (zero bits - 1) + the bit after them.  14 announces a raw 16-bit value.
inline constexpr std::array<int, 10> phase_one_length_table = {8, 7, 6, 9, 11, 10, 5, 12, 14, 13};

// The Phase One compressed data has a bit reader of its own: 32-bit words
// shifted into a 64-bit buffer, the valid bits being the low `count` ones.
// The decoder owns one for its data; it reads the context's input.
struct phase_one_bits {
  explicit phase_one_bits(context& ctx) : ctx(&ctx) {}
  context* ctx;
  uint64_t buffer = 0;
  int count = 0;
};

// The next n bits (1..32) of the Phase One stream, most significant first;
// n = 0 resets the reader and yields 0.
uint32_t phase_one_read_bits(phase_one_bits& bits, int n);

} // namespace ortix
