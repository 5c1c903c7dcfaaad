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

// The next n bits (1..32) of the Phase One stream, most significant first;
// n = 0 resets the reader and yields 0.
uint32_t phase_one_read_bits(context& ctx, int n);

} // namespace ortix
