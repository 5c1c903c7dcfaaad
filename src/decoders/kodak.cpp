// SPDX-License-Identifier: MIT
// Kodak sensor data: the DC40/DC50 color-difference code, the DC120's rotated
// rows, plain 8-bit rows through the tone curve, and the 12-bit difference
// code of the professional models (mosaic and YCC).
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>

#include "core/bits.h"
#include "core/readers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

// ---------------------------------------------------------------------------
// DC40 / DC50

struct depth_pair {
  int32_t depth, value;
};

// The 18 trees, each by its leaves in depth-first order (depth = code length).
// Trees 0 to 9 give block tokens, trees 10 to 17 signed corrections.
// clang-format off
constexpr depth_pair kodak_dc40_tree_table[] = {
    {1,1}, {2,3}, {3,4}, {4,2}, {5,7}, {6,5}, {7,6}, {7,8},
    {1,0}, {2,1}, {3,3}, {4,4}, {5,2}, {6,7}, {7,6}, {8,5}, {8,8},
    {2,1}, {2,3}, {3,0}, {3,2}, {3,4}, {4,6}, {5,5}, {6,7}, {6,8},
    {2,0}, {2,1}, {2,3}, {3,2}, {4,4}, {5,6}, {6,7}, {7,5}, {7,8},
    {2,1}, {2,4}, {3,0}, {3,2}, {3,3}, {4,7}, {5,5}, {6,6}, {6,8},
    {2,3}, {3,1}, {3,2}, {3,4}, {3,5}, {3,6}, {4,7}, {5,0}, {5,8},
    {2,3}, {2,6}, {3,0}, {3,1}, {4,4}, {4,5}, {4,7}, {5,2}, {5,8},
    {2,4}, {2,7}, {3,3}, {3,6}, {4,1}, {4,2}, {4,5}, {5,0}, {5,8},
    {2,6}, {3,1}, {3,3}, {3,5}, {3,7}, {3,8}, {4,0}, {5,2}, {5,4},
    {2,0}, {2,1}, {3,2}, {3,3}, {4,4}, {4,5}, {5,6}, {5,7}, {4,8},
    {1,0}, {2,2}, {2,-2},
    {1,-3}, {1,3},
    {2,-17}, {2,-5}, {2,5}, {2,17},
    {2,-7}, {2,2}, {2,9}, {2,18},
    {2,-18}, {2,-9}, {2,-2}, {2,7},
    {2,-28}, {2,28}, {3,-49}, {3,-9}, {3,9}, {4,49}, {5,-79}, {5,79},
    {2,-1}, {2,13}, {2,26}, {3,39}, {4,-16}, {5,55}, {6,-37}, {6,76},
    {2,-26}, {2,-13}, {2,1}, {3,-39}, {4,16}, {5,-55}, {6,-76}, {6,37},
};
// clang-format on
static_assert(std::size(kodak_dc40_tree_table) == 130);

constexpr int dc40_trees = 18;
constexpr int dc40_raw_token = 18; // not a tree: a raw value
constexpr int dc40_buffer_width = 386;
constexpr int dc40_max_width = 768;

// Builds one subtree from the pairs at pos; returns the position after the
// pairs consumed.  The fixed table always fits the pool.
size_t build_depth_tree(huff_pool& pool, std::span<const depth_pair> pairs, size_t pos, int level) {
  huff_node* node = pool.take();
  if (pos >= pairs.size()) return pos;
  if (level < pairs[pos].depth) {
    node->branch[0] = pool.next();
    pos = build_depth_tree(pool, pairs, pos, level + 1);
    node->branch[1] = pool.next();
    pos = build_depth_tree(pool, pairs, pos, level + 1);
  } else {
    node->leaf = pairs[pos].value;
    pos++;
  }
  return pos;
}

} // namespace

kodak_dc40_trees::kodak_dc40_trees(context& ctx) : pool(ctx) {
  std::span<const depth_pair> pairs(kodak_dc40_tree_table);
  size_t pos = 0;
  for (const huff_node*& root : roots) {
    huff_node* node = pool.take();
    root = node;
    if (pos < pairs.size() && pairs[pos].depth == 0) {
      node->leaf = pairs[pos++].value;
      continue;
    }
    node->branch[0] = pool.next();
    pos = build_depth_tree(pool, pairs, pos, 1);
    node->branch[1] = pool.next();
    pos = build_depth_tree(pool, pairs, pos, 1);
  }
}

int32_t kodak_dc40_read_token(bit_reader& bits, const kodak_dc40_trees& trees, int tree) {
  if (tree == dc40_raw_token) {
    if (bits.ctx().fs.compressed_bits_per_pixel == 243)
      return static_cast<int32_t>(read_bits(bits, 6)) * 4 + 2;
    return static_cast<int32_t>(read_bits(bits, 5)) * 8 + 4;
  }
  if (tree < 0 || tree >= dc40_trees) return 0;
  return read_huff_symbol(bits, trees.roots[static_cast<size_t>(tree)]);
}

namespace {

using dc40_rows = int16_t[3][dc40_buffer_width];

// The trees as tables, made from the trees in the pool: for every 8-bit
// window of the stream, the token whose code begins the window and the
// code's length (no code is longer than 8 bits).  A token is looked up when
// the bits already loaded hold its code; otherwise the tree is walked, which
// loads the next byte when the walk needs it, so that the stream is read
// exactly as far as by the walk alone (at the end of the data that decides
// what the file reports).
struct dc40_code {
  int32_t value = 0;
  int length = 0; // 0: no code of at most 8 bits begins so
};
using dc40_code_tables = std::array<std::array<dc40_code, 256>, dc40_trees>;

void make_dc40_code_tables(const kodak_dc40_trees& trees, dc40_code_tables& tables) {
  for (size_t t = 0; t < tables.size(); t++)
    for (unsigned window = 0; window < 256; window++) {
      const huff_node* node = trees.roots[t];
      int length = 0;
      while (node->branch[0] && length < 8) node = node->branch[(window >> (7 - length++)) & 1];
      tables[t][window] =
          node->branch[0] || length == 0 ? dc40_code{} : dc40_code{node->leaf, length};
    }
}

// The token of a code that the loaded bits may not hold whole: the table
// where they do, else the tree walk.
int32_t dc40_token_near_end(bit_reader& bits, const kodak_dc40_trees& trees,
                            const dc40_code_tables& tables, int tree) {
  bit_reader_state& b = bits.state;
  if (tree >= 0 && tree < dc40_trees && b.bit_count > 0 && !b.bit_stopped) {
    const unsigned window = b.bit_count >= 8 ? (b.bit_buffer >> (b.bit_count - 8)) & 255
                                             : (b.bit_buffer << (8 - b.bit_count)) & 255;
    const dc40_code& code = tables[static_cast<size_t>(tree)][window];
    if (code.length > 0 && code.length <= b.bit_count) {
      b.bit_count -= code.length;
      return code.value;
    }
  }
  return kodak_dc40_read_token(bits, trees, tree);
}

// Loads the next byte of the stream into the reader when the stream holds
// one: the walk would load the same byte as soon as the loaded bits ran
// out, and a byte that is there is never read past the end.
void dc40_load_ahead(bit_reader& bits) {
  bit_reader_state& b = bits.state;
  in_stream& in = bits.ctx().in_file;
  if (b.bit_stopped || bits.ctx().fs.ff_stuffing || in.at_end()) return;
  b.bit_buffer = (b.bit_buffer << 8) + static_cast<uint32_t>(in.getc());
  b.bit_count += 8;
}

// The next token of a tree (or a raw value): with a whole code's bits
// loaded ahead, one lookup in the tree's table.
inline int32_t dc40_token(bit_reader& bits, const kodak_dc40_trees& trees,
                          const dc40_code_tables& tables, int tree) {
  bit_reader_state& b = bits.state;
  if (b.bit_count < 8) dc40_load_ahead(bits);
  if (b.bit_count >= 8 && !b.bit_stopped && tree >= 0 && tree < dc40_trees) {
    const dc40_code& code =
        tables[static_cast<size_t>(tree)][(b.bit_buffer >> (b.bit_count - 8)) & 255];
    if (code.length > 0) {
      b.bit_count -= code.length;
      return code.value;
    }
  }
  return dc40_token_near_end(bits, trees, tables, tree);
}

// Predictor of position i in row y from the row above and the decoded
// position to the right.
int dc40_predict(const dc40_rows& buf, int color, int y, int i) {
  if (color == 0) return (buf[y - 1][i + 1] + 2 * buf[y - 1][i] + buf[y][i + 1]) / 4;
  return (buf[y - 1][i] + buf[y][i + 1]) / 2;
}

// Rescales a color's working rows from the previous band's multiplier to
// this band's.
void dc40_rescale(dc40_rows& buf, int last, int mul) {
  const int64_t f = int64_t(((1 << 24) / last + 2047) >> 12) * mul;
  for (auto& row : buf)
    for (int16_t& v : row) {
      int64_t x = f <= 65564 ? (v * f + 2047) >> 12 : (v * (f >> 2) + 511) >> 10;
      v = static_cast<int16_t>(x);
    }
}

// Reads the sample at a visible position back from the grid (0 outside).
unsigned stored_sample(const context& ctx, int row, int col) {
  const file_state& fs = ctx.fs;
  unsigned r = static_cast<unsigned>(row) >> fs.half_grid;
  unsigned c = static_cast<unsigned>(col) >> fs.half_grid;
  if (row < 0 || col < 0 || r >= static_cast<unsigned>(fs.grid_height) ||
      c >= static_cast<unsigned>(fs.grid_width))
    return 0;
  size_t index = size_t(r) * size_t(fs.grid_width) + c;
  if (index >= fs.pixels.size()) return 0;
  return fs.pixels[index][static_cast<size_t>(color_at(fs.cfa_pattern, row, col))];
}

// One pass over a color's sub-band: decodes its two rows right to left.
void dc40_decode_pass(bit_reader& bits, const kodak_dc40_trees& trees,
                      const dc40_code_tables& tables, dc40_rows& buf, int color, int mul,
                      int width) {
  auto token = [&](int tree) { return dc40_token(bits, trees, tables, tree); };
  int x = width / 2;
  buf[1][x] = buf[2][x] = static_cast<int16_t>(128 * mul);
  auto predict_block = [&] {
    for (int y = 1; y < 3; y++)
      for (int i = x + 1; i >= x; i--)
        buf[y][i] = static_cast<int16_t>(dc40_predict(buf, color, y, i));
  };
  int t = 1;
  while (x > 0) {
    t = token(t);
    if (t != 0) {
      x -= 2;
      if (t == 8) {
        for (int y = 1; y < 3; y++)
          for (int i = x + 1; i >= x; i--)
            buf[y][i] = static_cast<int16_t>(token(dc40_raw_token) * mul);
      } else {
        for (int y = 1; y < 3; y++)
          for (int i = x + 1; i >= x; i--)
            buf[y][i] = static_cast<int16_t>(dc40_predict(buf, color, y, i) + 16 * token(t + 10));
      }
      continue;
    }
    // A run of predicted blocks; every second one gets a correction.  A run
    // count of 9 continues with another run.
    int n;
    do {
      n = x > 2 ? token(9) + 1 : 1;
      for (int k = 0; k < n && k < 8 && x > 0; k++) {
        x -= 2;
        predict_block();
        if (k & 1) {
          int d = 16 * token(10);
          for (int y = 1; y < 3; y++)
            for (int i = x + 1; i >= x; i--) buf[y][i] = static_cast<int16_t>(buf[y][i] + d);
        }
      }
    } while (n == 9);
  }
}

// The stored value of a decoded one: 16 v / mul, truncated, and 0 for a
// negative v.  The division is a product with a rounded-up reciprocal,
// exact for every v the int16 buffer holds (16 v < 2^20) and mul below 64.
struct dc40_descale {
  explicit dc40_descale(int mul)
      : reciprocal(((uint64_t(1) << 40) + uint64_t(mul) - 1) / uint64_t(mul)) {}
  unsigned operator()(int16_t v) const {
    return v > 0 ? static_cast<unsigned>((uint64_t(16 * v) * reciprocal) >> 40) : 0;
  }
  uint64_t reciprocal;
};

// Stores the pass's two rows and carries its last row over to the next pass.
// A row that lies in the grid (a full-size grid, every column inside) is
// stored through one pointer; any other through the checked store.
void dc40_output_pass(context& ctx, dc40_rows& buf, int color, int mul, int row0, int width) {
  file_state& fs = ctx.fs;
  const dc40_descale descale(mul);
  const int half = width / 2;
  for (int y = 0; y < 2; y++) {
    const int row = color == 0 ? row0 + y : color == 1 ? row0 + 2 * y : row0 + 1 + 2 * y;
    const int first = color == 0 ? y : color == 1 ? 1 : 0;
    const int16_t* src = buf[y + 1];
    const bool inside = fs.half_grid == 0 && row >= 0 && row < fs.grid_height && half > 0 &&
                        first + 2 * (half - 1) < fs.grid_width &&
                        (size_t(row) + 1) * size_t(fs.grid_width) <= fs.pixels.size();
    if (inside) {
      pixel4* cells = fs.pixels.data() + size_t(row) * size_t(fs.grid_width) + size_t(first);
      const size_t channel = static_cast<size_t>(color_at(fs.cfa_pattern, row, first));
      for (int j = 0; j < half; j++) cells[2 * size_t(j)][channel] = uint16_t(descale(src[j]));
      continue;
    }
    for (int j = 0; j < half; j++) store_cfa_sample(ctx, row, first + 2 * j, descale(src[j]));
  }
  if (color == 0)
    std::memcpy(&buf[0][1], &buf[2][0], (dc40_buffer_width - 1) * sizeof(int16_t));
  else
    std::memcpy(&buf[0][0], &buf[2][0], dc40_buffer_width * sizeof(int16_t));
}

// One row of dc40_undo_differences, each sample read and stored through the
// checked accessors (a row that lies partly outside the grid).
void dc40_undo_row_differences(context& ctx, int r, int width) {
  for (int col = (r + 1) & 1; col < width; col += 2) {
    int left = col > 0 ? col - 1 : col + 1;
    int right = col + 1 < width ? col + 1 : col - 1;
    if (left < 0 || right < 0) continue;
    int g = (static_cast<int>(stored_sample(ctx, r, left)) +
             static_cast<int>(stored_sample(ctx, r, right))) >>
            1;
    int v = g + 2 * static_cast<int>(stored_sample(ctx, r, col)) - 4096;
    store_cfa_sample(ctx, r, col, static_cast<unsigned>(std::max(v, 0)));
  }
}

// Turns the band's color differences into colors: C at an odd site becomes
// G + 2C - 4096, G being the mean of its left and right neighbours.  At the
// row ends the one neighbour inside the row stands for both.
void dc40_undo_differences(context& ctx, int band, int width) {
  const file_state& fs = ctx.fs;
  for (int r = band; r < band + 4; r++) {
    const size_t grid_row = static_cast<size_t>(r) >> fs.half_grid;
    const size_t grid_width = static_cast<size_t>(fs.grid_width);
    const bool inside = r >= 0 && width > 0 && fs.grid_width > 0 && fs.grid_height > 0 &&
                        grid_row < static_cast<size_t>(fs.grid_height) &&
                        (static_cast<size_t>(width - 1) >> fs.half_grid) < grid_width &&
                        (grid_row + 1) * grid_width <= fs.pixels.size();
    if (!inside) {
      dc40_undo_row_differences(ctx, r, width);
      continue;
    }
    // The whole row lies in the grid: its samples are read and stored in
    // place, without a bound check each.  The sites changed are those of
    // one column parity and their neighbours those of the other, each parity
    // with one filter color in the row.
    pixel4* cells = ctx.fs.pixels.data() + grid_row * grid_width;
    const int first = (r + 1) & 1;
    const size_t own = static_cast<size_t>(color_at(fs.cfa_pattern, r, first));
    const size_t other = static_cast<size_t>(color_at(fs.cfa_pattern, r, first + 1));
    const unsigned shift = static_cast<unsigned>(fs.half_grid);
    auto at = [&](int col, size_t channel) -> uint16_t& {
      return cells[static_cast<unsigned>(col) >> shift][channel];
    };
    for (int col = first; col < width; col += 2) {
      int left = col > 0 ? col - 1 : col + 1;
      int right = col + 1 < width ? col + 1 : col - 1;
      if (left < 0 || right < 0) continue;
      int g = (static_cast<int>(at(left, other)) + static_cast<int>(at(right, other))) >> 1;
      int v = g + 2 * static_cast<int>(at(col, own)) - 4096;
      at(col, own) = static_cast<uint16_t>(std::max(v, 0));
    }
  }
}

// ---------------------------------------------------------------------------
// The 12-bit difference code of kodak_delta_load_raw and kodak_ycc_load_raw.

struct delta_bits {
  uint64_t buffer = 0;
  int count = 0;
};

int byte_or_ff(context& ctx) {
  int c = ctx.in_file.getc();
  return c == EOF ? 0xFF : c;
}

// Reads the chunk's difference lengths, two per byte (low four bits first).
// Returns true when a length above 12 marks the chunk as uncompressed.
bool read_lengths(context& ctx, std::span<uint8_t> lengths, int n) {
  bool raw = false;
  for (int i = 0; i < n; i += 2) {
    int c = byte_or_ff(ctx);
    lengths[size_t(i)] = static_cast<uint8_t>(c & 15);
    if (lengths[size_t(i)] > 12) {
      raw = true;
      continue;
    }
    lengths[size_t(i) + 1] = static_cast<uint8_t>(c >> 4);
    if (lengths[size_t(i) + 1] > 12) raw = true;
  }
  return raw;
}

void preload_bits(context& ctx, delta_bits& b, int n) {
  b = delta_bits{};
  if (n % 8 == 4) {
    int hi = byte_or_ff(ctx);
    int lo = byte_or_ff(ctx);
    b.buffer = uint64_t(hi) << 8 | uint64_t(lo);
    b.count = 16;
  }
}

int32_t read_delta(context& ctx, delta_bits& b, int len) {
  if (b.count < len) {
    uint64_t b0 = uint64_t(byte_or_ff(ctx)), b1 = uint64_t(byte_or_ff(ctx));
    uint64_t b2 = uint64_t(byte_or_ff(ctx)), b3 = uint64_t(byte_or_ff(ctx));
    b.buffer += (b1 | b0 << 8 | b3 << 16 | b2 << 24) << b.count;
    b.count += 32;
  }
  if (len == 0) return 0;
  int32_t d = static_cast<int32_t>(b.buffer & ((uint64_t(1) << len) - 1));
  b.buffer >>= len;
  b.count -= len;
  if ((d & (1 << (len - 1))) == 0) d -= (1 << len) - 1;
  return d;
}

// Values outside the curve occur only in damaged files; they take the
// nearest end of the curve.
uint16_t curve_at(const context& ctx, int32_t v) {
  const auto& curve = ctx.fs.tone_curve;
  return curve[static_cast<size_t>(std::clamp<int32_t>(v, 0, int32_t(curve.size()) - 1))];
}

} // namespace

void kodak_dc40_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  // The code works on rows of at most 768 sites in blocks of 4 columns.
  const int width = std::clamp(fs.image_width, 0, dc40_max_width) & ~3;
  int16_t buf[3][3][dc40_buffer_width];
  for (auto& color : buf)
    for (auto& row : color) std::fill(std::begin(row), std::end(row), int16_t(2048));
  int last[3] = {16, 16, 16};
  const kodak_dc40_trees trees(ctx);
  bit_reader bits(ctx);
  auto tables = std::make_unique<dc40_code_tables>();
  make_dc40_code_tables(trees, *tables);

  for (int band = 0; band < fs.image_height; band += 4) {
    int mul[3];
    for (int& m : mul) {
      m = static_cast<int>(read_bits(bits, 6));
      if (m == 0) m = 1; // only in damaged data; never divide by it
    }
    for (int c = 0; c < 3; c++) {
      dc40_rescale(buf[c], last[c], mul[c]);
      last[c] = mul[c];
      for (int pass = 0; pass < (c == 0 ? 2 : 1); pass++) {
        dc40_decode_pass(bits, trees, *tables, buf[c], c, mul[c], width);
        dc40_output_pass(ctx, buf[c], c, mul[c], band + 2 * pass, width);
      }
    }
    dc40_undo_differences(ctx, band, width);
  }
  fs.white_level = 10000;
}

void kodak_jpeg_stub_load_raw(context&) {
  // JPEG-compressed DC120 data: identification refuses these files before
  // any decoding, so there is nothing to do here.
}

void dc120_load_raw(context& ctx) {
  // Each row is stored rotated by an amount that follows the row number.
  static constexpr int mul[4] = {162, 192, 187, 92};
  static constexpr int add[4] = {0, 636, 424, 212};
  constexpr int row_bytes = 848;
  file_state& fs = ctx.fs;
  uint8_t line[row_bytes] = {};
  for (int row = 0; row < fs.image_height; row++) {
    ctx.in_file.read(line, 1, row_bytes);
    int shift = row * mul[row & 3] + add[row & 3];
    for (int col = 0; col < fs.image_width; col++)
      store_cfa_sample(ctx, row, col, line[(col + shift) % row_bytes]);
  }
  fs.white_level = 255;
}

void kodak_easy_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const bool masked = fs.sensor_width > fs.image_width;
  if (masked) fs.black_level = 0;
  const int width = std::max(fs.sensor_width, 0);
  std::vector<uint8_t> line = alloc_buffer<uint8_t>(ctx, uint64_t(width), "kodak_easy_load_raw()");
  int64_t black = fs.black_level;
  int64_t row_black = 0;
  for (int row = 0; row < fs.image_height; row++) {
    if (ctx.in_file.read(line.data(), 1, line.size()) == 0 && row > 0) {
      // Past the end of the file the row repeats the previous one: only the
      // stored columns need visiting.
      const int64_t end = std::min<int64_t>(width, int64_t(fs.crop_left) + fs.image_width);
      for (int64_t c = std::max(fs.crop_left, 0); c < end; c++)
        store_cfa_sample(ctx, row, static_cast<int>(c - fs.crop_left),
                         fs.tone_curve[line[size_t(c)]]);
      black += row_black;
      continue;
    }
    row_black = 0;
    for (int c = 0; c < width; c++) {
      unsigned v = fs.tone_curve[line[size_t(c)]];
      int col = c - fs.crop_left;
      if (static_cast<unsigned>(col) < static_cast<unsigned>(fs.image_width))
        store_cfa_sample(ctx, row, col, v);
      else
        row_black += v;
    }
    black += row_black;
  }
  if (masked && fs.image_height > 0) black /= int64_t(width - fs.image_width) * fs.image_height;
  fs.black_level = static_cast<int>(std::min<int64_t>(black, std::numeric_limits<int>::max()));
  if (std::strncmp(text(fs.camera_model), "DC2", 3) == 0) fs.black_level = 0;
  fs.white_level = fs.tone_curve[255];
}

void kodak_delta_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  uint8_t lengths[258] = {};
  delta_bits bits;
  bool raw = false;
  int32_t pred[2] = {0, 0};
  int32_t group[8] = {};
  for (int row = 0; row < fs.image_height; row++) {
    for (int col = 0; col < fs.image_width; col++) {
      if (col % 256 == 0) {
        const int n = std::min(fs.image_width - col, 256);
        const int64_t start = ctx.in_file.tell();
        raw = read_lengths(ctx, lengths, n);
        pred[0] = pred[1] = 0;
        preload_bits(ctx, bits, n);
        if (raw) ctx.in_file.seek(start, SEEK_SET);
      }
      int32_t sample;
      if (raw) {
        // Groups of 12 bytes: six words whose top four bits make the first
        // two samples and whose low twelve bits the other six.
        if (col % 8 == 0) {
          uint16_t w[6];
          for (uint16_t& v : w) v = read_u16(ctx);
          group[0] = (w[0] >> 12) << 8 | (w[2] >> 12) << 4 | w[4] >> 12;
          group[1] = (w[1] >> 12) << 8 | (w[3] >> 12) << 4 | w[5] >> 12;
          for (int i = 0; i < 6; i++) group[i + 2] = w[i] & 0xFFF;
        }
        sample = group[col % 8];
      } else {
        pred[col & 1] += read_delta(ctx, bits, lengths[col % 256]);
        sample = pred[col & 1];
      }
      store_cfa_sample(ctx, row, col, curve_at(ctx, sample));
    }
  }
}

void kodak_ycc_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  // Lengths for up to 64 blocks of six differences.
  uint8_t lengths[386] = {};
  delta_bits bits;
  int32_t y01 = 0, y11 = 0, c0 = 0, c2 = 0;
  size_t next = 0;
  auto write = [&](int row, int col, int32_t y) {
    unsigned r = static_cast<unsigned>(row) >> fs.half_grid;
    unsigned c = static_cast<unsigned>(col) >> fs.half_grid;
    if (r >= static_cast<unsigned>(fs.grid_height) || c >= static_cast<unsigned>(fs.grid_width))
      return;
    size_t index = size_t(r) * size_t(fs.grid_width) + c;
    if (index >= fs.pixels.size()) return;
    pixel4& cell = fs.pixels[index];
    const int32_t value[3] = {y + c0, y, y + c2};
    for (int ch = 0; ch < 3; ch++)
      if (value[ch] > 0) cell[size_t(ch)] = curve_at(ctx, value[ch]);
  };
  for (int row = 0; row < fs.image_height; row += 2) {
    for (int col = 0; col < fs.image_width; col += 2) {
      if (col % 128 == 0) {
        const int n = std::min((3 * (fs.image_width - col + 1)) & ~3, 384);
        for (int i = 0; i < n; i += 2) {
          int c = byte_or_ff(ctx);
          lengths[size_t(i)] = static_cast<uint8_t>(c & 15);
          lengths[size_t(i) + 1] = static_cast<uint8_t>(c >> 4);
        }
        preload_bits(ctx, bits, n);
        c0 = c2 = y01 = y11 = 0;
        next = 0;
      }
      int32_t d[6];
      for (int32_t& v : d) {
        v = read_delta(ctx, bits, next < 384 ? lengths[next] : 0);
        next++;
      }
      int32_t y00 = y01 + d[0];
      y01 = y00 + d[1];
      int32_t y10 = y11 + d[2];
      y11 = y10 + d[3];
      c2 += d[4];
      c0 += d[5];
      write(row, col, y00);
      write(row, col + 1, y01);
      write(row + 1, col, y10);
      write(row + 1, col + 1, y11);
    }
  }
}

} // namespace ortix
