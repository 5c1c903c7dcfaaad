// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::bit_writer;
using ortix::test::byte_writer;
using ortix::test::geometry;
using ortix::test::sample_at;
using ortix::test::set_geometry;
using ortix::test::test_context;

namespace {

std::vector<uint16_t> random_samples(size_t count, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(count);
  for (auto& x : v) x = uint16_t(rng() & ((1u << bits) - 1));
  return v;
}

// Values packed most significant bit first, without padding.
std::vector<uint8_t> pack_msb(const std::vector<uint16_t>& values, int bits) {
  bit_writer w;
  for (uint16_t v : values) w.put(v, bits);
  return w.finish();
}

// The bytes of every group of `word` bytes reversed: an MSB-first stream
// stored in little-endian words.
std::vector<uint8_t> little_words(std::vector<uint8_t> bytes, size_t word) {
  bytes.resize((bytes.size() + word - 1) / word * word, 0);
  for (size_t i = 0; i < bytes.size(); i += word)
    std::reverse(bytes.begin() + long(i), bytes.begin() + long(i + word));
  return bytes;
}

void append(std::vector<uint8_t>& to, const std::vector<uint8_t>& bytes) {
  to.insert(to.end(), bytes.begin(), bytes.end());
}

// Every visible sample, row by row.
std::vector<uint16_t> visible(const context& ctx) {
  std::vector<uint16_t> v;
  for (int r = 0; r < ctx.fs.image_height; r++)
    for (int c = 0; c < ctx.fs.image_width; c++) v.push_back(sample_at(ctx, r, c));
  return v;
}

// Samples (row, col) of a w-wide raster, restricted to columns below w_vis.
std::vector<uint16_t> columns(const std::vector<uint16_t>& raster, int w, int h, int w_vis,
                              int first_col = 0) {
  std::vector<uint16_t> v;
  for (int r = 0; r < h; r++)
    for (int c = first_col; c < first_col + w_vis; c++) v.push_back(raster[size_t(r * w + c)]);
  return v;
}

} // namespace

TEST(PlainDecoders, HalfGridCollectsEachBlockInOneCell) {
  // 4 x 4 samples with the renumbered pattern: every 2 x 2 block lands in one
  // cell, one channel per site, none written twice.
  byte_writer b(true);
  for (int i = 0; i < 16; i++) b.u16(uint32_t(100 + i));
  test_context t(b.data());
  t->fs.byte_order = 0x4949;
  set_geometry(*t,
               {.image_width = 4, .image_height = 4, .cfa_pattern = 0xB4B4B4B4, .half_grid = 1});
  unpacked_load_raw(*t);
  ASSERT_EQ(t->fs.pixels.size(), 4u);
  EXPECT_EQ(t->fs.pixels[0], (pixel4{100, 101, 105, 104})); // R G / G2 B of rows 0-1
  EXPECT_EQ(t->fs.pixels[3], (pixel4{110, 111, 115, 114}));
}

TEST(PlainDecoders, UnpackedWordsInEitherByteOrder) {
  const auto values = random_samples(6 * 3, 16, 1);
  for (bool little : {true, false}) {
    SCOPED_TRACE(little ? "II" : "MM");
    byte_writer b(little);
    for (uint16_t v : values) b.u16(v);
    test_context t(b.data());
    t->fs.byte_order = little ? 0x4949 : 0x4D4D;
    set_geometry(*t, {.image_width = 4, .image_height = 3, .sensor_width = 6});
    unpacked_load_raw(*t);
    EXPECT_EQ(visible(*t), columns(values, 6, 3, 4)); // columns 4 and 5 are extra
    EXPECT_EQ(t->fs.white_level, 4095);
  }
}

TEST(PlainDecoders, RowsNarrowerThanTheVisibleWidth) {
  // A stored row shorter than the visible width: the missing columns stay
  // zero and nothing is read from beyond the row.
  byte_writer b(true);
  for (int i = 0; i < 6; i++) b.u16(uint32_t(500 + i));
  for (auto loader : {unpacked_load_raw, eight_bit_load_raw}) {
    test_context t(b.data());
    set_geometry(*t, {.image_width = 5, .image_height = 2, .sensor_width = 3});
    loader(*t);
    EXPECT_EQ(sample_at(*t, 1, 3), 0);
    EXPECT_EQ(sample_at(*t, 1, 4), 0);
    EXPECT_NE(sample_at(*t, 1, 2), 0);
  }
}

TEST(PlainDecoders, EightBitBytes) {
  std::vector<uint8_t> bytes = {0, 255, 7, 99, 1, 2, 3, 4};
  test_context t(bytes);
  set_geometry(*t, {.image_width = 3, .image_height = 2, .sensor_width = 4});
  eight_bit_load_raw(*t);
  EXPECT_EQ(visible(*t), (std::vector<uint16_t>{0, 255, 7, 1, 2, 3}));
  EXPECT_EQ(t->fs.white_level, 255);
}

// Rows decoded on four threads against the same file read row by row on
// one, for the word and byte decoders: either byte order, half size, rows
// wider than the picture, and files that end inside a row, on a row's end
// or inside the first row.  The picture, where the stream is left and
// whether it ran out must agree.
TEST(PlainDecoders, RowsDecodedSideBySideMatchTheReadingLoop) {
  struct rows_case {
    const char* name;
    loader_fn load;
    size_t bytes_per_sample;
    int64_t keep = -1; // bytes kept of the rows; -1: all of them
    geometry g{.image_width = 31, .image_height = 22, .sensor_width = 34};
    uint16_t byte_order = 0x4D4D;
  };
  const rows_case cases[] = {
      {"16-bit big-endian", unpacked_load_raw, 2},
      {"16-bit little-endian",
       unpacked_load_raw,
       2,
       -1,
       {.image_width = 31, .image_height = 22, .sensor_width = 34},
       0x4949},
      {"16-bit, half size",
       unpacked_load_raw,
       2,
       -1,
       {.image_width = 31, .image_height = 21, .sensor_width = 31, .half_grid = 1}},
      {"16-bit, cut inside a row", unpacked_load_raw, 2, 68 * 9 + 13},
      {"16-bit, cut on a row's end", unpacked_load_raw, 2, 68 * 9},
      {"16-bit, cut inside the first row", unpacked_load_raw, 2, 40},
      {"8-bit", eight_bit_load_raw, 1},
      {"8-bit, cut inside a row", eight_bit_load_raw, 1, 34 * 7 + 5},
  };
  for (const rows_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes(64 + size_t(c.g.sensor_width) * size_t(c.g.image_height) *
                                        c.bytes_per_sample);
    uint32_t seed = 0xBADC0DEu;
    for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    if (c.keep >= 0) bytes.resize(64 + size_t(c.keep));
    test_context one(bytes), four(bytes);
    for (test_context* t : {&one, &four}) {
      set_geometry(**t, c.g);
      (*t)->fs.byte_order = c.byte_order;
      (*t)->in_file.seek(64, SEEK_SET);
    }
    one->worker_threads = 1;
    four->worker_threads = 4;
    c.load(*one);
    c.load(*four);
    EXPECT_TRUE(four->fs.pixels == one->fs.pixels);
    EXPECT_EQ(four->in_file.tell(), one->in_file.tell());
    EXPECT_EQ(four->in_file.overran(), one->in_file.overran());
    EXPECT_EQ(four->fs.white_level, one->fs.white_level);
    EXPECT_NE(one->fs.pixels, std::vector<pixel4>(one->fs.pixels.size()));
  }
}

TEST(PlainDecoders, Bitpacked12DiscardsRowPadding) {
  // 2000 samples in 3000 bytes, stored rows of 3008 bytes: 8 bytes dropped.
  const auto values = random_samples(2000 * 2, 12, 2);
  std::vector<uint8_t> data;
  for (int r = 0; r < 2; r++) {
    append(data, pack_msb(std::vector<uint16_t>(values.begin() + r * 2000,
                                                values.begin() + (r + 1) * 2000),
                          12));
    data.insert(data.end(), 8, 0xA5);
  }
  test_context t(data);
  set_geometry(*t, {.image_width = 2000, .image_height = 2, .sensor_width = 3008});
  bitpacked_12_load_raw(*t);
  EXPECT_EQ(visible(*t), values);
}

TEST(PlainDecoders, Powershot10BitWordsAndMaskedBlack) {
  {
    // The documented example: 0x40 0x80 give 513 and 0.
    std::vector<uint8_t> bytes(10, 0);
    bytes[0] = 0x40, bytes[1] = 0x80;
    test_context t(bytes);
    set_geometry(*t, {.image_width = 8, .image_height = 1});
    powershot_10bit_load_raw(*t);
    EXPECT_EQ(sample_at(*t, 0, 0), 513);
    EXPECT_EQ(sample_at(*t, 0, 1), 0);
  }
  // 2000 stored columns (beyond the camera widths of 1552), the last 16
  // masked: their average becomes black.
  const int sw = 2000, w = 1984, h = 3;
  auto values = random_samples(size_t(sw * h), 10, 3);
  for (int r = 0; r < h; r++)
    for (int c = w; c < sw; c++) values[size_t(r * sw + c)] = uint16_t(60 + (r + c) % 5);
  test_context t(little_words(pack_msb(values, 10), 2));
  set_geometry(*t, {.image_width = w, .image_height = h, .sensor_width = sw});
  t->fs.black_level = 0;
  powershot_10bit_load_raw(*t);
  EXPECT_EQ(visible(*t), columns(values, sw, h, w));
  int64_t sum = 0;
  for (int r = 0; r < h; r++)
    for (int c = w; c < sw; c++) sum += values[size_t(r * sw + c)];
  EXPECT_EQ(t->fs.black_level, sum / ((sw - w) * h));
  EXPECT_EQ(t->fs.white_level, 1023);
}

TEST(PlainDecoders, Qv5700RowsAndWhite) {
  auto values = random_samples(2576 * 2, 10, 4);
  values[5] = 1023;
  std::vector<uint8_t> data;
  for (int r = 0; r < 2; r++) {
    append(data, pack_msb(std::vector<uint16_t>(values.begin() + r * 2576,
                                                values.begin() + (r + 1) * 2576),
                          10));
    data.insert(data.end(), 12, 0x5A); // the unused end of the row
  }
  test_context t(data);
  set_geometry(*t, {.image_width = 2560, .image_height = 2});
  qv5700_load_raw(*t);
  EXPECT_EQ(visible(*t), columns(values, 2576, 2, 2560));
  EXPECT_EQ(sample_at(*t, 0, 5), 1023);
  EXPECT_EQ(t->fs.white_level, 1020);
}

TEST(PlainDecoders, Rollei10BitTwoStreamsWithMargins) {
  // An 8 x 5 raster: indexes 0-24 in the first stream, 25-39 in the second.
  const int sw = 8, sh = 5;
  const auto raster = random_samples(size_t(sw * sh), 10, 5);
  std::vector<uint8_t> data;
  size_t first = 0, second = size_t(sw * sh * 5 / 8);
  for (int block = 0; block < 5; block++) {
    uint32_t high =
        uint32_t(raster[second]) << 20 | uint32_t(raster[second + 1]) << 10 | raster[second + 2];
    second += 3;
    for (int k = 0; k < 5; k++) {
      uint16_t v = raster[first++];
      uint8_t top = uint8_t((high >> (24 - 6 * k)) & 0x3F);
      data.push_back(uint8_t(top << 2 | v >> 8));
      data.push_back(uint8_t(v));
    }
  }
  data.insert(data.end(), {0xFF, 0xFF, 0xFF}); // a partial block at the end
  test_context t(data);
  set_geometry(*t, {.image_width = 5,
                    .image_height = 3,
                    .sensor_width = sw,
                    .sensor_height = sh,
                    .crop_top = 1,
                    .crop_left = 2});
  rollei_10bit_load_raw(*t);
  std::vector<uint16_t> want;
  for (int r = 1; r < 4; r++)
    for (int c = 2; c < 7; c++) want.push_back(raster[size_t(r * sw + c)]);
  EXPECT_EQ(visible(*t), want);
  EXPECT_EQ(t->fs.white_level, 1023);
}

TEST(PlainDecoders, OlympusE300SkipsEverySixteenthByte) {
  // 30 stored columns, 20 visible, 4 left out, 6 averaged into black.
  const int sw = 30, w = 20, h = 2;
  auto values = random_samples(size_t(sw * h), 12, 6);
  std::vector<uint8_t> data;
  for (int r = 0; r < h; r++) {
    std::vector<uint8_t> row;
    for (int c = 0; c < sw; c += 2) {
      uint16_t p0 = values[size_t(r * sw + c)], p1 = values[size_t(r * sw + c + 1)];
      for (uint8_t byte : {uint8_t(p0), uint8_t((p0 >> 8) | (p1 & 15) << 4), uint8_t(p1 >> 4)}) {
        if (row.size() % 16 == 15) row.push_back(0xEE); // filler
        row.push_back(byte);
      }
    }
    row.resize(sw * 16 / 10, 0xEE);
    append(data, row);
  }
  test_context t(data);
  set_geometry(*t, {.image_width = w, .image_height = h, .sensor_width = sw});
  t->fs.black_level = 0;
  olympus_e300_load_raw(*t);
  EXPECT_EQ(visible(*t), columns(values, sw, h, w));
  int64_t sum = 0;
  for (int r = 0; r < h; r++)
    for (int c = w + 4; c < sw; c++) sum += values[size_t(r * sw + c)];
  EXPECT_EQ(t->fs.black_level, sum / ((sw - w - 4) * h));
}

TEST(PlainDecoders, OlympusE300WithoutMaskedColumnsKeepsBlack) {
  test_context t(std::vector<uint8_t>(64, 0));
  set_geometry(*t, {.image_width = 10, .image_height = 2, .sensor_width = 13});
  t->fs.black_level = 7;
  olympus_e300_load_raw(*t);
  EXPECT_EQ(t->fs.black_level, 7);
}

TEST(PlainDecoders, InterlacedFields) {
  // Olympus: 12-bit rows, the odd field at the next 2048-byte boundary.
  const int w = 10, h = 4;
  const auto values = random_samples(size_t(w * h), 12, 7);
  auto field = [&](int parity) {
    std::vector<uint16_t> v;
    for (int r = parity; r < h; r += 2)
      v.insert(v.end(), values.begin() + r * w, values.begin() + (r + 1) * w);
    return pack_msb(v, 12);
  };
  std::vector<uint8_t> data(100, 0x33); // data_start
  append(data, field(0));
  data.resize(100 + 2048, 0x33);
  append(data, field(1));
  test_context t(data);
  set_geometry(*t, {.image_width = w, .image_height = h});
  t->fs.data_start = 100;
  olympus_interlaced_load_raw(*t);
  EXPECT_EQ(visible(*t), values);
}

TEST(PlainDecoders, NikonPacked12) {
  {
    // Masked columns at the left, a filler byte after every ten samples.
    const int sw = 24, w = 20, h = 3;
    const auto values = random_samples(size_t(sw * h), 12, 8);
    bit_writer bw;
    for (int r = 0; r < h; r++)
      for (int c = 0; c < sw; c++) {
        bw.put(values[size_t(r * sw + c)], 12);
        if (c % 10 == 9) bw.put(0xCC, 8);
      }
    test_context t(bw.finish());
    set_geometry(
        *t,
        {.image_width = w, .image_height = h, .sensor_width = sw, .crop_top = 1, .crop_left = 4});
    t->fs.compression = 34713;
    nikon_packed12_load_raw(*t);
    EXPECT_EQ(visible(*t), columns(values, sw, h, w, 4)); // rows are not offset
  }
  {
    // An Olympus file with data at offset 0: the odd rows start in the
    // middle of the file.
    const int w = 8, h = 4;
    const auto values = random_samples(size_t(w * h), 12, 9);
    std::vector<uint16_t> even, odd;
    for (int r = 0; r < h; r++)
      (r % 2 ? odd : even)
          .insert((r % 2 ? odd : even).end(), values.begin() + r * w, values.begin() + (r + 1) * w);
    auto data = pack_msb(even, 12);
    data.resize(40, 0);
    append(data, pack_msb(odd, 12));
    data.resize(80, 0);
    test_context t(data);
    set_geometry(*t, {.image_width = w, .image_height = h});
    set_text(t->fs.camera_make, "OLYMPUS");
    nikon_packed12_load_raw(*t);
    EXPECT_EQ(visible(*t), values);
  }
}

TEST(PlainDecoders, NikonInterlaced10Bit) {
  // Odd height: rows 0, 2, 4 then 1, 3, each stored row 16 bytes; the odd
  // field at the 4096-byte boundary.
  const int w = 12, h = 5, sw = 16;
  const auto values = random_samples(size_t(w * h), 10, 10);
  std::vector<uint8_t> data;
  for (int r : {0, 2, 4, 1, 3}) {
    if (r == 1) data.resize(4096, 0);
    auto row =
        pack_msb(std::vector<uint16_t>(values.begin() + r * w, values.begin() + (r + 1) * w), 10);
    row.resize(sw, 0x77);
    append(data, row);
  }
  test_context t(data);
  set_geometry(*t, {.image_width = w, .image_height = h, .sensor_width = sw});
  nikon_interlaced_load_raw(*t);
  EXPECT_EQ(visible(*t), values);
}

TEST(PlainDecoders, NikonCompactFields) {
  struct compact_case {
    int width;
    int64_t odd_field; // where the odd rows start, for 2 rows
  };
  // 1616 columns: 2424 bytes per row; the odd field 8192 bytes after the
  // 2048-byte boundary.  2400 columns are wider than the camera rows.
  for (compact_case c : {compact_case{1616, 4096 + 8192}, compact_case{2400, 4096}}) {
    SCOPED_TRACE(c.width);
    const auto values = random_samples(size_t(c.width * 2), 12, 11);
    auto row = [&](int r) {
      return little_words(pack_msb(std::vector<uint16_t>(values.begin() + r * c.width,
                                                         values.begin() + (r + 1) * c.width),
                                   12),
                          4);
    };
    std::vector<uint8_t> data = row(0);
    data.resize(size_t(c.odd_field), 0x11);
    append(data, row(1));
    test_context t(data);
    set_geometry(*t, {.image_width = c.width, .image_height = 2});
    nikon_compact_load_raw(*t);
    EXPECT_EQ(visible(*t), values);
  }
}

TEST(PlainDecoders, Rd175DiagonalLayout) {
  // Line n holds byte j = (7n + 3j^2 + j) mod 256: not linear in j, so an
  // interpolated value differs from a doubled one.
  std::vector<uint8_t> data(1481 * 768);
  auto b = [](int n, int j) -> uint16_t { return uint16_t((7 * n + 3 * j * j + j) & 0xFF); };
  for (int n = 0; n < 1481; n++)
    for (int j = 0; j < 768; j++) data[size_t(n * 768 + j)] = uint8_t(b(n, j));
  test_context t(data);
  set_geometry(*t, {.image_width = 1534, .image_height = 986});
  rd175_load_raw(*t);
  // Line 0: the straight pass on row 1, odd columns.
  EXPECT_EQ(sample_at(*t, 1, 1), 2 * b(0, 0));
  EXPECT_EQ(sample_at(*t, 1, 3), 2 * b(0, 1));
  // Line 82 (q = 1): the diagonal pass between rows 1 and 0, interpolated
  // where column + 1 has bit 1 set.
  EXPECT_EQ(sample_at(*t, 1, 0), 2 * b(82, 0));
  EXPECT_EQ(sample_at(*t, 1, 2), b(82, 0) + b(82, 2));
  EXPECT_EQ(sample_at(*t, 0, 3), 2 * b(82, 1));
  EXPECT_EQ(sample_at(*t, 1, 4), 2 * b(82, 2));
  EXPECT_EQ(sample_at(*t, 0, 5), b(82, 1) + b(82, 3));
  EXPECT_EQ(sample_at(*t, 0, 1), 2 * b(82, 1));
  EXPECT_EQ(sample_at(*t, 0, 1533), 2 * b(82, 765));
  // Line 984 (q = 12): straight pass on row 0, even columns.
  EXPECT_EQ(sample_at(*t, 0, 0), 2 * b(984, 0));
  // The special lines at the bottom.
  EXPECT_EQ(sample_at(*t, 984, 0), 2 * b(1476, 0));
  EXPECT_EQ(sample_at(*t, 985, 1), 2 * b(1480, 0));
  EXPECT_EQ(t->fs.white_level, 510);
}

// Fills a stretch of the stack with a pattern, so that a decoder that reads
// a buffer it never wrote sees the pattern rather than a lucky zero.
[[gnu::noinline]] void paint_stack() {
  volatile uint8_t area[64 * 1024];
  for (size_t i = 0; i < sizeof area; i++) area[i] = 0xA5;
}

// A cut-off RD175 file: the lines past its end store zeros.  Its line buffer
// once started as whatever the stack held, so the same file gave other
// pictures from run to run.
TEST(PlainDecoders, Rd175LinesPastTheEndAreZero) {
  for (int run = 0; run < 2; run++) {
    std::vector<uint8_t> data(20, 0x40);
    test_context t(data);
    set_geometry(*t, {.image_width = 125, .image_height = 4});
    paint_stack();
    rd175_load_raw(*t);
    // Line 0 (row 1, odd columns): its first 20 bytes are in the file.
    EXPECT_EQ(sample_at(*t, 1, 1), 2 * 0x40);
    EXPECT_EQ(sample_at(*t, 1, 39), 2 * 0x40);
    EXPECT_EQ(sample_at(*t, 1, 41), 0);
    EXPECT_EQ(sample_at(*t, 1, 123), 0);
  }
}

TEST(PlainDecoders, NucoreHalfImagesInterleaved) {
  const int w = 3, h = 4;
  byte_writer bw(false);
  for (int i = 0; i < w * h; i++) bw.u16(uint32_t(1000 + i));
  test_context t(bw.data());
  t->fs.byte_order = 0x4D4D;
  set_geometry(*t, {.image_width = w, .image_height = h});
  nucore_load_raw(*t);
  // Stored lines 0, 1, 2, 3 become rows 0, 2, 1, 3.
  EXPECT_EQ(visible(*t), (std::vector<uint16_t>{1000, 1001, 1002, 1006, 1007, 1008, 1003, 1004,
                                                1005, 1009, 1010, 1011}));
}

TEST(PlainDecoders, ShortFilesAndOddGeometryStayInBounds) {
  // Every plain decoder on a file far shorter than its geometry, with a
  // visible area that reaches past the stored rows: decoding finishes and
  // touches nothing outside the grid.
  const loader_fn loaders[] = {unpacked_load_raw,       eight_bit_load_raw,
                               bitpacked_12_load_raw,   powershot_10bit_load_raw,
                               qv5700_load_raw,         rollei_10bit_load_raw,
                               olympus_e300_load_raw,   olympus_interlaced_load_raw,
                               nikon_packed12_load_raw, nikon_interlaced_load_raw,
                               nikon_compact_load_raw,  rd175_load_raw,
                               nucore_load_raw};
  for (int height : {1, 3}) {
    for (loader_fn loader : loaders) {
      test_context t(std::vector<uint8_t>(37, 0x5C));
      set_geometry(*t, {.image_width = 40,
                        .image_height = height,
                        .sensor_width = 7,
                        .sensor_height = 2,
                        .crop_top = 1,
                        .crop_left = 3});
      loader(*t);
      EXPECT_EQ(t->fs.pixels.size(), size_t(40 * height));
    }
  }
}

TEST(PlainDecoders, RowStoresMatchSampleStoresForEveryGeometry) {
  // The 16- and 8-bit decoders store whole rows; the cells they reach must
  // be exactly those the per-sample store reaches, the drops included: odd
  // widths, a half grid, a grid narrower than the rows, a buffer shorter
  // than the grid and a four-color pattern.
  struct row {
    int width, height, half;
    int grid_width;     // 0: from the geometry
    size_t cells_short; // cells the buffer lacks
    uint32_t pattern;
  };
  const row cases[] = {
      {7, 5, 0, 0, 0, 0x94949494},  {8, 6, 1, 0, 0, 0xB4B4B4B4}, {9, 7, 1, 0, 0, 0x16161616},
      {10, 4, 0, 6, 0, 0x94949494}, {9, 5, 1, 3, 0, 0x61616161}, {11, 6, 0, 0, 13, 0x49494949},
      {9, 9, 1, 0, 6, 0xB4B4B4B4},  {1, 3, 0, 0, 0, 0x94949494}, {6, 3, 0, 0, 18, 0x94949494},
  };
  for (const row& c : cases)
    for (loader_fn loader : {unpacked_load_raw, eight_bit_load_raw}) {
      const bool eight = loader == eight_bit_load_raw;
      const auto values = random_samples(size_t(c.width * c.height), eight ? 8 : 16, 7);
      byte_writer b(true);
      for (uint16_t v : values) eight ? b.u8(v) : b.u16(v);
      test_context t(b.data());
      t->fs.byte_order = 0x4949;
      set_geometry(*t, {.image_width = c.width,
                        .image_height = c.height,
                        .cfa_pattern = c.pattern,
                        .half_grid = c.half});
      if (c.grid_width) t->fs.grid_width = c.grid_width;
      t->fs.pixels.assign(size_t(t->fs.grid_width) * size_t(t->fs.grid_height) - c.cells_short,
                          pixel4{});
      test_context want;
      want->fs = t->fs;
      for (int r = 0; r < c.height; r++)
        for (int col = 0; col < c.width; col++)
          store_cfa_sample(*want, r, col, values[size_t(r * c.width + col)]);
      loader(*t);
      EXPECT_EQ(t->fs.pixels, want->fs.pixels)
          << c.width << "x" << c.height << " half " << c.half << " grid " << c.grid_width
          << " short " << c.cells_short << (eight ? " 8-bit" : " 16-bit");
    }
}
