// SPDX-License-Identifier: MIT
// Small uncompressed DNGs through the whole pipeline: the level tags, the
// opcode lists at their three stages and the crop, read back from the
// 16-bit picture and compared with values worked out from the tags.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "driver/driver.h"
#include "output/writers.h"
#include "parsers/tiff_fixture.h"
#include "processing/dng.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::test_context;
using test::tiff_ifd;

struct picture {
  int width = 0, height = 0;
  std::vector<uint16_t> values; // width x height x 3
  int at(int r, int c, int k = 0) const {
    return values[(size_t(r) * size_t(width) + size_t(c)) * 3 + size_t(k)];
  }
};

// A big-endian opcode list of one opcode per entry.
std::vector<uint8_t> opcode_list(std::vector<std::pair<uint32_t, std::vector<uint32_t>>> ops,
                                 uint32_t flags = 0) {
  std::vector<uint8_t> b;
  auto put = [&](uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
  };
  put(uint32_t(ops.size()));
  for (const auto& [id, words] : ops) {
    put(id), put(0x01030000), put(flags), put(uint32_t(words.size() * 4));
    for (uint32_t w : words) put(w);
  }
  return b;
}

uint32_t f32_bits(float f) {
  uint32_t u;
  std::memcpy(&u, &f, 4);
  return u;
}
std::vector<uint32_t> f64_words(double d) {
  uint64_t u;
  std::memcpy(&u, &d, 8);
  return {uint32_t(u >> 32), uint32_t(u)};
}

// A DNG whose IFD0 is the raw image: width x height sites (or pixels of
// `samples` samples) of 16 bits, with the given extra tags.
std::vector<uint8_t> tiny_dng(int width, int height, int samples,
                              const std::function<uint16_t(int, int, int)>& value,
                              const std::function<void(tiff_ifd&)>& tags) {
  auto build = [&](uint32_t data_at) {
    tiff_ifd ifd;
    ifd.u32(254, {0})
        .u32(256, {uint32_t(width)})
        .u32(257, {uint32_t(height)})
        .u16(258, {16})
        .u16(259, {1})
        .u16(262, {samples == 1 ? 32803u : 34892u})
        .ascii(271, "Test")
        .ascii(272, "Cam")
        .u32(273, {data_at})
        .u16(277, {uint32_t(samples)});
    if (samples == 1) ifd.u16(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, test::tiff_byte);
    ifd.bytes(50706, {1, 4, 0, 0}, test::tiff_byte);
    tags(ifd);
    return test::build_tiff(ifd, true);
  };
  auto file = build(0);
  file = build(uint32_t(file.size()));
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++)
      for (int s = 0; s < samples; s++) {
        uint16_t v = value(r, c, s);
        file.push_back(uint8_t(v)), file.push_back(uint8_t(v >> 8));
      }
  return file;
}

// Decodes to the 16-bit writer; document mode (-d) shows each site's own
// scaled value, so mosaic levels can be read back site by site.
picture decode(std::vector<uint8_t> file, bool document, std::string* err = nullptr,
               int* status = nullptr, bool half = false, int threads = 0) {
  test_context t;
  t->worker_threads = threads;
  t->opt.opt_half_size = t->opt.opt_four_color = half; // as -h sets them
  t->opt.opt_stdout = 1;
  t->opt.opt_bits = 16;
  t->opt.opt_document = document;
  t->opt.opt_quality = 0;
  int s = process_stream(*t, "t.dng", in_stream(std::move(file)));
  if (status) *status = s;
  if (err) *err = t.err_text();
  std::string out = t.out_text();
  picture p;
  int maxval = 0, used = 0;
  if (std::sscanf(out.c_str(), "P6\n%d %d\n%d\n%n", &p.width, &p.height, &maxval, &used) < 3)
    return p;
  for (size_t i = size_t(used); i + 1 < out.size(); i += 2)
    p.values.push_back(uint16_t(uint8_t(out[i]) << 8 | uint8_t(out[i + 1])));
  return p;
}

uint16_t site_value(int r, int c, int) {
  return uint16_t(1000 + 97 * r + 31 * c);
}

// Black and white mapped to 0 and 65535, as the levels stage stores them.
int mapped(double v, double black, double white) {
  return int(std::lround(std::clamp((v - black) / (white - black), 0.0, 1.0) * 65535));
}

// Black levels that differ by site go to each site; levels one value can
// hold go through the scaling stage as they always did.
TEST(DngLevels, BlackAndWhiteLevelsPerSite) {
  const double pattern[2][2] = {{100, 200}, {300, 400}};
  const double delta_v[4] = {0, 10, 20, 30}, delta_h[6] = {5, 0, 0, 0, 0, -5};
  struct row {
    const char* name;
    std::function<void(tiff_ifd&)> tags;
    std::function<int(int, int)> expect;
  } cases[] = {
      {"repeat pattern",
       [](tiff_ifd& i) {
         i.u16(50713, {2, 2}).u16(50714, {100, 200, 300, 400}).u16(50717, {4100});
       },
       [&](int r, int c) { return mapped(site_value(r, c, 0), pattern[r % 2][c % 2], 4100); }},
      {"row and column deltas",
       [](tiff_ifd& i) {
         i.u16(50714, {100})
             .rational(50715, {{5, 1}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {-5, 1}},
                       test::tiff_srational)
             .rational(50716, {{0, 1}, {10, 1}, {20, 1}, {30, 1}}, test::tiff_srational)
             .u16(50717, {4100});
       },
       [&](int r, int c) {
         return mapped(site_value(r, c, 0), 100 + delta_v[r] + delta_h[c], 4100);
       }},
      {"one black level: the scaling stage's own, (v - 100) x 16",
       [](tiff_ifd& i) { i.u16(50714, {100}).u16(50717, {4100}); },
       [](int r, int c) { return std::min(65535, (site_value(r, c, 0) - 100) * 16); }},
  };
  for (const row& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    picture p = decode(tiny_dng(6, 4, 1, site_value, c.tags), true, &err);
    ASSERT_EQ(p.width, 6) << err;
    ASSERT_EQ(p.height, 4);
    for (int r = 0; r < 4; r++)
      for (int col = 0; col < 6; col++)
        EXPECT_NEAR(p.at(r, col), c.expect(r, col), 1) << r << "," << col;
  }
}

// A linearization table longer than 4096 entries maps every value; values
// past a table's end take its last entry.
TEST(DngLevels, LinearizationTableOfAnyLength) {
  auto high = [](int r, int c, int) { return uint16_t(5000 + 500 * r + 100 * c); };
  std::vector<uint32_t> halving(8192);
  for (size_t i = 0; i < halving.size(); i++) halving[i] = uint32_t(i / 2);
  struct {
    std::vector<uint32_t> table;
    std::function<int(int)> linear;
  } cases[] = {{halving, [](int v) { return v / 2; }},
               {{0, 1000, 2000, 3000}, [](int) { return 3000; }}};
  for (const auto& c : cases) {
    picture p = decode(
        tiny_dng(4, 4, 1, high, [&](tiff_ifd& i) { i.u16(50712, c.table).u16(50717, {4095}); }),
        true);
    ASSERT_EQ(p.width, 4);
    for (int r = 0; r < 4; r++)
      for (int col = 0; col < 4; col++)
        EXPECT_EQ(p.at(r, col), std::min(65520, c.linear(high(r, col, 0)) * 16)) << r << col;
  }
}

// Per-sample white levels of a three-sample (linear) DNG, and OpcodeList2 on
// the mapped values.
TEST(DngLevels, WhitePerSampleAndListTwo) {
  auto rgb = [](int r, int c, int s) { return uint16_t(500 + 100 * s + 10 * r + c); };
  auto poly = f64_words(0.0), slope = f64_words(0.5);
  std::vector<uint32_t> args = {0, 0, 3, 3, 0, 3, 1, 1, 1, poly[0], poly[1], slope[0], slope[1]};
  auto list2 = opcode_list({{8, args}});
  picture p = decode(
      tiny_dng(3, 3, 3, rgb,
               [&](tiff_ifd& i) {
                 i.u16(50714, {100, 100, 100}).u16(50717, {1100, 2100, 4100}).bytes(51009, list2);
               }),
      false);
  ASSERT_EQ(p.width, 3);
  const double white[3] = {1100, 2100, 4100};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++)
      for (int s = 0; s < 3; s++)
        EXPECT_NEAR(p.at(r, c, s), mapped(rgb(r, c, s), 100, white[s]) / 2.0, 1) << r << c << s;
}

// OpcodeList1 on the values as read (before the black level), OpcodeList3
// after demosaicing, TrimBounds and the default crop.
TEST(DngLevels, ListsOneAndThreeAndTheCrop) {
  auto flat = [](int, int, int s) { return uint16_t(1000 + 1000 * s); };
  // List 1: + 100 / 65535 on column 1 of the raw values.
  auto list1 = opcode_list({{11, {0, 1, 6, 2, 0, 3, 1, 1, 1, f32_bits(100 / 65535.0f)}}});
  // List 3: half on row 2, then trim to rows 1..4 and columns 0..4.
  auto list3 = opcode_list({{12, {2, 0, 3, 6, 0, 3, 1, 1, 1, f32_bits(0.5f)}}, {6, {1, 0, 5, 5}}});
  std::string err;
  picture p = decode(tiny_dng(6, 6, 3, flat,
                              [&](tiff_ifd& i) {
                                i.u16(50717, {4095})
                                    .u16(50719, {1, 0})
                                    .u16(50720, {4, 5}) // columns 1..4, rows 0..4
                                    .bytes(51008, list1)
                                    .bytes(51022, list3);
                              }),
                     false, &err);
  EXPECT_EQ(err, "");
  ASSERT_EQ(p.width, 4);
  ASSERT_EQ(p.height, 4); // rows 1..4 of the picture
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 4; c++)
      for (int s = 0; s < 3; s++) {
        int v = (1000 + 1000 * s + (c == 0 ? 100 : 0)) * 16; // column 1 of the picture
        if (r == 1) v /= 2;                                  // its row 2
        EXPECT_NEAR(p.at(r, c, s), std::min(v, 65520), 1) << r << c << s;
      }
}

// On a half-size grid each cell stands for 2 x 2 sites: the opcodes and the
// crop still count in sites.
TEST(DngLevels, HalfSizeGridCountsInSites) {
  auto flat = [](int r, int c, int) {
    return uint16_t(r % 2 == 0 && c % 2 == 0 ? 1000 : r % 2 && c % 2 ? 3000 : 2000);
  };
  // Half on site row 4 (cell row 2), then the crop of sites 2..5 (cells 1..2).
  auto list3 = opcode_list({{12, {4, 0, 5, 8, 0, 3, 1, 1, 1, f32_bits(0.5f)}}});
  std::string err;
  picture p = decode(
      tiny_dng(8, 8, 1, flat,
               [&](tiff_ifd& i) {
                 i.u16(50717, {4095}).u16(50719, {2, 2}).u16(50720, {4, 4}).bytes(51022, list3);
               }),
      false, &err, nullptr, true);
  EXPECT_EQ(err, "");
  ASSERT_EQ(p.width, 2);
  ASSERT_EQ(p.height, 2);
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 2; c++)
      for (int k = 0; k < 3; k++)
        EXPECT_EQ(p.at(r, c, k), (1000 + 1000 * k) * 16 / (r == 1 ? 2 : 1)) << r << c << k;
}

// The levels and lists run on pieces of rows at once: a mosaic of several
// pieces comes out of every step as it does on one thread, whole and half
// size.
TEST(DngLevels, SameLevelsOnAnyNumberOfThreads) {
  const int w = 512, h = 400; // 128 rows a piece
  auto value = [](int r, int c, int) { return uint16_t(300 + (r * 37 + c * 101) % 3700); };
  std::vector<uint32_t> table(5000);
  for (size_t i = 0; i < table.size(); i++) table[i] = uint32_t(i * 3 / 4);
  std::vector<std::pair<int64_t, int64_t>> rows(h);
  for (int r = 0; r < h; r++) rows[size_t(r)] = {r % 11, 1};
  std::vector<uint32_t> deltas = {0, 0, uint32_t(h), uint32_t(w), 0, 1, 1, 1, uint32_t(w)};
  for (int c = 0; c < w; c++) deltas.push_back(f32_bits(float(c % 5) / 65535));
  const auto list1 = opcode_list({{11, deltas}});
  auto poly = f64_words(0.01), slope = f64_words(0.9);
  auto list2 = opcode_list(
      {{8, {0, 0, uint32_t(h), uint32_t(w), 0, 1, 1, 1, 1, poly[0], poly[1], slope[0], slope[1]}}});
  auto tags = [&](tiff_ifd& i) {
    i.u16(50712, table)
        .u16(50713, {2, 2})
        .u16(50714, {100, 120, 140, 160})
        .rational(50716, rows, test::tiff_srational)
        .u16(50717, {3800})
        .bytes(51008, list1)
        .bytes(51009, list2);
  };
  for (bool half : {false, true}) {
    SCOPED_TRACE(half ? "half size" : "whole");
    std::string err;
    const picture one = decode(tiny_dng(w, h, 1, value, tags), false, &err, nullptr, half, 1);
    EXPECT_EQ(err, "");
    ASSERT_GT(one.values.size(), size_t(0));
    const picture three = decode(tiny_dng(w, h, 1, value, tags), false, nullptr, nullptr, half, 3);
    EXPECT_TRUE(three.values == one.values);
  }
}

// An opcode the decoder does not know is reported unless optional, and the
// picture is still made.
TEST(DngLevels, UnknownOpcodesLeaveThePicture) {
  for (uint32_t flags : {0u, 1u}) {
    std::string err;
    int status = -1;
    picture p = decode(tiny_dng(4, 4, 1, site_value,
                                [&](tiff_ifd& i) {
                                  i.bytes(51009, opcode_list({{77, {1, 2}}}, flags));
                                }),
                       true, &err, &status);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(p.width, 4);
    EXPECT_EQ(err, flags ? "" : "t.dng: DNG opcode 77 not supported, skipped\n");
  }
}

} // namespace
} // namespace ortix

namespace ortix {
namespace {

// Floating-point samples arrive from their decoder scaled so that WhiteLevel
// (1.0 when absent) is 65535; their black levels, in the same float units,
// are scaled alike.
TEST(DngLevels, FloatSamplesScaleTheirBlackLevels) {
  test_context t;
  file_state& fs = t->fs;
  fs.dng_version = 0x01040000;
  fs.sensor_width = fs.image_width = fs.grid_width = 4;
  fs.sensor_height = fs.image_height = fs.grid_height = 2;
  fs.cfa_pattern = 0x94949494;
  fs.white_level = 65535;
  fs.dng_tags.have_raw = true;
  fs.dng_tags.raw.width = 4, fs.dng_tags.raw.height = 2, fs.dng_tags.raw.sample_format = 3;
  fs.dng_tags.raw.repeat_rows = fs.dng_tags.raw.repeat_cols = 2;
  fs.dng_tags.raw.black = {0.01, 0.02, 0.03, 0.04};
  fs.pixels.assign(8, pixel4{});
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 4; c++)
      fs.pixels[size_t(r * 4 + c)][size_t(color_at(fs.cfa_pattern, r, c))] =
          uint16_t(20000 + 1000 * (r * 4 + c));
  dng_after_decode(*t);
  dng_before_scale(*t);
  EXPECT_EQ(fs.black_level, 0);
  EXPECT_EQ(fs.white_level, 65535);
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 4; c++) {
      double black = fs.dng_tags.raw.black[size_t(r * 2 + c % 2)] * 65535;
      EXPECT_NEAR(fs.pixels[size_t(r * 4 + c)][size_t(color_at(fs.cfa_pattern, r, c))],
                  mapped(20000 + 1000 * (r * 4 + c), black, 65535), 1)
          << r << c;
    }
}

} // namespace
} // namespace ortix
