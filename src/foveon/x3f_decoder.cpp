// SPDX-License-Identifier: MIT
// The X3F decoder (three samples per pixel, differences coded through a
// 1024-entry table) and the Foveon tone curves.
#include <cmath>
#include <limits>

#include "core/bits.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "foveon/foveon.h"

namespace ortix {

namespace {

// Sizes the code and difference tables. The 10-bit indices, masked with 1023, rely on this value.
constexpr int table_size = 1024;

// A code carries its length in the top 5 bits and its bits in the low 27. A node whose code is in
// the table becomes a leaf holding the index, the lowest one for duplicates; any other node gets
// two children.
huff_node* build_subtree(huff_pool& pool, const uint32_t* codes, uint32_t code) {
  huff_node* node = pool.take();
  // Code 0 is the root and is not looked up, since a zero table entry would turn the whole tree
  // into one leaf.
  if (code) {
    for (int i = 0; i < table_size; i++)
      if (codes[i] == code) {
        node->leaf = i;
        return node;
      }
  }
  uint32_t length = code >> 27;
  // A 27-bit code fills its field, so the recursion ends here.
  if (length > 26) return node;
  // Appends a 0 bit and raises the length: 0x08000001 (length 1, bit 1) gives 0x10000002, and
  // child + 1 gives 0x10000003.
  uint32_t child = ((code & 0x3FFFFFF) << 1) | (length + 1) << 27;
  node->branch[0] = build_subtree(pool, codes, child);
  node->branch[1] = build_subtree(pool, codes, child + 1);
  return node;
}

// Bits of the Huffman mode: whole 32-bit words, first byte highest.
struct word_bits {
  uint32_t word = 0;
  int position = -1; // next bit to deliver; below 0: a new word is needed
  bool last_was_bit0 = false;

  uint32_t read_word(context& ctx) {
    uint32_t w = 0;
    for (int i = 0; i < 4; i++) {
      int c = ctx.in_file.getc();
      w = w << 8 | static_cast<uint32_t>(c == EOF ? 0xFF : c);
    }
    return w;
  }
  int next(context& ctx) {
    if (position < 0) {
      word = read_word(ctx);
      position = 31;
    }
    // Records that the word is used up, which the row change in x3f_load_raw needs to know.
    last_was_bit0 = position == 0;
    return static_cast<int>(word >> position-- & 1);
  }
};

} // namespace

void x3f_build_tree(huff_pool& pool, const uint32_t* codes, uint32_t code) {
  build_subtree(pool, codes, code);
}

// Both modes add table differences to three running values that restart at 0 on each row. Mode 0
// picks the table index by Huffman code, other modes read it from packed words.
void x3f_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  uint32_t mode = read_u32(ctx);
  // Values past the end of the file keep what is here: zeros, never stack garbage.
  uint16_t difference[table_size] = {};
  read_u16_block(ctx, difference, table_size);
  uint32_t codes[table_size] = {};
  huff_pool pool(ctx);
  const huff_node* root = nullptr;
  if (mode == 0) {
    for (uint32_t& c : codes) c = read_u32(ctx);
    // Taken before building, because x3f_build_tree does not return the root it allocates first.
    root = pool.next();
    x3f_build_tree(pool, codes, 0);
  }
  word_bits bits;
  // A negative width would become a huge size_t.
  const size_t width = static_cast<size_t>(std::max(fs.image_width, 0));
  for (int row = 0; row < fs.image_height; row++) {
    uint16_t p[3] = {0, 0, 0};
    if (mode == 0) {
      // Each row starts on a fresh word. A row that ended exactly on a word boundary is followed
      // by one more word, dropped here: after 64 bits the third word is skipped, after 40 only the
      // 24 leftover bits are.
      if (row > 0 && bits.last_was_bit0) bits.read_word(ctx);
      bits.position = -1;
      bits.last_was_bit0 = false;
    }
    for (size_t col = 0; col < width; col++) {
      if (mode) {
        uint32_t w = read_u32(ctx);
        // The sum wraps at 16 bits, so a difference of 0xFFFF lowers the value by 1. The lowest
        // ten bits belong to channel 2: w = 0x00300801 selects entries 1, 2 and 3 for channels 2,
        // 1 and 0.
        p[2] = static_cast<uint16_t>(p[2] + difference[w & 1023]);
        p[1] = static_cast<uint16_t>(p[1] + difference[(w >> 10) & 1023]);
        p[0] = static_cast<uint16_t>(p[0] + difference[(w >> 20) & 1023]);
      } else {
        for (int c = 0; c < 3; c++) {
          const huff_node* node = root;
          while (node->branch[0]) node = node->branch[bits.next(ctx)];
          p[c] = static_cast<uint16_t>(p[c] + difference[node->leaf & 1023]);
        }
      }
      size_t cell = static_cast<size_t>(row) * static_cast<size_t>(fs.grid_width) + col;
      // Columns beyond the grid are still decoded to keep the stream in step, but storing them
      // would overwrite the next row.
      if (col < static_cast<size_t>(fs.grid_width) && cell < fs.pixels.size())
        for (int c = 0; c < 3; c++) fs.pixels[cell][static_cast<size_t>(c)] = p[c];
    }
  }
  x3f_read_camf(ctx);
  fs.clip_level = fs.white_level = 0xFFFF;
}

float x3f_row_average(const context& ctx, int row, int channel, const int range[2], float filter) {
  const file_state& fs = ctx.fs;
  auto sample = [&](int64_t col) -> float {
    int64_t cell = int64_t(row) * fs.grid_width + col;
    if (cell < 0 || cell >= static_cast<int64_t>(fs.pixels.size())) return 0;
    // Stored samples are read as signed: 0xFFFE counts as -2.
    return static_cast<int16_t>(fs.pixels[static_cast<size_t>(cell)][static_cast<size_t>(channel)]);
  };
  float sum = 0, min = std::numeric_limits<float>::max(), max = -min;
  // Columns outside the row are not the camera's: the walk stays in the row.
  int64_t first = std::max<int64_t>(range[0], 0);
  int64_t last = std::min<int64_t>(range[1], fs.grid_width - 1);
  for (int64_t col = first; col <= last; col++) {
    float s = sample(col);
    float v = (s - sample(col - 1)) * filter + s;
    sum += v;
    if (min > v) min = v;
    if (max < v) max = v;
  }
  // The lowest and highest values are left out, so the inclusive range 2 to 6 has five columns and
  // divides by 3. The range must span at least three columns.
  return (sum - min - max) / static_cast<float>(int64_t(range[1]) - range[0] - 1);
}

x3f_curve foveon_make_curve(context& ctx, double max, double mul, double filter) {
  if (filter == 0) filter = 0.8;
  // At i = span the cosine's argument reaches about 3.1416, so its factor falls from 2 to about 0
  // over a full-length curve. With max 100 and filter 0.8 the curve has 1570 values.
  double span = max / filter * 12.566370614359172;
  // Element 0 holds the length, so a curve can have at most 65535 values.
  int n = std::isfinite(span) && span > 0 ? static_cast<int>(std::min(span, 65535.0)) : 0;
  x3f_curve curve =
      alloc_buffer<uint16_t>(ctx, static_cast<uint64_t>(n) + 1, "foveon_make_curve()");
  curve[0] = static_cast<uint16_t>(n);
  for (int i = 0; i < n; i++) {
    double v =
        ((std::cos(i * (1 / max) * filter * 0.25) + 1) * std::tanh((1 / mul) * i * filter) * mul +
         1) *
        0.5;
    // A NaN or out-of-range double must not reach the integer cast, whose result would be
    // undefined.
    curve[static_cast<size_t>(i) + 1] =
        static_cast<uint16_t>(std::isfinite(v) && v > 0 ? std::min(v, 65535.0) : 0);
  }
  return curve;
}

void x3f_make_curves(context& ctx, x3f_curve* curves, const float num[3], const float den[3],
                     float filter) {
  double m[3];
  for (int c = 0; c < 3; c++) m[c] = static_cast<double>(num[c]) / den[c];
  // All three curves share the largest positive ratio and so have equal length. A NaN ratio fails
  // the comparisons, and with no positive ratio the curves are empty.
  double max = m[0] > 0 ? m[0] : 0;
  if (m[1] > max) max = m[1];
  if (m[2] > max) max = m[2];
  for (int c = 0; c < 3; c++) curves[c] = foveon_make_curve(ctx, max, m[c], filter);
}

} // namespace ortix
