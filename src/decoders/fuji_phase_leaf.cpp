// SPDX-License-Identifier: MIT
// Fuji Super CCD, Phase One (scrambled and compressed) and Leaf three-shot
// decoders.
//
// All four read rows of 16-bit words.  Only the words that can reach the
// picture are kept: a row is read up to the last useful word and the rest of
// it is passed over, so a file that claims absurdly wide rows costs neither
// memory nor time beyond what the visible area needs.
#include "decoders/fuji_phase_leaf.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/readers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

// Reads one stored row of `stored` words into row[0 .. used) and skips the
// remaining stored - used words.
void read_row_words(context& ctx, uint16_t* row, uint64_t used, uint64_t stored) {
  read_u16_block(ctx, row, static_cast<size_t>(used));
  if (stored > used) ctx.in_file.seek(static_cast<int64_t>(stored - used) * 2, SEEK_CUR);
}

uint64_t dimension(int64_t v) {
  return v > 0 ? static_cast<uint64_t>(v) : 0;
}

} // namespace

void fuji_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const int64_t diag = fs.fuji_diag_width;
  const uint64_t stored = dimension(fs.sensor_width);
  const uint64_t length = dimension(fs.fuji_layout ? diag : 2 * diag);
  const uint64_t used = std::min(length, stored);
  // Words beyond the stored row (only in damaged files) read as 0.
  std::vector<uint16_t> row = alloc_buffer<uint16_t>(ctx, length, "fuji_load_raw()");
  const uint64_t grid_w = dimension(fs.grid_width), grid_h = dimension(fs.grid_height);

  for (int64_t r = 0; r < fs.sensor_height; r++) {
    // The nearest target of a row only moves away from the top left corner
    // as r grows: once it is off the grid, so is everything that follows.
    uint64_t min_row = static_cast<uint64_t>(fs.fuji_layout ? r / 2 : r);
    uint64_t min_col = static_cast<uint64_t>(fs.fuji_layout ? (r + 1) / 2 : r);
    if ((min_row >> fs.half_grid) >= grid_h || (min_col >> fs.half_grid) >= grid_w) break;

    read_row_words(ctx, row.data(), used, stored);
    for (int64_t c = 0; c < static_cast<int64_t>(length); c++) {
      int64_t target_row, target_col;
      if (fs.fuji_layout) {
        target_row = diag - 1 - c + (r >> 1);
        target_col = c + ((r + 1) >> 1);
      } else {
        target_row = diag - 1 + r - (c >> 1);
        target_col = r + ((c + 1) >> 1);
      }
      if (target_row < 0 || target_col < 0 ||
          (static_cast<uint64_t>(target_row) >> fs.half_grid) >= grid_h ||
          (static_cast<uint64_t>(target_col) >> fs.half_grid) >= grid_w)
        continue;
      store_cfa_sample(ctx, static_cast<int>(target_row), static_cast<int>(target_col),
                       row[static_cast<size_t>(c)]);
    }
  }
}

void phase_one_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(fs.curve_offset, SEEK_SET);
  const uint16_t key_a = read_u16(ctx);
  const uint16_t key_b = read_u16(ctx);
  const uint16_t mask = fs.compression == 1 ? 0x5555 : 0x1354;

  const uint64_t stored = dimension(fs.sensor_width);
  const uint64_t width = dimension(fs.image_width);
  const uint64_t left = dimension(fs.crop_left);
  ctx.in_file.seek(static_cast<int64_t>(fs.data_start) +
                       2 * static_cast<int64_t>(stored) *
                           static_cast<int64_t>(dimension(fs.crop_top)),
                   SEEK_SET);
  // Words are unscrambled in pairs, so the kept part of a row ends on a pair;
  // an odd stored row gets a zero partner for its last word.
  const uint64_t used = std::min(stored, (left + width + 1) & ~uint64_t(1));
  const uint64_t kept = (used + 1) & ~uint64_t(1);
  std::vector<uint16_t> row = alloc_buffer<uint16_t>(ctx, kept, "phase_one_load_raw()");

  for (int r = 0; r < fs.image_height; r++) {
    if (kept > used) row[used] = 0;
    read_row_words(ctx, row.data(), used, stored);
    for (uint64_t c = 0; c < kept; c += 2) {
      uint16_t a = row[c] ^ key_a, b = row[c + 1] ^ key_b;
      row[c] = static_cast<uint16_t>((a & mask) | (b & ~mask));
      row[c + 1] = static_cast<uint16_t>((b & mask) | (a & ~mask));
    }
    for (uint64_t c = 0; c < width && left + c < used; c++)
      store_cfa_sample(ctx, r, static_cast<int>(c), row[left + c]);
  }
  fs.white_level = 65535;
}

uint32_t phase_one_read_bits(phase_one_bits& s, int n) {
  if (n <= 0) {
    s.buffer = 0;
    s.count = 0;
    return 0;
  }
  if (s.count < n) {
    s.buffer = (s.buffer << 32) | read_u32(*s.ctx);
    s.count += 32;
  }
  s.count -= n;
  return static_cast<uint32_t>((s.buffer >> s.count) & ((uint64_t(1) << n) - 1));
}

namespace {

// One group code: zero bits up to a one bit, at most five of them, then the
// bit that picks between the two lengths of that count.  A lone one bit keeps
// the previous length.
void read_group_length(phase_one_bits& bits, int& length) {
  int zeros = 0;
  while (zeros < 5 && !phase_one_read_bits(bits, 1)) zeros++;
  if (zeros)
    length =
        phase_one_length_table[static_cast<size_t>(2 * (zeros - 1)) + phase_one_read_bits(bits, 1)];
}

} // namespace

void phase_one_load_raw_c(context& ctx) {
  file_state& fs = ctx.fs;
  const uint64_t stored = dimension(fs.sensor_width);
  const uint64_t padded = (stored + 7) & ~uint64_t(7);
  const uint64_t full_groups = stored & ~uint64_t(7);
  const uint64_t width = dimension(fs.image_width);
  const uint64_t left = dimension(fs.crop_left);
  const int64_t top = fs.crop_top;
  // Only the columns that reach the picture are kept; all are decoded.
  const uint64_t kept = std::min(padded, left + width);
  std::vector<uint16_t> row = alloc_buffer<uint16_t>(ctx, kept, "phase_one_load_raw_c()");
  phase_one_bits bits(ctx);

  // Before the first group code that sets them, both lengths are those of the
  // shortest code.
  int length[2] = {phase_one_length_table[0], phase_one_length_table[0]};
  // Rows below the picture store nothing.
  const int64_t last_row = std::min<int64_t>(fs.sensor_height, top + fs.image_height);

  // A row that starts at the end of the file decodes from one bits only, and
  // its outcome depends on nothing but the two lengths it starts with; such a
  // row leaves the lengths as the next one will again.  So two consecutive
  // rows that start at the end with the same lengths decode alike, and so do
  // all rows after them.
  bool previous_at_end = false;
  int previous_length[2] = {0, 0};

  for (int64_t r = 0; r < last_row; r++) {
    const bool at_end = ctx.in_file.at_end();
    if (at_end && previous_at_end && length[0] == previous_length[0] &&
        length[1] == previous_length[1]) {
      for (int64_t v = std::max(r, top); v < last_row; v++)
        for (uint64_t c = 0; c < width && left + c < kept; c++)
          store_cfa_sample(ctx, static_cast<int>(v - top), static_cast<int>(c), row[left + c]);
      break;
    }
    previous_at_end = at_end;
    previous_length[0] = length[0];
    previous_length[1] = length[1];

    phase_one_read_bits(bits, 0);
    // Predictors wrap modulo 2^32; only their low 16 bits become samples.
    uint32_t predictor[2] = {0, 0};
    for (uint64_t c = 0; c < padded; c++) {
      if (c >= full_groups) {
        length[0] = length[1] = 14;
      } else if ((c & 7) == 0) {
        read_group_length(bits, length[0]);
        read_group_length(bits, length[1]);
      }
      const size_t k = c & 1;
      if (length[k] == 14) {
        predictor[k] = phase_one_read_bits(bits, 16);
      } else {
        uint32_t v = phase_one_read_bits(bits, length[k]);
        predictor[k] += v + 1 - (uint32_t(1) << (length[k] - 1));
      }
      if (c < kept) row[c] = static_cast<uint16_t>(predictor[k]);
    }
    if (r >= top)
      for (uint64_t c = 0; c < width && left + c < kept; c++)
        store_cfa_sample(ctx, static_cast<int>(r - top), static_cast<int>(c), row[left + c]);
  }
  fs.white_level = 16383;
}

void leaf_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const uint64_t stored = dimension(fs.sensor_width);
  const uint64_t used = std::min(stored, dimension(fs.image_width));
  std::vector<uint16_t> row = alloc_buffer<uint16_t>(ctx, used, "leaf_load_raw()");
  const uint64_t grid_w = dimension(fs.grid_width);

  // Bands of 32 rows, each holding the three planes one after the other; the
  // last band that would end at or beyond the bottom is not stored.
  for (int64_t band = 0; band < static_cast<int64_t>(fs.image_height) - 32; band += 32)
    for (size_t k = 0; k < 3; k++)
      for (int64_t r = band; r < band + 32; r++) {
        read_row_words(ctx, row.data(), used, stored);
        for (uint64_t c = 0; c < used && c < grid_w; c++) {
          uint64_t index = static_cast<uint64_t>(r) * grid_w + c;
          if (index >= fs.pixels.size()) break;
          fs.pixels[index][k] = row[c];
        }
      }
}

} // namespace ortix
