// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "core/bits.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "ortix/ortix.h"
#include "sample_dump.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::bit_writer;
using ortix::test::bits_of;
using ortix::test::collect_codes;
using ortix::test::geometry;
using ortix::test::sample_at;
using ortix::test::set_geometry;
using ortix::test::test_context;

namespace {

int bit_length(int v) {
  int n = 0;
  for (unsigned a = static_cast<unsigned>(v < 0 ? -v : v); a; a >>= 1) n++;
  return n;
}

// Writes CRW block streams with the codes of one table set.
class crw_encoder {
public:
  explicit crw_encoder(uint32_t set) {
    test_context t;
    const crw_trees trees(*t, set);
    collect_codes(trees.first, "", first_);
    collect_codes(trees.second, "", second_);
  }

  void symbol(int s, bool first) {
    auto& codes = first ? first_ : second_;
    auto it = codes.find(s);
    ASSERT_NE(it, codes.end()) << "no code for symbol " << s;
    for (char c : it->second) w_.put(c == '1', 1);
  }
  // A difference of n bits: negative values are stored as d + 2^n - 1.
  void value(int d, int n) {
    if (n) w_.put(static_cast<uint32_t>(d < 0 ? d + (1 << n) - 1 : d), n);
  }
  void raw(uint32_t v, int n) { w_.put(v, n); }

  // One block of 64 differences; the first one is coded against the carry.
  void block(const int (&delta)[64], int& carry) {
    int d0 = delta[0] - carry;
    carry = delta[0];
    symbol(bit_length(d0), true);
    value(d0, bit_length(d0));
    int i = 1;
    while (i < 64) {
      int j = i;
      while (j < 64 && delta[j] == 0) j++;
      if (j == 64) {
        symbol(0, false);
        return;
      }
      int run = j - i;
      for (; run >= 16; run -= 16) symbol(0xF0, false);
      int n = bit_length(delta[j]);
      symbol(run << 4 | n, false);
      value(delta[j], n);
      i = j + 1;
    }
  }

  // The file: 540 header bytes (low-bit block inside when given), the
  // stuffed stream, then an FF 00 pair unless low bits are to be detected.
  std::vector<uint8_t> file(const std::vector<uint8_t>& low_bits = {}) {
    std::vector<uint8_t> f(540 + low_bits.size(), 0);
    std::copy(low_bits.begin(), low_bits.end(), f.begin() + 26);
    auto stream = w_.finish(true);
    f.insert(f.end(), stream.begin(), stream.end());
    if (low_bits.empty()) f.insert(f.end(), {0xFF, 0x00});
    return f;
  }

private:
  std::map<int, std::string> first_, second_;
  bit_writer w_;
};

} // namespace

TEST(CanonCrw, TreesDecodeTheTableCodes) {
  struct tree_case {
    uint32_t set;
    bool first;
    const char* code;
    int symbol;
  };
  const tree_case cases[] = {
      {0, true, "00", 0x04},
      {0, true, "11110", 0x00},
      {0, true, "1111110", 0x0B},
      {0, true, "1111111", 0xFF},
      {1, true, "00", 0x03},
      {1, true, "111111111", 0xFF},
      {2, true, "000", 0x06},
      {7, true, "000", 0x06}, // sets above 2 mean 2
      {0, false, "00", 0x03},
      {0, false, "111111011", 0x00},
      {0, false, "1111111111111010", 0xE3},
      {0, false, "11111111111111", 0x00}, // unused code space
      {1, false, "1111111111101011", 0xD3},
      {2, false, "000", 0x04},
      {2, false, "1111111111111100", 0xE1},
  };
  for (const auto& c : cases) {
    test_context t(bits_of(c.code));
    const crw_trees trees(*t, c.set);
    bit_reader bits(*t);
    EXPECT_EQ(read_huff_symbol(bits, c.first ? trees.first : trees.second), c.symbol)
        << c.set << " " << c.code;
    EXPECT_EQ(t->in_file.tell(), static_cast<int64_t>((strlen(c.code) + 7) / 8)) << c.code;
  }
  for (uint32_t set = 0; set < 3; set++) {
    test_context t;
    const crw_trees trees(*t, set);
    EXPECT_EQ(trees.second - trees.first, 25) << set;
    EXPECT_EQ(trees.pool.used(), 25 + 327) << set;
  }
}

TEST(CanonCrw, LowBitsDetection) {
  struct low_case {
    const char* name;
    std::vector<std::pair<size_t, uint8_t>> bytes;
    int expected;
    size_t size = 20000;
  };
  const low_case cases[] = {
      {"no 0xFF at all", {}, 1},
      {"only stuffed 0xFF", {{600, 0xFF}, {9000, 0xFF}}, 0},
      {"0xFF followed by data", {{600, 0xFF}, {9000, 0xFF}, {9001, 0x12}}, 1},
      {"0xFF before offset 540 does not count", {{100, 0xFF}, {101, 0x12}, {700, 0xFF}}, 0},
      {"beyond the scanned range does not count", {{700, 0xFF}, {16383, 0xFF}, {16384, 1}}, 0},
      // A short file reads as 0 past its end.
      {"the last byte of a short file", {{999, 0xFF}}, 0, 1000},
      {"data after 0xFF in a short file", {{700, 0xFF}, {998, 0xFF}, {999, 7}}, 1, 1000},
      {"a short file that ends before offset 540", {{100, 0xFF}, {101, 0x12}}, 1, 300},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> f(c.size, 0);
    for (auto [at, v] : c.bytes) f[at] = v;
    test_context t(f);
    EXPECT_EQ(crw_low_bits_present(*t), c.expected) << c.name;
  }
}

TEST(CanonCrw, RoundTripsARasterWithMaskedBorders) {
  // 24 x 16 stored, visible 20 x 14 from (1, 2): blocks run across row ends,
  // columns 0, 1, 22 and 23 are masked, rows 0 and 15 are outside.
  const int sw = 24, sh = 16;
  std::mt19937 rng(7);
  std::vector<int> delta(sw * sh);
  int zeros = 0;
  for (int& d : delta) {
    d = static_cast<int>(rng() % 25) - 12;
    if (rng() % 4 == 0 && zeros < 3) d = 0;
    if (d == 0 && ++zeros > 3) d = 5;
    if (d != 0) zeros = 0;
  }
  std::vector<int> sample(sw * sh);
  for (int r = 0; r < sh; r++)
    for (int c = 0; c < sw; c++)
      sample[r * sw + c] = (c < 2 ? 512 : sample[r * sw + c - 2]) + delta[r * sw + c];

  crw_encoder enc(0);
  int carry = 0;
  for (int k = 0; k < sw * sh / 64; k++) {
    int block[64];
    std::copy_n(delta.begin() + 64 * k, 64, block);
    enc.block(block, carry);
  }
  test_context t(enc.file());
  set_geometry(*t, geometry{.image_width = 20,
                            .image_height = 14,
                            .sensor_width = sw,
                            .sensor_height = sh,
                            .crop_top = 1,
                            .crop_left = 2});
  t->fs.white_level = 4095;
  canon_compressed_load_raw(*t);

  EXPECT_EQ(t->fs.white_level, 1023);
  int64_t masked = 0;
  for (int r = 1; r <= 14; r++) {
    for (int c = 0; c < sw; c++) {
      if (c < 2 || c >= 22)
        masked += sample[r * sw + c];
      else
        ASSERT_EQ(sample_at(*t, r - 1, c - 2), static_cast<unsigned>(sample[r * sw + c]))
            << r << "," << c;
    }
  }
  EXPECT_EQ(t->fs.black_level, masked / (4 * 14));
}

TEST(CanonCrw, SpecialSymbolsRunsAndCarry) {
  // Three bands of one block each, 8 samples per row.
  crw_encoder enc(0);
  // Block 0: symbol 0 first (difference 0, go on), +5 at 1, a run of 16
  // zeros, -2 at 19, end.
  enc.symbol(0x00, true);
  enc.symbol(0x03, false), enc.value(5, 3);
  enc.symbol(0xF0, false);
  enc.symbol(0x12, false), enc.value(-2, 2);
  enc.symbol(0x00, false);
  // Block 1: first difference +9, +1 at 60, then a run that carries past
  // 63: its bits are read and the block ends without storing.
  enc.symbol(0x04, true), enc.value(9, 4);
  for (int i = 0; i < 3; i++) enc.symbol(0xF0, false);
  enc.symbol(0xB1, false), enc.value(1, 1);
  enc.symbol(0x35, false), enc.raw(0x16, 5);
  // Block 2: 0xFF skips position 0, which then repeats the carry.
  enc.symbol(0xFF, true);
  enc.symbol(0x00, false);

  test_context t(enc.file());
  set_geometry(*t, geometry{.image_width = 8, .image_height = 24});
  canon_compressed_load_raw(*t);

  std::vector<std::vector<unsigned>> expect(24, std::vector<unsigned>(8, 512));
  for (int c = 1; c < 8; c += 2) expect[0][c] = 517;
  for (int c = 3; c < 8; c += 2) expect[2][c] = 510;
  for (int c = 0; c < 8; c += 2) expect[8][c] = 521;
  expect[15][4] = expect[15][6] = 513;
  for (int c = 0; c < 8; c += 2) expect[16][c] = 521;
  for (int r = 0; r < 24; r++)
    for (int c = 0; c < 8; c++) EXPECT_EQ(sample_at(*t, r, c), expect[r][c]) << r << "," << c;
  EXPECT_EQ(t->fs.black_level, 0); // no masked columns
}

TEST(CanonCrw, MergesLowBits) {
  struct low_case {
    int width;
    unsigned first; // sample 0 after the merge
  };
  // Width 2672 raises merged values below 512 by 2.
  const low_case cases[] = {{8, 4 * 112 + 0}, {2672, 4 * 112 + 0 + 2}};
  for (const auto& c : cases) {
    const int sw = c.width, sh = 8;
    crw_encoder enc(0);
    // First block: -400 at position 0, nothing else; later blocks empty.
    enc.symbol(9, true), enc.value(-400, 9);
    enc.symbol(0, false);
    for (int k = 1; k < sw / 8; k++) enc.symbol(0xFF, true), enc.symbol(0, false);
    // Low bits 0, 1, 2, 3 for every four samples (0xE4); the block's last
    // bytes hold an unstuffed 0xFF, which marks it (the wide case reaches
    // past offset 540), and the narrow case's stream has no 0xFF at all.
    std::vector<uint8_t> low(size_t(sw) * sh / 4, 0xE4);
    low[low.size() - 2] = 0xFF;
    low[low.size() - 1] = 0x12;
    test_context t(enc.file(low));
    set_geometry(*t, geometry{.image_width = sw, .image_height = sh});
    t->fs.white_level = 4095;
    canon_compressed_load_raw(*t);
    EXPECT_EQ(t->fs.white_level, 4095) << sw; // kept with low bits
    EXPECT_EQ(sample_at(*t, 0, 0), c.first) << sw;
    EXPECT_EQ(sample_at(*t, 0, 1), 4u * 512 + 1) << sw;
    EXPECT_EQ(sample_at(*t, 0, 2), 4u * 112 + 2 + (sw == 2672 ? 2 : 0)) << sw;
    EXPECT_EQ(sample_at(*t, 1, 3), 4u * 512 + 3) << sw;
  }
}

TEST(CanonCrw, DamagedStreamsStayInsideTheBuffers) {
  // A stream cut short stops the reader; what was read decodes as before.
  crw_encoder enc(0);
  int carry = 0;
  int block[64] = {};
  for (int k = 0; k < 4; k++) {
    for (int i = 0; i < 64; i++) block[i] = (i % 3) - 1;
    enc.block(block, carry);
  }
  auto f = enc.file();
  f.resize(560);
  f.insert(f.end(), {0xFF, 0x00}); // keeps the file free of low bits
  test_context t(f);
  set_geometry(*t, geometry{.image_width = 16, .image_height = 16});
  canon_compressed_load_raw(*t);
  EXPECT_EQ(sample_at(*t, 0, 0), 511u);
  EXPECT_EQ(sample_at(*t, 0, 1), 512u);
  EXPECT_EQ(sample_at(*t, 0, 2), 512u);
  EXPECT_EQ(sample_at(*t, 0, 3), 511u);

  // A stored height far beyond the visible rows ends with them.
  test_context tall(f);
  set_geometry(*tall, geometry{.image_width = 16, .image_height = 16, .sensor_height = 1 << 30});
  canon_compressed_load_raw(*tall);
  EXPECT_EQ(tall->fs.pixels, t->fs.pixels);

  // Geometry that does not fit the blocks, random data, and no decoder-table
  // record: decoding ends without touching anything outside.
  std::mt19937 rng(3);
  std::vector<uint8_t> noise(4000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  test_context n(noise);
  set_geometry(*n, geometry{.image_width = 30,
                            .image_height = 20,
                            .sensor_width = 21,
                            .sensor_height = 13,
                            .crop_top = -3,
                            .crop_left = -5});
  canon_compressed_load_raw(*n);
}

// The decoder-table set is a fact of the file: a library decoder that
// identified the file in an earlier call decodes it with the tables of that
// set, as a first call does.
TEST(CanonCrw, DecodesAlikeAfterAnEarlierIdentification) {
  ORTIX_REQUIRE_SAMPLES();
  const std::string path = (test::samples_dir() / "Canon_PowerShotS40_CRW_0101.crw").string();
  ortix::picture_options half;
  half.half_size = true;
  const ortix::picture first = ortix::decoder::open_file(path).decode(half);
  ortix::decoder d = ortix::decoder::open_file(path);
  d.identify(half);
  const ortix::picture again = d.decode(half);
  ASSERT_GT(first.data8.size(), 0u);
  EXPECT_TRUE(again.data8 == first.data8);
}

namespace {
class CanonCrwSamples : public testing::TestWithParam<const char*> {};
} // namespace

// Every PowerShot CRW sample decodes to sensor data that looks like a
// photograph: black measured from the masked columns, each site written
// once with a 10-bit value, sites of one color two apart (across or down)
// far closer than sites half a row apart, and no band of eight rows standing out from the
// others (as a wrong carry or base would make).
TEST_P(CanonCrwSamples, DecodesToAPhotograph) {
  ORTIX_REQUIRE_SAMPLES();
  auto s = test::decode_sample(GetParam());
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  auto at = s.result.err.find("black=");
  ASSERT_NE(at, std::string::npos) << s.result.err;
  int black = std::atoi(s.result.err.c_str() + at + 6);
  EXPECT_GT(black, 0);
  EXPECT_LT(black, 128);

  const auto& d = s.dump;
  ASSERT_GT(d.width, 2000);
  ASSERT_GT(d.height, 1500);
  auto m = test::measure_mosaic(d, 8, 3);
  EXPECT_EQ(m.unwritten, 0);
  EXPECT_LT(m.max_value, 1024);
  EXPECT_LT(m.horizontal, m.across / 2);
  EXPECT_LT(m.mean_row_class(), m.across / 2);
  for (int k = 0; k < 8; k++)
    EXPECT_LT(m.row_class[size_t(k)], 1.5 * m.mean_row_class()) << "row class " << k;
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, CanonCrwSamples,
    testing::Values("Canon_PowerShotG2_CRW_0304.crw", "Canon_PowerShotG2_CRW_0305.crw",
                    "Canon_PowerShotS40_CRW_0101.crw", "Canon_PowerShotS40_CRW_0104.crw",
                    "Canon_PowerShotS40_CRW_0105.crw", "Canon_PowerShotS40_CRW_0112.crw",
                    "Canon_PowerShotS40_CRW_0113.crw", "Canon_PowerShotS40_CRW_0117.crw"),
    [](const testing::TestParamInfo<const char*>& info) {
      std::string name = info.param;
      return name.substr(15, name.size() - 19); // "G2_CRW_0304"
    });
