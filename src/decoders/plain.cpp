// SPDX-License-Identifier: MIT
// The plain decoders: fixed-width samples (8, 10, 12 or 16 bits) laid out in
// rows, some of them interlaced.  Every decoder works one stored row at a
// time; row buffers are sized from the geometry they serve, so no width that
// identification produces can overrun them.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/bits.h"
#include "core/readers.h"
#include "core/workers.h"
#include "decoders/decoders.h"

namespace ortix {

namespace {

size_t count_of(int64_t v) {
  return v > 0 ? static_cast<size_t>(v) : 0;
}

bool inside(int64_t v, int limit) {
  return v >= 0 && v < limit;
}

// Masked-column black: the sum of the masked samples replaces black_level
// (which holds the starting value) divided by their count, when any were
// added.
struct black_sum {
  int64_t total;
  explicit black_sum(const context& ctx) : total(ctx.fs.black_level) {}
  void add(unsigned v) { total += v; }
  void finish(context& ctx, int64_t count) const {
    if (count > 0) ctx.fs.black_level = static_cast<int>(total / count);
  }
};

// r = i div (h div 2) + (2i mod h): the even rows first, then the odd ones.
int interlaced_row(int i, int height) {
  int half = std::max(height / 2, 1);
  return static_cast<int>(i / half + (2 * int64_t(i)) % height);
}

int64_t round_up(int64_t v, int64_t unit) {
  return (v + unit - 1) / unit * unit;
}

// store_cfa_sample for samples[0, count) at columns 0 to count - 1 of
// visible row `row`: the same cells and the same drops, with the checks made
// once for the row instead of once a sample.
template <class T> void store_cfa_row(context& ctx, int row, const T* samples, int count) {
  file_state& fs = ctx.fs;
  const int half = fs.half_grid;
  if (half < 0 || half > 1 || fs.grid_width < 0 || fs.grid_height < 0) {
    for (int c = 0; c < count; c++) store_cfa_sample(ctx, row, c, samples[c]);
    return;
  }
  if (row < 0 || count <= 0) return;
  const size_t r = size_t(unsigned(row) >> half);
  if (r >= size_t(fs.grid_height)) return;
  const size_t base = r * size_t(fs.grid_width);
  if (base >= fs.pixels.size()) return;
  // The cells of this grid row that the grid and the buffer both hold.
  const size_t cells = std::min(size_t(fs.grid_width), fs.pixels.size() - base);
  const size_t n = std::min(size_t(count), cells << half);
  pixel4* line = fs.pixels.data() + base;
  const size_t even = size_t(color_at(fs.cfa_pattern, row, 0));
  const size_t odd = size_t(color_at(fs.cfa_pattern, row, 1));
  size_t c = 0;
  for (; c + 1 < n; c += 2) {
    line[c >> half][even] = uint16_t(samples[c]);
    line[(c + 1) >> half][odd] = uint16_t(samples[c + 1]);
  }
  if (c < n) line[c >> half][even] = uint16_t(samples[c]);
}

// Decodes, on the threads, the stored rows that the file holds whole, one
// after another from the stream's position in rows of row_bytes bytes, each
// made into `samples` samples by unpack(bytes, samples) and stored as row r
// of the picture, when rows can be stored apart (the whole-row store; two
// rows of a half-size picture share cells, and such pairs stay on one
// thread, in order).  Returns how many rows the reading loop may skip: all
// but the last whole one, which it reads again, so that it goes on from that
// row's end with that row's samples in its buffer, as if it had read every
// row itself.  0 when the rows are left to the loop.
template <class T, class Unpack>
int plain_rows_apart(context& ctx, size_t samples, size_t row_bytes, int cols,
                     const Unpack& unpack) {
  file_state& fs = ctx.fs;
  if (fs.half_grid < 0 || fs.half_grid > 1 || fs.grid_width < 0 || fs.grid_height < 0 ||
      row_bytes == 0 || fs.image_height < 2 || worker_count(ctx) < 2)
    return 0;
  const int64_t start = ctx.in_file.tell(), size = ctx.in_file.length();
  if (start >= size) return 0;
  const uint64_t whole =
      std::min<uint64_t>(uint64_t(size - start) / row_bytes, uint64_t(fs.image_height));
  if (whole < 2) return 0;
  const uint8_t* first = ctx.in_file.bytes().data() + start;
  parallel_for(ctx, size_t((whole + 1) / 2),
               std::max<size_t>(1, row_grain(int(std::min<size_t>(samples, 1 << 30))) / 2),
               [&](size_t from, size_t to) {
                 std::vector<T> row(samples);
                 for (uint64_t r = 2 * uint64_t(from);
                      r < std::min<uint64_t>(2 * uint64_t(to), whole); r++) {
                   unpack(first + r * row_bytes, row.data());
                   store_cfa_row(ctx, int(r), row.data(), cols);
                 }
               });
  ctx.in_file.seek(start + int64_t((whole - 1) * row_bytes), SEEK_SET);
  return int(whole - 1);
}

} // namespace

void unpacked_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const size_t sw = count_of(fs.sensor_width);
  auto row = alloc_buffer<uint16_t>(ctx, sw, "unpacked_load_raw()");
  const int cols = static_cast<int>(std::min<int64_t>(fs.image_width, int64_t(sw)));
  const bool swap = (fs.byte_order == 0x4949) != host_is_little_endian();
  int r =
      plain_rows_apart<uint16_t>(ctx, sw, sw * 2, cols, [&](const uint8_t* bytes, uint16_t* out) {
        std::memcpy(out, bytes, sw * 2);
        if (swap)
          for (size_t i = 0; i < sw; i++) out[i] = static_cast<uint16_t>(out[i] << 8 | out[i] >> 8);
      });
  for (; r < fs.image_height; r++) {
    read_u16_block(ctx, row.data(), sw);
    store_cfa_row(ctx, r, row.data(), cols);
  }
}

void eight_bit_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const size_t sw = count_of(fs.sensor_width);
  auto row = alloc_buffer<uint8_t>(ctx, sw, "eight_bit_load_raw()");
  const int cols = static_cast<int>(std::min<int64_t>(fs.image_width, int64_t(sw)));
  int r = plain_rows_apart<uint8_t>(
      ctx, sw, sw, cols, [&](const uint8_t* bytes, uint8_t* out) { std::memcpy(out, bytes, sw); });
  for (; r < fs.image_height; r++) {
    ctx.in_file.read(row.data(), 1, sw);
    store_cfa_row(ctx, r, row.data(), cols);
  }
  fs.white_level = 255;
}

void bitpacked_12_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  bit_reader bits(ctx);
  // sensor_width is the stored row length in bytes here.
  const int64_t padding = int64_t(fs.sensor_width) - int64_t(fs.image_width) * 3 / 2;
  read_bits(bits, -1);
  for (int r = 0; r < fs.image_height; r++) {
    for (int c = 0; c < fs.image_width; c++) store_cfa_sample(ctx, r, c, read_bits(bits, 12));
    for (int64_t i = 0; i < padding; i++) read_bits(bits, 8);
  }
}

void powershot_10bit_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  // Ten bytes carry eight 10-bit samples (a most-significant-first stream
  // over 16-bit little-endian words); the buffers hold whole groups.
  const size_t sw = count_of(fs.sensor_width);
  const size_t groups = (sw + 7) / 8;
  const size_t row_bytes = sw * 10 / 8;
  auto data = alloc_buffer<uint8_t>(ctx, groups * 10, "powershot_10bit_load_raw()");
  auto pixel = alloc_buffer<uint16_t>(ctx, groups * 8, "powershot_10bit_load_raw()");
  const int cols = static_cast<int>(std::min<int64_t>(fs.image_width, int64_t(sw)));
  black_sum black(ctx);
  for (int r = 0; r < fs.image_height; r++) {
    ctx.in_file.read(data.data(), 1, row_bytes);
    for (size_t g = 0; g < groups; g++) {
      const uint8_t* b = &data[g * 10];
      uint16_t* p = &pixel[g * 8];
      p[0] = uint16_t(b[1] << 2 | b[0] >> 6);
      p[1] = uint16_t((b[0] & 0x3F) << 4 | b[3] >> 4);
      p[2] = uint16_t((b[3] & 0x0F) << 6 | b[2] >> 2);
      p[3] = uint16_t((b[2] & 0x03) << 8 | b[5]);
      p[4] = uint16_t(b[4] << 2 | b[7] >> 6);
      p[5] = uint16_t((b[7] & 0x3F) << 4 | b[6] >> 4);
      p[6] = uint16_t((b[6] & 0x0F) << 6 | b[9] >> 2);
      p[7] = uint16_t((b[9] & 0x03) << 8 | b[8]);
    }
    store_cfa_row(ctx, r, pixel.data(), cols);
    for (size_t c = size_t(std::max(cols, 0)); c < sw; c++) black.add(pixel[c]);
  }
  fs.white_level = 0x3FF;
  if (fs.sensor_width > fs.image_width)
    black.finish(ctx, (int64_t(fs.sensor_width) - fs.image_width) * fs.image_height);
}

void qv5700_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  constexpr size_t row_bytes = 3232;
  constexpr size_t samples = 2576; // 644 groups of 5 bytes; 12 bytes unused
  uint8_t data[row_bytes] = {};
  uint16_t pixel[samples];
  const int cols = std::min<int>(fs.image_width, int(samples));
  for (int r = 0; r < fs.image_height; r++) {
    ctx.in_file.read(data, 1, row_bytes);
    for (size_t g = 0; g < samples / 4; g++) {
      const uint8_t* b = &data[g * 5];
      uint16_t* p = &pixel[g * 4];
      p[0] = uint16_t(b[0] << 2 | b[1] >> 6);
      p[1] = uint16_t((b[1] & 0x3F) << 4 | b[2] >> 4);
      p[2] = uint16_t((b[2] & 0x0F) << 6 | b[3] >> 2);
      p[3] = uint16_t((b[3] & 0x03) << 8 | b[4]);
    }
    store_cfa_row(ctx, r, pixel, cols);
  }
  fs.white_level = 1020;
}

void rollei_10bit_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const int64_t sw = fs.sensor_width;
  if (sw <= 0) {
    fs.white_level = 1023;
    return;
  }
  // Margin placement of raster index i.
  auto place = [&](int64_t i, unsigned value) {
    int64_t r = i / sw - fs.crop_top, c = i % sw - fs.crop_left;
    if (inside(r, fs.image_height) && inside(c, fs.image_width))
      store_cfa_sample(ctx, int(r), int(c), value);
  };
  int64_t first = 0;
  int64_t second = int64_t(fs.sensor_height) * sw * 5 / 8;
  uint8_t b[10];
  while (ctx.in_file.read(b, 1, 10) == 10) {
    for (int k = 0; k < 5; k++) place(first++, (b[2 * k] << 8 | b[2 * k + 1]) & 0x3FF);
    uint32_t high = 0;
    for (int k = 0; k < 5; k++) high = high << 6 | b[2 * k] >> 2;
    for (int k = 2; k >= 0; k--) place(second++, (high >> (10 * k)) & 0x3FF);
  }
  fs.white_level = 1023;
}

void olympus_e300_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const size_t sw = count_of(fs.sensor_width);
  const size_t row_bytes = sw * 16 / 10;
  // Pairs of samples in 3 bytes, one filler byte in every 16; the buffers
  // are rounded up so that the last (odd) pair stays inside them.
  const size_t pairs = (sw + 1) / 2;
  const size_t touched = pairs * 3 + pairs * 3 / 15 + 4;
  auto data = alloc_buffer<uint8_t>(ctx, std::max(row_bytes, touched), "olympus_e300_load_raw()");
  auto pixel = alloc_buffer<uint16_t>(ctx, pairs * 2, "olympus_e300_load_raw()");
  const int cols = static_cast<int>(std::min<int64_t>(fs.image_width, int64_t(sw)));
  black_sum black(ctx);
  for (int r = 0; r < fs.image_height; r++) {
    ctx.in_file.read(data.data(), 1, row_bytes);
    size_t at = 0;
    for (size_t p = 0; p < pairs; p++) {
      if (at % 16 == 15) at++;
      const uint8_t* b = &data[at];
      pixel[2 * p] = uint16_t(b[0] | (b[1] & 0x0F) << 8);
      pixel[2 * p + 1] = uint16_t(b[2] << 4 | b[1] >> 4);
      at += 3;
    }
    store_cfa_row(ctx, r, pixel.data(), cols);
    for (int64_t c = int64_t(fs.image_width) + 4; c < int64_t(sw); c++) black.add(pixel[size_t(c)]);
  }
  black.finish(ctx, (int64_t(fs.sensor_width) - fs.image_width - 4) * fs.image_height);
}

void olympus_interlaced_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  bit_reader bits(ctx);
  // Each field starts at a 2048-byte boundary.
  const int64_t field = round_up(int64_t(fs.image_width) * fs.image_height * 3 / 4, 2048);
  for (int i = 0; i < fs.image_height; i++) {
    int r = interlaced_row(i, fs.image_height);
    if (r < 2) {
      ctx.in_file.seek(fs.data_start + r * field, SEEK_SET);
      read_bits(bits, -1);
    }
    for (int c = 0; c < fs.image_width; c++) store_cfa_sample(ctx, r, c, read_bits(bits, 12));
  }
}

void nikon_packed12_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  bit_reader bits(ctx);
  const bool interlaced = fs.camera_make[0] == 'O' || fs.camera_model[0] == 'E';
  read_bits(bits, -1);
  for (int i = 0; i < fs.image_height; i++) {
    int r = i;
    if (interlaced) {
      r = interlaced_row(i, fs.image_height);
      if (r == 1 && fs.data_start == 0) {
        // The odd field starts in the middle of the file.
        ctx.in_file.seek(0, SEEK_END);
        ctx.in_file.seek(ctx.in_file.tell() / 2, SEEK_SET);
        read_bits(bits, -1);
      }
    }
    for (int col = 0; col < fs.sensor_width; col++) {
      uint32_t v = read_bits(bits, 12);
      int64_t c = int64_t(col) - fs.crop_left;
      if (inside(c, fs.image_width)) store_cfa_sample(ctx, r, int(c), v);
      if (fs.compression == 34713 && col % 10 == 9) read_bits(bits, 8);
    }
  }
}

void nikon_interlaced_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  bit_reader bits(ctx);
  // Headerless: rows sensor_width bytes apart from the start of the file,
  // the odd field at the next 4096-byte boundary.
  int64_t offset = 0;
  for (int i = 0; i < fs.image_height; i++) {
    int r = static_cast<int>((2 * int64_t(i)) % fs.image_height);
    if (r == 1) offset = round_up(offset, 4096);
    ctx.in_file.seek(offset, SEEK_SET);
    offset += fs.sensor_width;
    read_bits(bits, -1);
    for (int c = 0; c < fs.image_width; c++) store_cfa_sample(ctx, r, c, read_bits(bits, 10));
  }
}

void nikon_compact_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  // Twelve bytes carry eight 12-bit samples (a most-significant-first stream
  // over 32-bit little-endian words); the buffers hold whole groups.
  const size_t w = count_of(fs.image_width);
  const size_t groups = (w + 7) / 8;
  const size_t row_bytes = w * 3 / 2;
  auto data = alloc_buffer<uint8_t>(ctx, groups * 12, "nikon_compact_load_raw()");
  auto pixel = alloc_buffer<uint16_t>(ctx, groups * 8, "nikon_compact_load_raw()");
  for (int r = 0; r <= fs.image_height; r += 2) {
    if (r == fs.image_height) {
      int64_t at = round_up(ctx.in_file.tell(), 2048);
      if (fs.image_width == 1616) at += 8192;
      ctx.in_file.seek(at, SEEK_SET);
      r = 1;
    }
    ctx.in_file.read(data.data(), 1, row_bytes);
    for (size_t g = 0; g < groups; g++) {
      const uint8_t* b = &data[g * 12];
      uint16_t* p = &pixel[g * 8];
      p[0] = uint16_t(b[3] << 4 | b[2] >> 4);
      p[1] = uint16_t((b[2] & 0x0F) << 8 | b[1]);
      p[2] = uint16_t(b[0] << 4 | b[7] >> 4);
      p[3] = uint16_t((b[7] & 0x0F) << 8 | b[6]);
      p[4] = uint16_t(b[5] << 4 | b[4] >> 4);
      p[5] = uint16_t((b[4] & 0x0F) << 8 | b[11]);
      p[6] = uint16_t(b[10] << 4 | b[9] >> 4);
      p[7] = uint16_t((b[9] & 0x0F) << 8 | b[8]);
    }
    store_cfa_row(ctx, r, pixel.data(), int(w));
  }
}

void rd175_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  constexpr int lines = 1481;
  constexpr int line_bytes = 768;
  // Lines past the end of a cut-off file read as zeros, never as whatever
  // the stack held.
  uint8_t b[line_bytes] = {};
  auto byte = [&](int i) -> unsigned { return (i >= 0 && i < line_bytes) ? b[i] : 0; };
  // The column value of the diagonal pass: interpolated at every column
  // whose number plus one has bit 1 set.
  auto value = [&](int c) -> unsigned {
    return ((c + 1) & 2) ? byte(c / 2 - 1) + byte(c / 2 + 1) : 2 * byte(c / 2);
  };
  for (int n = 0; n < lines; n++) {
    ctx.in_file.read(b, 1, line_bytes);
    if (n == 1477 || n == 1479) continue;
    const int q = n / 82, m = n % 82;
    int row = q < 12 ? (q | 1) + 12 * m : 2 * q - 24 + 12 * m;
    if (n == 1476) row = 984;
    if (n >= 1478) row = 985;
    const bool diagonal = (q < 12 && (q & 1)) || n == 1478;
    // A line whose rows both lie below the grid stores nothing.
    if (std::min(row, row ^ 1) >> fs.half_grid >= fs.grid_height) continue;
    if (!diagonal) {
      for (int c = row & 1; c < 1534; c += 2) store_cfa_sample(ctx, row, c, 2 * byte(c / 2));
      continue;
    }
    for (int k = 0; k < 511; k++) {
      const int t = (k & 1) ? row ^ 1 : row;
      store_cfa_sample(ctx, t, 3 * k, value(3 * k));
      if (k) store_cfa_sample(ctx, t ^ 1, 3 * k + 1, value(3 * k + 1));
      store_cfa_sample(ctx, t, 3 * k + 2, value(3 * k + 2));
    }
    store_cfa_sample(ctx, row ^ 1, 1, 2 * byte(1));
    store_cfa_sample(ctx, row ^ 1, 1533, 2 * byte(765));
  }
  fs.white_level = 0x1FE;
}

void nucore_load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const size_t w = count_of(fs.image_width);
  auto row = alloc_buffer<uint16_t>(ctx, w, "nucore_load_raw()");
  // Even stored lines fill the top half, odd ones the bottom half.
  for (int i = 0; i < fs.image_height; i++) {
    read_u16_block(ctx, row.data(), w);
    int r = (fs.image_height / 2) * (i % 2) + i / 2;
    store_cfa_row(ctx, r, row.data(), int(w));
  }
}

} // namespace ortix
