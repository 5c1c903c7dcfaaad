// SPDX-License-Identifier: MIT
// Nikon compressed sensor data: Huffman-coded differences of 12-bit samples,
// predicted per color position, mapped through the linearisation curve that
// the maker note points to.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "core/bits.h"
#include "core/ljpeg.h"
#include "core/readers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

// 14 codes of 2 to 10 bits; a symbol is the bit length of the difference.
constexpr uint8_t nikon_tree_table[] = {0,    1,    5,    1,    1,    1,    1,    1,    1,    2,
                                        0,    0,    0,    0,    0,    0,    0x05, 0x04, 0x03, 0x06,
                                        0x02, 0x07, 0x01, 0x00, 0x08, 0x09, 0x0B, 0x0A, 0x0C, 0x00};

// True once every further bit the reader can deliver is filler: the file is
// exhausted and the buffered bits are all ones.  From then on every code
// reads as the all-ones one, a zero difference.
bool only_filler_left(const bit_reader& bits) {
  const context& ctx = bits.ctx();
  const bit_reader_state& b = bits.state;
  if (ctx.fs.ff_stuffing || b.bit_stopped || !ctx.in_file.at_end()) return false;
  uint32_t mask = b.bit_count >= 32 ? 0xFFFFFFFFu : (uint32_t(1) << b.bit_count) - 1;
  return (b.bit_buffer & mask) == mask;
}

} // namespace

void nikon_compressed_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  huff_pool pool(ctx);
  const huff_node* root = pool.next();
  build_huffman_tree(pool, nikon_tree_table);

  ctx.in_file.seek(fs.curve_offset, SEEK_SET);
  uint16_t vpred[4];
  for (uint16_t& p : vpred) p = read_u16(ctx);
  const unsigned curve_length = read_u16(ctx);
  // Entries past the end of the file read as 0: only those in it are kept
  // (a short file need not fill a curve of 65535 entries to read most of it
  // as zeros).
  const uint64_t left = uint64_t(std::max<int64_t>(0, ctx.in_file.length() - ctx.in_file.tell()));
  std::vector<uint16_t> curve = alloc_buffer<uint16_t>(
      ctx, std::min<uint64_t>(curve_length, (left + 1) / 2), "nikon_compressed_load_raw()");
  read_u16_block(ctx, curve.data(), curve.size());
  if (2 * uint64_t(curve_length) > left) ctx.in_file.note_overrun();
  // A damaged file without a curve stores the predicted values themselves.
  auto linear = [&](uint16_t v) -> unsigned {
    if (curve_length == 0) return v;
    const size_t at = std::min<size_t>(v, curve_length - 1);
    return at < curve.size() ? curve[at] : 0;
  };

  ctx.in_file.seek(fs.data_start, SEEK_SET);
  bit_reader bits(ctx);
  const unsigned visible = static_cast<unsigned>(fs.image_width);
  uint16_t hpred[2] = {0, 0};
  auto decode = [&](int row, int c) {
    const int32_t d = jpeg_read_diff(bits, root);
    if (c < 2) {
      uint16_t& v = vpred[2 * (row & 1) + (c & 1)];
      v = static_cast<uint16_t>(v + d);
      hpred[c & 1] = v;
    } else {
      hpred[c & 1] = static_cast<uint16_t>(hpred[c & 1] + d);
    }
  };
  auto store = [&](int row, int c) {
    const unsigned col = static_cast<unsigned>(c - fs.crop_left);
    if (col < visible) store_cfa_sample(ctx, row, static_cast<int>(col), linear(hpred[c & 1]));
  };
  for (int row = 0; row < fs.image_height; row++) {
    for (int c = 0; c < fs.sensor_width; c++) {
      if (c >= 2 && only_filler_left(bits)) {
        // Only zero differences remain in this row: the columns that are
        // not stored need no decoding.
        const int64_t end =
            std::min<int64_t>(fs.sensor_width, int64_t(fs.crop_left) + fs.image_width);
        for (int64_t k = std::max(c, fs.crop_left); k < end; k++) store(row, static_cast<int>(k));
        break;
      }
      decode(row, c);
      store(row, c);
    }
  }
}

} // namespace ortix
