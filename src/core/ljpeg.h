// SPDX-License-Identifier: MIT
// Lossless JPEG (ITU-T T.81 process 14, SOF3) as cameras write it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/bits.h"
#include "core/context.h"

namespace ortix {

// A decoding tree copied out of the pool, with a table on its first
// lookup_bits bits, so that a code is mostly found in one step and decoding
// needs neither the pool nor the reader.
struct huff_lookup {
  static constexpr int lookup_bits = 11;
  // An entry: the code length in the low 5 bits and the leaf from bit 8 on,
  // or, with long_code set, the node reached after lookup_bits bits.
  static constexpr uint32_t long_code = 32;
  struct node {
    int32_t branch[2] = {-1, -1}; // -1: the node is a leaf
    int32_t leaf = 0;
  };
  const huff_node* source = nullptr; // the pool tree it was made from
  std::vector<node> nodes;           // nodes[0] is the root
  // 1 << lookup_bits entries, made by new_table and each set by its maker.
  std::unique_ptr<uint32_t[]> table;

  void new_table() { table = std::make_unique_for_overwrite<uint32_t[]>(size_t(1) << lookup_bits); }
  // Sets the n entries from `at` on to e: what a code of lookup_bits - k
  // bits leads to, for n = 2^k.
  void fill(size_t at, size_t n, uint32_t e);

  // The copy of the tree at root, or nullptr for a tree the table cannot
  // hold (the pool tree is then walked instead).
  static std::shared_ptr<const huff_lookup> make(const huff_node* root);

  // read_huff_symbol on the tree.
  int32_t decode(bit_cursor& cursor) const {
    if (cursor.count() < lookup_bits) cursor.fill();
    int32_t at = 0;
    if (cursor.count() >= lookup_bits) {
      const uint32_t e = table[cursor.peek(lookup_bits)];
      if (!(e & long_code)) {
        cursor.take(static_cast<int>(e & 31));
        return static_cast<int32_t>(e >> 8);
      }
      cursor.take(lookup_bits);
      at = static_cast<int32_t>(e >> 8);
    }
    while (nodes[size_t(at)].branch[0] >= 0) at = nodes[size_t(at)].branch[cursor.bits(1)];
    return nodes[size_t(at)].leaf;
  }
};

struct jpeg_header {
  int precision = 0;
  int height = 0;
  int width = 0;
  int components = 0;
  int restart_interval = 0x7FFFFFFF;
  int32_t predictor[4] = {0, 0, 0, 0};
  huff_node* tree[4] = {nullptr, nullptr, nullptr, nullptr};
  // The trees as tables, made by jpeg_start; used while they are still the
  // trees above.
  std::array<std::shared_ptr<const huff_lookup>, 4> lookup;
  std::vector<uint16_t> row_buffer; // width x components samples, interleaved
  // Sample groups (one difference of each component) the stream may still
  // decode from its bits.  Every group of a table with codes takes at least
  // one bit, so a stream of n bytes holds at most 8n of them; a caller that
  // reads the same bytes again and again lowers this, and once it is spent
  // the reader stops as at a marker.  jpeg_start sets no limit.
  uint64_t decode_budget = UINT64_MAX;
};

// 1 when a lossless header was read and in_file stands at the entropy-coded
// data.  The stream's trees are built in `pool` (reset first), which the
// caller keeps while it decodes the stream.
int jpeg_start(context& ctx, huff_pool& pool, jpeg_header& header);
int32_t jpeg_read_diff(bit_reader& bits, const huff_node* root);
// Decodes line `line` into header.row_buffer.  A caller that uses only the
// first `wanted` samples of the line may find the others left as they were:
// once the reader has stopped, every further difference of a component is
// the same and the rest of the line changes nothing that follows, so it is
// not filled.  The predictors are always those of the whole line.
constexpr size_t whole_line = SIZE_MAX;
void jpeg_decode_row(bit_reader& bits, int line, jpeg_header& header, size_t wanted = whole_line);

// Whether jpeg_decode_row(cursor, ...) can decode the stream: its tables
// are made, so that neither the pool nor the reader is needed.
bool jpeg_decodes_alone(const jpeg_header& header);
// jpeg_decode_row on a cursor of its own, for streams decoded side by side;
// dng_version is the file's, which decides what a length-16 code means.
void jpeg_decode_row(bit_cursor& cursor, int line, jpeg_header& header, uint32_t dng_version,
                     size_t wanted = whole_line);

} // namespace ortix
