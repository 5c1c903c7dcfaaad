// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "processing/convert.h"
#include "processing/picture_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Copies all twelve coefficients in one run, row by row, three output rows of four inputs. It also
// raises matrix_ready, so a test that wants no matrix has to clear the flag after this call.
void set_matrix(context& ctx, const float (&m)[3][4]) {
  std::copy(&m[0][0], &m[0][0] + 12, &ctx.fs.color_matrix[0][0]);
  ctx.fs.matrix_ready = 1;
}

// Each pixel adds one count to each of the three channels, so this sum must equal the number of
// pixels. The tests use it to catch counts that are lost or made twice.
uint64_t histogram_total(const level_histogram& levels, int channel) {
  uint64_t n = 0;
  for (uint32_t v : levels[size_t(channel)]) n += v;
  return n;
}

} // namespace

TEST(ConvertColors, MatrixProductIsTruncatedAndClampedToTheClipLevel) {
  const float m[3][4] = {{2, -1, 0, 0}, {0.5f, 0.5f, 0, 0}, {-1, 0, 1, 0}};
  // Red of the third cell comes to 2 * 64000 - 1000 = 127000, so the two ceilings show that the
  // clamp follows clip_level and not just the 16-bit limit.
  for (int clip : {60000, 65535}) {
    test_context t;
    set_picture(*t, 3, 1, 0);
    set_matrix(*t, m);
    t->fs.clip_level = clip;
    t->opt.opt_verbose = 1;
    cell(*t, 0, 0) = {1001, 10, 2000, 77}; // 1992, 505.5, 999
    cell(*t, 0, 1) = {100, 300, 50, 0};    // below 0 in red and blue
    cell(*t, 0, 2) = {64000, 1000, 0, 0};  // red far above the ceiling
    const level_histogram levels = convert_colors(*t);
    EXPECT_EQ(t.err_text(), "Converting to sRGB colorspace...\n");
    EXPECT_EQ(cell(*t, 0, 0), (pixel4{1992, 505, 999, 77}));
    EXPECT_EQ(cell(*t, 0, 1), (pixel4{0, 200, 0, 0}));
    EXPECT_EQ(cell(*t, 0, 2), (pixel4{uint16_t(clip), 32500, 0, 0}));
    // A bin covers eight levels, so 1992 lands in bin 249.
    EXPECT_EQ(levels[0][1992 >> 3], 1u);
    EXPECT_EQ(levels[0][0], 1u);
    EXPECT_EQ(levels[2][0], 2u); // the two zeros of blue
    EXPECT_EQ(levels[0][size_t(clip >> 3)], 1u);
    for (int k = 0; k < 3; k++) EXPECT_EQ(histogram_total(levels, k), 3u);
  }
}

TEST(ConvertColors, FourColorsWithAndWithoutMatrix) {
  const float m[3][4] = {{1, 0, 0, 1}, {0, 0.5f, 0, 0.5f}, {0, 0, 1, -1}};
  for (int ready : {0, 1}) {
    test_context t;
    set_picture(*t, 1, 1, 0xE1E4E1E4);
    t->fs.color_count = 4;
    t->fs.clip_level = 65535;
    set_matrix(*t, m);
    // Has to follow set_matrix, which sets the flag to 1.
    t->fs.matrix_ready = ready;
    // With the matrix, red is 100 + 400 = 500, green 100.5 + 200 = 300.5, cut to 300, and blue 300
    // - 400, raised to 0. Without it, green is (201 + 400) / 2, also cut to 300.
    cell(*t, 0, 0) = {100, 201, 300, 400};
    (void)convert_colors(*t);
    // Without a matrix only the two greens are averaged.
    EXPECT_EQ(cell(*t, 0, 0), ready ? (pixel4{500, 300, 0, 400}) : (pixel4{100, 300, 300, 400}));
  }
}

TEST(ConvertColors, CameraColorsPassThroughWithoutMatrix) {
  test_context t;
  set_picture(*t, 2, 1, 0);
  t->fs.clip_level = 1000; // already clamped by earlier stages; not reapplied
  t->opt.opt_verbose = 1;
  cell(*t, 0, 0) = {65535, 8, 7, 3};
  cell(*t, 0, 1) = {1, 2, 3, 4};
  const level_histogram levels = convert_colors(*t);
  EXPECT_EQ(t.err_text(), "Building histograms...\n");
  EXPECT_EQ(cell(*t, 0, 0), (pixel4{65535, 8, 7, 3}));
  // 65535 >> 3 is 8191, the last bin.
  EXPECT_EQ(levels[0][8191], 1u);
  EXPECT_EQ(levels[1][1], 1u);
  // The blue values 7 and 3 are both below 8 and share bin 0.
  EXPECT_EQ(levels[2][0], 2u);
}

TEST(ConvertColors, DocumentModeIsGrayOfEachSiteOwnSample) {
  test_context t;
  set_picture(*t, 2, 2, 0x94949494);
  t->opt.opt_document = 1;
  t->fs.clip_level = 3000;
  // This matrix would turn the first cell's red into 5, so applying it by mistake would show in
  // the gray values.
  const float m[3][4] = {{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 0, 1}};
  set_matrix(*t, m); // ignored in document mode
  cell(*t, 0, 0) = {1000, 5, 5, 5};
  cell(*t, 0, 1) = {5, 2000, 5, 5};
  cell(*t, 1, 0) = {5, 40000, 5, 5}; // above the clip level
  cell(*t, 1, 1) = {5, 5, 16, 5};
  const level_histogram levels = convert_colors(*t);
  EXPECT_EQ(t->fs.color_count, 1);
  const uint16_t gray[4] = {1000, 2000, 3000, 16};
  // Only the first three channels are compared; the fourth is left open here.
  for (int i = 0; i < 4; i++) {
    const pixel4& p = t->fs.pixels[size_t(i)];
    EXPECT_EQ(p[0], gray[i]);
    EXPECT_EQ(p[1], gray[i]);
    EXPECT_EQ(p[2], gray[i]);
  }
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(levels[size_t(k)][1000 >> 3], 1u);
    // The sample of 16 falls into bin 2.
    EXPECT_EQ(levels[size_t(k)][2], 1u);
  }
}

TEST(ConvertColors, EveryKernelGivesTheBytesOfThePlainOne) {
  // Noise over the whole 16-bit range through matrices that send it far
  // below 0 and above the ceiling, to NaN and to infinity; widths that leave
  // a row's last cells out of a group of four or eight; levels within a few
  // bins, where whole groups fall into one.  The fourth channel rides along
  // untouched.
  const float inf = std::numeric_limits<float>::infinity();
  // A zero sample times infinity is NaN as well, so the infinite rows can yield both kinds of
  // value.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    const char* name;
    // None of the widths is a multiple of four.
    int width, colors, clip;
    float m[3][4];
    // The mask 0x7 keeps samples in 0..7, so all three channels stay in bin 0.
    unsigned noise = 0xFFFF; // the bits of the samples that vary
  } cases[] = {
      {"three colors",
       37,
       3,
       65535,
       {{1.7f, -0.6f, -0.1f, 0}, {-0.3f, 1.6f, -0.3f, 0}, {0.1f, -0.7f, 1.6f, 0}}},
      {"lower ceiling", 22, 3, 40000, {{2.5f, 0, 0, 0}, {0.3f, 0.3f, 0.3f, 0}, {-1, 0, 2, 0}}},
      {"four colors",
       19,
       4,
       65535,
       {{0.5f, 0.1f, 0.1f, 0.5f}, {0, 0.5f, 0, 0.5f}, {0, -0.2f, 1.1f, 0.3f}}},
      {"NaN and infinity", 13, 3, 65535, {{inf, 0, 0, 0}, {nan, 1, 0, 0}, {-inf, 1e30f, 1, 0}}},
      {"few bins", 45, 3, 65535, {{1, 0, 0, 0}, {0, 1, 0, 0}, {0.5f, 0, 0.5f, 0}}, 0x7},
  };
  for (const auto& k : cases) {
    // The fixed seed gives each context the same noise, which makes the results comparable between
    // kernels.
    auto prepare = [&](context& ctx) {
      set_picture(ctx, k.width, 5, 0x94949494);
      ctx.fs.color_count = k.colors;
      ctx.fs.clip_level = k.clip;
      set_matrix(ctx, k.m);
      uint32_t seed = 99;
      for (pixel4& p : ctx.fs.pixels)
        for (uint16_t& v : p) {
          // The product wraps modulo 2^32; the sample comes from the upper half because the low
          // bits of such a generator repeat after short periods.
          seed = seed * 1664525u + 1013904223u;
          v = uint16_t((seed >> 16) & k.noise);
        }
    };
    test_context exact;
    prepare(*exact);
    const level_histogram exact_levels = convert_colors(*exact, convert_kernel::portable);
    for (convert_kernel kernel :
         {convert_kernel::sse2, convert_kernel::avx2, convert_kernel::automatic}) {
      // A kernel this machine cannot run is skipped, not failed.
      if (!convert_kernel_available(kernel)) continue;
      SCOPED_TRACE(testing::Message() << k.name << ", kernel " << int(kernel));
      // Conversion overwrites the pixels in place, so each kernel needs a freshly filled context.
      test_context fast;
      prepare(*fast);
      const level_histogram fast_levels = convert_colors(*fast, kernel);
      // The comparison covers whole cells, so a kernel that disturbs the fourth channel fails too.
      EXPECT_TRUE(fast->fs.pixels == exact->fs.pixels);
      EXPECT_TRUE(fast_levels == exact_levels);
    }
  }
}
