// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <map>
#include <string>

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

// The fixed Nikon code: difference length -> code.  Length 0 has two codes,
// 11110 and the all-ones 1111111111.
const std::map<int, std::string> nikon_codes = {
    {5, "00"},        {4, "010"},        {3, "011"},         {6, "100"},    {2, "101"},
    {7, "110"},       {1, "1110"},       {0, "11110"},       {8, "111110"}, {9, "1111110"},
    {11, "11111110"}, {10, "111111110"}, {12, "1111111110"},
};

int bit_length(int v) {
  int n = 0;
  for (unsigned a = static_cast<unsigned>(v < 0 ? -v : v); a; a >>= 1) n++;
  return n;
}

struct nikon_stream {
  bit_writer w;
  void diff(int d) {
    int n = bit_length(d);
    for (char c : nikon_codes.at(n)) w.put(c == '1', 1);
    if (n) w.put(static_cast<uint32_t>(d < 0 ? d + (1 << n) - 1 : d), n);
  }
  void code(const std::string& bits) {
    for (char c : bits) w.put(c == '1', 1);
  }
};

// A file: the curve block at offset 8, then the coded data.
std::vector<uint8_t> nikon_file(bool little, const uint16_t (&pred)[4],
                                const std::vector<uint16_t>& curve, nikon_stream& s,
                                int& data_start) {
  byte_writer b(little);
  b.fill(8, 0);
  for (uint16_t p : pred) b.u16(p);
  b.u16(static_cast<uint32_t>(curve.size()));
  for (uint16_t v : curve) b.u16(v);
  data_start = static_cast<int>(b.size());
  b.bytes(s.w.finish());
  return b.data();
}

std::vector<uint16_t> ramp_curve(size_t n, uint16_t base) {
  std::vector<uint16_t> c(n);
  for (size_t i = 0; i < n; i++) c[i] = static_cast<uint16_t>(base + i);
  return c;
}

void run(test_context& t, int data_start, const geometry& r) {
  set_geometry(*t, r);
  t->fs.curve_offset = 8;
  t->fs.data_start = data_start;
  nikon_compressed_load_raw(*t);
}

} // namespace

TEST(NikonCompressed, PredictorsCodesAndMaskedColumns) {
  // 6 stored columns, the first two masked; two rows.  Row 0 exercises the
  // 5-bit code 00, the 12-bit code and the all-ones zero code.
  for (bool little : {true, false}) {
    const uint16_t pred[4] = {1000, 2000, 3000, 4000};
    nikon_stream s;
    s.diff(-17);                              // col 0: p0 - 17
    s.diff(25);                               // col 1: p1 + 25
    s.diff(-3000);                            // col 2: from col 0
    s.diff(2047);                             // col 3: from col 1
    s.code("1111111111");                     // col 4: zero difference
    s.code("1111111110"), s.w.put(0xFFF, 12); // col 5: +4095
    s.diff(1), s.diff(-1), s.diff(5), s.diff(6), s.diff(0), s.diff(-2);
    int data_start = 0;
    test_context t(nikon_file(little, pred, ramp_curve(8192, 3), s, data_start));
    t->fs.byte_order = little ? 0x4949 : 0x4D4D;
    run(t, data_start,
        geometry{.image_width = 4, .image_height = 2, .sensor_width = 6, .crop_left = 2});
    const unsigned row0[4] = {983 - 3000 + 65536, 2025 + 2047, 983 - 3000 + 65536, 4072 + 4095};
    const unsigned row1[4] = {3006, 3999 + 6, 3006, 3999 + 6 - 2};
    for (int c = 0; c < 4; c++) {
      // The curve has 8192 entries: row 0's wrapped value takes its last.
      unsigned v0 = row0[c] < 8192 ? row0[c] + 3 : 8191 + 3;
      EXPECT_EQ(sample_at(*t, 0, c), v0) << little << " " << c;
      EXPECT_EQ(sample_at(*t, 1, c), row1[c] + 3) << little << " " << c;
    }
  }
}

TEST(NikonCompressed, VerticalPredictionWrapsAndClamps) {
  // Column 0 of rows 0 and 2 share a predictor, as do rows 1 and 3.
  const uint16_t pred[4] = {65530, 10, 50, 60};
  nikon_stream s;
  for (int d : {10, 0, 7, 0, 100, 0, -3, 0}) s.diff(d);
  int data_start = 0;
  test_context t(nikon_file(true, pred, ramp_curve(100, 1000), s, data_start));
  run(t, data_start, geometry{.image_width = 2, .image_height = 4});
  // 65530 + 10 wraps to 4; 4 + 100 = 104 is past the 100-entry curve.
  const unsigned expect[4][2] = {{1004, 1010}, {1057, 1060}, {1099, 1010}, {1054, 1060}};
  for (int r = 0; r < 4; r++)
    for (int c = 0; c < 2; c++) EXPECT_EQ(sample_at(*t, r, c), expect[r][c]) << r << "," << c;
}

TEST(NikonCompressed, DamagedCurveAndEndlessRows) {
  // No curve: the predicted values are stored as they are.  A stored row far
  // longer than the data decodes the visible part and ends promptly.
  const uint16_t pred[4] = {100, 200, 300, 400};
  nikon_stream s;
  for (int d : {1, 2, 3, 4}) s.diff(d);
  int data_start = 0;
  test_context t(nikon_file(false, pred, {}, s, data_start));
  t->fs.byte_order = 0x4D4D;
  run(t, data_start, geometry{.image_width = 4, .image_height = 3, .sensor_width = 1 << 30});
  const unsigned expect[3][4] = {{101, 202, 104, 206}, {300, 400, 300, 400}, {101, 202, 101, 202}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) EXPECT_EQ(sample_at(*t, r, c), expect[r][c]) << r << "," << c;
}

TEST(NikonCompressed, CurveThatRunsOffTheEndOfTheFile) {
  // The curve block comes last and claims 1000 entries; the file holds three
  // and maybe one byte of the fourth.  Entries past the end read as 0, a cut
  // one keeps its byte, and the read ran past the end.
  struct end_case {
    bool little, cut;
    unsigned fourth_entry;
  };
  for (end_case e :
       {end_case{true, true, 0x000A}, end_case{false, true, 0x0A00}, end_case{true, false, 0}}) {
    SCOPED_TRACE(std::string(e.little ? "little-endian" : "big-endian") + (e.cut ? ", cut" : ""));
    nikon_stream s;
    for (int k = 0; k < 4; k++) s.diff(0);
    byte_writer b(e.little);
    b.bytes(s.w.finish());
    const int curve_offset = static_cast<int>(b.size());
    for (uint16_t p : {3, 1000, 2, 5}) b.u16(p);
    b.u16(1000).u16(7).u16(8).u16(9);
    if (e.cut) b.u8(0x0A);
    test_context t(b.data());
    t->fs.byte_order = e.little ? 0x4949 : 0x4D4D;
    set_geometry(*t, geometry{.image_width = 2, .image_height = 2});
    t->fs.curve_offset = curve_offset;
    t->fs.data_start = 0;
    nikon_compressed_load_raw(*t);
    // Predictors 3 and 1000 (clamped to entry 999) in row 0, 2 and 5 in row 1.
    EXPECT_EQ(sample_at(*t, 0, 0), e.fourth_entry);
    EXPECT_EQ(sample_at(*t, 0, 1), 0);
    EXPECT_EQ(sample_at(*t, 1, 0), 9);
    EXPECT_EQ(sample_at(*t, 1, 1), 0);
    EXPECT_TRUE(t->in_file.overran());
  }
}
