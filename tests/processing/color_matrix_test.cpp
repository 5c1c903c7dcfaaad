// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "processing/camera_matrix_table.h"
#include "processing/processing.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::test_context;

namespace {

// Matches the whole key exactly, unlike the lookup under test. A miss records a non-fatal failure
// and returns row 0, so the reference stays valid and the caller runs on with the wrong row's
// numbers.
const camera_matrix_row& row_for(const std::string& key) {
  for (const camera_matrix_row& row : camera_matrix_table)
    if (key == row.key) return row;
  ADD_FAILURE() << "no row " << key;
  return camera_matrix_table[0];
}

// Unpacks the row-major integers, stored times 10000: entry 7 goes to xyz[2][1], and 7924 becomes
// 0.7924. It writes all four rows whatever the camera's color count, so the caller's array must
// have room for four.
void as_xyz(const camera_matrix_row& row, double (*xyz)[3]) {
  for (int i = 0; i < 12; i++) xyz[i / 3][i % 3] = row.matrix[i] / 10000.0;
}

// cam_rgb as set_matrix_from_xyz forms it, rows normalised to sum 1.
void normalised_cam_rgb(const double (*xyz)[3], int colors, double (*out)[3]) {
  // Each row sums to one component of the reference white: 0.950456, 1 and 1.088754. The
  // hand-worked multiplier further down uses these sums.
  static const double rgb_to_xyz[3][3] = {{0.412453, 0.357580, 0.180423},
                                          {0.212671, 0.715160, 0.072169},
                                          {0.019334, 0.119193, 0.950227}};
  // Rows from colors upwards are left unwritten in out, so callers must not read them.
  for (int i = 0; i < colors; i++) {
    double sum = 0;
    for (int j = 0; j < 3; j++) {
      out[i][j] = 0;
      for (int k = 0; k < 3; k++) out[i][j] += xyz[i][k] * rgb_to_xyz[k][j];
      sum += out[i][j];
    }
    // After this division equal R, G and B give 1 in every camera channel, which is why the
    // inverse must have rows summing to 1. A row sum of zero is not handled.
    for (int j = 0; j < 3; j++) out[i][j] /= sum;
  }
}

} // namespace

TEST(ColorMatrix, DerivedMatrixInvertsTheCameraAndKeepsNeutrals) {
  // Three- and four-color cameras: color_matrix is a left inverse of the
  // normalised camera-from-RGB matrix, each of its rows sums to 1, and the
  // daylight multipliers are the reciprocal row sums.
  for (const char* key : {"NIKON D70", "SONY DSC-F828"}) {
    SCOPED_TRACE(key);
    const int colors = std::string(key) == "SONY DSC-F828" ? 4 : 3;
    test_context t;
    // The count has to be in place before set_matrix_from_xyz, which takes no count argument.
    t->fs.color_count = colors;
    double xyz[4][3];
    as_xyz(row_for(key), xyz);
    set_matrix_from_xyz(*t, xyz);
    EXPECT_EQ(t->fs.matrix_ready, 1);
    double cam_rgb[4][3];
    normalised_cam_rgb(xyz, colors, cam_rgb);
    for (int r = 0; r < 3; r++) {
      double row_sum = 0;
      for (int c = 0; c < colors; c++) row_sum += t->fs.color_matrix[r][c];
      EXPECT_NEAR(row_sum, 1.0, 1e-5);
      // This is color_matrix times cam_rgb, a 3 x 3 identity for either count. With four colors
      // the opposite product is 4 x 4 of rank 3 at most, so only this order can be tested.
      for (int j = 0; j < 3; j++) {
        double v = 0;
        for (int c = 0; c < colors; c++) v += t->fs.color_matrix[r][c] * cam_rgb[c][j];
        EXPECT_NEAR(v, r == j ? 1.0 : 0.0, 1e-5) << r << "," << j;
      }
    }
    // A three-color camera keeps its fourth multiplier.
    if (colors == 3) {
      EXPECT_EQ(t->fs.pre_mul[3], 0.0f);
    }
  }
  // A value worked out by hand: the D70's first row times the reference
  // matrix sums to 0.7732*0.950456 - 0.2422*1 - 0.0789*1.088754 = 0.40679.
  test_context t;
  double xyz[4][3];
  as_xyz(row_for("NIKON D70"), xyz);
  set_matrix_from_xyz(*t, xyz);
  EXPECT_NEAR(t->fs.pre_mul[0], 1 / 0.40679, 1e-3);
}

// Every key here is a prefix of make, space, model, so table order decides: "Canon EOS-1D Mark II
// N" also begins with "Canon EOS-1D Mark II", "Canon EOS-1D" and "Canon EOS". A longer key must
// therefore come before its shorter forms.
TEST(ColorMatrix, LookupTakesTheFirstMatchingKey) {
  struct {
    const char *make, *model, *key;
  } cases[] = {
      {"Canon", "EOS-1D Mark II N", "Canon EOS-1D Mark II N"},
      {"Canon", "EOS-1D Mark II", "Canon EOS-1D Mark II"},
      {"Canon", "EOS-1D", "Canon EOS-1D"},
      {"Canon", "EOS 400D DIGITAL", "Canon EOS"}, // the catch-all
      {"NIKON", "D1X", "NIKON D1X"},
      {"NIKON", "D1", "NIKON D1"},
      {"PENTAX", "*ist DS2", "PENTAX *ist DS"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.model);
    test_context t;
    set_text(t->fs.camera_make, c.make);
    set_text(t->fs.camera_model, c.model);
    lookup_color_matrix(*t);
    test_context expected;
    double xyz[4][3];
    as_xyz(row_for(c.key), xyz);
    set_matrix_from_xyz(*expected, xyz);
    ASSERT_EQ(t->fs.matrix_ready, 1);
    // Exact bytes can be compared because both matrices come from the same arithmetic on the same
    // row.
    EXPECT_EQ(std::memcmp(t->fs.color_matrix, expected->fs.color_matrix, sizeof t->fs.color_matrix),
              0);
    EXPECT_EQ(t->fs.black_level, 0);
  }
}

// Black level and matrix are independent: a matching row may supply either, both or neither. A
// match without a matrix still ends the search, otherwise "EOS D6000" would fall through to "Canon
// EOS" and report ready as 1.
TEST(ColorMatrix, LookupBlackLevelsAndKeysWithoutMatrix) {
  struct {
    const char *make, *model;
    int black, ready;
  } cases[] = {
      {"SONY", "DSC-R1", 512, 1},   {"Canon", "PowerShot Pro70", 34, 1},
      {"Kodak", "DCS560C", 188, 0}, // keeps its black, sets no matrix
      {"Canon", "EOS D6000", 0, 0}, // holds its place before the shorter "Canon EOS"
      {"Leica", "M10", 0, 0},       // not in the table
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.model);
    test_context t;
    set_text(t->fs.camera_make, c.make);
    set_text(t->fs.camera_model, c.model);
    lookup_color_matrix(*t);
    EXPECT_EQ(t->fs.black_level, c.black);
    EXPECT_EQ(t->fs.matrix_ready, c.ready);
    if (!c.ready) {
      EXPECT_EQ(t->fs.color_matrix[0][0], 1.0f);
    }
  }
}

// color_count is left at the context's default here, so the row's last three numbers must reach
// neither the fourth multiplier nor the fourth matrix column.
TEST(ColorMatrix, FourColorRowOnAThreeColorCameraUsesThreeRows) {
  test_context t;
  set_text(t->fs.camera_make, "NIKON");
  set_text(t->fs.camera_model, "E995");
  lookup_color_matrix(*t);
  EXPECT_EQ(t->fs.matrix_ready, 1);
  EXPECT_EQ(t->fs.pre_mul[3], 0.0f);
  EXPECT_EQ(t->fs.color_matrix[0][3], 0.0f);
  EXPECT_EQ(t->fs.color_matrix[1][3], 0.0f);
}

TEST(ColorMatrix, TableHoldsEveryKeyInOrder) {
  // The generated table against a few facts of the data: the first and last
  // keys, a full four-color row and the black values.
  EXPECT_STREQ(camera_matrix_table[0].key, "Canon EOS D2000");
  EXPECT_STREQ(camera_matrix_table[camera_matrix_rows - 1].key, "SONY DSC-V3");
  const camera_matrix_row& f828 = row_for("SONY DSC-F828");
  const int16_t want[12] = {7924,  -1910, -777, -8226, 15459, 2998,
                            -1517, 2199,  6818, -7242, 11401, 3481};
  EXPECT_EQ(f828.black, 491);
  EXPECT_TRUE(f828.has_matrix);
  EXPECT_EQ(std::memcmp(f828.matrix, want, sizeof want), 0);
  // This count guards the whole column, so adding or dropping a non-zero black level in the table
  // means updating the 11.
  int nonzero_black = 0;
  for (const camera_matrix_row& row : camera_matrix_table) nonzero_black += row.black != 0;
  EXPECT_EQ(nonzero_black, 11);
}

// The values are laid out by color count, so row r starts at value r * color_count: value 3 is
// [0][3] with four colors but [1][0] with three, where the fourth column must stay 0.
TEST(ColorMatrix, BuiltinMatricesByColorCount) {
  test_context four;
  four->fs.color_count = 4;
  builtin_color_matrix(*four, builtin_matrix::nikon_four_color);
  EXPECT_EQ(four->fs.matrix_ready, 1);
  EXPECT_FLOAT_EQ(four->fs.color_matrix[0][3], 2.584324f);
  EXPECT_FLOAT_EQ(four->fs.color_matrix[2][0], -1.204965f);

  test_context three;
  builtin_color_matrix(*three, builtin_matrix::fotoman_pixtura);
  EXPECT_FLOAT_EQ(three->fs.color_matrix[1][0], -0.495f); // row 1 starts at value 3
  EXPECT_FLOAT_EQ(three->fs.color_matrix[2][2], 2.672f);
  EXPECT_EQ(three->fs.color_matrix[0][3], 0.0f);
}
