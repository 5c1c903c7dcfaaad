// SPDX-License-Identifier: MIT
// SMaL sensor data: 8-bit samples as differences, each coded as three
// symbols by a small adaptive interval coder.  The coded bits carry a
// stuffed bit after every run of eight one bits, which holds the carry into
// that run.
#include "decoders/smal.h"

#include <algorithm>
#include <array>
#include <cstdio>

#include "core/bits.h"
#include "core/readers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

struct smal_coder {
  uint32_t data = 0;  // 16-bit code window
  uint32_t range = 0; // 16-bit low bound of the interval
  int high = 255;     // interval width
  int nbits = 8;      // bits to read before the next symbol
  int carry = 0;      // negative: how far the last stuffed run still reaches
};

// Decodes one symbol; false when the interval has collapsed (only in damaged
// data), after which nothing more can be decoded from the segment.
bool smal_decode_symbol(bit_reader& bits, smal_coder& k, smal_model& model, int& symbol) {
  uint8_t* threshold = model.data() + 4;

  k.data = ((k.data << k.nbits) | read_bits(bits, k.nbits)) & 0xFFFF;
  if (k.carry < 0) {
    k.nbits += k.carry + 1;
    k.carry = k.nbits < 1 ? k.nbits - 1 : 0;
  }
  k.nbits--;
  // The first run of eight one bits that ends among the bits just read.
  while (k.nbits >= 0 && ((k.data >> k.nbits) & 0xFF) != 0xFF) k.nbits--;
  if (k.nbits > 0) {
    // Take out the stuffed bit below the run and add it into the run.
    uint32_t b = uint32_t(1) << (k.nbits - 1);
    k.data =
        (((k.data + 2 * (k.data & b)) & (0xFFFFu << k.nbits)) | ((k.data & (b - 1)) << 1)) & 0xFFFF;
  }
  if (k.nbits >= 0) {
    k.data = (k.data + read_bits(bits, 1)) & 0xFFFF;
    k.carry = k.nbits - 8;
  }

  const int scale = k.high >> 4;
  if (scale == 0) return false;
  const int count = static_cast<int>((((k.data - k.range + 1) & 0xFFFF) * 4) - 1) / scale;
  int bin = 0;
  while (bin < 7 && threshold[bin + 1] > count) bin++;

  const int low = threshold[bin + 1] * scale / 4;
  if (bin) k.high = threshold[bin] * scale / 4;
  k.high -= low;
  // A collapsed interval cannot be brought back by shifting.
  if (k.high <= 0) return false;
  int n = 0;
  while ((k.high << n) < 128) n++;
  k.range = ((k.range + static_cast<uint32_t>(low)) << n) & 0xFFFF;
  k.high <<= n;
  k.nbits = n;

  smal_adapt_model(model, bin);
  symbol = bin;
  return true;
}

bool is_gap_row(const context& ctx, int64_t row, int gap_row_mask) {
  return (gap_row_mask >> ((row - ctx.fs.sensor_height) & 7)) & 1;
}

int sample(context& ctx, int row, int col) {
  const uint16_t* p = cfa_sample(ctx, row, col);
  return p ? *p : 0;
}

void put_sample(context& ctx, int row, int col, int v) {
  if (uint16_t* p = cfa_sample(ctx, row, col)) *p = static_cast<uint16_t>(v);
}

// The mean of the two middle values of four.
int middle_mean(int a, int b, int c, int d) {
  return (a + b + c + d - std::max({a, b, c, d}) - std::min({a, b, c, d})) / 2;
}

} // namespace

void smal_adapt_model(smal_model& model, int bin) {
  uint8_t* threshold = model.data() + 4;
  const int old = model[1];
  int next = old;
  if (++model[2] > model[3]) {
    next = (old + 1) & model[0];
    model[3] = static_cast<uint8_t>((threshold[next] - threshold[next + 1]) >> 2);
    model[2] = 1;
  }
  if (threshold[old] - threshold[old + 1] > 1) {
    if (bin < old)
      for (int i = bin; i < old; i++) threshold[i + 1]--;
    else if (next <= bin)
      for (int i = old; i < bin; i++) threshold[i + 1]++;
  }
  model[1] = static_cast<uint8_t>(next);
}

void smal_segment_reader(context& ctx, const smal_pair segment[2], int gap_row_mask) {
  file_state& fs = ctx.fs;
  if (fs.sensor_width <= 0) return;
  const uint64_t width = static_cast<uint64_t>(fs.sensor_width);
  smal_model model[3] = {smal_model_wide, smal_model_wide, smal_model_narrow};
  smal_coder k;
  uint8_t predictor[2] = {0, 0};

  ctx.in_file.seek(segment[0].offset + 1, SEEK_SET);
  bit_reader bits(ctx);
  for (uint64_t p = segment[0].pixel; p < segment[1].pixel; p++) {
    const int64_t row = static_cast<int64_t>(p / width) - fs.crop_top;
    // Later pixels of the segment all lie below the picture.
    if (row >= fs.image_height) break;

    int s[3];
    bool decoded = true;
    for (int i = 0; i < 3 && decoded; i++) decoded = smal_decode_symbol(bits, k, model[i], s[i]);
    if (!decoded) break;
    int diff = (s[2] * 32 + s[1] * 4 + (s[0] & 3)) & 0xFF;
    if (s[0] & 4) diff = diff ? (256 - diff) & 0xFF : 128;
    // The last bytes of a segment yield no differences, so that nothing is
    // taken from beyond it.
    if (ctx.in_file.tell() + 12 >= segment[1].offset) diff = 0;

    uint8_t& pred = predictor[p & 1];
    pred = static_cast<uint8_t>(pred + diff);
    const uint64_t col = p % width - static_cast<uint64_t>(static_cast<int64_t>(fs.crop_left));
    if (row >= 0 && col < static_cast<uint64_t>(fs.image_width))
      store_cfa_sample(ctx, static_cast<int>(row), static_cast<int>(col), pred);
    if (!(p & 1) && is_gap_row(ctx, row, gap_row_mask)) p += 2;
  }
  fs.white_level = 255;
}

void smal_fill_gap_rows(context& ctx, int gap_row_mask) {
  const file_state& fs = ctx.fs;
  for (int r = 2; r < fs.image_height - 2; r++) {
    if (!is_gap_row(ctx, r, gap_row_mask)) continue;
    for (int c = 0; c + 1 < fs.image_width - 1; c += 4)
      put_sample(ctx, r, c + 1,
                 middle_mean(sample(ctx, r - 1, c), sample(ctx, r - 1, c + 2),
                             sample(ctx, r + 1, c), sample(ctx, r + 1, c + 2)));
    const bool gap_near =
        is_gap_row(ctx, r - 2, gap_row_mask) || is_gap_row(ctx, r + 2, gap_row_mask);
    for (int c = 2; c < fs.image_width - 2; c += 4) {
      if (gap_near)
        put_sample(ctx, r, c, (sample(ctx, r, c - 2) + sample(ctx, r, c + 2)) / 2);
      else
        put_sample(ctx, r, c,
                   middle_mean(sample(ctx, r, c - 2), sample(ctx, r, c + 2), sample(ctx, r - 2, c),
                               sample(ctx, r + 2, c)));
    }
  }
}

void smal_version6_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(16, SEEK_SET);
  smal_pair segment[2];
  segment[0].offset = read_u16(ctx);
  segment[1].pixel = static_cast<uint64_t>(std::max(fs.sensor_height, 0)) *
                     static_cast<uint64_t>(std::max(fs.sensor_width, 0));
  segment[1].offset = 0x7FFFFFFF;
  smal_segment_reader(ctx, segment, 0);
  fs.use_gamma = 0;
}

void smal_version9_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.in_file.seek(67, SEEK_SET);
  const uint32_t table = read_u32(ctx);
  uint8_t count = 0xFF;
  ctx.in_file.read(&count, 1, 1);

  std::array<smal_pair, 256> segment{};
  ctx.in_file.seek(table, SEEK_SET);
  for (int i = 0; i < count; i++) {
    segment[size_t(i)].pixel = read_u32(ctx);
    segment[size_t(i)].offset = int64_t(read_u32(ctx)) + fs.data_start;
  }
  uint8_t gap_row_mask = 0xFF;
  ctx.in_file.seek(78, SEEK_SET);
  ctx.in_file.read(&gap_row_mask, 1, 1);
  ctx.in_file.seek(88, SEEK_SET);
  segment[count].pixel = static_cast<uint64_t>(std::max(fs.sensor_height, 0)) *
                         static_cast<uint64_t>(std::max(fs.sensor_width, 0));
  segment[count].offset = int64_t(read_u32(ctx)) + fs.data_start;

  for (int i = 0; i < count; i++) smal_segment_reader(ctx, &segment[size_t(i)], gap_row_mask);
  if (gap_row_mask) smal_fill_gap_rows(ctx, gap_row_mask);
}

} // namespace ortix
