// SPDX-License-Identifier: MIT
// Foveon color processing: dark level, white balance and spatial gain through
// a cubic color model, the camera's bad pixels, fixed-point noise and
// sharpening filters driven by tone curves, the output transform, and the
// trim to the active area.  Channel values are signed 16-bit inside this stage.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <optional>

#include "core/numeric.h"
#include "core/readers.h"
#include "foveon/foveon.h"

namespace ortix {

namespace {

using cell3 = std::array<int32_t, 3>;
using black3 = std::array<float, 3>;

// Saturates instead of wrapping, so an intermediate too large for 32 bits keeps its sign:
// 3000000000 becomes 2147483647, not a negative number.
int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Takes the 32 bits of the word as a float without converting the number. The copy through memcpy
// is defined behaviour where a pointer cast would not be.
float word_float(uint32_t w) {
  float f;
  std::memcpy(&f, &w, sizeof f);
  return f;
}

// Copies up to count values of a CAMF matrix into out (floats or integers);
// values the matrix does not have keep their defaults.
template <class T> bool load_matrix(context& ctx, const char* name, T* out, size_t count) {
  int dims[3];
  auto m = foveon_camf_matrix(ctx, dims, name);
  // A missing matrix leaves out untouched, so the caller's defaults stay in force;
  // foveon_camf_matrix has already printed its message by then.
  if (!m) return false;
  for (size_t i = 0; i < count && i < m->size(); i++) {
    if constexpr (std::is_floating_point_v<T>)
      out[i] = word_float((*m)[i]);
    else
      out[i] = static_cast<T>((*m)[i]);
  }
  return true;
}

// Asking here before load_matrix lets an optional block be skipped without the not-found message.
bool included(const context& ctx, const char* block) {
  return x3f_camf_param(ctx, "IncludeBlocks", block) != nullptr;
}

// The eight curves of the filters, by slot.
enum curve_slot : size_t {
  color_curves = 0,  // three, one per channel: the output color space
  chroma_curves = 3, // three, one per channel: the final hue correction
  sharpen_curve = 6, // sharpening all channels
  hue_curve = 7,     // smoothing the hues
  curve_count = 8,
};
using curve_set = std::array<x3f_curve, curve_count>;

// Looks up |x| and gives the result the sign of x, so the curve acts alike on both sides of zero.
// Entries start at element 1: with a length of 100, x = -5 gives -curve[6], and x = 100 is past
// the end and gives 0. The magnitude is 64-bit because the smallest int32_t has no positive
// counterpart. The curve must hold at least its length element.
int32_t apply(const x3f_curve& curve, int32_t x) {
  int64_t magnitude = x < 0 ? -int64_t(x) : x;
  if (magnitude >= curve[0]) return 0;
  int32_t v = curve[static_cast<size_t>(magnitude) + 1];
  return x < 0 ? -v : v;
}

// A view of fs.pixels that owns nothing. Its size is fixed at construction, and the accessors
// check no bounds, so callers keep row and col inside the image.
struct image {
  file_state& fs;
  int width, height;
  int32_t get(int row, int col, int c) const {
    return static_cast<int16_t>(fs.pixels[index(row, col)][static_cast<size_t>(c)]);
  }
  // Keeps the low 16 bits, which get reads back as signed: 40000 would come back as -25536. That
  // is why several filters cap their results at 32000 before storing.
  void set(int row, int col, int c, int64_t v) {
    fs.pixels[index(row, col)][static_cast<size_t>(c)] = static_cast<uint16_t>(v);
  }
  size_t index(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col);
  }
};

// The camera's parameters; every one is optional.
struct camera_parameters {
  // Two pairs of columns; measure_row_black passes the first as shield_cols and the second as
  // shield_cols + 2.
  int shield_cols[4] = {0, -1, 0, -1};
  // Nine coefficients for each output channel, in the order of the terms w[i][j] in
  // apply_gain_and_color_model. The zero defaults make the polynomial add nothing.
  float cubic[27] = {};
  int saturation[3] = {0, 0, 0};
  // Both areas are stored as left, top, right, bottom, with the left and top edges at indices 0
  // and 1.
  int keep_area[4];
  int active_area[4];
  float chroma_q[3] = {}, color_q[3] = {};
  float column_filter = 0;
};

camera_parameters read_parameters(context& ctx, const image& img) {
  camera_parameters p{.keep_area = {0, 0, img.width, img.height},
                      .active_area = {0, 0, img.width, img.height + 2}}; // keeps every row
  // Each load overwrites just the elements its matrix has, so the defaults above must be in place
  // first.
  load_matrix(ctx, "DarkShieldColRange", p.shield_cols, 4);
  load_matrix(ctx, "PostPolyMatrix", p.cubic, 27);
  load_matrix(ctx, "SaturationLevel", p.saturation, 3);
  load_matrix(ctx, "KeepImageArea", p.keep_area, 4);
  load_matrix(ctx, "ActiveImageArea", p.active_area, 4);
  load_matrix(ctx, "ChromaDQ", p.chroma_q, 3);
  load_matrix(ctx, included(ctx, "ColorDQ") ? "ColorDQ" : "ColorDQCamRGB", p.color_q, 3);
  // Without this block the filter strength stays 0, and the difference term in
  // apply_gain_and_color_model drops out.
  if (included(ctx, "ColumnFilter")) load_matrix(ctx, "ColumnFilter", &p.column_filter, 1);
  return p;
}

// Index 1 of the first dimension is the top of the sensor, 2 the bottom, and 0 the result for the
// current row. interpolate must therefore run for a row before v[0] is read. Top and bottom
// offsets of 10 and 20 give 12.5 at f = 0.25.
struct dark_drift {
  float v[3][3][2] = {}; // set, channel, {slope, offset}
  void interpolate(float f) {
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 2; k++) v[0][c][k] = (v[2][c][k] - v[1][c][k]) * f + v[1][c][k];
  }
};

// The drift of the dark level from the top to the bottom of the sensor: as
// the camera measured it, or from the dark shields above and below the image.
dark_drift measure_dark_drift(context& ctx, const image& img) {
  dark_drift drift;
  if (included(ctx, "DarkDrift")) {
    float values[12] = {};
    if (load_matrix(ctx, "DarkDrift", values, 12)) {
      // The twelve values run through top then bottom, three channels each, slope before offset.
      // Value 7 lands in v[2][0][1]: the bottom offset of channel 0.
      for (int i = 0; i < 12; i++) drift.v[1 + i / 6][(i / 2) % 3][i % 2] = values[i];
      return drift;
    }
  }
  // The rectangle outlives each pass, so when DarkShieldBottom is missing the second pass measures
  // the top shield again and the drift comes out flat from top to bottom.
  int rect[4] = {0, 0, -1, -1}; // empty until a shield is known
  const char* names[2] = {"DarkShieldTop", "DarkShieldBottom"};
  for (int i = 0; i < 2; i++) {
    load_matrix(ctx, names[i], rect, 4);
    // Both corners belong to the shield: {0, 0, 9, 3} covers 10 * 4 = 40 cells. The 64-bit
    // arithmetic keeps extreme corners from overflowing.
    int64_t area = (int64_t(rect[2]) - rect[0] + 1) * (int64_t(rect[3]) - rect[1] + 1);
    if (rect[2] < rect[0] || rect[3] < rect[1] || area <= 0) continue;
    for (int row = std::max(rect[1], 0); row <= std::min(rect[3], img.height - 1); row++)
      for (int col = std::max(rect[0], 0); col <= std::min(rect[2], img.width - 1); col++)
        for (int c = 0; c < 3; c++)
          drift.v[i + 1][c][1] += static_cast<float>(img.get(row, col, c));
    // Shields supply offsets only; the slopes stay 0 on this path.
    for (int c = 0; c < 3; c++) drift.v[i + 1][c][1] *= static_cast<float>(1.0 / double(area));
  }
  return drift;
}

struct white_balance {
  float matrix[3][3]; // the correction times the illuminant
  float neutral[3];   // the camera's neutral, its largest element 1
};

// The white balance the shot was taken with; nothing (after the message)
// when the camera has no illuminant for its description.
std::optional<white_balance> read_white_balance(context& ctx) {
  file_state& fs = ctx.fs;
  // The parameter's value is itself the name of a matrix, loaded below; the correction is found
  // the same way.
  const char* illuminant = x3f_camf_param(ctx, "WhiteBalanceIlluminants", text(fs.wb_description));
  if (!illuminant) {
    std::fprintf(ctx.err, "%s: Invalid white balance \"%s\"\n", fs.in_name.c_str(),
                 text(fs.wb_description));
    return std::nullopt;
  }
  // Without their matrices the illuminant and the correction change nothing.
  float illum[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, correction[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  load_matrix(ctx, illuminant, illum, 9);
  if (const char* name = x3f_camf_param(ctx, "WhiteBalanceCorrections", text(fs.wb_description)))
    load_matrix(ctx, name, correction, 9);
  white_balance wb{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // One element of correction times illuminant, both stored row by row, so the illuminant acts
      // on a colour first.
      float sum = 0;
      for (int k = 0; k < 3; k++) sum += correction[i * 3 + k] * illum[k * 3 + j];
      wb.matrix[i][j] = sum;
    }
  char neutral_name[96];
  // The block's name is built from the description: "Sunlight" would look for
  // "SunlightRGBNeutral". snprintf cuts an overlong name to fit the buffer.
  std::snprintf(neutral_name, sizeof neutral_name, "%sRGBNeutral", text(fs.wb_description));
  if (included(ctx, neutral_name)) {
    load_matrix(ctx, neutral_name, wb.neutral, 3);
  } else {
    // The adjugate of the balance matrix applied to the D65 white.
    float adj[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        // Cyclic indices give each cofactor its sign without a separate factor, and swapping i and
        // j transposes the result. For i = j = 0 this is m[1][1] * m[2][2] - m[1][2] * m[2][1].
        int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
        adj[i][j] = wb.matrix[r1][c1] * wb.matrix[r2][c2] - wb.matrix[r1][c2] * wb.matrix[r2][c1];
      }
    // The adjugate is the inverse times the determinant. That common factor needs no division
    // here, because for a positive determinant the scaling by the largest element below cancels
    // it.
    const float d65[3] = {0.3127f, 0.329f, 0.3583f};
    for (int r = 0; r < 3; r++)
      wb.neutral[r] = d65[0] * adj[r][0] + d65[1] * adj[r][1] + d65[2] * adj[r][2];
  }
  float largest = 0;
  // Needs at least one positive element to divide by. {0.4, 0.8, 0.6} becomes {0.5, 1, 0.75}.
  for (float n : wb.neutral) largest = std::max(largest, n);
  for (float& n : wb.neutral) n /= largest;
  return wb;
}

struct output_transform {
  float matrix[3][3];
  double weight_sum; // the weighted row sum, which also sizes the curves
};

// From balanced camera channels to the output colors, through color_matrix,
// with a little extra saturation.
output_transform make_output_transform(const file_state& fs, const white_balance& balance) {
  output_transform t;
  float wb[3][3], out[3][3];
  double row_sum[3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      float sum = 0;
      for (int k = 0; k < 3; k++) sum += fs.color_matrix[i][k] * balance.matrix[k][j];
      // Multiplying column j by neutral[j] makes up for the division by the neutral at the end of
      // apply_gain_and_color_model.
      out[i][j] = balance.neutral[j] * sum;
    }
    row_sum[i] = double(out[i][0]) + out[i][1] + out[i][2];
  }
  // The weights 6, 11 and 3 add up to 20, so the factor 0.05 makes this a weighted mean: three row
  // sums of 1 give 1.
  t.weight_sum = (6 * row_sum[0] + 11 * row_sum[1] + 3 * row_sum[2]) * 0.05;
  // Scales each row to the same sum, so that equal input channels come out as equal output
  // channels and grey stays grey. This needs nonzero row sums.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      wb[i][j] = static_cast<float>(out[i][j] / row_sum[i] * t.weight_sum);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      float sum = 0;
      // The 32 and the two -1 add up to 30, which the factor of one thirtieth below turns into 1,
      // so greys are unchanged. Differences between channels grow by 33 / 30, or 1.1 times.
      for (int k = 0; k < 3; k++) sum += (i == k ? 32 : -1) * wb[k][j];
      t.matrix[i][j] = sum * 0.033333335f;
    }
  return t;
}

curve_set make_curves(context& ctx, const camera_parameters& p, const float neutral[3],
                      double weight_sum) {
  curve_set curves;
  float chroma_q[3];
  for (int c = 0; c < 3; c++) chroma_q[c] = p.chroma_q[c] * 0.33333334f;
  // x3f_make_curves gets the first of three neighbouring slots, so the three colour slots, like
  // the three chroma slots, must stay adjacent in curve_slot.
  x3f_make_curves(ctx, &curves[color_curves], p.color_q, neutral, p.column_filter);
  x3f_make_curves(ctx, &curves[chroma_curves], chroma_q, neutral, p.column_filter);
  // The span widens with the chroma values. A weight sum of 1, scaled chroma values of 1 and a
  // neutral of 1 give 1 + 3 = 4 for the sharpening curve and 8 for the hue curve.
  double curve_span = weight_sum;
  for (int c = 0; c < 3; c++) curve_span += chroma_q[c] / neutral[c];
  curves[sharpen_curve] = foveon_make_curve(ctx, curve_span, curve_span, p.column_filter);
  curves[hue_curve] = foveon_make_curve(ctx, 2 * curve_span, 2 * curve_span, p.column_filter);
  return curves;
}

// The camera's spatial gain: d2 rows of d1 columns of three channels.
struct gain_map {
  std::vector<uint32_t> words;
  int d1, d2;
  // Channels vary fastest, then columns, then rows. With d1 = 10, row 2, column 3, channel 1 is
  // word (2 * 10 + 3) * 3 + 1 = 70. The words hold float bits, so they go through word_float.
  float at(int gr, int g, int c) const {
    return word_float(words[(static_cast<size_t>(gr) * d1 + g) * 3 + c]);
  }
};

// The black level of every row, measured on the dark shield columns with
// the drift taken off.
void measure_row_black(context& ctx, const camera_parameters& p, dark_drift& drift,
                       std::vector<black3>& row_black) {
  const int height = static_cast<int>(row_black.size());
  for (int row = 0; row < height; row++) {
    // The fraction runs from 0 on the first row to 1 on the last. The divisor is positive because
    // foveon_interpolate turns away images of fewer than 22 rows.
    drift.interpolate(static_cast<float>(row) / static_cast<float>(height - 1));
    for (int c = 0; c < 3; c++) {
      // The second column range weighs three times the first. Averages of 40 and 44 with slope 8
      // and offset 10 give (40 + 132 - 8) / 4 - 10 = 31. The slope is taken off at quarter
      // strength, which is what remains when ranges at the left and right edges carry -1/2 and
      // +1/2 of it: (-0.5 + 3 * 0.5) / 4.
      float a0 = x3f_row_average(ctx, row, c, p.shield_cols, p.column_filter);
      float a1 = x3f_row_average(ctx, row, c, p.shield_cols + 2, p.column_filter);
      row_black[static_cast<size_t>(row)][static_cast<size_t>(c)] =
          (a0 + 3 * a1 - drift.v[0][c][0]) * 0.25f - drift.v[0][c][1];
    }
  }
}

// The top and bottom rows take the levels of rows further in; then the
// median of every three rows, from the levels before this smoothing.
void patch_and_median_row_black(std::vector<black3>& row_black) {
  const size_t height = row_black.size();
  // Rows 0 to 7 take rows 8 to 15, and the last 11 rows take the 11 before them. Below 22 rows the
  // index height - 22 would wrap around.
  for (size_t r = 0; r < 8; r++) row_black[r] = row_black[r + 8];
  for (size_t r = 0; r < 11; r++) row_black[height - 11 + r] = row_black[height - 22 + r];
  auto median3 = [](float a, float b, float c) {
    return std::max(std::min(a, b), std::min(std::max(a, b), c));
  };
  // The medians read this copy; reading row_black itself would feed each already smoothed row into
  // the next.
  const auto before = row_black;
  for (size_t row = 1; row < height - 1; row++)
    for (size_t c = 0; c < 3; c++)
      row_black[row][c] = median3(before[row - 1][c], before[row][c], before[row + 1][c]);
  // The edge rows have one neighbour instead of two. Row 0 is built from rows 1 and 3 after their
  // medians, so this has to follow the loop above.
  for (size_t c = 0; c < 3; c++) {
    row_black[height - 1][c] = (before[height - 2][c] + before[height - 1][c]) / 2;
    row_black[0][c] = (row_black[1][c] + row_black[3][c]) * 0.5f;
  }
}

// A recursive low pass down the rows, then one up the rows around the mean
// level; returns the mean of the downward pass.
black3 low_pass_row_black(std::vector<black3>& row_black) {
  const size_t height = row_black.size();
  // About 0.041: a level that jumps by 100 moves the filtered value by about 4 on the first row,
  // and the rest follows over the next few dozen rows.
  const float k = static_cast<float>(1 - std::exp(-1.0 / 24));
  black3 mean{};
  for (size_t row = 1; row < height; row++)
    for (size_t c = 0; c < 3; c++)
      row_black[row][c] = (row_black[row][c] - row_black[row - 1][c]) * k + row_black[row - 1][c];
  // The mean has to be taken between the two passes, since the upward pass subtracts it and leaves
  // rows relative to it. add_image_level later puts half of it back.
  for (size_t row = 0; row < height; row++)
    for (size_t c = 0; c < 3; c++) mean[c] += row_black[row][c];
  for (float& m : mean) m /= static_cast<float>(height);
  black3 v = row_black[height - 1];
  // The test comes before the decrement, so the unsigned counter covers row 0 and then stops.
  for (size_t row = height; row-- > 0;)
    for (size_t c = 0; c < 3; c++) {
      v[c] = ((row_black[row][c] - mean[c]) - v[c]) * k + v[c];
      row_black[row][c] = v[c];
    }
  return mean;
}

// Half the mean dark level and a hundredth of the image's own level, from a
// sparse grid of its cells, go back onto every row.
void add_image_level(const image& img, const black3& mean, std::vector<black3>& row_black) {
  float sum[3] = {};
  int count = 0;
  // Reads cells before the colour model changes them. The minimum size of 22 rows by 8 columns
  // ensures at least one sample, so count is not 0 below. A dark mean of 40 and an image average
  // of 500 add 20 + 5 = 25 to each row.
  for (int row = 2; row < img.height - 2; row += 4)
    for (int col = 2; col < img.width - 2; col += 4) {
      for (int c = 0; c < 3; c++) sum[c] += static_cast<float>(img.get(row, col, c));
      count++;
    }
  for (black3& black : row_black)
    for (size_t c = 0; c < 3; c++)
      black[c] += mean[c] * 0.5f + sum[c] / (static_cast<float>(count) * 100);
}

// The cubic color model with the interpolated spatial gain, in place: the
// dark level off, the column noise filtered, the gain and the neutral on.
void apply_gain_and_color_model(image& img, const camera_parameters& p, dark_drift& drift,
                                const std::vector<black3>& row_black, const gain_map& gain,
                                std::vector<black3>& gain_row, const float neutral[3]) {
  const int height = img.height, width = img.width, d1 = gain.d1, d2 = gain.d2;
  // Image columns per step of the gain map, rounded up so that its d1 - 1 intervals cover the
  // width: 100 columns and d1 = 8 give 106 / 7 = 15.
  const int gain_step = std::max(1, (width + d1 - 2) / (d1 - 1));
  for (int row = 0; row < height; row++) {
    drift.interpolate(static_cast<float>(row) / static_cast<float>(height - 1));
    double x = static_cast<double>(row) / (height - 1) * (d2 - 1);
    int gr = static_cast<int>(x);
    // The last image row falls exactly on the last map row. Stepping back one keeps gr + 1 inside
    // the map, and f = 1 then selects the last row: with d2 = 5, x = 4 becomes gr = 3, f = 1.
    if (gr >= d2 - 1) gr = d2 - 2;
    double f = x - gr;
    // The vertical interpolation depends on the row alone, so it is done once here and the cells
    // below blend horizontally.
    for (int g = 0; g < d1; g++)
      for (int c = 0; c < 3; c++)
        gain_row[static_cast<size_t>(g)][static_cast<size_t>(c)] =
            static_cast<float>(f * gain.at(gr + 1, g, c) + (1 - f) * gain.at(gr, g, c));
    int32_t prev[3];
    // Starting from the row's first cell makes its own difference 0.
    for (int c = 0; c < 3; c++) prev[c] = img.get(row, 0, c);
    for (int col = 0; col < width; col++) {
      int32_t q[3];
      for (int c = 0; c < 3; c++) {
        int32_t pix = img.get(row, col, c);
        int64_t diff = pix - prev[c];
        // Keeps the unprocessed value, because set replaces the cell further down and the next
        // difference must be between raw neighbours.
        prev[c] = pix;
        // The left-neighbour difference is boosted by its square over 16384 before the filter
        // strength applies: 256 becomes 256 + 4 = 260. The drift slope is weighted from -0.5 at
        // the left edge to almost +0.5 at the right.
        float term =
            static_cast<float>(diff + (diff * diff >> 14)) * p.column_filter - drift.v[0][c][1] -
            (static_cast<float>(col) / static_cast<float>(width) - 0.5f) * drift.v[0][c][0] -
            row_black[static_cast<size_t>(row)][static_cast<size_t>(c)];
        q[c] = clamp32(int64_t(pix) + trunc_to_int(std::floor(term)));
      }
      // The second- and third-order terms, in units of 1/16384.
      int64_t w[3][3];
      int64_t q0 = q[0], q1 = q[1], q2 = q[2];
      // Squares, then cross products, then cubes, in the order p.cubic expects. For q0 = 1024 the
      // square term is 1048576 >> 14 = 64 and the cube term 64 * 1024 >> 14 = 4. The squares are
      // clamped before the cubes so that the next product fits 64 bits.
      w[0][0] = q0 * q0 >> 14;
      w[0][1] = q1 * q1 >> 14;
      w[0][2] = q2 * q2 >> 14;
      w[1][0] = q0 * q1 >> 14;
      w[1][1] = q0 * q2 >> 14;
      w[1][2] = q1 * q2 >> 14;
      w[2][0] = clamp32(w[0][0]) * q0 >> 14;
      w[2][1] = clamp32(w[0][1]) * q1 >> 14;
      w[2][2] = clamp32(w[0][2]) * q2 >> 14;
      // gi stops at d1 - 2 so that gi + 1 is still a column of gain_row.
      int g = col % gain_step, gi = std::min(col / gain_step, d1 - 2);
      for (int c = 0; c < 3; c++) {
        float val = 0;
        for (int i = 0; i < 3; i++)
          for (int j = 0; j < 3; j++)
            val += static_cast<float>(clamp32(w[i][j])) * p.cubic[c * 9 + i * 3 + j];
        // The two weights add up to gain_step, which the division below takes out again: with a
        // step of 15 and g = 5, the left column counts 10 parts and the right one 5.
        float cell_gain =
            gain_row[static_cast<size_t>(gi)][static_cast<size_t>(c)] *
                static_cast<float>(gain_step - g) +
            gain_row[static_cast<size_t>(gi) + 1][static_cast<size_t>(c)] * static_cast<float>(g);
        int32_t result = trunc_to_int(
            std::floor(static_cast<float>(int64_t(q[c]) + trunc_to_int(std::floor(val))) *
                       cell_gain / static_cast<float>(gain_step) / neutral[c]));
        img.set(row, col, c, std::min(result, 32000));
      }
    }
  }
}

// The camera's own list of bad pixels: each entry names a cell and the
// neighbours whose mean replaces it.
void repair_camera_bad_pixels(context& ctx, image& img, const camera_parameters& p) {
  int dims[3];
  auto bad = foveon_camf_matrix(ctx, dims, "BadPixels");
  if (!bad) return;
  // The count comes from the fastest dimension and is held to the words actually read.
  size_t entries = std::min<size_t>(static_cast<size_t>(std::max(dims[0], 0)), bad->size());
  static const int offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                    {0, 1},   {1, -1}, {1, 0},  {1, 1}};
  for (size_t e = 0; e < entries; e++) {
    // The top 12 bits are the row, the next 12 the column, the low 8 a mask over offsets.
    // 0x0640C842 is row 100, column 200, mask 0x42: bits 1 and 6, the cells above and below.
    // Subtracting the corner of keep_area turns these into image positions.
    uint32_t entry = (*bad)[e];
    int row = static_cast<int>(entry >> 20) - p.keep_area[1];
    int col = static_cast<int>((entry >> 8) & 0xfff) - p.keep_area[0];
    // A cell on the border has neighbours outside the image, so it is left as it is.
    if (row < 1 || row > img.height - 2 || col < 1 || col > img.width - 2) continue;
    int32_t sum[3] = {0, 0, 0};
    int count = 0;
    for (int i = 0; i < 8; i++)
      if (entry >> i & 1) {
        for (int c = 0; c < 3; c++) sum[c] += img.get(row + offsets[i][0], col + offsets[i][1], c);
        count++;
      }
    // An empty mask changes nothing. Repairs happen in place, so an earlier repaired cell can feed
    // a later one.
    if (count)
      for (int c = 0; c < 3; c++) img.set(row, col, c, sum[c] / count);
  }
}

// Five rows of horizontally filtered values, each row filtered when it is
// first needed, before the filter changes it.
struct row_ring {
  std::vector<cell3> cells;
  int width;
  // Any five consecutive rows occupy different slots, and filling row r overwrites row r - 5. A
  // filter reaching two rows each way therefore finds its whole window here.
  cell3* row(int r) {
    return cells.data() + static_cast<size_t>(r % 5) * static_cast<size_t>(width);
  }
};

void sharpen_first_channel(image& img, row_ring& ring) {
  const int width = img.width;
  auto fill = [&](int row) {
    cell3* r = ring.row(row);
    // Weights 1, 4, 6, 4, 1 add up to 16; the 8 rounds before the shift. The same weights are
    // applied down the rows below, giving a 5 x 5 blur.
    for (int col = 2; col < width - 2; col++)
      r[col][0] =
          (img.get(row, col - 2, 0) + 4 * img.get(row, col - 1, 0) + 6 * img.get(row, col, 0) +
           4 * img.get(row, col + 1, 0) + img.get(row, col + 2, 0) + 8) >>
          4;
  };
  for (int row = 0; row < 4; row++) fill(row);
  for (int row = 2; row < img.height - 2; row++) {
    // Row + 2 is blurred while it still holds its original values. The rows above have already
    // been rewritten in the image, but their original blur survives in the ring.
    fill(row + 2);
    int32_t gprev = 0;
    for (int col = 2; col < width - 2; col++) {
      int32_t g =
          (ring.row(row - 2)[col][0] + 4 * ring.row(row - 1)[col][0] + 6 * ring.row(row)[col][0] +
           4 * ring.row(row + 1)[col][0] + ring.row(row + 2)[col][0] + 8) >>
          4;
      // Starting gprev at the first blurred value avoids a false step at the left edge.
      if (col == 2) gprev = g;
      int32_t p = img.get(row, col, 0);
      // Adds an eighth of the distance from the blur, itself weighted 7 to 1 with that of the left
      // neighbour. A cell of 1080 on a blur of 1000 becomes 1090.
      img.set(row, col, 0, std::min(p + ((p - ((7 * g + gprev) >> 3)) >> 3), 32000));
      gprev = g;
    }
  }
}

// Cells bright in all three channels blend towards their brightest channel.
void repair_highlights(image& img, const camera_parameters& p, const float neutral[3]) {
  int64_t limit = 0xffff;
  // The lowest of the three balanced saturation levels counts, and 9/16 of it is the threshold:
  // 16000 gives 9000. Saturation levels left at 0 bring it to 0, and the repair is skipped.
  for (int c = 0; c < 3; c++)
    limit = std::min<int64_t>(limit, trunc_to_int(p.saturation[c] / neutral[c]));
  limit = limit * 9 >> 4;
  if (limit <= 0) return;
  for (int row = 0; row < img.height; row++)
    for (int col = 0; col < img.width; col++) {
      int32_t v[3] = {img.get(row, col, 0), img.get(row, col, 1), img.get(row, col, 2)};
      if (v[0] <= limit || v[1] <= limit || v[2] <= limit) continue;
      int64_t lo = std::min({v[0], v[1], v[2]}), hi = std::max({v[0], v[1], v[2]});
      // The blend starts at 0 when the darkest channel is at the limit and reaches full strength
      // at twice the limit, where the other branch takes over without a jump. With a limit of 1000
      // and lo = 1500, t goes 8192, 12288, 9216, so each channel moves 56% of the way to the
      // brightest.
      if (lo < 2 * limit) {
        int64_t t = ((limit - lo) * 16384) / limit + 16384;
        t = 16384 - (t * t >> 14);
        t = t * t >> 14;
        for (int c = 0; c < 3; c++) img.set(row, col, c, v[c] + ((hi - v[c]) * t >> 14));
      } else {
        for (int c = 0; c < 3; c++) img.set(row, col, c, hi);
      }
    }
}

void smooth_hues(image& img, row_ring& ring, const x3f_curve& curve) {
  const int width = img.width;
  auto fill = [&](int row) {
    cell3* r = ring.row(row);
    for (int col = 2; col < width - 2; col++)
      for (int c = 0; c < 3; c++)
        r[col][static_cast<size_t>(c)] =
            (img.get(row, col - 1, c) + 2 * img.get(row, col, c) + img.get(row, col + 1, c) + 2) >>
            2;
  };
  for (int row = 0; row < 3; row++) fill(row);
  for (int row = 2; row < img.height - 2; row++) {
    // The window reaches one row down, so that row is blurred before the loop gets to change it.
    fill(row + 1);
    for (int col = 2; col < width - 2; col++) {
      int32_t d[3];
      for (int c = 0; c < 3; c++) {
        size_t cc = static_cast<size_t>(c);
        int32_t blur = (ring.row(row - 1)[col][cc] + 2 * ring.row(row)[col][cc] +
                        ring.row(row + 1)[col][cc]) >>
                       2;
        // The curve turns the distance from the 3 x 3 blur into a step, and the minus sign points
        // that step towards the blur.
        d[c] = -apply(curve, img.get(row, col, c) - blur);
      }
      // An eighth of the summed steps, not a third, so brightness changes are reduced rather than
      // cancelled: steps of 8, 8, 8 give s = 3 and a change of 5 in each channel.
      int32_t s = (d[0] + d[1] + d[2]) >> 3;
      for (int c = 0; c < 3; c++) img.set(row, col, c, img.get(row, col, c) + d[c] - s);
    }
  }
}

void sharpen_channels(image& img, row_ring& ring, const x3f_curve& curve) {
  const int width = img.width;
  auto fill = [&](int row) {
    // Five cells are summed but divided by 4, so the 5 x 5 total comes to 25 / 4 = 6.25 times the
    // local mean.
    cell3* r = ring.row(row);
    for (int col = 2; col < width - 2; col++)
      for (int c = 0; c < 3; c++)
        r[col][static_cast<size_t>(c)] =
            (img.get(row, col - 2, c) + img.get(row, col - 1, c) + img.get(row, col, c) +
             img.get(row, col + 1, c) + img.get(row, col + 2, c) + 2) >>
            2;
  };
  for (int row = 0; row < 4; row++) fill(row);
  for (int row = 2; row < img.height - 2; row++) {
    fill(row + 2);
    for (int col = 2; col < width - 2; col++) {
      int64_t total[3];
      for (int c = 0; c < 3; c++) {
        size_t cc = static_cast<size_t>(c);
        total[c] = int64_t(ring.row(row - 2)[col][cc]) + ring.row(row - 1)[col][cc] +
                   ring.row(row)[col][cc] + ring.row(row + 1)[col][cc] + ring.row(row + 2)[col][cc];
      }
      // The 375 is 6.25 * 60, matching the 60 added to the single cell below, so t4 / t3 stays
      // balanced between the window and the cell even in the dark.
      int64_t t3 = 375 + total[0] + total[1] + total[2];
      int64_t t4 = 60 + int64_t(img.get(row, col, 0)) + img.get(row, col, 1) + img.get(row, col, 2);
      if (t4 < 0) t4 = 0;
      // The ratio of cell to window brightness in units of 1/65536. A window whose channels sum to
      // 0 or less takes a fixed factor instead of dividing by a small or negative number.
      t4 = t3 < 376 ? t4 * 174 : (t4 << 16) / t3;
      for (int c = 0; c < 3; c++) {
        int32_t p = img.get(row, col, c);
        // The window's colour at the cell's brightness is the target. On a flat area of 100, total
        // is 625, t3 is 2250, t4 is 360 and the target comes back as 100, a difference of 0.
        img.set(row, col, c, p + apply(curve, clamp32(((total[c] * t4 + 0x8000) >> 16) - p)));
      }
    }
  }
}

void convert_to_output_colors(image& img, const curve_set& curves, const float out[3][3]) {
  for (int row = 0; row < img.height; row++)
    for (int col = 0; col < img.width; col++) {
      int32_t p[3];
      for (int c = 0; c < 3; c++) {
        p[c] = img.get(row, col, c);
        // The colour curve acts first on the value itself, then below on its distance from s, a
        // 1-2-1 mean of the channels. s is computed before the second loop so that the three
        // channels share one reference.
        p[c] -= apply(curves[color_curves + static_cast<size_t>(c)], p[c]);
      }
      int32_t s = (p[0] + 2 * p[1] + p[2]) >> 2;
      for (int c = 0; c < 3; c++)
        p[c] -= apply(curves[color_curves + static_cast<size_t>(c)], p[c] - s);
      for (int c = 0; c < 3; c++) {
        float v = out[c][0] * static_cast<float>(p[0]) + out[c][1] * static_cast<float>(p[1]) +
                  out[c][2] * static_cast<float>(p[2]);
        v = std::clamp(v, 0.0f, 24000.0f);
        // A NaN passes through clamp, because its comparisons are false, and differs from itself
        // here. Converting it to an integer would be undefined.
        if (!(v == v)) v = 0;
        img.set(row, col, c, static_cast<int32_t>(v + 0.5f));
      }
    }
}

// A quarter-size image of 4 x 4 block sums, smoothed from the bottom up.
struct quarter_image {
  std::vector<cell3> cells;
  int width;
  cell3& at(int br, int bc) {
    return cells[static_cast<size_t>(br) * static_cast<size_t>(width) + static_cast<size_t>(bc)];
  }
};

quarter_image make_quarter(context& ctx, const image& img) {
  const int qh = img.height / 4, qw = img.width / 4;
  quarter_image quarter{
      alloc_buffer<cell3>(ctx, uint64_t(qh) * uint64_t(qw), "foveon_interpolate()"), qw};
  // Bottom up, because each block reads the finished block below it.
  for (int br = qh - 1; br >= 0; br--)
    for (int bc = 0; bc < qw; bc++) {
      int32_t sum[3] = {0, 0, 0};
      for (int r = 0; r < 4; r++)
        for (int col = 0; col < 4; col++)
          for (int c = 0; c < 3; c++) sum[c] += img.get(br * 4 + r, bc * 4 + col, c);
      for (int c = 0; c < 3; c++) {
        size_t cc = static_cast<size_t>(c);
        // The bottom row takes the plain mean of its 16 cells. Above it the weights are 1840 for
        // the block below and 141 * 16 = 2256 for the block's own mean, together 4096. A mean of
        // 200 over a 100 gives 155.
        int32_t v = br == qh - 1 ? sum[c] >> 4
                                 : (quarter.at(br + 1, bc)[cc] * 1840 + sum[c] * 141 + 2048) >> 12;
        quarter.at(br, bc)[cc] = static_cast<int16_t>(v);
      }
    }
  return quarter;
}

// The final hue correction, top to bottom: every cell moves towards the hue
// of the smoothed quarter-size image at its own brightness.
void correct_hues(image& img, row_ring& ring, quarter_image& quarter, const curve_set& curves) {
  // Rounded down to whole 4 x 4 blocks so that row / 4 and col / 4 stay inside the quarter image;
  // leftover edge cells are not corrected.
  const int rows = img.height & ~3, cols = img.width & ~3;
  // The ring's first three rows serve as line buffers: A is the quarter row smoothed leftwards, B
  // is A smoothed rightwards, and C is B averaged down the rows. A lasts four rows and C carries
  // over from each row to the next, so nothing else may use the ring meanwhile.
  cell3* A = ring.cells.data();
  cell3* B = A + img.width;
  cell3* C = B + img.width;
  for (int row = 0; row < rows; row++) {
    cell3 v{};
    if (row % 4 == 0) {
      for (int col = cols - 1; col >= 0; col--) {
        for (size_t c = 0; c < 3; c++)
          v[c] = (quarter.at(row / 4, col / 4)[c] * 1485 + v[c] * 6707 + 4096) >> 13;
        A[col] = v;
      }
    }
    v = cell3{};
    for (int col = 0; col < cols; col++) {
      // The weights add up to 8192, matching the shift by 13: about 18% new value and 82% running
      // value. Starting from 0 darkens the first cells, but the rescaling by u below removes a
      // common loss of brightness.
      for (size_t c = 0; c < 3; c++) v[c] = (A[col][c] * 1485 + v[c] * 6707 + 4096) >> 13;
      B[col] = v;
    }
    for (int col = 0; col < cols; col++)
      for (size_t c = 0; c < 3; c++)
        C[col][c] = row == 0 ? B[col][c] : (C[col][c] * 6707 + B[col][c] * 1485 + 4096) >> 13;
    for (int col = 0; col < cols; col++) {
      int64_t psum = int64_t(img.get(row, col, 0)) + img.get(row, col, 1) + img.get(row, col, 2);
      int64_t csum = int64_t(C[col][0]) + C[col][1] + C[col][2] + 30;
      if (csum == 0) continue;
      // Scales the smoothed colour to the cell's brightness, in units of 1/65536. A cell sum of
      // 570 and a smoothed sum of 270 give 600 / 300, or 2, so a smoothed channel of 100 aims at
      // 200.
      int64_t u = ((psum + 30) << 16) / csum;
      int32_t e[3];
      for (int c = 0; c < 3; c++) {
        size_t cc = static_cast<size_t>(c);
        e[c] = apply(curves[chroma_curves + cc],
                     clamp32(((C[col][cc] * u + 0x8000) >> 16) - img.get(row, col, c)));
      }
      int32_t s = (e[0] + e[1] + e[2]) >> 3;
      for (int c = 0; c < 3; c++)
        img.set(row, col, c, std::max(img.get(row, col, c) + e[c] - s, 0));
    }
  }
}

void trim_to_active_area(file_state& fs, const camera_parameters& p, int width, int height) {
  int64_t top = int64_t(p.active_area[1]) - p.keep_area[1];
  // The 2 taken off here is the 2 that read_parameters adds to the default bottom edge, so without
  // an ActiveImageArea the full height remains.
  int64_t rows = int64_t(p.active_area[3]) - 2 - top;
  int64_t new_width = int64_t(p.active_area[2]) - p.active_area[0];
  if (rows <= 0) rows = 0;
  // An area outside the image cannot be cut out of it: the picture stays whole.
  if (top < 0 || p.active_area[0] < 0 || new_width <= 0 || new_width > width - p.active_area[0] ||
      top + rows > height)
    return;
  // Packs rows in place from the top. A row's destination never lies beyond its source, so rows
  // still to be moved are intact, and memmove allows for the overlap.
  for (int64_t r = 0; r < rows; r++)
    std::memmove(&fs.pixels[static_cast<size_t>(r * new_width)],
                 &fs.pixels[static_cast<size_t>((top + r) * width + p.active_area[0])],
                 static_cast<size_t>(new_width) * sizeof(pixel4));
  fs.image_height = static_cast<int>(rows);
  fs.image_width = static_cast<int>(new_width);
  fs.grid_height = fs.image_height;
  fs.grid_width = fs.image_width;
  // Shrinks the buffer last, once the rows have been moved out of the part that is cut off.
  fs.pixels.resize(static_cast<size_t>(rows * new_width));
}

} // namespace

void foveon_interpolate(context& ctx) {
  file_state& fs = ctx.fs;
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Foveon interpolation...\n");
  image img{fs, fs.image_width, fs.image_height};
  // The buffer must hold at least width * height cells, because the image accessors do not check.
  if (img.width <= 0 || img.height <= 0 ||
      static_cast<uint64_t>(img.width) * static_cast<uint64_t>(img.height) > fs.pixels.size())
    return;

  const camera_parameters params = read_parameters(ctx, img);
  dark_drift drift = measure_dark_drift(ctx, img);
  const std::optional<white_balance> balance = read_white_balance(ctx);
  // This and the two returns below come before the first write to the pixels, so a shot that
  // cannot be processed keeps its decoded values.
  if (!balance) return;
  const float* neutral = balance->neutral;
  const output_transform transform = make_output_transform(fs, *balance);
  const curve_set curves = make_curves(ctx, params, neutral, transform.weight_sum);

  int gdims[3];
  auto gain_words = foveon_camf_matrix(ctx, gdims, "SpatialGain");
  if (!gain_words) return;
  const int height = img.height, width = img.width;
  // The row-black copies need 22 rows and the filters more than 4 x 4 cells;
  // a gain map needs three channels and at least two rows and columns.
  if (height < 22 || width < 8 || gdims[0] != 3 || gdims[1] < 2 || gdims[2] < 2) return;
  const gain_map gain{std::move(*gain_words), gdims[1], gdims[2]};
  auto gain_row = alloc_buffer<black3>(ctx, static_cast<uint64_t>(gain.d1), "foveon_interpolate()");
  auto row_black = alloc_buffer<black3>(ctx, static_cast<uint64_t>(height), "foveon_interpolate()");

  // The black levels must be complete before the colour model runs: they are measured on untouched
  // cells and then subtracted while the image is rewritten in place.
  measure_row_black(ctx, params, drift, row_black);
  patch_and_median_row_black(row_black);
  const black3 mean = low_pass_row_black(row_black);
  add_image_level(img, mean, row_black);
  apply_gain_and_color_model(img, params, drift, row_black, gain, gain_row, neutral);
  repair_camera_bad_pixels(ctx, img, params);

  // One allocation of five rows, shared by the three filters and then by correct_hues; each
  // refills it before reading.
  row_ring ring{alloc_buffer<cell3>(ctx, uint64_t(width) * 5, "foveon_interpolate()"), width};
  sharpen_first_channel(img, ring);
  repair_highlights(img, params, neutral);
  smooth_hues(img, ring, curves[hue_curve]);
  sharpen_channels(img, ring, curves[sharpen_curve]);
  convert_to_output_colors(img, curves, transform.matrix);
  // Built after the conversion, so the hue correction compares output colours with output colours.
  quarter_image quarter = make_quarter(ctx, img);
  correct_hues(img, ring, quarter, curves);

  // Runs last because the steps above address cells by the untrimmed width.
  trim_to_active_area(fs, params, width, height);
}

} // namespace ortix
