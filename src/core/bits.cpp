// SPDX-License-Identifier: MIT
#include "core/bits.h"

#include <algorithm>

#include "core/readers.h"

namespace ortix {

// Decodes prefix-coded data from the context's input stream. build_huffman_tree turns a table into
// nodes taken from a huff_pool, and read_huff_symbol walks them with bits that read_bits loads a
// byte at a time. Bits left over stay in the reader's state between calls, so plain reads and
// symbol reads can alternate on one bit_reader.
uint32_t read_bits(bit_reader& bits, int n) {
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
    // The oldest bits fall off the top. With n at most 25, no more than 24 are pending before a
    // load, so 32 bits hold them all.
    b.bit_buffer = (b.bit_buffer << 8) + static_cast<uint32_t>(c);
    b.bit_count += 8;
  }
  b.bit_count -= n;
  return (b.bit_buffer >> b.bit_count) & ((uint32_t(1) << n) - 1);
}

void huff_pool::reset() {
  // A node is cleared when it is taken again; the first one, a tree of no
  // codes until it is taken, must be so now.
  nodes_.front() = huff_node{};
  next_ = 0;
}

huff_node* huff_pool::take() {
  if (next_ >= huff_pool_size) decoder_table_overflow(*ctx_);
  const size_t at = static_cast<size_t>(next_++);
  if (at < nodes_.size())
    nodes_[at] = huff_node{};
  else
    nodes_.emplace_back();
  return &nodes_[at];
}

namespace {

uint8_t table_byte(std::span<const uint8_t> table, size_t i) {
  return i < table.size() ? table[i] : 0;
}

// symbol counts the symbols placed so far, and the first length whose running total exceeds it is
// the next symbol's. Counts 0, 1, 2 give the codes 00, 010 and 011; the branch for 1 is then an
// unused leaf.
huff_node* build_node(huff_pool& pool, std::span<const uint8_t> table, int level, size_t& symbol) {
  huff_node* node = pool.take();
  size_t total = 0;
  int length = 0;
  for (int l = 1; l <= 16; l++) {
    total += table_byte(table, static_cast<size_t>(l - 1));
    if (total > symbol) {
      length = l;
      break;
    }
  }
  if (length == 0) return node; // every symbol placed: an unused code, leaf 0
  if (level < length) {
    node->branch[0] = build_node(pool, table, level + 1, symbol);
    node->branch[1] = build_node(pool, table, level + 1, symbol);
  } else {
    node->leaf = table_byte(table, 16 + symbol);
    symbol++;
  }
  return node;
}

} // namespace

size_t build_huffman_tree(huff_pool& pool, std::span<const uint8_t> table, int level) {
  size_t symbol = 0;
  build_node(pool, table, level, symbol);
  return 16 + symbol;
}

int32_t read_huff_symbol(bit_reader& bits, const huff_node* root) {
  const huff_node* node = root;
  bit_reader_state& b = bits.state;
  // Inner nodes have both branches, so testing one is enough. A lone root yields its leaf without
  // reading a bit.
  while (node->branch[0]) {
    // read_bits(bits, 1), without the call while loaded bits are left.
    uint32_t bit;
    if (b.bit_count > 0 && !b.bit_stopped) {
      b.bit_count--;
      bit = (b.bit_buffer >> b.bit_count) & 1;
    } else {
      bit = read_bits(bits, 1);
    }
    node = node->branch[bit];
  }
  return node->leaf;
}

} // namespace ortix
