// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include "output/writers.h"
#include "processing/picture_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// The byte B4 holds two-bit colors, lowest bits first: 0, 1 for the even row and 3, 2 for the odd
// row. The second green is therefore channel 3, where the 0x94 layout has channel 1.
constexpr uint32_t rggb = 0xB4B4B4B4; // R G / G3 B after the second-green renumbering

// Writes exactly four floats, so dst must have room for all four channels even when the picture
// has three colors.
void set_mul(float* dst, std::array<float, 4> v) {
  std::copy(v.begin(), v.end(), dst);
}

// Gathers the raw array into a std::array, so that EXPECT_EQ compares the values and not the
// pointers.
std::array<float, 4> mul_of(const float* m) {
  return {m[0], m[1], m[2], m[3]};
}

} // namespace

// The factor is the largest power of two that keeps white minus black within 65535. For white 4351
// and black 256 the range is 4095; 16 gives 65520, while 32 would overflow. A range of 32768 is
// already in the upper half, so its factor is 1.
TEST(ScaleAndBalance, HeadroomShiftsTheWhiteLevelIntoTheUpperHalf) {
  struct row {
    int white, black, scaled_white;
    float factor;
  };
  const row cases[] = {
      {4095, 0, 65520, 16}, {4351, 256, 65520, 16}, {1000, 0, 64000, 64},
      {32768, 0, 32768, 1}, {65535, 0, 65535, 1},   {16383, 0, 65532, 4},
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 2, 2, 0);
    t->fs.white_level = c.white;
    t->fs.black_level = c.black;
    t->fs.color_count = 3;
    set_mul(t->fs.pre_mul, {1, 1, 1, 0});
    // Channel 0 sits at white and must land on the scaled white level; channel 1 is one step above
    // black, so its result is the factor itself.
    cell(*t, 0, 0) = {uint16_t(c.white), uint16_t(c.black + 1), 0, 0};
    scale_and_balance(*t);
    EXPECT_EQ(t->fs.white_level, c.scaled_white) << c.white;
    EXPECT_EQ(t->fs.clip_level, c.scaled_white) << c.white;
    EXPECT_EQ(mul_of(t->fs.pre_mul),
              (std::array<float, 4>{c.factor, c.factor, c.factor, c.factor}));
    EXPECT_EQ(cell(*t, 0, 0)[0], c.scaled_white);
    EXPECT_EQ(cell(*t, 0, 0)[1], uint16_t(c.factor));
  }
}

// Red is scaled by 1.5 x 16 = 24 and green by 16. Red 3000 above black would become 72000 and is
// cut to the clip level, 2500 gives exactly 60000, and blue 50, below black 100, becomes 0 instead
// of wrapping round.
TEST(ScaleAndBalance, SamplesAreBlackSubtractedTruncatedAndClamped) {
  for (int clip : {1, 0}) {
    test_context t;
    set_picture(*t, 3, 1, 0);
    t->opt.opt_clip = clip;
    t->fs.white_level = 4095 + 100;
    t->fs.black_level = 100;
    set_mul(t->fs.pre_mul, {1.5f, 1, 1, 0});
    cell(*t, 0, 0) = {100 + 3000, 100 + 4095, 50,
                      0};                     // red over white once scaled; blue below black
    cell(*t, 0, 1) = {100 + 2500, 101, 0, 0}; // within range; green just above black
    // Green is 5095 above black, which scales to 81520, past both possible limits.
    cell(*t, 0, 2) = {100 + 4095, 4095 + 100 + 1000, 0, 0};
    scale_and_balance(*t);
    EXPECT_EQ(t->fs.white_level, 65520);
    EXPECT_EQ(t->fs.clip_level, clip ? 65520 : 65535);
    EXPECT_EQ(cell(*t, 0, 0), (pixel4{uint16_t(clip ? 65520 : 65535), 65520, 0, 0}));
    EXPECT_EQ(cell(*t, 0, 1), (pixel4{60000, 16, 0, 0}));
    // Above the white level only -n keeps the excess.
    EXPECT_EQ(cell(*t, 0, 2)[1], clip ? 65520 : 65535);
    EXPECT_EQ(cell(*t, 0, 2)[2], 0) << "an empty site stays empty";
  }
}

TEST(ScaleAndBalance, BrightnessActsHereExceptForTheEightBitWriterAtOneOrMore) {
  struct row {
    file_format format;
    int bits;
    float brightness;
    int white;
    const char* report;
  };
  const row cases[] = {
      {file_format::ppm, 8, 2.0f, 65520,
       "Scaling with black=0, pre_mul[] = 16.000000 16.000000 16.000000 16.000000\n"},
      {file_format::ppm, 8, 0.5f, 32760,
       "Scaling with black=0, pre_mul[] = 8.000000 8.000000 8.000000 8.000000\n"},
      {file_format::ppm, 16, 2.0f, 65535,
       "Scaling with black=0, pre_mul[] = 32.000000 32.000000 32.000000 32.000000\n"},
      {file_format::psd, 16, 0.5f, 32760,
       "Scaling with black=0, pre_mul[] = 8.000000 8.000000 8.000000 8.000000\n"},
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 1, 1, 0);
    t->opt.opt_format = c.format, t->opt.opt_bits = c.bits;
    t->opt.opt_brightness = c.brightness;
    t->opt.opt_verbose = 1;
    cell(*t, 0, 0) = {4095, 0, 0, 0};
    scale_and_balance(*t);
    EXPECT_EQ(t->fs.white_level, c.white) << c.brightness;
    EXPECT_EQ(t.err_text(), c.report);
  }
}

TEST(ScaleAndBalance, AutomaticMultipliersAreReciprocalMeansOfUnsaturatedSamples) {
  test_context t;
  set_picture(*t, 4, 2, rggb);
  t->opt.opt_auto_wb = 1;
  t->fs.black_level = 10;
  t->fs.white_level = 1010; // maximum 1000: samples above 975 after black are left out
  set_mul(t->fs.pre_mul, {1, 1, 0.25f, 0});
  // Red 110 and 310 (mean 200), greens 110 (mean 100), blue absent, and one
  // near-saturated red that must not count.
  fill_mosaic(*t, [](int r, int c) {
    int color = color_at(rggb, r, c);
    if (color == 0) return c == 0 ? 110 : c == 2 ? 310 : 0;
    if (color == 2) return 0;
    return 110;
  });
  // After black this is 990, above the 975 limit. Counting it would raise the red mean from 200 to
  // about 463 and change every normalised multiplier.
  cell(*t, 1, 1)[0] = 1000; // a blue site also holding a saturated red value
  scale_and_balance(*t);
  // Before normalisation: red 1/200, greens 1/100, blue keeps 0.25; the
  // smallest (red) becomes 1, then the headroom factor 2^6 for 1000.
  const float k = 64;
  EXPECT_FLOAT_EQ(t->fs.pre_mul[0], 1 * k);
  EXPECT_FLOAT_EQ(t->fs.pre_mul[1], 2 * k);
  EXPECT_FLOAT_EQ(t->fs.pre_mul[2], 0.25f * 200 * k);
  EXPECT_FLOAT_EQ(t->fs.pre_mul[3], 2 * k);
}

// The sources disagree on purpose, so the result shows which one was used: blue comes out as 4
// from the picture, 3 from the camera and 1 from the white block. When the camera multipliers are
// unusable, the preset 1.5, 1, 1.25 stays and a warning is printed.
TEST(ScaleAndBalance, CameraWhiteBalanceChoices) {
  struct row {
    const char* name;
    int auto_wb;
    std::array<float, 4> camera_mul;
    bool white_block;
    std::array<float, 4> expected; // before the headroom factor 16
    const char* message;
  };
  const row cases[] = {
      // camera_mul[0] = -1 asks for the picture's own statistic.
      {"statistic", 0, {-1, 1, 0, 0}, false, {2, 1, 4, 1}, ""},
      // With -a as well, usable camera multipliers win.
      {"camera wins", 1, {2, 1, 3, 1}, false, {2, 1, 3, 1}, ""},
      // The white sample block comes first when it has every color.
      {"white block", 0, {2, 1, 3, 1}, true, {4, 2, 1, 2}, ""},
      {"unusable",
       0,
       {0, 1, 0, 0},
       false,
       {1.5f, 1, 1.25f, 1},
       "test.raw: Cannot use camera white balance.\n"},
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 2, 2, rggb);
    t->opt.opt_camera_wb = 1;
    t->opt.opt_auto_wb = c.auto_wb;
    set_mul(t->fs.pre_mul, {1.5f, 1, 1.25f, 0});
    set_mul(t->fs.camera_mul, c.camera_mul);
    // Mean red 100, greens 200, blue 50.
    cell(*t, 0, 0)[0] = 100;
    cell(*t, 0, 1)[1] = 200;
    cell(*t, 1, 0)[3] = 200;
    cell(*t, 1, 1)[2] = 50;
    if (c.white_block)
      for (int n = 0; n < 8; n++)
        for (int k = 0; k < 8; k++) {
          // Reciprocals of 100, 200 and 400 divided by the smallest give 4, 2 and 1; the second
          // green matches the first.
          int color = color_at(rggb, n, k);
          t->fs.white_sample_block[n][k] = uint16_t(color == 0 ? 100 : color == 2 ? 400 : 200);
        }
    scale_and_balance(*t);
    std::array<float, 4> got = mul_of(t->fs.pre_mul);
    for (float& m : got) m /= 16;
    for (int i = 0; i < 4; i++)
      EXPECT_FLOAT_EQ(got[size_t(i)], c.expected[size_t(i)]) << c.name << i;
    EXPECT_EQ(t.err_text(), c.message) << c.name;
  }
}

// With no matrix, red 2 x 0.5 and blue 4 x 0.25 both become 1 and green stays 3, which is already
// normalised. With a matrix the two scales are ignored, and 2, 3, 4 divided by 2 give 1, 1.5, 2.
TEST(ScaleAndBalance, FourthMultiplierRedBlueAndUnusableMultipliers) {
  struct row {
    const char* name;
    int colors, matrix;
    std::array<float, 4> pre_mul;
    std::array<float, 4> expected; // before the headroom factor 16
  };
  const row cases[] = {
      {"three colors take green", 3, 0, {2, 3, 4, 0}, {1, 3, 1, 3}},
      {"four colors take 1", 4, 0, {2, 3, 4, 0}, {1, 3, 1, 1}},
      {"matrix in use: no -r/-l here", 3, 1, {2, 3, 4, 0}, {1, 1.5f, 2, 1.5f}},
      // A zero multiplier takes the smallest usable one instead of blanking
      // its channel or dividing by zero.
      {"zero green", 3, 1, {2, 0, 4, 0}, {1, 1, 2, 1}},
      {"nothing usable", 3, 1, {0, 0, 0, 0}, {1, 1, 1, 1}},
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 1, 1, 0);
    t->opt.opt_red_scale = 0.5f;
    t->opt.opt_blue_scale = 0.25f;
    t->fs.color_count = c.colors;
    t->fs.matrix_ready = c.matrix;
    set_mul(t->fs.pre_mul, c.pre_mul);
    scale_and_balance(*t);
    std::array<float, 4> got = mul_of(t->fs.pre_mul);
    for (float& m : got) m /= 16;
    for (int i = 0; i < 4; i++)
      EXPECT_FLOAT_EQ(got[size_t(i)], c.expected[size_t(i)]) << c.name << i;
  }
}

// The largest sample minus black, 1200 - 200 = 1000, stands in for the unusable range. The second
// sample gives (700 - 200) x 64 = 32000.
TEST(ScaleAndBalance, WhiteLevelAtOrBelowBlackIsMeasuredFromThePicture) {
  test_context t;
  set_picture(*t, 2, 1, 0);
  t->fs.white_level = 100;
  t->fs.black_level = 200;
  cell(*t, 0, 0) = {1200, 700, 0, 0};
  scale_and_balance(*t);
  EXPECT_EQ(t->fs.white_level, 64000); // 1000 x 2^6
  EXPECT_EQ(cell(*t, 0, 0)[0], 64000);
  EXPECT_EQ(cell(*t, 0, 0)[1], 32000);
}

TEST(ScaleAndBalance, SecondGreenMergesForEachBayerLayout) {
  for (uint32_t pattern : {0xB4B4B4B4u, 0x1E1E1E1Eu, 0x4B4B4B4Bu, 0xE1E1E1E1u}) {
    test_context t;
    set_picture(*t, 5, 4, pattern);
    // A range of 65535 makes the factor 1, so any change in a sample comes from the merge alone.
    t->fs.white_level = 65535;
    fill_mosaic(*t, [](int r, int c) { return 1000 + r * 10 + c; });
    auto before = t->fs.pixels;
    scale_and_balance(*t);
    // Clears the high bit of a two-bit color when its low bit is set: 3 becomes 1, while 0, 1 and
    // 2 stay. B4 turns into 94.
    uint32_t merged = pattern & ~((pattern & 0x55555555u) << 1);
    EXPECT_EQ(t->fs.cfa_pattern, merged) << std::hex << pattern;
    EXPECT_EQ(t->fs.color_count, 3);
    for (int r = 0; r < 4; r++)
      for (int c = 0; c < 5; c++) {
        pixel4 want = before[size_t(r * 5 + c)];
        // The second green is copied into channel 1, not moved, so channel 3 still holds it
        // afterwards.
        if (color_at(pattern, r, c) == 3) want[1] = want[3];
        EXPECT_EQ(cell(*t, r, c), want) << std::hex << pattern << " " << r << "," << c;
      }
  }
}

// Each green gets half the coefficient, so equal greens give the same output as before: -0.4 x 500
// equals twice -0.2 x 500. The pattern and samples must stay as they were, with no merge.
TEST(ScaleAndBalance, FourColorSplitHalvesTheGreenColumn) {
  test_context t;
  set_picture(*t, 2, 2, rggb);
  t->opt.opt_four_color = 1;
  t->fs.white_level = 65535;
  const float m[3][4] = {{1.5f, -0.4f, -0.1f, 0}, {-0.2f, 1.4f, -0.2f, 0}, {0, -0.6f, 1.6f, 0}};
  std::copy(&m[0][0], &m[0][0] + 12, &t->fs.color_matrix[0][0]);
  fill_mosaic(*t, [](int, int) { return 500; });
  auto before = t->fs.pixels;
  scale_and_balance(*t);
  EXPECT_EQ(t->fs.color_count, 4);
  EXPECT_EQ(t->fs.cfa_pattern, rggb);
  EXPECT_EQ(t->fs.pixels, before);
  for (int r = 0; r < 3; r++) {
    EXPECT_FLOAT_EQ(t->fs.color_matrix[r][1], m[r][1] * 0.5f);
    EXPECT_FLOAT_EQ(t->fs.color_matrix[r][3], m[r][1] * 0.5f);
    EXPECT_FLOAT_EQ(t->fs.color_matrix[r][0], m[r][0]);
  }
}

TEST(ScaleAndBalance, LookupTableOfALargePictureMatchesTheArithmetic) {
  // Every raw value in every channel, in a picture large enough for a table
  // of all 65536 levels, against the same cells scaled a few at a time, too
  // few for any table.  The table ends where the levels stop changing, which
  // the white and black levels, the multipliers, the clip and the brightness
  // move: a table that ends too early gives the last levels wrong.
  struct row {
    int white, black;
    std::array<float, 4> mul;
    int clip;
    float brightness;
  };
  const row cases[] = {
      {3900, 211, {2.13f, 1, 1.37f, 0.91f}, 1, 1}, // 12 bits above black, clipped
      {3900, 211, {2.13f, 1, 1.37f, 0.91f}, 0, 1}, // unclipped: the ceiling is 65535
      {8191, 0, {1, 1, 1, 1}, 1, 1},               // 13 bits, every level but the top used
      {255, 16, {1.9f, 1, 1.2f, 1}, 1, 1},         // 8 bits: a short table
      {65535, 0, {1, 1, 1, 1}, 1, 1},              // no shift: the whole range
      {65535, 1000, {1.5f, 1, 1, 1}, 0, 0.5f},     // dimmed: no level reaches the ceiling
      {4095, 4000, {1, 1, 1, 1}, 1, 2},            // black near white
  };
  const int width = 1024, height = int((size_t(4) << 16) / 1024) + 2;
  constexpr int piece = 7; // cells scaled at once by the arithmetic
  static_assert(!scale_table_pays(piece, 2));
  static_assert(scale_table_pays(size_t(width) * size_t(height), 65536));
  for (const row& c : cases) {
    auto prepare = [&](context& ctx, int w, int h) {
      set_picture(ctx, w, h, 0);
      ctx.opt.opt_clip = c.clip;
      ctx.opt.opt_brightness = c.brightness;
      ctx.fs.white_level = c.white;
      ctx.fs.black_level = c.black;
      ctx.fs.color_count = 3;
      set_mul(ctx.fs.pre_mul, c.mul);
    };
    test_context whole;
    prepare(*whole, width, height);
    for (size_t i = 0; i < whole->fs.pixels.size(); i++)
      for (size_t k = 0; k < 4; k++) whole->fs.pixels[i][k] = uint16_t(i + k * 12345);
    const cell_buffer raw = whole->fs.pixels;
    scale_and_balance(*whole);
    test_context few;
    for (size_t first = 0; first < 65536; first += piece) {
      prepare(*few, piece, 1);
      std::copy_n(raw.begin() + ptrdiff_t(first), piece, few->fs.pixels.begin());
      scale_and_balance(*few);
      ASSERT_TRUE(std::equal(few->fs.pixels.begin(), few->fs.pixels.end(),
                             whole->fs.pixels.begin() + ptrdiff_t(first)))
          << "white " << c.white << ", black " << c.black << ", clip " << c.clip << ", brightness "
          << c.brightness << ", cells from " << first;
    }
  }
}
