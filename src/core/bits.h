// The shared bit reader (most significant bit first, with optional JPEG byte
// stuffing) and the pool of prefix-code decoding trees.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/context.h"

namespace ortix {

// n = -1 resets the reader, n = 0 yields 0, otherwise the next n (<= 25) bits.
// Past the end of the input the reader delivers one bits; with ff_stuffing a
// marker (0xFF followed by anything but 0x00, or by the end) stops it and it
// yields 0 until the next reset.
uint32_t read_bits(context& ctx, int n);

// Clears every node and makes the whole pool free again.
void huff_pool_reset(context& ctx);

// Takes the next free node, or reports the decoder table overflow and
// abandons the file when the pool is exhausted.
huff_node* huff_pool_take(context& ctx);

// Builds the canonical prefix-code tree of a JPEG-style table (16 counts, then
// the symbols) at the next free pool node, which the caller records first as
// the root.  Bytes beyond the end of table read as 0.  Returns the position in
// the table just after the last symbol consumed.
size_t build_huffman_tree(context& ctx, std::span<const uint8_t> table, int level = 0);

// Walks from root one bit at a time and yields the leaf value reached.
int32_t read_huff_symbol(context& ctx, const huff_node* root);

} // namespace ortix
