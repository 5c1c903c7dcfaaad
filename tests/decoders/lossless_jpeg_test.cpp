// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "core/ljpeg.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "ljpeg_encoder.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::byte_writer;
using ortix::test::encode_ljpeg;
using ortix::test::geometry;
using ortix::test::ljpeg_params;
using ortix::test::sample_at;
using ortix::test::set_geometry;
using ortix::test::test_context;

namespace {

// A stored raster of w x h samples that looks like a picture: smooth with
// some detail, below 2^bits.
std::vector<uint16_t> raster_of(int w, int h, int bits, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint16_t> v(size_t(w) * size_t(h));
  const int top = (1 << bits) - 1;
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++)
      v[size_t(r * w + c)] =
          uint16_t(std::min<int>(top, (r * 13 + c * 7) % (top / 2) + int(rng() % 64)));
  return v;
}

uint16_t at(const std::vector<uint16_t>& raster, int w, int r, int c) {
  return raster[size_t(r) * size_t(w) + size_t(c)];
}

// One stream of `components` x `width` samples per line holding `samples`.
std::vector<uint8_t> stream_of(const std::vector<uint16_t>& samples, int width, int components,
                               int precision = 12) {
  ljpeg_params p;
  p.precision = precision;
  p.width = width;
  p.components = components;
  p.height = int(samples.size() / size_t(width * components));
  return encode_ljpeg(p, samples);
}

} // namespace

TEST(JpegLosslessLoadRaw, TwoComponentLinesFillStoredRows) {
  // 2 components x 1000 samples per line: one line per stored row of 2000.
  const int w = 2000, h = 3;
  auto raster = raster_of(w, h, 12, 1);
  test_context t(stream_of(raster, 1000, 2));
  set_geometry(*t, {.image_width = w, .image_height = h});
  jpeg_lossless_load_raw(*t);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++)
      ASSERT_EQ(sample_at(*t, r, c), at(raster, w, r, c)) << r << "," << c;
}

// A frame that asks for no restarts (an interval of 0) has no reader reset,
// not even at its first line: what it decodes must still not depend on what
// an earlier decode in the same context left in its reader.
TEST(JpegLosslessLoadRaw, NothingCarriesOverFromAnEarlierDecode) {
  const int w = 16, h = 4;
  std::vector<uint8_t> stream = stream_of(raster_of(w, h, 12, 5), w, 1);
  const uint8_t sos[] = {0xFF, 0xDA}, dri[] = {0xFF, 0xDD, 0x00, 0x04, 0x00, 0x00};
  auto at_sos = std::search(stream.begin(), stream.end(), std::begin(sos), std::end(sos));
  ASSERT_NE(at_sos, stream.end());
  stream.insert(at_sos, std::begin(dri), std::end(dri));

  test_context fresh(stream);
  set_geometry(*fresh, {.image_width = w, .image_height = h});
  jpeg_lossless_load_raw(*fresh);

  // Three 12-bit samples read 36 bits: half a byte is left loaded.
  test_context reused(std::vector<uint8_t>(8, 0xA5));
  set_geometry(*reused, {.image_width = 3, .image_height = 1});
  bitpacked_12_load_raw(*reused);
  reused->in_file = in_stream(stream);
  set_geometry(*reused, {.image_width = w, .image_height = h});
  jpeg_lossless_load_raw(*reused);
  EXPECT_EQ(reused->fs.pixels, fresh->fs.pixels);
}

TEST(JpegLosslessLoadRaw, VerticalSlices) {
  // Slices (2, 1728, 1904): columns 0-1727 of every row come first, then
  // 1728-3455, then 3456-5359.
  const int w = 5360, h = 4;
  auto raster = raster_of(w, h, 12, 2);
  std::vector<uint16_t> stream;
  for (auto [first, width] : {std::pair{0, 1728}, std::pair{1728, 1728}, std::pair{3456, 1904}})
    for (int r = 0; r < h; r++)
      for (int c = first; c < first + width; c++) stream.push_back(at(raster, w, r, c));
  test_context t(stream_of(stream, 2680, 2));
  set_geometry(*t, {.image_width = w, .image_height = h});
  t->fs.cr2_slices[0] = 2, t->fs.cr2_slices[1] = 1728, t->fs.cr2_slices[2] = 1904;
  jpeg_lossless_load_raw(*t);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++)
      ASSERT_EQ(sample_at(*t, r, c), at(raster, w, r, c)) << r << "," << c;
}

TEST(JpegLosslessLoadRaw, MaskedColumnsGiveBlack) {
  // 12 stored columns, 8 visible from column 2; rows 0 and 4 lie outside the
  // visible rows and do not count.
  const int sw = 12, sh = 5;
  auto raster = raster_of(sw, sh, 12, 3);
  struct black_case {
    const char* make;
    int start_black;
    bool kodak;
  };
  for (black_case b : {black_case{"Canon", 0, false}, black_case{"Canon", 40, false},
                       black_case{"KODAK", 0, true}, black_case{"Kodak", 0, true}}) {
    SCOPED_TRACE(b.make);
    test_context t(stream_of(raster, sw, 1));
    set_geometry(*t, {.image_width = 8,
                      .image_height = 3,
                      .sensor_width = sw,
                      .sensor_height = sh,
                      .crop_top = 1,
                      .crop_left = 2});
    set_text(t->fs.camera_make, b.make);
    t->fs.black_level = b.start_black;
    jpeg_lossless_load_raw(*t);
    int64_t masked = b.start_black;
    int smallest = 0x7FFFFFFF;
    for (int r = 1; r < 4; r++)
      for (int c = 0; c < sw; c++) {
        if (c < 2 || c >= 10)
          masked += at(raster, sw, r, c);
        else
          smallest = std::min<int>(smallest, at(raster, sw, r, c));
      }
    EXPECT_EQ(t->fs.black_level, b.kodak ? smallest : masked / (4 * 3));
    EXPECT_EQ(sample_at(*t, 0, 0), at(raster, sw, 1, 2));
    EXPECT_EQ(sample_at(*t, 2, 7), at(raster, sw, 3, 9));
  }
}

TEST(JpegLosslessLoadRaw, ToneCurveOnlyForTwelveBitsAndBelow) {
  const std::vector<uint16_t> samples = {10, 4095, 4096, 9000};
  for (int precision : {12, 14}) {
    SCOPED_TRACE(precision);
    test_context t(stream_of(samples, 4, 1, precision));
    set_geometry(*t, {.image_width = 4, .image_height = 1});
    for (size_t i = 0; i < t->fs.tone_curve.size(); i++) t->fs.tone_curve[i] = uint16_t(3 * i);
    jpeg_lossless_load_raw(*t);
    bool curve = precision == 12;
    EXPECT_EQ(sample_at(*t, 0, 0), curve ? 30 : 10);
    EXPECT_EQ(sample_at(*t, 0, 1), curve ? uint16_t(3 * 4095) : 4095);
    // Codes beyond the curve pass as they are.
    EXPECT_EQ(sample_at(*t, 0, 2), 4096);
    EXPECT_EQ(sample_at(*t, 0, 3), 9000);
  }
}

TEST(JpegLosslessLoadRaw, StreamsThatDoNotFit) {
  {
    // Not a JPEG stream: nothing is decoded or reported.
    test_context t(std::vector<uint8_t>(64, 0x12));
    set_geometry(*t, {.image_width = 4, .image_height = 2});
    t->fs.black_level = 5;
    jpeg_lossless_load_raw(*t);
    EXPECT_EQ(t.err_text(), "");
    EXPECT_EQ(t->fs.black_level, 5);
    for (const pixel4& p : t->fs.pixels) EXPECT_EQ(p, pixel4{});
  }
  {
    // More lines than the raster holds, then cut off: the visible area is
    // filled and decoding ends.
    auto raster = raster_of(16, 40, 12, 4);
    auto stream = stream_of(raster, 16, 1);
    stream.resize(stream.size() / 2);
    test_context t(stream);
    set_geometry(*t, {.image_width = 16, .image_height = 3});
    jpeg_lossless_load_raw(*t);
    EXPECT_EQ(sample_at(*t, 2, 15), at(raster, 16, 2, 15));
  }
  {
    // Slices without a width: the rest goes to the last slice.
    auto raster = raster_of(8, 2, 12, 5);
    test_context t(stream_of(raster, 8, 1));
    set_geometry(*t, {.image_width = 8, .image_height = 2});
    t->fs.cr2_slices[0] = 3, t->fs.cr2_slices[1] = 0, t->fs.cr2_slices[2] = 8;
    jpeg_lossless_load_raw(*t);
    EXPECT_EQ(sample_at(*t, 1, 7), at(raster, 8, 1, 7));
  }
}

namespace {

// A lossless JPEG header of 14-bit samples claiming `components` x `width`
// samples per line and `height` lines, and hardly any entropy-coded data.
// Its one code table gives a difference of -1 for the zero bits that the
// stopped reader yields, so sample s of line j (of any component) is
// 2^13 - (j + 1) - s, modulo 2^16; or, without codes, it takes no bits and
// every difference is 0.
std::vector<uint8_t> header_only_stream(int width, int height, int components, bool codes) {
  byte_writer b(false);
  b.bytes({0xFF, 0xD8});
  // One code of one bit: 0 is length 1 (its bit 0 makes -1), 1 is unused.
  b.bytes({0xFF, 0xC4, 0x00, uint8_t(codes ? 20 : 19), 0x00, uint8_t(codes ? 1 : 0)});
  b.fill(15);
  if (codes) b.bytes({0x01});
  b.bytes({0xFF, 0xC3, 0x00, uint8_t(8 + 3 * components), 14});
  b.u16(uint16_t(height)), b.u16(uint16_t(width));
  b.bytes({uint8_t(components)});
  for (int c = 0; c < components; c++) b.bytes({uint8_t(c + 1), 0x11, 0x00});
  b.bytes({0xFF, 0xDA, 0x00, uint8_t(6 + 2 * components), uint8_t(components)});
  for (int c = 0; c < components; c++) b.bytes({uint8_t(c + 1), 0x00});
  b.bytes({0x01, 0x00, 0x00});
  // Data the code-less table never reads.
  if (!codes) b.bytes({0x12, 0x34, 0x56});
  return b.data();
}

} // namespace

TEST(JpegLosslessLoadRaw, FramesFarWiderThanThePicture) {
  // 4 x 65535 samples per line and 65535 lines, in two slices: the first
  // 65535 columns wide (16384 lines of the stream to fill), the last 4.  Of
  // the 2 visible rows only lines 0 and 16383 hold samples; the rest of the
  // stream is decoded no further than the predictors need.
  const int components = 4, width = 65535, height = 65535;
  const int64_t n = int64_t(width) * components;
  for (bool codes : {true, false}) {
    SCOPED_TRACE(codes ? "stopped reader" : "no codes");
    auto sample = [&](int64_t i) {
      return codes ? uint16_t(8192 - (i / n + 1) - i % n / components) : uint16_t(8192);
    };
    test_context t(header_only_stream(width, height, components, codes));
    set_geometry(*t, {.image_width = 16, .image_height = 2, .sensor_width = 65539});
    t->fs.cr2_slices[0] = 1, t->fs.cr2_slices[1] = 65535, t->fs.cr2_slices[2] = 4;
    jpeg_lossless_load_raw(*t);
    int64_t black = 0;
    for (int r = 0; r < 2; r++) {
      for (int c = 0; c < 65535; c++) {
        const uint16_t v = sample(int64_t(r) * 65535 + c); // the first slice
        if (c < 16)
          ASSERT_EQ(sample_at(*t, r, c), v) << r << "," << c;
        else
          black += v;
      }
      for (int c = 0; c < 4; c++) black += sample(int64_t(65535) * height + r * 4 + c);
    }
    EXPECT_EQ(t->fs.black_level, black / ((65539 - 16) * 2));
    EXPECT_EQ(t.err_text(), "");
  }
}

namespace {

// A tiled DNG raster: the offset list at 0, then one lossless JPEG stream per
// tile, tiles left to right and top to bottom, padded at the edges.
std::vector<uint8_t> tiled(const std::vector<uint16_t>& raster, int w, int h, int tile_w,
                           int tile_h, int components, bool little) {
  const int across = (w + tile_w - 1) / tile_w, down = (h + tile_h - 1) / tile_h;
  byte_writer b(little);
  for (int i = 0; i < across * down; i++) b.u32(0);
  b.u32(0xFFFFFFF0); // an entry past the end of the file ends the list
  for (int ty = 0; ty < down; ty++)
    for (int tx = 0; tx < across; tx++) {
      std::vector<uint16_t> tile;
      for (int y = 0; y < tile_h; y++)
        for (int x = 0; x < tile_w; x++) {
          int r = ty * tile_h + y, c = tx * tile_w + x;
          tile.push_back(r < h && c < w ? at(raster, w, r, c) : 0xABC);
        }
      b.put_u32(size_t(ty * across + tx) * 4, uint32_t(b.size()));
      b.bytes(stream_of(tile, tile_w / components, components));
    }
  return b.data();
}

} // namespace

TEST(DngLossless, TilesClippedAtTheRasterEdges) {
  // 256-wide tiles on a 1000-wide raster: four per tile row, the last
  // clipped to 232; 4-line tiles on 6 rows, the second tile row clipped to 2.
  const int w = 1000, h = 6;
  auto raster = raster_of(w, h, 12, 6);
  for (int components : {1, 2}) {
    SCOPED_TRACE(components);
    test_context t(tiled(raster, w, h, 256, 4, components, false));
    t->fs.byte_order = 0x4D4D;
    set_geometry(*t, {.image_width = 998, .image_height = 5, .crop_top = 1, .crop_left = 2});
    t->fs.sensor_width = w, t->fs.sensor_height = h;
    t->fs.color_count = 3;
    adobe_dng_load_raw_lossless(*t);
    for (int r = 0; r < 5; r++)
      for (int c = 0; c < 998; c++)
        ASSERT_EQ(sample_at(*t, r, c), at(raster, w, r + 1, c + 2)) << r << "," << c;
    EXPECT_EQ(t->fs.color_count, 3);
  }
}

TEST(DngLossless, FullColorTilesAndTileListsThatRunOff) {
  // Three samples per pixel without a color filter array.
  const int w = 5, h = 4;
  auto raster = raster_of(w * 3, h, 12, 7);
  auto file = tiled(raster, w * 3, h, 9, 2, 3, true);
  {
    test_context t(file);
    set_geometry(*t, {.image_width = w, .image_height = h, .cfa_pattern = 0});
    t->fs.samples_per_pixel = 3;
    adobe_dng_load_raw_lossless(*t);
    EXPECT_EQ(t->fs.color_count, 3);
    for (int r = 0; r < h; r++)
      for (int c = 0; c < w; c++)
        for (int k = 0; k < 3; k++)
          ASSERT_EQ(t->fs.pixels[size_t(r * w + c)][size_t(k)], at(raster, w * 3, r, c * 3 + k));
  }
  {
    // The file ends inside the second tile row's list entry: the first tile
    // row is decoded, the rest stays zero.
    auto cut = file;
    size_t second_row_tile = 0;
    for (size_t i = 0; i + 4 <= cut.size(); i += 4) {
      uint32_t off = uint32_t(cut[i]) | uint32_t(cut[i + 1]) << 8 | uint32_t(cut[i + 2]) << 16 |
                     uint32_t(cut[i + 3]) << 24;
      if (i / 4 == 1) {
        second_row_tile = off;
        break;
      }
    }
    cut.resize(second_row_tile + 20);
    test_context t(cut);
    set_geometry(*t, {.image_width = w, .image_height = h, .cfa_pattern = 0});
    t->fs.samples_per_pixel = 3;
    adobe_dng_load_raw_lossless(*t);
    EXPECT_EQ(t->fs.pixels[0][0], at(raster, w * 3, 0, 0));
    EXPECT_EQ(t->fs.pixels[size_t(3 * w + 4)], pixel4{});
  }
  {
    // A list entry pointing past the end and samples per pixel beyond what
    // the stream carries: nothing outside the buffers is touched.
    byte_writer b(true);
    b.u32(0x7FFFFFFF);
    test_context t(b.data());
    set_geometry(*t, {.image_width = w, .image_height = h, .cfa_pattern = 0});
    adobe_dng_load_raw_lossless(*t);
    test_context t2(file);
    set_geometry(*t2, {.image_width = w, .image_height = h, .cfa_pattern = 0});
    t2->fs.samples_per_pixel = 7;
    adobe_dng_load_raw_lossless(*t2);
    EXPECT_EQ(t2->fs.pixels[0][0], at(raster, w * 3, 0, 0));
  }
}

namespace {

// An offset list, then the given streams in list order.
std::vector<uint8_t> tile_list(const std::vector<std::vector<uint8_t>>& streams) {
  byte_writer b(true);
  for (size_t i = 0; i < streams.size(); i++) b.u32(0);
  b.u32(0xFFFFFFF0);
  for (size_t i = 0; i < streams.size(); i++) {
    b.put_u32(i * 4, uint32_t(b.size()));
    b.bytes(streams[i]);
  }
  return b.data();
}

// The tiles of `tiled` as separate streams, each tile_w x tile_h.
std::vector<std::vector<uint8_t>> tile_streams(const std::vector<uint16_t>& raster, int w, int h,
                                               int tile_w, int tile_h, int restart = 0) {
  std::vector<std::vector<uint8_t>> out;
  for (int ty = 0; ty * tile_h < h; ty++)
    for (int tx = 0; tx * tile_w < w; tx++) {
      std::vector<uint16_t> tile;
      for (int y = 0; y < tile_h; y++)
        for (int x = 0; x < tile_w; x++) {
          int r = ty * tile_h + y, c = tx * tile_w + x;
          tile.push_back(r < h && c < w ? at(raster, w, r, c) : 0x123);
        }
      ljpeg_params p;
      p.width = tile_w, p.height = tile_h, p.restart_interval = restart;
      out.push_back(encode_ljpeg(p, tile));
    }
  return out;
}

// The tile loop as it ran before tiles were gathered: each tile decoded
// with the one reader as soon as its header is read, stored site by site.
void serial_tile_loop(context& ctx) {
  file_state& fs = ctx.fs;
  huff_pool pool(ctx);
  bit_reader bits(ctx);
  int64_t row = 0, col = 0;
  while (row < fs.sensor_height) {
    int64_t entry = ctx.in_file.tell();
    ctx.in_file.seek(read_u32(ctx), SEEK_SET);
    jpeg_header jh;
    if (!jpeg_start(ctx, pool, jh)) return;
    jh.height = int(std::min<int64_t>(jh.height, fs.sensor_height - row));
    int64_t tw = std::min<int64_t>(int64_t(jh.width) * jh.components, fs.sensor_width - col);
    if (tw <= 0 || jh.height <= 0) return;
    for (int j = 0; j < jh.height; j++) {
      jpeg_decode_row(bits, j, jh);
      size_t cursor = 0;
      for (int64_t i = 0; i < tw; i++)
        dng_store_pixel(ctx, int(row + j), int(col + i), jh.row_buffer, cursor);
    }
    ctx.in_file.seek(entry + 4, SEEK_SET);
    col += tw;
    if (col >= fs.sensor_width) row += jh.height, col = 0;
  }
}

} // namespace

// Tiles decoded side by side give what decoding them one by one through the
// context gives: the pixels, the
// stream position, the reader state and the "ends early" flag, for intact
// lists and for the awkward ones (a file cut inside a tile, tiles taller
// than their row, half-size cells, a stream that goes on from the reader
// state of the tile before).
TEST(DngLossless, TilesDecodeAlikeOnAnyThreadCount) {
  const int w = 96, h = 40;
  auto raster = raster_of(w, h, 12, 8);
  auto streams = tile_streams(raster, w, h, 16, 8);
  auto restarting = tile_streams(raster, w, h, 16, 8, 32);
  struct thread_case {
    const char* name;
    std::vector<uint8_t> file;
    int half_grid;
  };
  std::vector<thread_case> cases;
  cases.push_back({"intact", tile_list(streams), 0});
  cases.push_back({"half size", tile_list(streams), 1});
  cases.push_back({"restart markers", tile_list(restarting), 0});
  {
    auto cut = tile_list(streams);
    cut.resize(cut.size() - streams.back().size() / 2 - streams[streams.size() - 2].size());
    cases.push_back({"cut inside a tile", cut, 0});
    // Only the last tile's data runs past the end of the file.
    auto tail = tile_list(streams);
    tail.resize(tail.size() - 20);
    cases.push_back({"cut inside the last tile", tail, 0});
  }
  {
    // The second tile of the first row has 16 lines: its lower half lies
    // under the second tile row, which the list reaches afterwards.
    auto tall = streams;
    std::vector<uint16_t> tile(16 * 16);
    for (size_t i = 0; i < tile.size(); i++) tile[i] = uint16_t(i * 5 % 4096);
    ljpeg_params p;
    p.width = 16, p.height = 16;
    tall[1] = encode_ljpeg(p, tile);
    cases.push_back({"a tile taller than its row", tile_list(tall), 0});
  }
  {
    // A restart interval of 0 means none: the stream starts with the
    // reader state the tile before left.
    auto chained = restarting;
    for (size_t k : {size_t(7), size_t(8)}) {
      auto& s = chained[k];
      for (size_t i = 0; i + 5 < s.size(); i++)
        if (s[i] == 0xFF && s[i + 1] == 0xDD) s[i + 4] = s[i + 5] = 0;
    }
    cases.push_back({"restart interval 0", tile_list(chained), 0});
  }
  for (const thread_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decode = [&](int threads) {
      auto t = std::make_unique<test_context>(c.file);
      set_geometry(**t, {.image_width = w, .image_height = h, .half_grid = c.half_grid});
      (*t)->worker_threads = threads;
      if (threads > 0)
        adobe_dng_load_raw_lossless(**t);
      else
        serial_tile_loop(**t);
      return t;
    };
    auto one = decode(0);
    if (c.name == std::string("intact")) {
      for (int r = 0; r < h; r++)
        for (int col = 0; col < w; col++)
          ASSERT_EQ(sample_at(**one, r, col), at(raster, w, r, col)) << r << "," << col;
    }
    for (int threads : {1, 2, 3, 8}) {
      SCOPED_TRACE(threads);
      auto many = decode(threads);
      EXPECT_TRUE((*one)->fs.pixels == (*many)->fs.pixels);
      EXPECT_EQ((*one)->in_file.tell(), (*many)->in_file.tell());
      EXPECT_EQ((*one)->in_file.overran(), (*many)->in_file.overran());
      EXPECT_EQ(one->err_text(), many->err_text());
    }
  }
}

namespace {

// A lossless JPEG stream of one line of 65532 12-bit samples whose table
// codes 0 as "no difference" and 1 as a one-bit difference, over `data`
// bytes of 0xAA: each "10" is a difference of -1, so the line reads 2047,
// 2046, ... and ends on a byte boundary, while a reader stopped at its
// start reads "no difference" throughout: 2048 everywhere.  `restart`
// gives a DRI segment with that interval; one of 0 means no restarts at
// all, not even at the first line, and the samples start from 0.
std::vector<uint8_t> one_line_stream(size_t data, int restart = -1) {
  byte_writer b(false);
  b.bytes({0xFF, 0xD8});
  b.bytes({0xFF, 0xC4, 0x00, 21, 0x00, 2}).fill(15).bytes({0, 1});
  b.bytes({0xFF, 0xC3, 0x00, 11, 12}).u16(1).u16(65532).bytes({1, 1, 0x11, 0});
  if (restart >= 0) b.bytes({0xFF, 0xDD, 0x00, 4}).u16(uint32_t(restart));
  b.bytes({0xFF, 0xDA, 0x00, 8, 1, 1, 0x00, 0x01, 0x00, 0x00});
  b.fill(data, 0xAA);
  return b.data();
}

} // namespace

// A tile list whose every entry points to the same stream: each tile is a
// line of 65532 samples clipped to the four of a narrow raster, and each
// decoded its whole line from the same bytes again.  Together the tiles
// decode no more than the file's bits can hold; the rest are filled as by
// a reader stopped at their start, on any thread count.
TEST(DngLossless, TilesSharingTheirBytesDecodeThemOnce) {
  const int tiles = 4096, w = 4;
  for (int restart : {-1, 0}) {
    SCOPED_TRACE(restart < 0 ? "restarting tiles" : "restart interval 0");
    auto stream = one_line_stream(20000, restart);
    // Without restarts the predictors start from 0, not from 2048.
    const int base = restart < 0 ? 2048 : 0;
    byte_writer b(true);
    for (int i = 0; i < tiles; i++) b.u32(uint32_t(4 * tiles));
    b.bytes(stream);
    const std::vector<uint8_t> file = b.data();
    // Each decoded tile takes its whole line: 65532 groups.
    const int64_t decodable = int64_t(file.size()) * 8 / 65532 + 1;
    std::vector<pixel4> first;
    for (int threads : {1, 2, 8}) {
      SCOPED_TRACE(threads);
      test_context t(file);
      set_geometry(*t, {.image_width = w, .image_height = tiles});
      t->worker_threads = threads;
      adobe_dng_load_raw_lossless(*t);
      int64_t decoded = 0;
      for (int r = 0; r < tiles; r++) {
        const bool from_data = sample_at(*t, r, 0) == uint16_t(base - 1);
        for (int c = 0; c < w; c++)
          ASSERT_EQ(sample_at(*t, r, c), uint16_t(from_data ? base - 1 - c : base))
              << r << "," << c;
        // Once the budget is spent, no later tile decodes from the data.
        if (from_data) {
          ASSERT_EQ(decoded, r);
          decoded++;
        }
      }
      EXPECT_GE(decoded, 1);
      EXPECT_LE(decoded, decodable);
      EXPECT_EQ(t.err_text(), "");
      std::vector<pixel4> pixels(t->fs.pixels.begin(), t->fs.pixels.end());
      if (first.empty())
        first = pixels;
      else
        EXPECT_TRUE(first == pixels);
    }
  }
}

TEST(DngStorePixel, FujiSecondaryAndDiagonalLayout) {
  // Two samples per pixel: the first without -s, the second with it.
  std::vector<uint16_t> row = {11, 21, 12, 22, 13, 23, 14, 24};
  for (int secondary : {0, 1}) {
    test_context t;
    set_geometry(*t, {.image_width = 4, .image_height = 1});
    t->fs.fuji_secondary = 1;
    t->opt.opt_secondary = secondary;
    size_t cursor = 0;
    for (int c = 0; c < 4; c++) dng_store_pixel(*t, 0, c, row, cursor);
    EXPECT_EQ(cursor, 8u);
    for (int c = 0; c < 4; c++) EXPECT_EQ(sample_at(*t, 0, c), (secondary ? 21 : 11) + c);
  }
  {
    // A tile of pairs covers half as many pixels as it has samples: two
    // tiles of 8 samples side by side on a row of 8 pixels.
    std::vector<uint16_t> pairs = {11, 21, 12, 22, 13, 23, 14, 24, 15, 25, 16, 26, 17, 27, 18, 28};
    test_context t(tiled(pairs, 16, 1, 8, 1, 2, true));
    set_geometry(*t, {.image_width = 8, .image_height = 1});
    t->fs.fuji_secondary = 1;
    t->opt.opt_secondary = 1;
    adobe_dng_load_raw_lossless(*t);
    for (int c = 0; c < 8; c++) EXPECT_EQ(sample_at(*t, 0, c), 21 + c);
  }
  // The 45-degree layout: (r, c) goes to (D + r - 1 - floor(c/2), r +
  // floor((c+1)/2)), also for columns left of the visible area.
  test_context t;
  set_geometry(*t, {.image_width = 8, .image_height = 8, .crop_left = 1});
  t->fs.fuji_diag_width = 4;
  const uint16_t values[] = {101, 102, 103, 104};
  size_t cursor = 0;
  dng_store_pixel(*t, 0, 1, values, cursor); // (0, 0) -> (3, 0)
  dng_store_pixel(*t, 0, 2, values, cursor); // (0, 1) -> (3, 1)
  dng_store_pixel(*t, 1, 1, values, cursor); // (1, 0) -> (4, 1)
  dng_store_pixel(*t, 2, 0, values, cursor); // (2, -1) -> (6, 2)
  EXPECT_EQ(sample_at(*t, 3, 0), 101);
  EXPECT_EQ(sample_at(*t, 3, 1), 102);
  EXPECT_EQ(sample_at(*t, 4, 1), 103);
  EXPECT_EQ(sample_at(*t, 6, 2), 104);
}

TEST(DngUncompressed, WordsAndPackedRows) {
  const int w = 6, h = 3;
  auto raster = raster_of(w, h, 10, 8);
  struct nc_case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t byte_order;
    int bits;
  };
  byte_writer be(false), le(true);
  for (uint16_t v : raster) be.u16(v), le.u16(v);
  // 10-bit rows, each starting at a byte boundary: 60 bits, 8 bytes.
  std::vector<uint8_t> packed;
  for (int r = 0; r < h; r++) {
    test::bit_writer bw;
    for (int c = 0; c < w; c++) bw.put(at(raster, w, r, c), 10);
    auto bytes = bw.finish();
    packed.insert(packed.end(), bytes.begin(), bytes.end());
  }
  const nc_case cases[] = {{"16-bit big-endian", be.data(), 0x4D4D, 16},
                           {"16-bit little-endian", le.data(), 0x4949, 16},
                           {"10-bit packed", packed, 0x4D4D, 10}};
  for (const nc_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_context t(c.bytes);
    t->fs.byte_order = c.byte_order;
    set_geometry(*t, {.image_width = w - 1, .image_height = h - 1, .crop_top = 1, .crop_left = 1});
    t->fs.sensor_width = w, t->fs.sensor_height = h;
    t->fs.bits_per_sample = c.bits;
    t->fs.samples_per_pixel = 1;
    t->fs.tone_curve[at(raster, w, 1, 1)] = 4000; // a linearisation entry
    adobe_dng_load_raw_nc(*t);
    EXPECT_EQ(sample_at(*t, 0, 0), 4000);
    for (int r = 0; r < h - 1; r++)
      for (int col = 0; col < w - 1; col++)
        if (r || col) {
          EXPECT_EQ(sample_at(*t, r, col), t->fs.tone_curve[at(raster, w, r + 1, col + 1)]);
        }
  }
}

TEST(DngUncompressed, RowsFromTheFileBytesMatchTheirFieldsOnAnyThreadCount) {
  // Rows decoded on four threads against their fields and against one
  // thread: every width the row unpacker serves its own way, an odd sample
  // count per row, half size with a margin, two samples per pixel, and files
  // that end inside a row, on a row's end or before the first row is whole.
  // The picture, where the stream is left and whether it ran out must agree.
  struct nc_case {
    const char* name;
    int bits, spp = 1;
    int64_t keep = -1; // bytes of the data kept; -1: all of them
    test::geometry g{.image_width = 37, .image_height = 24};
    uint16_t byte_order = 0x4D4D;
  };
  const nc_case cases[] = {
      {"12-bit", 12},
      {"16-bit big-endian", 16},
      {"16-bit little-endian", 16, 1, -1, {.image_width = 37, .image_height = 24}, 0x4949},
      {"10-bit", 10},
      {"14-bit", 14},
      {"20-bit, in two parts", 20},
      {"32-bit", 32},
      {"8-bit", 8},
      {"two samples per pixel", 12, 2},
      {"half size with a margin",
       12,
       1,
       -1,
       {.image_width = 34, .image_height = 22, .crop_top = 2, .crop_left = 1, .half_grid = 1}},
      {"cut inside a 12-bit row", 12, 1, 56 * 10 + 17},
      {"cut inside a 16-bit row", 16, 1, 74 * 10 + 31},
      {"cut on a row's end", 14, 1, 65 * 6},
      {"cut inside the first row", 12, 1, 20},
  };
  for (const nc_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int w = c.g.image_width + c.g.crop_left + 3, h = c.g.image_height + c.g.crop_top + 2;
    const uint64_t row_samples = uint64_t(w) * uint64_t(c.spp);
    const size_t row_bytes = size_t((row_samples * uint64_t(c.bits) + 7) / 8);
    // Random bytes behind a header that the decoder does not read.
    std::vector<uint8_t> bytes(100 + row_bytes * size_t(h));
    uint32_t seed = 0x1234567u + uint32_t(c.bits);
    for (uint8_t& b : bytes) b = uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
    if (c.keep >= 0) bytes.resize(100 + size_t(c.keep));
    test_context one(bytes), four(bytes);
    for (test_context* t : {&one, &four}) {
      test::geometry g = c.g;
      g.sensor_width = w, g.sensor_height = h;
      set_geometry(**t, g);
      (*t)->fs.byte_order = c.byte_order;
      (*t)->fs.bits_per_sample = c.bits;
      (*t)->fs.samples_per_pixel = c.spp;
      (*t)->in_file.seek(100, SEEK_SET);
    }
    one->worker_threads = 1;
    four->worker_threads = 4;
    adobe_dng_load_raw_nc(*one);
    adobe_dng_load_raw_nc(*four);
    // Each site of a row the file holds whole is its field of the row read
    // most significant bit first (16-bit words in the file's byte order),
    // with its low 16 bits kept.
    const size_t whole = std::min((bytes.size() - 100) / row_bytes, size_t(h));
    auto field = [&](size_t r, size_t i) {
      const uint8_t* row = bytes.data() + 100 + r * row_bytes;
      if (c.bits == 16 && c.byte_order == 0x4949) return uint16_t(row[2 * i] | row[2 * i + 1] << 8);
      uint64_t v = 0;
      for (size_t b = i * size_t(c.bits); b < (i + 1) * size_t(c.bits); b++)
        v = v << 1 | (row[b / 8] >> (7 - b % 8) & 1);
      return uint16_t(v);
    };
    if (!c.g.half_grid) {
      for (int r = 0; r < c.g.image_height && size_t(r + c.g.crop_top) < whole; r++)
        for (int col = 0; col < c.g.image_width; col++) {
          ASSERT_EQ(sample_at(*four, r, col),
                    field(size_t(r + c.g.crop_top), size_t(col + c.g.crop_left)))
              << r << "," << col;
        }
    }
    EXPECT_TRUE(four->fs.pixels == one->fs.pixels);
    EXPECT_EQ(four->in_file.tell(), one->in_file.tell());
    EXPECT_EQ(four->in_file.overran(), one->in_file.overran());
    EXPECT_EQ(one->in_file.overran(), c.keep >= 0 && size_t(c.keep) % row_bytes != 0);
    // The rows held real data: a picture left black would agree as well.
    EXPECT_NE(one->fs.pixels, std::vector<pixel4>(one->fs.pixels.size()));
  }
}

TEST(DngUncompressed, DeclaredSampleLayoutsBeyondTheCell) {
  // More than four samples per pixel, none, or samples wider than 32 bits:
  // nothing is decoded, whatever the rows would hold.
  struct layout_case {
    int samples_per_pixel, bits;
  };
  for (layout_case l :
       {layout_case{6, 16}, layout_case{65535, 10}, layout_case{0, 16}, layout_case{1, 2570}}) {
    SCOPED_TRACE(l.samples_per_pixel);
    test_context t(std::vector<uint8_t>(4096, 0x5A));
    set_geometry(*t, {.image_width = 64, .image_height = 16});
    t->fs.bits_per_sample = l.bits;
    t->fs.samples_per_pixel = l.samples_per_pixel;
    adobe_dng_load_raw_nc(*t);
    EXPECT_EQ(t->in_file.tell(), 0);
    for (const pixel4& p : t->fs.pixels) ASSERT_EQ(p, pixel4{});
  }
}

TEST(DngUncompressed, WholeRowsLandWhereSiteBySiteStoresPutThem) {
  // The row-at-a-time store against dng_store_pixel called for every site,
  // on margins on either side, half size, a grid narrower than the picture
  // claims and an eight-row pattern.
  const int w = 13, h = 9;
  auto raster = raster_of(w, h, 12, 11);
  byte_writer le(true);
  for (uint16_t v : raster) le.u16(v);
  struct store_case {
    const char* name;
    test::geometry g;
    int grid_width = 0; // 0: as the geometry gives
    bool curve = true;  // a linearisation entry, or the curve that maps every level to itself
  };
  const store_case cases[] = {
      {"whole raster", {.image_width = w, .image_height = h}},
      {"margins", {.image_width = 9, .image_height = 6, .crop_top = 2, .crop_left = 3}},
      {"negative margins", {.image_width = w, .image_height = h, .crop_top = -1, .crop_left = -2}},
      {"half size", {.image_width = 11, .image_height = 8, .crop_left = 1, .half_grid = 1}},
      {"short grid", {.image_width = w, .image_height = h}, 5},
      {"eight-row pattern", {.image_width = w, .image_height = h, .cfa_pattern = 0x61B4E1D2u}},
      {"no curve", {.image_width = w, .image_height = h}, 0, false},
      {"no curve, margins",
       {.image_width = 9, .image_height = 6, .crop_top = 2, .crop_left = 3},
       0,
       false},
      {"no curve, half size",
       {.image_width = 11, .image_height = 8, .crop_left = 1, .half_grid = 1},
       0,
       false},
      {"half size, four colors",
       {.image_width = 12, .image_height = 8, .cfa_pattern = 0xB4B4B4B4u, .half_grid = 1}},
      {"half size, margins and an odd height",
       {.image_width = 12, .image_height = 5, .crop_top = 2, .half_grid = 1}},
      {"half size, negative margins",
       {.image_width = w, .image_height = h, .crop_top = -2, .crop_left = -1, .half_grid = 1}},
      {"half size, eight-row pattern",
       {.image_width = w, .image_height = h, .cfa_pattern = 0x61B4E1D2u, .half_grid = 1}},
      {"no curve, half size, four colors",
       {.image_width = 11, .image_height = 8, .cfa_pattern = 0xB4B4B4B4u, .half_grid = 1},
       0,
       false},
      {"no curve, half size, even margin",
       {.image_width = 10, .image_height = 8, .crop_left = 2, .half_grid = 1},
       0,
       false},
  };
  for (const store_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::geometry g = c.g;
    g.sensor_width = w, g.sensor_height = h;
    test_context rows(le.data()), sites;
    for (test_context* t : {&rows, &sites}) {
      set_geometry(**t, g);
      (*t)->fs.byte_order = 0x4949;
      (*t)->fs.bits_per_sample = 16;
      (*t)->fs.samples_per_pixel = 1;
      if (c.curve) (*t)->fs.tone_curve[at(raster, w, 4, 4)] = 9; // a linearisation entry
      if (c.grid_width) (*t)->fs.grid_width = c.grid_width;
      // Channels that no site stores keep what the cell held.
      std::fill((*t)->fs.pixels.begin(), (*t)->fs.pixels.end(), pixel4{7, 7, 7, 7});
    }
    adobe_dng_load_raw_nc(*rows);
    std::vector<uint16_t> line(static_cast<size_t>(w));
    for (int r = 0; r < h; r++) {
      std::copy_n(raster.begin() + r * w, w, line.begin());
      size_t cursor = 0;
      for (int col = 0; col < w; col++) dng_store_pixel(*sites, r, col, line, cursor);
    }
    EXPECT_TRUE(rows->fs.pixels == sites->fs.pixels);
    EXPECT_NE(rows->fs.pixels, std::vector<pixel4>(rows->fs.pixels.size()));
  }
}
