// SPDX-License-Identifier: MIT
// The DNG color step: color temperature, the blend of the two
// calibrations, and the matrix from balanced camera colors to sRGB, checked
// with cameras whose colors are known (a camera that sees linear sRGB).
#include <gtest/gtest.h>

#include <cmath>

#include "processing/dng.h"
#include "processing/processing.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::test_context;
using m3 = std::array<std::array<double, 3>, 3>;

m3 inverse(const m3& a) {
  m3 r{};
  double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      int i1 = (j + 1) % 3, i2 = (j + 2) % 3, j1 = (i + 1) % 3, j2 = (i + 2) % 3;
      r[size_t(i)][size_t(j)] = (a[size_t(i1)][size_t(j1)] * a[size_t(i2)][size_t(j2)] -
                                 a[size_t(i1)][size_t(j2)] * a[size_t(i2)][size_t(j1)]) /
                                det;
    }
  return r;
}

m3 product(const m3& a, const m3& b) {
  m3 r{};
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++)
      for (size_t k = 0; k < 3; k++) r[i][j] += a[i][k] * b[k][j];
  return r;
}

m3 srgb_to_xyz() {
  m3 s{};
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++) s[i][j] = xyz_from_srgb[i][j];
  return s;
}

std::array<double, 3> xyz_of(double x, double y) {
  return {x / y, 1, (1 - x - y) / y};
}

// A camera that records linear sRGB: XYZ to camera is the inverse of the
// sRGB matrix.
dng_color_record srgb_camera() {
  dng_color_record c;
  c.colors = 3, c.matrices = 1, c.illuminant[0] = 21;
  m3 m = inverse(srgb_to_xyz());
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) c.color_matrix[0][i][j] = m[size_t(i)][size_t(j)];
  return c;
}

struct color_result {
  float matrix[3][3];
  float pre_mul[3];
  double temperature;
  int ready;
};

color_result run(const dng_color_record& c) {
  test_context t;
  t->fs.color_count = c.colors;
  t->fs.dng_tags.color = c;
  t->fs.dng_tags.have_color = true;
  dng_apply_color(*t);
  color_result r{};
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) r.matrix[i][j] = t->fs.color_matrix[i][j];
    r.pre_mul[i] = t->fs.pre_mul[i];
  }
  r.temperature = t->fs.dng_tags.white_temperature;
  r.ready = t->fs.matrix_ready;
  return r;
}

void expect_same(const color_result& a, const color_result& b, double tol = 1e-4) {
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) EXPECT_NEAR(a.matrix[i][j], b.matrix[i][j], tol) << i << j;
    EXPECT_NEAR(a.pre_mul[i] / a.pre_mul[1], b.pre_mul[i] / b.pre_mul[1], tol) << i;
  }
}

TEST(DngColor, TemperatureOfStandardWhites) {
  struct {
    double x, y, kelvin;
  } whites[] = {{0.31271, 0.32902, 6504},
                {0.44757, 0.40745, 2856},
                {0.34567, 0.35850, 5003},
                {0.29902, 0.31485, 7504}};
  for (const auto& w : whites)
    EXPECT_NEAR(dng_xy_to_temperature(w.x, w.y), w.kelvin, 15) << w.kelvin;
  EXPECT_EQ(dng_illuminant_temperature(17), 2856);
  EXPECT_EQ(dng_illuminant_temperature(21), 6504);
  EXPECT_EQ(dng_illuminant_temperature(0), 0);
}

TEST(DngColor, WeightFollowsInverseTemperature) {
  const double mid = (1 / 4000.0 - 1 / 6504.0) / (1 / 2856.0 - 1 / 6504.0);
  struct {
    double t, t1, t2, w;
  } cases[] = {{2856, 2856, 6504, 1}, {6504, 2856, 6504, 0},   {2000, 2856, 6504, 1},
               {9000, 2856, 6504, 0}, {4000, 2856, 6504, mid}, {4000, 6504, 2856, 1 - mid}};
  for (const auto& c : cases) EXPECT_NEAR(dng_matrix_weight(c.t, c.t1, c.t2), c.w, 1e-12) << c.t;
}

// A camera that sees sRGB and a D65 white: its matrix is the identity, also
// with calibration and analog balance folded into the raw values, and also
// through a ForwardMatrix.
TEST(DngColor, SrgbCameraGivesTheIdentity) {
  dng_color_record plain = srgb_camera();
  plain.have_neutral = true, plain.neutral[0] = plain.neutral[1] = plain.neutral[2] = 1;

  dng_color_record calibrated = plain;
  calibrated.have_calibration[0] = true;
  calibrated.calibration[0][0][0] = 2, calibrated.calibration[0][1][1] = 1;
  calibrated.calibration[0][2][2] = 1;
  calibrated.analog_balance[2] = 0.5;
  calibrated.neutral[0] = 2, calibrated.neutral[2] = 0.5; // the white as this camera records it

  // Forward matrix: balanced camera (sRGB, white 1 1 1) to XYZ for D50.
  dng_color_record forward = calibrated;
  const double bradford[3][3] = {
      {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};
  m3 b{}, s = srgb_to_xyz();
  for (size_t i = 0; i < 3; i++)
    for (size_t j = 0; j < 3; j++) b[i][j] = bradford[i][j];
  std::array<double, 3> d65 = {s[0][0] + s[0][1] + s[0][2], 1, s[2][0] + s[2][1] + s[2][2]};
  std::array<double, 3> d50 = xyz_of(0.3457, 0.3585), cone65{}, cone50{};
  for (size_t i = 0; i < 3; i++)
    for (size_t k = 0; k < 3; k++) cone65[i] += b[i][k] * d65[k], cone50[i] += b[i][k] * d50[k];
  m3 scale{};
  for (size_t i = 0; i < 3; i++) scale[i][i] = cone50[i] / cone65[i];
  m3 fm = product(product(inverse(b), product(scale, b)), s);
  forward.forward_matrices = 1;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) forward.forward_matrix[0][i][j] = fm[size_t(i)][size_t(j)];

  struct {
    const char* name;
    dng_color_record rec;
    float pre_mul[3];
  } cases[] = {{"plain", plain, {1, 1, 1}},
               {"calibration and analog balance", calibrated, {0.5, 1, 2}},
               {"forward matrix", forward, {0.5, 1, 2}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    color_result r = run(c.rec);
    EXPECT_EQ(r.ready, 1);
    for (int i = 0; i < 3; i++) {
      for (int j = 0; j < 3; j++) EXPECT_NEAR(r.matrix[i][j], i == j ? 1 : 0, 2e-4) << i << j;
      EXPECT_NEAR(r.pre_mul[i], c.pre_mul[i], 1e-5);
    }
    EXPECT_NEAR(r.temperature, 6504, 15);
  }
}

// Under tungsten light the same camera records a warm white.  Given as xy
// or as the neutral it records, the white comes out gray and the two give
// the same matrix (the neutral is turned back into xy by iteration).
TEST(DngColor, WhiteGivenAsXyOrAsNeutral) {
  const double x = 0.44757, y = 0.40745;
  dng_color_record by_xy = srgb_camera();
  by_xy.have_white_xy = true, by_xy.white_xy[0] = x, by_xy.white_xy[1] = y;
  m3 m = inverse(srgb_to_xyz());
  std::array<double, 3> white = xyz_of(x, y), neutral{};
  for (size_t i = 0; i < 3; i++)
    for (size_t k = 0; k < 3; k++) neutral[i] += m[i][k] * white[k];
  dng_color_record by_neutral = srgb_camera();
  by_neutral.have_neutral = true;
  for (int i = 0; i < 3; i++) by_neutral.neutral[i] = neutral[size_t(i)];

  color_result a = run(by_xy), b = run(by_neutral);
  expect_same(a, b);
  for (int i = 0; i < 3; i++) {
    EXPECT_NEAR(a.pre_mul[i] / a.pre_mul[1], neutral[1] / neutral[size_t(i)], 1e-4);
    EXPECT_NEAR(a.matrix[i][0] + a.matrix[i][1] + a.matrix[i][2], 1, 1e-5); // gray stays gray
  }
  EXPECT_NEAR(a.temperature, 2856, 15);
  EXPECT_NEAR(b.temperature, 2856, 15);
}

// Two calibrations: the result equals that of the one matrix blended by the
// weight of the white's temperature.
TEST(DngColor, TwoMatricesAreBlendedForTheWhite) {
  const double m1[3][3] = {{0.9, -0.3, -0.1}, {-0.5, 1.4, 0.1}, {-0.1, 0.2, 0.6}};
  const double m2[3][3] = {{0.7, -0.1, -0.05}, {-0.4, 1.2, 0.2}, {0.0, 0.1, 0.8}};
  const double x = 0.3805, y = 0.3768; // about 4000 K
  const double w = dng_matrix_weight(dng_xy_to_temperature(x, y), 2856, 6504);
  ASSERT_GT(w, 0.2);
  ASSERT_LT(w, 0.8);

  dng_color_record two;
  two.colors = 3, two.matrices = 2, two.illuminant[0] = 17, two.illuminant[1] = 21;
  dng_color_record one;
  one.colors = 3, one.matrices = 1, one.illuminant[0] = 17;
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      two.color_matrix[0][i][j] = m1[i][j], two.color_matrix[1][i][j] = m2[i][j];
      one.color_matrix[0][i][j] = w * m1[i][j] + (1 - w) * m2[i][j];
    }
  for (auto* r : {&two, &one}) r->have_white_xy = true, r->white_xy[0] = x, r->white_xy[1] = y;
  expect_same(run(two), run(one));

  // The neutral that blended matrix gives for this white leads back to it.
  dng_color_record from_neutral = two;
  from_neutral.have_white_xy = false, from_neutral.have_neutral = true;
  std::array<double, 3> white = xyz_of(x, y);
  for (int i = 0; i < 3; i++) {
    from_neutral.neutral[i] = 0;
    for (int k = 0; k < 3; k++)
      from_neutral.neutral[i] += one.color_matrix[0][i][k] * white[size_t(k)];
  }
  color_result r = run(from_neutral);
  EXPECT_NEAR(r.temperature, dng_xy_to_temperature(x, y), 1);
  expect_same(r, run(one), 1e-3);
}

// Records the step cannot use leave the matrix alone.
TEST(DngColor, UnusableRecordsChangeNothing) {
  dng_color_record zero_neutral = srgb_camera();
  zero_neutral.have_neutral = true; // all zero
  dng_color_record singular = srgb_camera();
  for (int j = 0; j < 3; j++) singular.color_matrix[0][2][j] = singular.color_matrix[0][1][j];
  dng_color_record four = srgb_camera();
  four.colors = 4; // the file's color count is 3
  for (const auto& rec : {zero_neutral, singular}) {
    test_context t;
    t->fs.dng_tags.color = rec;
    dng_apply_color(*t);
    EXPECT_EQ(t->fs.matrix_ready, 0);
    EXPECT_EQ(t->fs.color_matrix[0][1], 0);
  }
  test_context t;
  t->fs.dng_tags.color = four;
  dng_apply_color(*t);
  EXPECT_EQ(t->fs.matrix_ready, 0);
}

} // namespace
} // namespace ortix
