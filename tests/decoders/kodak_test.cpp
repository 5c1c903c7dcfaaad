// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <string>

#include "core/bits.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "sample_dump.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::bit_writer;
using ortix::test::bits_of;
using ortix::test::byte_writer;
using ortix::test::collect_codes;
using ortix::test::geometry;
using ortix::test::sample_at;
using ortix::test::samples_of;
using ortix::test::set_geometry;
using ortix::test::test_context;

namespace {

// Writes DC40 token streams with the codes of the decoder's own trees.
class dc40_encoder {
public:
  dc40_encoder() {
    test_context t;
    const kodak_dc40_trees trees(*t);
    for (size_t i = 0; i < codes_.size(); i++) collect_codes(trees.roots[i], "", codes_[i]);
  }
  void token(int tree, int value) {
    auto it = codes_[size_t(tree)].find(value);
    ASSERT_NE(it, codes_[size_t(tree)].end()) << "tree " << tree << " has no " << value;
    for (char c : it->second) w_.put(c == '1', 1);
  }
  void bits(uint32_t v, int n) { w_.put(v, n); }
  std::vector<uint8_t> finish() { return w_.finish(); }

private:
  std::array<std::map<int, std::string>, 18> codes_;
  bit_writer w_;
};

int bit_length(int v) {
  int n = 0;
  for (unsigned a = static_cast<unsigned>(v < 0 ? -v : v); a; a >>= 1) n++;
  return n;
}

// The 12-bit difference code: lengths two to a byte, then the differences
// taken from the low end of a buffer that is filled 32 bits at a time from
// two big-endian words (the first in the lower bits), after an optional
// 16-bit preload.
class delta_encoder {
public:
  void chunk(const std::vector<int>& diffs, int n) {
    std::vector<int> lens;
    for (int d : diffs) lens.push_back(bit_length(d));
    lens.resize(size_t(n + 1), 0);
    for (int i = 0; i < n; i += 2)
      out_.push_back(static_cast<uint8_t>(lens[size_t(i)] | lens[size_t(i) + 1] << 4));
    std::vector<int> stream; // bits in consumption order
    for (size_t i = 0; i < diffs.size(); i++) {
      int len = lens[i], d = diffs[i];
      uint32_t v = static_cast<uint32_t>(d < 0 ? d + (1 << len) - 1 : d);
      for (int b = 0; b < len; b++) stream.push_back((v >> b) & 1);
    }
    size_t pos = 0;
    auto take = [&](int count) {
      uint32_t v = 0;
      for (int b = 0; b < count; b++, pos++)
        if (pos < stream.size()) v |= uint32_t(stream[pos]) << b;
      return v;
    };
    if (n % 8 == 4) {
      uint32_t v = take(16);
      out_.push_back(static_cast<uint8_t>(v >> 8));
      out_.push_back(static_cast<uint8_t>(v));
    }
    while (pos < stream.size()) {
      uint32_t v = take(32);
      for (uint32_t w : {v & 0xFFFF, v >> 16}) {
        out_.push_back(static_cast<uint8_t>(w >> 8));
        out_.push_back(static_cast<uint8_t>(w));
      }
    }
  }
  void bytes(const std::vector<uint8_t>& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  std::vector<uint8_t>& data() { return out_; }

private:
  std::vector<uint8_t> out_;
};

// Differences that rebuild the given samples with one predictor per
// column parity, starting from 0.
std::vector<int> differences(const std::vector<int>& samples) {
  std::vector<int> d(samples.size());
  int pred[2] = {0, 0};
  for (size_t i = 0; i < samples.size(); i++) {
    d[i] = samples[i] - pred[i & 1];
    pred[i & 1] = samples[i];
  }
  return d;
}

} // namespace

TEST(KodakDc40, TokenTrees) {
  struct token_case {
    int tree;
    const char* code;
    int value;
  };
  const token_case cases[] = {
      {0, "0", 1},      {0, "10", 3},      {0, "110", 4},      {0, "1110", 2},     {0, "11110", 7},
      {0, "111110", 5}, {0, "1111110", 6}, {0, "1111111", 8},  {9, "00", 0},       {9, "01", 1},
      {9, "100", 2},    {9, "101", 3},     {9, "1100", 4},     {9, "1101", 5},     {9, "11100", 6},
      {9, "11101", 7},  {9, "1111", 8},    {1, "0", 0},        {1, "11111111", 8}, {10, "11", -2},
      {11, "0", -3},    {15, "11111", 79}, {17, "111111", 37},
  };
  for (const auto& c : cases) {
    test_context t(bits_of(c.code));
    const kodak_dc40_trees trees(*t);
    bit_reader bits(*t);
    EXPECT_EQ(kodak_dc40_read_token(bits, trees, c.tree), c.value) << c.tree << " " << c.code;
    EXPECT_EQ(trees.pool.used(), 242);
    EXPECT_EQ(bits.state.bit_count % 8, (8 - int(strlen(c.code)) % 8) % 8) << c.code;
  }
  // Tree 18 is a raw value: 6 bits at 243 compressed bits per pixel, else 5.
  for (auto [cbpp, expected] : {std::pair{243, 63 * 4 + 2}, std::pair{0, 31 * 8 + 4}}) {
    test_context t({0xFF});
    t->fs.compressed_bits_per_pixel = cbpp;
    const kodak_dc40_trees trees(*t);
    bit_reader bits(*t);
    EXPECT_EQ(kodak_dc40_read_token(bits, trees, 18), expected) << cbpp;
    EXPECT_EQ(bits.state.bit_count, cbpp == 243 ? 2 : 3);
  }
}

TEST(KodakDc40, RawBlocksPlacementAndColorDifferences) {
  // 8 x 4: each pass is two raw blocks, written right to left.
  const int w = 8, h = 4;
  std::mt19937 rng(11);
  dc40_encoder enc;
  const int mul[3] = {20, 37, 63};
  for (int m : mul) enc.bits(static_cast<uint32_t>(m), 6);
  // raw[color][pass][buffer row 0/1][position], as 16 x the raw token.
  int raw[3][2][2][4] = {};
  for (int c = 0; c < 3; c++)
    for (int pass = 0; pass < (c == 0 ? 2 : 1); pass++)
      for (int x = 2; x >= 0; x -= 2) {
        enc.token(x == 2 ? 1 : 8, 8);
        for (int y = 0; y < 2; y++)
          for (int i = x + 1; i >= x; i--) {
            uint32_t b = rng() % 32;
            enc.bits(b, 5);
            raw[c][pass][y][i] = 16 * int(b * 8 + 4);
          }
      }
  test_context t(enc.finish());
  set_geometry(*t, geometry{.image_width = w, .image_height = h, .cfa_pattern = 0x94949494});
  kodak_dc40_load_raw(*t);
  EXPECT_EQ(t->fs.white_level, 10000);

  // Placement before the color differences are undone.
  int grid[h][w] = {};
  for (int j = 0; j < w / 2; j++)
    for (int y = 0; y < 2; y++) {
      grid[y][y + 2 * j] = raw[0][0][y][j];
      grid[2 + y][y + 2 * j] = raw[0][1][y][j];
      grid[2 * y][1 + 2 * j] = raw[1][0][y][j];
      grid[1 + 2 * y][2 * j] = raw[2][0][y][j];
    }
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      int expected = grid[r][c];
      if ((r + c) & 1) {
        // At the row ends the one neighbour inside the row stands for both.
        int left = grid[r][c > 0 ? c - 1 : c + 1], right = grid[r][c < w - 1 ? c + 1 : c - 1];
        expected = std::max((left + right) / 2 + 2 * grid[r][c] - 4096, 0);
      }
      EXPECT_EQ(sample_at(*t, r, c), static_cast<unsigned>(expected)) << r << "," << c;
    }
}

TEST(KodakDc40, RunsPredictorsAndCorrections) {
  // 40 x 4 with every multiplier 16: the working rows stay at 2048 and
  // predicted blocks reproduce them unless a correction enters.  Each pass:
  // a run count of 8 (nine blocks: eight now, then another run count), a run
  // of one, then one raw block.  Colors 0 and 1 get a correction of +2
  // (x 16) on the second block of their first pass.
  const int w = 40, h = 4;
  dc40_encoder enc;
  for (int i = 0; i < 3; i++) enc.bits(16, 6);
  int raw[4][4];
  int n = 0;
  for (int c = 0; c < 3; c++)
    for (int pass = 0; pass < (c == 0 ? 2 : 1); pass++, n++) {
      enc.token(1, 0);
      enc.token(9, 8);
      for (int k = 1; k < 8; k += 2) enc.token(10, (k == 1 && pass == 0 && c < 2) ? 2 : 0);
      enc.token(9, 0);
      enc.token(0, 8);
      for (int v = 0; v < 4; v++) {
        enc.bits(static_cast<uint32_t>(3 + v + 4 * n), 5);
        raw[n][v] = 16 * ((3 + v + 4 * n) * 8 + 4);
      }
    }
  test_context t(enc.finish());
  set_geometry(*t, geometry{.image_width = w, .image_height = h, .cfa_pattern = 0x94949494});
  kodak_dc40_load_raw(*t);

  // Color 0, first pass: row 0 holds buffer row 1 at even columns, row 1
  // buffer row 2 at odd columns.
  const std::pair<int, int> color0[] = {
      {34, 2080},     {32, 2080},     {30, 2056},     {28, 2050}, // row 0
      {35, 2080},     {33, 2080},     {31, 2068},     {29, 2056}, // row 1
      {2, raw[0][0]}, {0, raw[0][1]}, {3, raw[0][2]}, {1, raw[0][3]},
  };
  for (int i = 0; i < 12; i++)
    EXPECT_EQ(sample_at(*t, i < 4 || (i >= 8 && i < 10) ? 0 : 1, color0[i].first),
              unsigned(color0[i].second))
        << i;
  for (int c = 4; c < 28; c += 2) EXPECT_EQ(sample_at(*t, 0, c), 2048u) << c;
  // Color 1 in row 0 (odd columns), after its difference is undone:
  // C 2080 beside G 2080 and 2080; C 2064 beside G 2056 and 2080.
  EXPECT_EQ(sample_at(*t, 0, 33), 2080u + 2 * 2080 - 4096);
  EXPECT_EQ(sample_at(*t, 0, 31), 2068u + 2 * 2064 - 4096);
  // The raw blocks of the other passes land after every run was read right.
  EXPECT_EQ(sample_at(*t, 2, 0), unsigned(raw[1][1]));
  EXPECT_EQ(sample_at(*t, 3, 3), unsigned(raw[1][2]));
  // Color 2 at the start of row 3: its one neighbour inside the row is G.
  EXPECT_EQ(sample_at(*t, 3, 0), sample_at(*t, 3, 1) + 2 * raw[3][3] - 4096);
}

TEST(KodakDc40, DamagedDataStaysInside) {
  std::mt19937 rng(5);
  std::vector<uint8_t> noise(3000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  // Multipliers of 0 in the first band, then noise; a width that is not a
  // multiple of 4 and beyond the coded maximum; a partial last band.
  noise[0] = noise[1] = noise[2] = 0;
  for (int width : {770, 30, 3}) {
    test_context t(noise);
    set_geometry(*t, geometry{.image_width = width, .image_height = 6});
    kodak_dc40_load_raw(*t);
    EXPECT_EQ(t->fs.white_level, 10000);
  }
}

TEST(KodakDc40, DataEndingWithItsLastCodeIsComplete) {
  // An 8 x 4 picture of raw blocks ends inside the stream's last byte: read
  // whole it is complete, without that byte it ends early.
  dc40_encoder enc;
  for (int m : {20, 37, 63}) enc.bits(static_cast<uint32_t>(m), 6);
  for (int pass = 0; pass < 4; pass++)
    for (int x = 2; x >= 0; x -= 2) {
      enc.token(x == 2 ? 1 : 8, 8);
      for (int i = 0; i < 4; i++) enc.bits(static_cast<uint32_t>(pass * 8 + x * 2 + i), 5);
    }
  const std::vector<uint8_t> stream = enc.finish();
  for (size_t cut : {size_t(0), size_t(1)}) {
    test_context t(std::vector<uint8_t>(stream.begin(), stream.end() - ptrdiff_t(cut)));
    set_geometry(*t, geometry{.image_width = 8, .image_height = 4, .cfa_pattern = 0x94949494});
    kodak_dc40_load_raw(*t);
    EXPECT_EQ(t->in_file.overran(), cut == 1) << cut;
  }
}

TEST(KodakDc40, HalfSizeAndPartialBandsStoreTheSameSamples) {
  // The same data decoded to a full grid, a half-size one and a grid whose
  // last band is cut short gives every visible site the same sample.  The
  // filter codes of a 2 x 2 block differ, so the half-size cells hold all
  // four sites.
  std::mt19937 rng(17);
  std::vector<uint8_t> noise(6000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  auto decode = [&](int height, int half) {
    test_context t(noise);
    set_geometry(*t, geometry{.image_width = 64,
                              .image_height = height,
                              .cfa_pattern = 0xB4B4B4B4,
                              .half_grid = half});
    kodak_dc40_load_raw(*t);
    return samples_of(*t);
  };
  const auto full = decode(12, 0);
  EXPECT_EQ(decode(12, 1), full);
  auto cut = full;
  cut.resize(10);
  EXPECT_EQ(decode(10, 0), cut);
}

TEST(KodakDc120, RowsAreRotated) {
  const int w = 12, h = 6;
  std::vector<uint8_t> f;
  for (int r = 0; r < h; r++)
    for (int i = 0; i < 848; i++) f.push_back(static_cast<uint8_t>(i * 7 + r));
  test_context t(f);
  set_geometry(*t, geometry{.image_width = w, .image_height = h});
  dc120_load_raw(*t);
  // Rotation per row: row x multiplier + offset, modulo 848.
  const int shift[h] = {0, 828, 798, 488, 648, 748};
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++)
      EXPECT_EQ(sample_at(*t, r, c), f[size_t(r * 848 + (c + shift[r]) % 848)]) << r << "," << c;
  EXPECT_EQ(t->fs.white_level, 255);
}

TEST(KodakEasy, CurveMaskedBlackAndModelRule) {
  for (const char* model : {"DC50", "DC25"}) {
    // 6 stored columns, 4 visible from column 1: columns 0 and 5 are masked.
    std::vector<uint8_t> f = {10, 1, 2, 3, 4, 20, 30, 5, 6, 7, 8, 41};
    test_context t(f);
    set_geometry(*t,
                 geometry{.image_width = 4, .image_height = 2, .sensor_width = 6, .crop_left = 1});
    set_text(t->fs.camera_model, model);
    t->fs.black_level = 99;
    for (size_t i = 0; i < 4096; i++) t->fs.tone_curve[i] = static_cast<uint16_t>(i * 3 + 1);
    kodak_easy_load_raw(*t);
    EXPECT_EQ(sample_at(*t, 0, 0), 4u);
    EXPECT_EQ(sample_at(*t, 1, 3), 25u);
    int masked = (31 + 61 + 91 + 124) / 4;
    EXPECT_EQ(t->fs.black_level, model[2] == '2' ? 0 : masked) << model;
    EXPECT_EQ(t->fs.white_level, 255 * 3 + 1);
  }
}

TEST(KodakEasy, RowsPastTheEndRepeatPromptly) {
  // A stored row of 16 MiB in a file of six bytes: the rows after the first
  // repeat it and the masked columns are not walked again.
  test_context t({1, 2, 3, 4, 200, 100});
  set_geometry(*t, geometry{.image_width = 4, .image_height = 1000, .sensor_width = 1 << 24});
  kodak_easy_load_raw(*t);
  for (int r : {0, 1, 999})
    for (int c = 0; c < 4; c++) EXPECT_EQ(sample_at(*t, r, c), unsigned(c + 1)) << r << "," << c;
  EXPECT_EQ(t->fs.black_level, 0); // 300 per row over 2^24 - 4 masked columns
}

TEST(KodakDelta, CompressedAndUncompressedChunks) {
  // 260 columns: a chunk of 256 and one of 4 (whose bit stream is
  // preloaded with 16 bits).  Row 0 is all compressed; row 1 stores its
  // first chunk uncompressed.  Values outside the curve take its ends.
  const int w = 260;
  std::vector<int> row0(w), row1(w);
  for (int c = 0; c < w; c++) {
    row0[c] = (c * 37 + 100) % 4096;
    row1[c] = (c * 53 + 7) % 4096;
  }
  row0[258] = -20;  // below the curve
  row0[259] = 4300; // past it
  row1[0] = 0xD12;  // a length nibble of 13 in the first byte marks the raw chunk
  delta_encoder enc;
  auto d0 = differences(row0);
  enc.chunk(std::vector<int>(d0.begin(), d0.begin() + 256), 256);
  enc.chunk(differences(std::vector<int>(row0.begin() + 256, row0.end())), 4);
  // Uncompressed: 12 bytes per 8 samples, big-endian words.
  for (int g = 0; g < 256; g += 8) {
    byte_writer b(false);
    const int* s = &row1[size_t(g)];
    b.u16((s[0] >> 8) << 12 | s[2]).u16((s[1] >> 8) << 12 | s[3]);
    b.u16(((s[0] >> 4) & 15) << 12 | s[4]).u16(((s[1] >> 4) & 15) << 12 | s[5]);
    b.u16((s[0] & 15) << 12 | s[6]).u16((s[1] & 15) << 12 | s[7]);
    enc.bytes(b.data());
  }
  enc.chunk(differences(std::vector<int>(row1.begin() + 256, row1.end())), 4);

  test_context t(enc.data());
  t->fs.byte_order = 0x4D4D;
  set_geometry(*t, geometry{.image_width = w, .image_height = 2});
  for (size_t i = 0; i < 4096; i++) t->fs.tone_curve[i] = static_cast<uint16_t>(8191 - i);
  t->fs.white_level = 1234;
  kodak_delta_load_raw(*t);
  for (int c = 0; c < w; c++) {
    EXPECT_EQ(sample_at(*t, 0, c), unsigned(8191 - std::clamp(row0[size_t(c)], 0, 4095))) << c;
    EXPECT_EQ(sample_at(*t, 1, c), unsigned(8191 - row1[size_t(c)])) << c;
  }
  EXPECT_EQ(t->fs.white_level, 1234);
}

TEST(KodakYcc, BlocksOfLuminanceAndColorDifferences) {
  // 4 x 2: two blocks of six differences in one chunk of 12 lengths.
  delta_encoder enc;
  enc.chunk({100, 10, 200, -20, 30, -150, 5, -3, 7, 1, -30, 160}, 12);
  test_context t(enc.data());
  set_geometry(*t, geometry{.image_width = 4, .image_height = 2, .cfa_pattern = 0});
  for (size_t i = 0; i < 4096; i++) t->fs.tone_curve[i] = static_cast<uint16_t>(2 * i);
  kodak_ycc_load_raw(*t);
  // Luminance of each pixel and the block's color differences C0, C2;
  // channel values of 0 or below are left at 0.
  const int expect[2][4][3] = {
      {{0, 100, 130}, {0, 110, 140}, {125, 115, 115}, {122, 112, 112}},
      {{50, 200, 230}, {30, 180, 210}, {197, 187, 187}, {198, 188, 188}},
  };
  for (int r = 0; r < 2; r++)
    for (int c = 0; c < 4; c++)
      for (int ch = 0; ch < 3; ch++)
        EXPECT_EQ(t->fs.pixels[size_t(r * 4 + c)][size_t(ch)], 2 * expect[r][c][ch])
            << r << "," << c << " channel " << ch;
}

TEST(KodakDelta, DamagedDataOnlyEverLooksUpTheCurve) {
  std::mt19937 rng(9);
  std::vector<uint8_t> noise(5000);
  for (auto& b : noise) b = static_cast<uint8_t>(rng());
  for (auto loader : {kodak_delta_load_raw, kodak_ycc_load_raw}) {
    test_context t(noise);
    set_geometry(*t, geometry{.image_width = 301,
                              .image_height = 9,
                              .cfa_pattern = loader == kodak_ycc_load_raw ? 0u : 0x94949494u,
                              .half_grid = loader == kodak_ycc_load_raw ? 1 : 0});
    t->fs.tone_curve.fill(7);
    loader(*t);
    int written = 0;
    for (const pixel4& p : t->fs.pixels)
      for (uint16_t v : p) {
        EXPECT_TRUE(v == 0 || v == 7);
        written += v == 7;
      }
    EXPECT_GT(written, 0);
  }
}

namespace {
struct kodak_sample {
  const char* file;
  int width, height;
  int lowest_max, highest_max; // bounds for the largest sample
  int zero_per_mille;          // 8-bit dark areas hold zeros
  friend void PrintTo(const kodak_sample& k, std::ostream* os) { *os << k.file; }
};
class KodakSamples : public testing::TestWithParam<kodak_sample> {};
} // namespace

// The DC50 and uncompressed DC120 samples decode to sensor data that looks
// like a photograph: (nearly) every site nonzero, a plausible top level,
// same-color neighbours (across or down) far closer than samples half a row
// apart, and no row
// of the DC50's four-row bands or of the DC120's four row rotations standing
// out from the others.
TEST_P(KodakSamples, DecodesToAPhotograph) {
  ORTIX_REQUIRE_SAMPLES();
  const kodak_sample& k = GetParam();
  auto s = test::decode_sample(k.file);
  ASSERT_EQ(s.result.status, 0) << s.result.err;
  ASSERT_EQ(s.dump.width, k.width);
  ASSERT_EQ(s.dump.height, k.height);
  auto m = test::measure_mosaic(s.dump, 4, 3);
  EXPECT_LE(m.unwritten * 1000, m.samples * k.zero_per_mille);
  EXPECT_LE(m.max_value, k.highest_max);
  EXPECT_GE(m.max_value, k.lowest_max);
  EXPECT_LT(m.horizontal, m.across / 2);
  EXPECT_LT(m.mean_row_class(), m.across / 2);
  for (int c = 0; c < 4; c++)
    EXPECT_LT(m.row_class[size_t(c)], 1.5 * m.mean_row_class()) << "row class " << c;
}

INSTANTIATE_TEST_SUITE_P(
    RealFiles, KodakSamples,
    testing::Values(kodak_sample{"Kodak_DC50_DC0008L.kdc", 768, 512, 2048, 10000, 1},
                    kodak_sample{"Kodak_DC50_DC0009L.kdc", 768, 512, 2048, 10000, 1},
                    kodak_sample{"Kodak_DC50_DC0010S.kdc", 768, 512, 2048, 10000, 1},
                    kodak_sample{"Kodak_DC50_DC0011M.kdc", 768, 512, 2048, 10000, 1},
                    kodak_sample{"Kodak_DC50_DC0012L.kdc", 768, 512, 2048, 10000, 1},
                    kodak_sample{"Kodak_DC120_P003908.kdc", 848, 976, 64, 255, 200},
                    kodak_sample{"Kodak_DC120_P003909.kdc", 848, 976, 64, 255, 200},
                    kodak_sample{"Kodak_DC120_P003910.kdc", 848, 976, 64, 255, 200}),
    [](const testing::TestParamInfo<kodak_sample>& info) {
      std::string name = info.param.file;
      return name.substr(6, name.size() - 10); // "DC50_DC0008L"
    });

// JPEG-compressed DC120 data is refused with a message that says so.
TEST(KodakSamples, JpegCompressedDc120IsRefused) {
  ORTIX_REQUIRE_SAMPLES();
  for (const char* file :
       {"Kodak_DC120_P003911.kdc", "Kodak_DC120_P003912.kdc", "Kodak_DC120_P003913.kdc",
        "Kodak_DC120_P003914.kdc", "Kodak_DC120_P003915.kdc"}) {
    auto s = test::decode_sample(file);
    EXPECT_EQ(s.result.status, 1) << file;
    EXPECT_EQ(s.result.err,
              "shot.kdc: the image data is JPEG-compressed, which this build does not decode.\n")
        << file;
    EXPECT_TRUE(s.dump.cells.empty()) << file;
  }
}
