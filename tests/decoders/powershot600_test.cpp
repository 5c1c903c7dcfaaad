// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "decoders/powershot600.h"
#include "decoders/raster_fixture.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::sample_at;
using ortix::test::set_picture;
using ortix::test::test_context;

namespace {

constexpr uint32_t ps600_pattern = 0xE1E4E1E4;

// Packs 896 samples the way the camera stores a row.
std::vector<uint8_t> pack_row(const std::vector<int>& p) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i < p.size(); i += 8) {
    const int* s = &p[i];
    b.push_back(uint8_t(s[0] >> 2));
    b.push_back(uint8_t((s[0] & 3) << 6 | (s[1] & 3) << 4 | (s[2] & 3) << 2 | (s[3] & 3)));
    for (int k = 1; k < 8; k++) b.push_back(uint8_t(s[k] >> 2));
    b.push_back(uint8_t((s[7] & 3) << 6 | (s[6] & 3) << 4 | (s[5] & 3) << 2 | (s[4] & 3)));
  }
  return b;
}

} // namespace

TEST(PowerShot600, UnpacksTenBytesIntoEightSamples) {
  uint8_t row[ps600_row_bytes] = {0xFF, 0x1B};
  row[5] = 0x80, row[8] = 0x01, row[9] = 0xE4;
  int p[ps600_row_samples];
  powershot600_unpack_row(row, p);
  const int expect[8] = {1020, 1, 2, 3, 512 + 0, 0 + 1, 0 + 2, 4 + 3};
  for (int i = 0; i < 8; i++) EXPECT_EQ(p[i], expect[i]) << i;

  std::vector<int> ramp(ps600_row_samples);
  for (int i = 0; i < ps600_row_samples; i++) ramp[size_t(i)] = (i * 37) % 1024;
  auto packed = pack_row(ramp);
  powershot600_unpack_row(packed.data(), p);
  for (int i = 0; i < ps600_row_samples; i++) ASSERT_EQ(p[i], ramp[size_t(i)]) << i;
}

TEST(PowerShot600, EvenRowsFirstBlackAndGains) {
  // Five stored rows of a 6-column picture: stored row i carries
  // 100 + 128 (i + 1) in the picture and 104 in the 890 masked columns, so
  // black is 104 - 4 and each site gets gain * 128 (i + 1) / 512.  Stored
  // row 4 lies below black and becomes 0.
  const int width = 6, height = 5;
  std::vector<uint8_t> file;
  for (int i = 0; i < height; i++) {
    std::vector<int> s(ps600_row_samples, 104);
    for (int c = 0; c < width; c++) s[size_t(c)] = i == 4 ? 50 : 100 + 128 * (i + 1);
    auto b = pack_row(s);
    file.insert(file.end(), b.begin(), b.end());
  }
  test_context t(file);
  t->fs.color_count = 4;
  set_picture(*t, width, height, ps600_pattern);
  powershot600_load_raw(*t);

  const int gain[8] = {1141, 1145, 1128, 1109, 1178, 1149, 1128, 1109};
  const int stored_of_row[5] = {0, 3, 1, 4, 2}; // rows 0, 2, 4, then 1, 3
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) {
      int i = stored_of_row[r];
      int want = i == 4 ? 0 : (gain[2 * (r % 4) + c % 2] * 128 * (i + 1)) >> 9;
      EXPECT_EQ(sample_at(*t, r, c), want) << r << "," << c;
    }
  EXPECT_EQ(t->fs.black_level, 0);
  EXPECT_EQ(t->fs.white_level, ((1023 - 100) * 1109) >> 9);
  // No patch for the automatic balance in so small a picture: the fixed
  // balance for 1311 stays, interpolated between 1119 and 1399 by 192 / 280.
  const float f = 192.0f / 280;
  const float rows[4][2] = {{396, 485}, {348, 431}, {448, 508}, {537, 688}};
  for (int k = 0; k < 4; k++)
    EXPECT_FLOAT_EQ(t->fs.pre_mul[k], 1 / (f * rows[k][1] + (1 - f) * rows[k][0])) << k;
  // That balance selects matrix 1.
  EXPECT_EQ(t->fs.matrix_ready, 1);
  EXPECT_FLOAT_EQ(t->fs.color_matrix[0][0], -1203 / 1024.0f);
  EXPECT_FLOAT_EQ(t->fs.color_matrix[2][3], -3409 / 1024.0f);
}

TEST(PowerShot600, FixedWhiteBalanceAtTheTableEnds) {
  // Below the first and above the last temperature the end rows apply alone;
  // on a row its values apply exactly.
  struct wb_case {
    int temperature, row;
  };
  const float values[4][4] = {
      {358, 397, 565, 452}, {390, 367, 499, 517}, {396, 348, 448, 537}, {485, 431, 508, 688}};
  for (wb_case w : {wb_case{500, 0}, wb_case{667, 0}, wb_case{731, 1}, wb_case{2000, 3}}) {
    test_context t;
    powershot600_fixed_wb(*t, w.temperature);
    for (int k = 0; k < 4; k++)
      EXPECT_FLOAT_EQ(t->fs.pre_mul[k], 1 / values[w.row][k]) << w.temperature << " " << k;
  }
}

TEST(PowerShot600, ColorRatiosAgainstTheNeutralLocus) {
  struct color_case {
    bool flash;
    int trim, in0, in1, result, out0, out1;
  };
  const color_case cases[] = {
      {false, 150, -60, 0, 0, -60, 0},   // on the locus: target -38, window -188 .. -18
      {false, 150, -188, 0, 0, -188, 0}, // lower edge of the window
      {false, 150, -189, 0, 1, -188, 0}, // just outside: moved by at most trim
      {false, 150, -17, 0, 1, -18, 0},   // above: moved by at most 20
      {false, 150, 600, 0, 2, 600, 0},   // |miss| of 4 x trim or more
      {false, 150, 0, 500, 2, 0, 500},   // second ratio out of range
      {false, 150, 0, -265, 2, 0, -265},
      {false, 150, -18, -100, 1, -18, -50},  // clipped to -50: target -18
      {false, 150, -91, 250, 1, -92, 250},   // upper branch: target (250*48 >> 10) - 123
      {false, 150, -150, 400, 1, -150, 307}, // clipped to 307: target -109
      {true, 80, -42, 50, 1, -42, 12},       // flash: clipped to 12, target -42
      {true, 80, 3, -200, 1, 3, -104},       // flash: clipped to -104, target 3
      {true, 80, -40, 0, 0, -40, 0},
  };
  for (const color_case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.in0 << " " << k.in1 << " flash " << k.flash);
    test_context t;
    t->fs.flash_flag = k.flash ? 1.0f : 0.0f;
    int ratios[2] = {k.in0, k.in1};
    EXPECT_EQ(powershot600_color(*t, ratios, k.trim), k.result);
    EXPECT_EQ(ratios[0], k.out0);
    EXPECT_EQ(ratios[1], k.out1);
  }
}

namespace {

// A 12 x 32 picture with exactly one block for the automatic balance (rows
// 14..17, columns 10 and 11), every site of a color holding the value given
// for its square: upper[color] on rows 14 and 15, lower[color] on 16 and 17.
void one_block_picture(context& ctx, const int upper[4], const int lower[4]) {
  set_picture(ctx, 12, 32, ps600_pattern);
  ctx.fs.color_count = 4;
  for (int r = 0; r < 32; r++)
    for (int c = 0; c < 12; c++) {
      int color = color_at(ctx.fs.cfa_pattern, r, c);
      ctx.fs.pixels[size_t(r * 12 + c)][size_t(color)] =
          uint16_t(r < 16 ? upper[color] : lower[color]);
    }
}

} // namespace

TEST(PowerShot600, AutoWhiteBalanceChoosesItsPatches) {
  struct wb_case {
    const char* what;
    int upper[4], lower[4];
    float exposure;
    bool used;
    int sums[4]; // both squares added, when the block is used
  };
  const wb_case cases[] = {
      {"neutral", {1024, 986, 500, 500}, {1024, 986, 500, 500}, 0, true, {2048, 1972, 1000, 1000}},
      {"squares differ by 50",
       {1024, 986, 500, 500},
       {1024, 986, 550, 550},
       0,
       true,
       {2048, 1972, 1050, 1050}},
      {"squares differ by 51", {1024, 986, 500, 500}, {1024, 986, 551, 551}, 0, false, {}},
      {"a site at 149", {1024, 986, 149, 149}, {1024, 986, 149, 149}, 0, false, {}},
      {"a site at 1501", {1501, 1445, 500, 500}, {1501, 1445, 500, 500}, 0, false, {}},
      // Ratio -198 misses the locus by 160: moved by trim 150 to -188.
      {"corrected",
       {1024, 826, 500, 500},
       {1024, 826, 500, 500},
       0,
       true,
       {2048, 2 * 836, 1000, 1000}},
      // Exposure 11 narrows trim to 60: moved to -98.
      {"corrected, exposure 11",
       {1024, 826, 500, 500},
       {1024, 826, 500, 500},
       11,
       true,
       {2048, 2 * 926, 1000, 1000}},
  };
  for (const wb_case& k : cases) {
    SCOPED_TRACE(k.what);
    test_context t;
    one_block_picture(*t, k.upper, k.lower);
    t->fs.exposure_value = k.exposure;
    const float before[4] = {0.5f, 0.25f, 0.125f, 2};
    for (int i = 0; i < 4; i++) t->fs.pre_mul[i] = before[i];
    powershot600_auto_wb(*t);
    for (int i = 0; i < 4; i++)
      EXPECT_FLOAT_EQ(t->fs.pre_mul[i], k.used ? 1.0f / float(k.sums[i]) : before[i]) << i;
  }
}

TEST(PowerShot600, MatrixFromTheBalance) {
  struct matrix_case {
    float r1, r2; // pre_mul[1] / pre_mul[2], pre_mul[3] / pre_mul[2]
    bool flash;
    int m;
  };
  const matrix_case cases[] = {
      {1.2f, 0.5f, false, 1}, {1.28f, 0.5f, false, 1}, {1.2f, 0.9f, false, 0},
      {1.5f, 0.5f, false, 3}, {1.5f, 1.0f, false, 4},  {1.5f, 2.5f, false, 0},
      {2.5f, 0.5f, false, 0}, {0.9f, 0.5f, false, 0},  {1.2f, 0.5f, true, 5},
  };
  // Entries [0][0], [1][0] and [2][2] of matrices 0 to 5.
  const int entries[6][3] = {{-190, 1861, 2617}, {-1203, 1388, 3921}, {-615, 1437, 2519},
                             {-190, 2153, 3040}, {-190, 1861, 2617},  {-807, 1388, 2067}};
  for (const matrix_case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.r1 << " " << k.r2 << " flash " << k.flash);
    test_context t;
    t->fs.color_count = 4;
    t->fs.flash_flag = k.flash;
    t->fs.pre_mul[0] = 1, t->fs.pre_mul[2] = 1;
    t->fs.pre_mul[1] = k.r1, t->fs.pre_mul[3] = k.r2;
    powershot600_matrix(*t);
    EXPECT_EQ(t->fs.matrix_ready, 1);
    EXPECT_FLOAT_EQ(t->fs.color_matrix[0][0], entries[k.m][0] / 1024.0f);
    EXPECT_FLOAT_EQ(t->fs.color_matrix[1][0], entries[k.m][1] / 1024.0f);
    EXPECT_FLOAT_EQ(t->fs.color_matrix[2][2], entries[k.m][2] / 1024.0f);
  }
}

TEST(PowerShot600, CorrectedPatchesCountOnlyWhenTheyOutnumberTheOthers200ToOne) {
  // Two blocks, rows 14..17 neutral and rows 18..21 needing correction: one
  // against one, so only the neutral block counts.
  test_context t;
  set_picture(*t, 12, 36, ps600_pattern);
  t->fs.color_count = 4;
  const int neutral[4] = {1024, 986, 500, 500}, off[4] = {1024, 826, 500, 500};
  for (int r = 0; r < 36; r++)
    for (int c = 0; c < 12; c++) {
      int color = color_at(t->fs.cfa_pattern, r, c);
      t->fs.pixels[size_t(r * 12 + c)][size_t(color)] =
          uint16_t(r < 18 ? neutral[color] : off[color]);
    }
  powershot600_auto_wb(*t);
  const int sums[4] = {2048, 1972, 1000, 1000};
  for (int i = 0; i < 4; i++) EXPECT_FLOAT_EQ(t->fs.pre_mul[i], 1.0f / float(sums[i])) << i;
}
