// SPDX-License-Identifier: MIT
// Sony enciphered raw data: 16-bit big-endian samples, XORed with the keystream
// of sony_decipher.  The data key is itself stored enciphered, under a key
// found through a pointer byte at a fixed place in the file.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/readers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

constexpr int64_t key_pointer_offset = 200896; // 0x310C0
constexpr int64_t key_block_offset = 164600;   // 0x282F8

} // namespace

void sony_load_raw(context& ctx) {
  file_state& fs = ctx.fs;

  // The byte at the pointer offset tells which of the following words is the
  // first key; a byte past the end reads as 0xFF like every other.
  uint8_t pointer = 0xFF;
  ctx.in_file.seek(key_pointer_offset, SEEK_SET);
  ctx.in_file.read(&pointer, 1, 1);
  fs.byte_order = 0x4D4D;
  ctx.in_file.seek(key_pointer_offset + 4 * int64_t(pointer), SEEK_SET);
  const uint32_t first_key = read_u32(ctx);

  // The data key is bytes 22..25 (least significant first) of the deciphered
  // key block.
  uint32_t block[10];
  std::fill(std::begin(block), std::end(block), 0xFFFFFFFFu);
  ctx.in_file.seek(key_block_offset, SEEK_SET);
  ctx.in_file.read(block, 1, sizeof block);
  sony_keystream keys;
  sony_decipher(keys, block, 10, 1, first_key);
  const uint8_t* key_bytes = reinterpret_cast<const uint8_t*>(block);
  const uint32_t data_key = uint32_t(key_bytes[22]) | uint32_t(key_bytes[23]) << 8 |
                            uint32_t(key_bytes[24]) << 16 | uint32_t(key_bytes[25]) << 24;

  ctx.in_file.seek(fs.data_start, SEEK_SET);
  const int width = std::max(fs.sensor_width, 0);
  // A row of `width` 16-bit samples, held as whole 4-byte groups.
  std::vector<uint32_t> row =
      alloc_buffer<uint32_t>(ctx, (uint64_t(width) + 1) / 2, "sony_load_raw()");
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(row.data());
  auto sample = [&](int c) {
    return unsigned(bytes[2 * size_t(c)]) << 8 | bytes[2 * size_t(c) + 1];
  };

  // Columns 9 up to crop_left are masked: their mean is the black level.
  const int masked_end = std::min(fs.crop_left, width);
  int64_t black = fs.black_level;
  for (int r = 0; r < fs.image_height; r++) {
    ctx.in_file.read(row.data(), 1, 2 * size_t(width));
    // The keystream runs on from row to row; only the first row reseeds it.
    sony_decipher(keys, row.data(), width / 2, r == 0, data_key);
    for (int c = 9; c < masked_end; c++) black += sample(c);
    for (int c = 0; c < fs.image_width; c++) {
      int64_t column = int64_t(fs.crop_left) + c;
      if (column >= width) break;
      if (column >= 0) store_cfa_sample(ctx, r, c, sample(static_cast<int>(column)));
    }
  }
  const int64_t masked = int64_t(masked_end - 9) * fs.image_height;
  if (masked > 0) fs.black_level = static_cast<int>(black / masked);
  fs.white_level = 16368;
}

} // namespace ortix
