// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/fuji_phase_leaf.h"
#include "decoders/raster_fixture.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::byte_writer;
using ortix::test::sample_at;
using ortix::test::samples_of;
using ortix::test::set_picture;
using ortix::test::test_context;

namespace {

// Stored rows of 16-bit words, every word distinct: 1000 * (row + 1) + column.
std::vector<uint8_t> numbered_rows(int rows, int width, bool little) {
  byte_writer w(little);
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < width; c++) w.u16(static_cast<uint32_t>(1000 * (r + 1) + c));
  return w.data();
}

uint16_t numbered(int r, int c) {
  return static_cast<uint16_t>(1000 * (r + 1) + c);
}

// How often each value occurs in the grid (zero cells left out).
std::map<uint16_t, int> census(const context& ctx) {
  std::map<uint16_t, int> n;
  for (const pixel4& p : ctx.fs.pixels)
    for (uint16_t v : p)
      if (v) n[v]++;
  return n;
}

} // namespace

// ---------------------------------------------------------------- Fuji

TEST(FujiLoadRaw, LayoutZeroPlacesTwoDiagonalWidthsPerRow) {
  // fuji_diag_width 4: 8 words of each stored row are used; the 9th and
  // 10th lie beyond and must not appear anywhere.
  test_context t(numbered_rows(3, 10, false));
  t->fs.byte_order = 0x4D4D;
  t->fs.fuji_layout = 0;
  t->fs.fuji_diag_width = 4;
  t->fs.sensor_width = 10;
  t->fs.sensor_height = 3;
  set_picture(*t, 4 + 3, 4 + 3 - 1, 0x49494949);
  fuji_load_raw(*t);

  EXPECT_EQ(sample_at(*t, 3, 0), numbered(0, 0)); // (0,0) -> (diag-1, 0)
  EXPECT_EQ(sample_at(*t, 3, 1), numbered(0, 1)); // (0,1) -> (diag-1, 1)
  EXPECT_EQ(sample_at(*t, 4, 1), numbered(1, 0)); // (1,0) -> (diag, 1)
  EXPECT_EQ(sample_at(*t, 0, 4), numbered(0, 7)); // last used word, top right
  EXPECT_EQ(sample_at(*t, 5, 2), numbered(2, 0));

  auto n = census(*t);
  for (int r = 0; r < 3; r++) {
    for (int c = 0; c < 8; c++) EXPECT_EQ(n[numbered(r, c)], 1) << r << "," << c;
    EXPECT_EQ(n.count(numbered(r, 8)) + n.count(numbered(r, 9)), 0u);
  }
  EXPECT_EQ(n.size(), 24u);
}

TEST(FujiLoadRaw, LayoutOneAndTheSecondarySamplesOfEachRow) {
  // Rows hold 4 primary then 4 secondary words (sensor_width doubled by the
  // camera rules); data_start moved by one half row selects the secondary.
  for (int secondary = 0; secondary < 2; secondary++) {
    SCOPED_TRACE(secondary);
    test_context t(numbered_rows(4, 8, true));
    t->fs.fuji_layout = 1;
    t->fs.fuji_diag_width = 4;
    t->fs.sensor_width = 8;
    t->fs.sensor_height = 4;
    t->in_file.seek(4 * 2 * secondary, SEEK_SET);
    set_picture(*t, 4 + (4 >> 1), 4 + (4 >> 1) - 1, 0x94949494);
    fuji_load_raw(*t);

    // Secondary rows read words 4..7 of stored row r, then words 0..3 of
    // row r + 1 (the last row runs off the end of the file).
    auto word = [&](int r, int c) {
      int i = c + 4 * secondary;
      return numbered(r + i / 8, i % 8);
    };
    EXPECT_EQ(sample_at(*t, 3, 0), word(0, 0)); // diag-1-c+r/2, c+(r+1)/2
    EXPECT_EQ(sample_at(*t, 0, 3), word(0, 3));
    EXPECT_EQ(sample_at(*t, 3, 1), word(1, 0));
    EXPECT_EQ(sample_at(*t, 3, 2), word(2, 1));
    EXPECT_EQ(sample_at(*t, 4, 1), word(2, 0));
    EXPECT_EQ(sample_at(*t, 4, 2), word(3, 0));
    EXPECT_EQ(sample_at(*t, 1, 5), word(3, 3));
    auto n = census(*t);
    for (int r = 0; r < 4 - secondary; r++)
      for (int c = 0; c < 4; c++) EXPECT_EQ(n[word(r, c)], 1) << r << "," << c;
  }
}

TEST(FujiLoadRaw, ClaimsBeyondTheGridStopAtItsEdge) {
  // A diagonal width and a row count far beyond a 6 x 5 grid, rows wider
  // than the file: only what fits the grid is stored, the rest is passed over.
  test_context t(numbered_rows(2, 6, true));
  t->fs.fuji_layout = 0;
  t->fs.fuji_diag_width = 3;
  t->fs.sensor_width = 1 << 28;
  t->fs.sensor_height = 1 << 30;
  set_picture(*t, 6, 5, 0x94949494);
  fuji_load_raw(*t);
  EXPECT_EQ(sample_at(*t, 2, 0), numbered(0, 0));
  EXPECT_EQ(sample_at(*t, 0, 3), numbered(0, 5));
  // The second stored row lies past the end: the row keeps what it held.
  EXPECT_EQ(sample_at(*t, 3, 1), numbered(0, 0));
}

// ---------------------------------------------------------------- Phase One

TEST(PhaseOneLoadRaw, ScrambleWordsAndMasks) {
  struct scramble_case {
    int compression;
    uint16_t key_a, key_b, w0, w1, out0, out1;
  };
  const scramble_case cases[] = {
      // Keys 0, mask 0x5555: the odd-numbered bits change places.
      {1, 0, 0, 0xFFFF, 0x0000, 0x5555, 0xAAAA},
      {1, 0, 0, 0xAAAA, 0x5555, 0x0000, 0xFFFF},
      // Keys 0, mask 0x1354: the bits outside 0x1354 change places.
      {2, 0, 0, 0xFFFF, 0x0000, 0x1354, 0xECAB},
      // The keys are applied before the exchange.
      {1, 0x00FF, 0xFF00, 0x00FF, 0xFF00, 0x0000, 0x0000},
      {2, 0x1234, 0xABCD, 0x0F0F, 0xF0F0, 0x5939, 0x1F3F},
  };
  for (const scramble_case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.w0 << " " << k.w1 << " " << k.key_a);
    for (bool little : {true, false}) {
      byte_writer w(little);
      w.u16(0x7777).u16(k.key_a).u16(k.key_b); // keys at curve_offset 2
      w.u16(0).u16(0);                         // a masked row above the picture
      w.u16(k.w0).u16(k.w1);
      test_context t(w.data());
      t->fs.byte_order = little ? 0x4949 : 0x4D4D;
      t->fs.curve_offset = 2;
      t->fs.compression = k.compression;
      t->fs.data_start = 6;
      t->fs.crop_top = 1;
      t->fs.sensor_width = 2;
      set_picture(*t, 2, 1, 0x94949494);
      phase_one_load_raw(*t);
      EXPECT_EQ(sample_at(*t, 0, 0), k.out0);
      EXPECT_EQ(sample_at(*t, 0, 1), k.out1);
      EXPECT_EQ(t->fs.white_level, 65535);
    }
  }
}

TEST(PhaseOneLoadRaw, CropAndOddRows) {
  // Rows of 5 words, the picture 3 x 2 from column 1 of stored row 1; the
  // last word of each row has no partner and is paired with zero.
  byte_writer w(true);
  w.u16(0).u16(0); // keys
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++) w.u16(static_cast<uint32_t>(0x100 * r + c));
  test_context t(w.data());
  t->fs.curve_offset = 0;
  t->fs.compression = 1;
  t->fs.data_start = 4;
  t->fs.crop_top = 1;
  t->fs.crop_left = 2;
  t->fs.sensor_width = 5;
  t->fs.sensor_height = 3;
  set_picture(*t, 3, 2, 0x94949494);
  phase_one_load_raw(*t);
  auto swap_odd = [](uint16_t self, uint16_t other) {
    return static_cast<uint16_t>((self & 0x5555) | (other & 0xAAAA));
  };
  for (int r = 0; r < 2; r++) {
    uint16_t base = static_cast<uint16_t>(0x100 * (r + 1));
    EXPECT_EQ(sample_at(*t, r, 0), swap_odd(base + 2, base + 3));
    EXPECT_EQ(sample_at(*t, r, 1), swap_odd(base + 3, base + 2));
    EXPECT_EQ(sample_at(*t, r, 2), swap_odd(base + 4, 0));
  }
}

namespace {

// Encoder for the Phase One compressed coding: per row and per group of 8
// columns a length for the even and one for the odd columns (the shortest that
// holds every difference of the group, else raw 16-bit values), coded by
// group codes; each row is padded to a whole 32-bit word.
class phase_one_encoder {
public:
  explicit phase_one_encoder(bool little) : out_(little) {}

  void row(const std::vector<uint16_t>& samples, size_t stored) {
    size_t padded = (stored + 7) & ~size_t(7), full = stored & ~size_t(7);
    int predictor[2] = {0, 0};
    auto at = [&](size_t c) { return c < samples.size() ? int(samples[c]) : 0; };
    for (size_t c = 0; c < padded; c++) {
      if (c >= full) {
        length_[0] = length_[1] = 14;
      } else if (c % 8 == 0) {
        for (int k = 0; k < 2; k++) {
          int need = 5, p = predictor[k];
          for (size_t i = c + size_t(k); i < c + 8; i += 2) {
            int d = at(i) - p;
            p = at(i);
            while (need < 14 && (d > (1 << (need - 1)) || d < 1 - (1 << (need - 1)))) need++;
          }
          code_length(k, need);
        }
      }
      size_t k = c & 1;
      int s = at(c);
      if (length_[k] == 14)
        put(static_cast<uint32_t>(s), 16);
      else
        put(static_cast<uint32_t>(s - predictor[k] - 1 + (1 << (length_[k] - 1))), length_[k]);
      predictor[k] = s;
    }
    while (bits_ % 32) put(0, 1);
  }

  std::vector<uint8_t>& data() { return out_.data(); }
  int lone_ones = 0; // how many group codes kept the previous length

private:
  void code_length(int k, int length) {
    if (length == length_[k]) {
      put(1, 1);
      lone_ones++;
      return;
    }
    size_t i = static_cast<size_t>(
        std::find(phase_one_length_table.begin(), phase_one_length_table.end(), length) -
        phase_one_length_table.begin());
    int zeros = static_cast<int>(i / 2) + 1;
    put(0, zeros);
    if (zeros < 5) put(1, 1);
    put(static_cast<uint32_t>(i % 2), 1);
    length_[k] = length;
  }

  void put(uint32_t v, int n) {
    for (int i = n - 1; i >= 0; i--) {
      word_ = word_ << 1 | ((v >> i) & 1);
      if (++bits_ % 32 == 0) out_.u32(word_), word_ = 0;
    }
  }

  byte_writer out_;
  uint32_t word_ = 0;
  long bits_ = 0;
  int length_[2] = {-1, -1};
};

// Samples whose differences need every length of the table: the spread
// changes from group to group.
std::vector<std::vector<uint16_t>> varied_rows(int rows, int width) {
  static const int spread[] = {3, 20, 60, 100, 250, 500, 1000, 2000, 4000, 30000, 3};
  std::vector<std::vector<uint16_t>> out(static_cast<size_t>(rows));
  uint32_t h = 12345;
  for (int r = 0; r < rows; r++)
    for (int c = 0; c < width; c++) {
      h = h * 1103515245u + 12345u;
      int amp = spread[(c / 8 + r) % 11];
      int v = 32768 + 7 * c + r + static_cast<int>((h >> 8) % static_cast<uint32_t>(2 * amp)) - amp;
      out[static_cast<size_t>(r)].push_back(static_cast<uint16_t>(std::clamp(v, 0, 65535)));
    }
  return out;
}

} // namespace

TEST(PhaseOneLoadRawC, RoundTripWithCropAndRawTail) {
  // 36 columns: four full groups, then columns 32..39 as raw values.
  const int stored_w = 36, stored_h = 12, top = 2, left = 3;
  auto rows = varied_rows(stored_h, stored_w);
  for (bool little : {true, false}) {
    SCOPED_TRACE(little);
    phase_one_encoder enc(little);
    for (auto& r : rows) enc.row(r, stored_w);
    EXPECT_GT(enc.lone_ones, 0);
    test_context t(enc.data());
    t->fs.byte_order = little ? 0x4949 : 0x4D4D;
    t->fs.sensor_width = stored_w;
    t->fs.sensor_height = stored_h;
    t->fs.crop_top = top;
    t->fs.crop_left = left;
    set_picture(*t, stored_w - left - 1, stored_h - top - 1, 0x94949494);
    phase_one_load_raw_c(*t);
    auto got = samples_of(*t);
    for (int r = 0; r < t->fs.image_height; r++)
      for (int c = 0; c < t->fs.image_width; c++)
        ASSERT_EQ(got[size_t(r)][size_t(c)], rows[size_t(r + top)][size_t(c + left)])
            << r << "," << c;
    EXPECT_EQ(t->fs.white_level, 16383);
  }
}

TEST(PhaseOneLoadRawC, FiveZeroBitsSelectRawValuesOrLength13) {
  // One group: 00000 0 gives the even columns length 14 (raw 16-bit
  // values), 00000 1 the odd columns length 13, with the extreme
  // differences +4096 and -4095 among them.  Big-endian words carry the
  // bits in the order written.
  ortix::test::bit_writer b;
  b.put(0b000000, 6);
  b.put(0b000001, 6);
  const int diff[4] = {4096, -4095, 5, -3};
  for (int i = 0; i < 4; i++) {
    b.put(static_cast<uint32_t>(0xBEEF + i), 16);
    b.put(static_cast<uint32_t>(diff[i] - 1 + 4096), 13);
  }
  test_context t(b.finish());
  t->fs.byte_order = 0x4D4D;
  t->fs.sensor_width = 8;
  t->fs.sensor_height = 1;
  set_picture(*t, 8, 1, 0x94949494);
  phase_one_load_raw_c(*t);
  const uint16_t expect[8] = {0xBEEF, 4096, 0xBEF0, 1, 0xBEF1, 6, 0xBEF2, 3};
  for (int c = 0; c < 8; c++) EXPECT_EQ(sample_at(*t, 0, c), expect[c]) << c;
}

TEST(PhaseOneLoadRawC, DataPastTheEndDecodesAsFillerWithoutEndlessWork) {
  // An empty stream yields one bits only: the first row keeps the initial
  // lengths (8) and adds 2^7 per column of each parity; its raw tail sets the
  // lengths to 14, so every later row is raw 0xFFFF.  Rows claimed far below
  // the end are still reached at once.
  struct end_case {
    int top, height;
  };
  for (end_case e : {end_case{0, 3}, end_case{1000000000, 2000000000}}) {
    test_context t(std::vector<uint8_t>{});
    t->fs.sensor_width = 10;
    t->fs.sensor_height = e.height;
    t->fs.crop_top = e.top;
    set_picture(*t, 10, 3, 0x94949494);
    phase_one_load_raw_c(*t);
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 10; c++) {
        uint16_t want = (r + e.top == 0 && c < 8) ? uint16_t(128 * (c / 2 + 1)) : 0xFFFF;
        EXPECT_EQ(sample_at(*t, r, c), want) << r << "," << c;
      }
  }
}

TEST(PhaseOneReadBits, WordsInFileOrderMostSignificantFirst) {
  for (bool little : {true, false}) {
    byte_writer w(little);
    w.u32(0x12345678).u32(0x9ABCDEF0);
    test_context t(w.data());
    t->fs.byte_order = little ? 0x4949 : 0x4D4D;
    phase_one_bits bits(*t);
    EXPECT_EQ(phase_one_read_bits(bits, 4), 0x1u);
    EXPECT_EQ(phase_one_read_bits(bits, 32), 0x23456789u); // across the word boundary
    EXPECT_EQ(phase_one_read_bits(bits, 0), 0u);           // reset: the rest is dropped
    EXPECT_EQ(phase_one_read_bits(bits, 8), 0xFFu);        // past the end
  }
}

// ---------------------------------------------------------------- Leaf

TEST(LeafLoadRaw, ThreePlanesInBandsOf32Rows) {
  // 70 rows: bands start at 0 and 32; the band at 64 fails the test
  // (64 < 70 - 32 is false) and its rows stay zero although data is there.
  const int w = 3, h = 70, stored = 4;
  byte_writer bw(false);
  for (int band = 0; band < 96; band += 32)
    for (int k = 0; k < 3; k++)
      for (int r = band; r < band + 32; r++)
        for (int c = 0; c < stored; c++) bw.u16(static_cast<uint32_t>(1 + r * 100 + k * 10 + c));
  test_context t(bw.data());
  t->fs.byte_order = 0x4D4D;
  t->fs.sensor_width = stored;
  set_picture(*t, w, h, 0);
  leaf_load_raw(*t);
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) {
      const pixel4& p = t->fs.pixels[size_t(r * w + c)];
      for (int k = 0; k < 3; k++)
        ASSERT_EQ(p[size_t(k)], r < 64 ? 1 + r * 100 + k * 10 + c : 0) << r << "," << c << "," << k;
      ASSERT_EQ(p[3], 0);
    }
}
