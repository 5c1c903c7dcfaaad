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

#include "core/readers.h"
#include "foveon/foveon.h"

namespace ortix {

namespace {

using cell3 = std::array<int32_t, 3>;

// Float to int as the camera's arithmetic expects for sane values; values
// that a damaged CAMF block makes infinite or huge saturate instead of
// being undefined.
int32_t to_int(double v) {
  // Not-a-number is the one value unequal to itself. It must be caught first, since both range
  // tests are false for it and the cast would be undefined.
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

// Saturates instead of wrapping: 3000000000 becomes 2147483647, not a negative number.
int32_t clamp32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Reinterprets the bits, so 0x3f800000 gives 1.0. Copying them avoids the aliasing rules that a
// pointer cast would break.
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
  if (!m) return false;
  // A longer matrix is cut at count and a shorter one fills only the front: two words for an area
  // would replace left and top and keep the default right and bottom.
  for (size_t i = 0; i < count && i < m->size(); i++) {
    if constexpr (std::is_floating_point_v<T>)
      out[i] = word_float((*m)[i]);
    else
      out[i] = static_cast<T>((*m)[i]);
  }
  return true;
}

// True when the IncludeBlocks list names the block, whatever value stands beside the name.
bool included(const context& ctx, const char* block) {
  return x3f_camf_param(ctx, "IncludeBlocks", block) != nullptr;
}

// Treats the curve as odd: -5 gives minus the entry for 5, which sits at index 6 because element 0
// is the length. Magnitudes at or past the length give 0, so large differences get no correction.
// The 64-bit magnitude keeps the negation of the smallest int defined.
int32_t apply(const x3f_curve& curve, int32_t x) {
  int64_t magnitude = x < 0 ? -int64_t(x) : x;
  if (magnitude >= curve[0]) return 0;
  int32_t v = curve[static_cast<size_t>(magnitude) + 1];
  return x < 0 ? -v : v;
}

// A view of fs.pixels, not a copy: what one step sets, the next one gets. get reads the stored 16
// bits as signed, so 65535 comes back as -1. index checks nothing; callers must keep row and col
// inside the image.
struct image {
  file_state& fs;
  int width, height;
  int32_t get(int row, int col, int c) const {
    return static_cast<int16_t>(fs.pixels[index(row, col)][static_cast<size_t>(c)]);
  }
  // Keeps the low 16 bits, so 40000 would read back as -25536. Steps 8 and 10 cap their results at
  // 32000 before calling this.
  void set(int row, int col, int c, int64_t v) {
    fs.pixels[index(row, col)][static_cast<size_t>(c)] = static_cast<uint16_t>(v);
  }
  size_t index(int row, int col) const {
    return static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col);
  }
};

// Set 1 belongs to the top of the image and set 2 to the bottom. Set 0 is the working set that
// interpolate rewrites, with f = 0 giving set 1 and f = 1 giving set 2, so it must be refreshed
// for a row before v[0] is read.
struct dark_drift {
  float v[3][3][2] = {}; // set, channel, {slope, offset}
  void interpolate(float f) {
    for (int c = 0; c < 3; c++)
      for (int k = 0; k < 2; k++) v[0][c][k] = (v[2][c][k] - v[1][c][k]) * f + v[1][c][k];
  }
};

// A listed DarkDrift matrix supplies slopes and offsets and ends the search. Otherwise the offsets
// are channel means over the two shield rectangles and the slopes stay 0.
void measure_drift(context& ctx, const image& img, dark_drift& drift) {
  if (included(ctx, "DarkDrift")) {
    float values[12] = {};
    if (load_matrix(ctx, "DarkDrift", values, 12)) {
      // The values run set by set, then channel by channel, slope before offset: value 9 goes to
      // set 2, channel 1, offset.
      for (int i = 0; i < 12; i++) drift.v[1 + i / 6][(i / 2) % 3][i % 2] = values[i];
      return;
    }
  }
  int rect[4] = {0, 0, -1, -1}; // empty until a shield is known
  const char* names[2] = {"DarkShieldTop", "DarkShieldBottom"};
  for (int i = 0; i < 2; i++) {
    // rect is not reset between the passes, so without a DarkShieldBottom the top rectangle serves
    // for both sets and the drift is constant down the image.
    load_matrix(ctx, names[i], rect, 4);
    int64_t area = (int64_t(rect[2]) - rect[0] + 1) * (int64_t(rect[3]) - rect[1] + 1);
    // The corners are inclusive, hence the + 1 above. The starting rectangle fails this test,
    // which leaves the offsets at 0.
    if (rect[2] < rect[0] || rect[3] < rect[1] || area <= 0) continue;
    for (int row = std::max(rect[1], 0); row <= std::min(rect[3], img.height - 1); row++)
      for (int col = std::max(rect[0], 0); col <= std::min(rect[2], img.width - 1); col++)
        for (int c = 0; c < 3; c++)
          drift.v[i + 1][c][1] += static_cast<float>(img.get(row, col, c));
    for (int c = 0; c < 3; c++) drift.v[i + 1][c][1] *= static_cast<float>(1.0 / double(area));
  }
}

// The middle value without sorting: 5, 1, 3 gives max(1, min(5, 3)) = 3.
float median3(float a, float b, float c) {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

} // namespace

// Works in place on fs.pixels, and later steps read what earlier ones wrote, so their order is
// fixed. The returns before step 8 leave the pixels as they came; the one in step 18 keeps the
// processed picture at its full size.
void foveon_interpolate(context& ctx) {
  file_state& fs = ctx.fs;
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Foveon interpolation...\n");
  image img{fs, fs.image_width, fs.image_height};
  // The product is taken in 64 bits so it cannot wrap. Once this passes, a row and column inside
  // the image give an index inside fs.pixels.
  if (img.width <= 0 || img.height <= 0 ||
      static_cast<uint64_t>(img.width) * static_cast<uint64_t>(img.height) > fs.pixels.size())
    return;

  // Step 2: the camera's parameters; every one is optional.
  int shield_cols[4] = {0, -1, 0, -1};
  // Without a PostPolyMatrix these zeros make the polynomial of step 8 add nothing.
  float cubic[27] = {};
  // Without a SaturationLevel the limit in step 11 comes out as 0 and the highlight repair is
  // skipped.
  int saturation[3] = {0, 0, 0};
  int keep_area[4] = {0, 0, img.width, img.height};
  int active_area[4] = {0, 0, img.width, img.height + 2}; // keeps every row
  float chroma_q[3] = {}, color_q[3] = {};
  float column_filter = 0;
  load_matrix(ctx, "DarkShieldColRange", shield_cols, 4);
  load_matrix(ctx, "PostPolyMatrix", cubic, 27);
  load_matrix(ctx, "SaturationLevel", saturation, 3);
  load_matrix(ctx, "KeepImageArea", keep_area, 4);
  load_matrix(ctx, "ActiveImageArea", active_area, 4);
  load_matrix(ctx, "ChromaDQ", chroma_q, 3);
  load_matrix(ctx, included(ctx, "ColorDQ") ? "ColorDQ" : "ColorDQCamRGB", color_q, 3);
  // A filter of 0 also removes the left-neighbour term from step 8.
  if (included(ctx, "ColumnFilter")) load_matrix(ctx, "ColumnFilter", &column_filter, 1);

  dark_drift drift;
  measure_drift(ctx, img, drift);

  // Step 4: white balance.
  const char* illuminant = x3f_camf_param(ctx, "WhiteBalanceIlluminants", text(fs.wb_description));
  // The value of the parameter is the name of the matrix to load, not the matrix itself.
  if (!illuminant) {
    std::fprintf(ctx.err, "%s: Invalid white balance \"%s\"\n", fs.in_name.c_str(),
                 text(fs.wb_description));
    return;
  }
  // Without their matrices the illuminant and the correction change nothing.
  float illum[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1}, correction[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  load_matrix(ctx, illuminant, illum, 9);
  if (const char* name = x3f_camf_param(ctx, "WhiteBalanceCorrections", text(fs.wb_description)))
    load_matrix(ctx, name, correction, 9);
  // Both are reused. wb starts as correction times illuminant and becomes the normalised transform
  // in step 5; out ends as the matrix that step 14 applies.
  float wb[3][3], out[3][3];
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      float sum = 0;
      for (int k = 0; k < 3; k++) sum += correction[i * 3 + k] * illum[k * 3 + j];
      wb[i][j] = sum;
    }
  float neutral[3] = {};
  char neutral_name[96];
  std::snprintf(neutral_name, sizeof neutral_name, "%sRGBNeutral", text(fs.wb_description));
  if (included(ctx, neutral_name)) {
    load_matrix(ctx, neutral_name, neutral, 3);
  } else {
    float adj[3][3];
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++) {
        // The cyclic indexes give the cofactors with their signs built in, so adj is the inverse
        // of wb without the division by the determinant. A positive factor cancels in the scaling
        // below. For an identity wb, adj is the identity too and neutral becomes d65.
        int r1 = (j + 1) % 3, r2 = (j + 2) % 3, c1 = (i + 1) % 3, c2 = (i + 2) % 3;
        adj[i][j] = wb[r1][c1] * wb[r2][c2] - wb[r1][c2] * wb[r2][c1];
      }
    const float d65[3] = {0.3127f, 0.329f, 0.3583f};
    for (int r = 0; r < 3; r++)
      neutral[r] = d65[0] * adj[r][0] + d65[1] * adj[r][1] + d65[2] * adj[r][2];
  }
  float largest = 0;
  for (float n : neutral) largest = std::max(largest, n);
  // Brings the largest component to 1: {0.5, 0.8, 0.4} becomes {0.625, 1, 0.5}.
  for (float& n : neutral) n /= largest;

  // Step 5: the output transform.
  double row_sum[3];
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 3; j++) {
      float sum = 0;
      for (int k = 0; k < 3; k++) sum += fs.color_matrix[i][k] * wb[k][j];
      out[i][j] = neutral[j] * sum;
    }
    // What this row yields for three equal inputs of 1.
    row_sum[i] = double(out[i][0]) + out[i][1] + out[i][2];
  }
  // A weighted mean of the row sums, as 6 + 11 + 3 is 20 and 20 * 0.05 is 1: sums of 1, 2 and 1
  // give 1.55.
  double weight_sum = (6 * row_sum[0] + 11 * row_sum[1] + 3 * row_sum[2]) * 0.05;
  // Afterwards the three rows have the same sum, so equal channel values come out equal and grey
  // stays grey.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) wb[i][j] = static_cast<float>(out[i][j] / row_sum[i] * weight_sum);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) {
      // The factors of a row are 32, -1 and -1, which add up to 30, and the result is divided by
      // 30. Row sums therefore survive, while differences between rows grow by 33 / 30 = 1.1.
      float sum = 0;
      for (int k = 0; k < 3; k++) sum += (i == k ? 32 : -1) * wb[k][j];
      out[i][j] = sum * 0.033333335f;
    }

  // Step 6: curves.
  x3f_curve curves[8];
  // Curves 0 to 2 serve step 14 and 3 to 5 step 16; curve 6 serves step 13 and curve 7, made for
  // twice the span, step 12.
  x3f_make_curves(ctx, curves, color_q, neutral, column_filter);
  for (float& q : chroma_q) q *= 0.33333334f;
  x3f_make_curves(ctx, curves + 3, chroma_q, neutral, column_filter);
  // With a weight_sum of 1, chroma_q values of 1 after the division by three and a neutral of {1,
  // 0.5, 1}, the span is 1 + 1 + 2 + 1 = 5.
  double curve_span = weight_sum;
  for (int c = 0; c < 3; c++) curve_span += chroma_q[c] / neutral[c];
  curves[6] = foveon_make_curve(ctx, curve_span, curve_span, column_filter);
  curves[7] = foveon_make_curve(ctx, 2 * curve_span, 2 * curve_span, column_filter);

  // Step 7: spatial gain and the black level of every row.
  int gdims[3];
  auto gain_words = foveon_camf_matrix(ctx, gdims, "SpatialGain");
  // The gain map has no default, so its absence ends the stage here.
  if (!gain_words) return;
  const int height = img.height, width = img.width;
  // The row-black copies need 22 rows and the filters more than 4 x 4 cells;
  // a gain map needs three channels and at least two rows and columns.
  if (height < 22 || width < 8 || gdims[0] != 3 || gdims[1] < 2 || gdims[2] < 2) return;
  const int d1 = gdims[1], d2 = gdims[2];
  // Channels vary fastest, then points across, then points down: with d1 = 10, gr = 2, g = 4 and c
  // = 1 this reads word (20 + 4) * 3 + 1 = 73.
  auto gain_at = [&](int gr, int g, int c) {
    return word_float((*gain_words)[(static_cast<size_t>(gr) * d1 + g) * 3 + c]);
  };
  auto gain_row =
      alloc_buffer<std::array<float, 3>>(ctx, static_cast<uint64_t>(d1), "foveon_interpolate()");
  auto row_black = alloc_buffer<std::array<float, 3>>(ctx, static_cast<uint64_t>(height),
                                                      "foveon_interpolate()");
  // Pixels per gain cell, rounded up so that d1 - 1 cells span the row: width 100 and d1 = 10 give
  // 108 / 9 = 12.
  const int gain_step = std::max(1, (width + d1 - 2) / (d1 - 1));

  for (int row = 0; row < height; row++) {
    drift.interpolate(static_cast<float>(row) / static_cast<float>(height - 1));
    for (int c = 0; c < 3; c++) {
      float a0 = x3f_row_average(ctx, row, c, shield_cols, column_filter);
      float a1 = x3f_row_average(ctx, row, c, shield_cols + 2, column_filter);
      // The second column range counts three times the first. If they lie at the left and right
      // edges, their weighted centre is (-0.5 + 3 * 0.5) / 4 = 0.25 on the column scale of step 8,
      // which matches the quarter of the slope taken off here.
      row_black[static_cast<size_t>(row)][static_cast<size_t>(c)] =
          (a0 + 3 * a1 - drift.v[0][c][0]) * 0.25f - drift.v[0][c][1];
    }
  }
  // The first 8 rows take over the values of the next 8, and the last 11 those of the 11 before
  // them. The minimum of 22 rows keeps the second copy from reading above row 0.
  for (int r = 0; r < 8; r++)
    row_black[static_cast<size_t>(r)] = row_black[static_cast<size_t>(r) + 8];
  for (int r = 0; r < 11; r++)
    row_black[static_cast<size_t>(height - 11 + r)] =
        row_black[static_cast<size_t>(height - 22 + r)];
  {
    // The median reads a copy; in place, the result of one row would feed the next. A spike in a
    // single row vanishes: 5, 90, 6 gives 6.
    auto before = row_black;
    for (int row = 1; row < height - 1; row++)
      for (size_t c = 0; c < 3; c++)
        row_black[static_cast<size_t>(row)][c] =
            median3(before[static_cast<size_t>(row) - 1][c], before[static_cast<size_t>(row)][c],
                    before[static_cast<size_t>(row) + 1][c]);
    // The end rows lack a neighbour. The last is averaged with the one above it, and the first is
    // replaced by the mean of the filtered rows 1 and 3.
    for (size_t c = 0; c < 3; c++) {
      row_black[static_cast<size_t>(height) - 1][c] = (before[static_cast<size_t>(height) - 2][c] +
                                                       before[static_cast<size_t>(height) - 1][c]) /
                                                      2;
      row_black[0][c] = (row_black[1][c] + row_black[3][c]) * 0.5f;
    }
  }
  // About 0.041: in the two smoothing passes a row moves some 4 percent of the way from the
  // running value to its own.
  const float k = static_cast<float>(1 - std::exp(-1.0 / 24));
  float mean[3] = {};
  // Reading the row above after its own update makes the filter recursive; from a copy it would
  // merely blend two rows.
  for (int row = 1; row < height; row++)
    for (size_t c = 0; c < 3; c++)
      row_black[static_cast<size_t>(row)][c] =
          (row_black[static_cast<size_t>(row)][c] - row_black[static_cast<size_t>(row) - 1][c]) *
              k +
          row_black[static_cast<size_t>(row) - 1][c];
  for (int row = 0; row < height; row++)
    for (size_t c = 0; c < 3; c++) mean[c] += row_black[static_cast<size_t>(row)][c];
  for (float& m : mean) m /= static_cast<float>(height);
  {
    // A second pass from the bottom up balances the lag of the first, and takes the mean out of
    // the rows.
    std::array<float, 3> v = row_black[static_cast<size_t>(height) - 1];
    for (int row = height - 1; row >= 0; row--)
      for (size_t c = 0; c < 3; c++) {
        v[c] = ((row_black[static_cast<size_t>(row)][c] - mean[c]) - v[c]) * k + v[c];
        row_black[static_cast<size_t>(row)][c] = v[c];
      }
  }
  {
    float sum[3] = {};
    int count = 0;
    // Samples one pixel in sixteen. The minimum height and width checked above guarantee at least
    // one, so count is not 0.
    for (int row = 2; row < height - 2; row += 4)
      for (int col = 2; col < width - 2; col += 4) {
        for (int c = 0; c < 3; c++) sum[c] += static_cast<float>(img.get(row, col, c));
        count++;
      }
    // Puts back half of the mean and adds a hundredth of the sampled average: a mean of 40 and an
    // average of 500 raise the rows by 20 + 5.
    for (int row = 0; row < height; row++)
      for (size_t c = 0; c < 3; c++)
        row_black[static_cast<size_t>(row)][c] +=
            mean[c] * 0.5f + sum[c] / (static_cast<float>(count) * 100);
  }

  // Step 8: the cubic color model with the interpolated spatial gain.
  for (int row = 0; row < height; row++) {
    drift.interpolate(static_cast<float>(row) / static_cast<float>(height - 1));
    double x = static_cast<double>(row) / (height - 1) * (d2 - 1);
    int gr = static_cast<int>(x);
    // The last image row lands on map row d2 - 1, which has no successor. Holding gr at d2 - 2
    // makes f equal to 1 there, and gr + 1 stays inside the map.
    if (gr >= d2 - 1) gr = d2 - 2;
    double f = x - gr;
    for (int g = 0; g < d1; g++)
      for (int c = 0; c < 3; c++)
        gain_row[static_cast<size_t>(g)][static_cast<size_t>(c)] =
            static_cast<float>(f * gain_at(gr + 1, g, c) + (1 - f) * gain_at(gr, g, c));
    int32_t prev[3];
    // The first column counts as its own left neighbour, so its difference is 0. prev carries the
    // values from before this step, since the pixels to the left are already overwritten.
    for (int c = 0; c < 3; c++) prev[c] = img.get(row, 0, c);
    for (int col = 0; col < width; col++) {
      int32_t q[3];
      for (int c = 0; c < 3; c++) {
        int32_t pix = img.get(row, col, c);
        int64_t diff = pix - prev[c];
        prev[c] = pix;
        // Adds a share of the jump from the left neighbour and takes off drift and row black. The
        // square bends the jump: 1024 counts as 1088 and -1024 as -960. The drift slope is
        // weighted from -0.5 at the left edge to nearly 0.5 at the right.
        float term =
            static_cast<float>(diff + (diff * diff >> 14)) * column_filter - drift.v[0][c][1] -
            (static_cast<float>(col) / static_cast<float>(width) - 0.5f) * drift.v[0][c][0] -
            row_black[static_cast<size_t>(row)][static_cast<size_t>(c)];
        q[c] = clamp32(int64_t(pix) + to_int(std::floor(term)));
      }
      int64_t w[3][3];
      int64_t q0 = q[0], q1 = q[1], q2 = q[2];
      // Squares, cross products and cubes on a scale where 16384 stands for 1: a q of 8192 has the
      // square 4096 and the cube 2048. Clamping the squares keeps the cubes within 64 bits.
      w[0][0] = q0 * q0 >> 14;
      w[0][1] = q1 * q1 >> 14;
      w[0][2] = q2 * q2 >> 14;
      w[1][0] = q0 * q1 >> 14;
      w[1][1] = q0 * q2 >> 14;
      w[1][2] = q1 * q2 >> 14;
      w[2][0] = clamp32(w[0][0]) * q0 >> 14;
      w[2][1] = clamp32(w[0][1]) * q1 >> 14;
      w[2][2] = clamp32(w[0][2]) * q2 >> 14;
      // With a gain_step of 12, column 30 gives gi = 2 and g = 6, halfway between points 2 and 3.
      // The cap on gi keeps gi + 1 inside gain_row.
      int g = col % gain_step, gi = std::min(col / gain_step, d1 - 2);
      for (int c = 0; c < 3; c++) {
        float val = 0;
        for (int i = 0; i < 3; i++)
          for (int j = 0; j < 3; j++)
            val += static_cast<float>(clamp32(w[i][j])) * cubic[c * 9 + i * 3 + j];
        // The two weights add up to gain_step, so this is the interpolated gain times gain_step;
        // the division follows in result.
        float gain =
            gain_row[static_cast<size_t>(gi)][static_cast<size_t>(c)] *
                static_cast<float>(gain_step - g) +
            gain_row[static_cast<size_t>(gi) + 1][static_cast<size_t>(c)] * static_cast<float>(g);
        int32_t result =
            to_int(std::floor(static_cast<float>(int64_t(q[c]) + to_int(std::floor(val))) * gain /
                              static_cast<float>(gain_step) / neutral[c]));
        // Capped above only: negative values pass on to the filters and are cut off in step 14.
        img.set(row, col, c, std::min(result, 32000));
      }
    }
  }

  // Step 9: the camera's own list of bad pixels.
  {
    int dims[3];
    if (auto bad = foveon_camf_matrix(ctx, dims, "BadPixels")) {
      size_t entries = std::min<size_t>(static_cast<size_t>(std::max(dims[0], 0)), bad->size());
      static const int offsets[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, -1},
                                        {0, 1},   {1, -1}, {1, 0},  {1, 1}};
      for (size_t e = 0; e < entries; e++) {
        // Row in the top 12 bits, column in the next 12, and a mask of neighbours to average in
        // the low 8, in the order of offsets. 0x0640c818 is row 100, column 200, with bits 3 and 4
        // choosing the left and right neighbours.
        uint32_t entry = (*bad)[e];
        int row = static_cast<int>(entry >> 20) - keep_area[1];
        int col = static_cast<int>((entry >> 8) & 0xfff) - keep_area[0];
        // Edge pixels are skipped because one of the eight neighbours could lie outside the image.
        if (row < 1 || row > height - 2 || col < 1 || col > width - 2) continue;
        int32_t sum[3] = {0, 0, 0};
        int count = 0;
        for (int i = 0; i < 8; i++)
          if (entry >> i & 1) {
            for (int c = 0; c < 3; c++)
              sum[c] += img.get(row + offsets[i][0], col + offsets[i][1], c);
            count++;
          }
        // An empty mask leaves the pixel alone and would otherwise divide by zero. Repairs are
        // made in place, so a later entry may average a pixel repaired before it.
        if (count)
          for (int c = 0; c < 3; c++) img.set(row, col, c, sum[c] / count);
      }
    }
  }

  // The ring: five rows of horizontally filtered values, each row filtered
  // when it is first needed, before the step changes it.
  auto ring = alloc_buffer<cell3>(ctx, uint64_t(width) * 5, "foveon_interpolate()");
  // Rows five apart share a slot: row 7 overwrites row 2. While a step works on a row, the slots
  // can hold row - 2 to row + 2 and nothing older.
  auto ring_row = [&](int row) {
    return ring.data() + static_cast<size_t>(row % 5) * static_cast<size_t>(width);
  };

  // Step 10: sharpen channel 0.
  auto fill_sharpen0 = [&](int row) {
    // The weights 1, 4, 6, 4, 1 add up to 16, so adding 8 and shifting by 4 rounds to nearest. Two
    // columns at each side have no full window and are left out.
    cell3* r = ring_row(row);
    for (int col = 2; col < width - 2; col++)
      r[col][0] =
          (img.get(row, col - 2, 0) + 4 * img.get(row, col - 1, 0) + 6 * img.get(row, col, 0) +
           4 * img.get(row, col + 1, 0) + img.get(row, col + 2, 0) + 8) >>
          4;
  };
  // Primes the ring; the loop then adds row + 2 before it writes row, so the blur is made from
  // values this step has not changed.
  for (int row = 0; row < 4; row++) fill_sharpen0(row);
  for (int row = 2; row < height - 2; row++) {
    fill_sharpen0(row + 2);
    int32_t gprev = 0;
    for (int col = 2; col < width - 2; col++) {
      int32_t g =
          (ring_row(row - 2)[col][0] + 4 * ring_row(row - 1)[col][0] + 6 * ring_row(row)[col][0] +
           4 * ring_row(row + 1)[col][0] + ring_row(row + 2)[col][0] + 8) >>
          4;
      if (col == 2) gprev = g;
      int32_t p = img.get(row, col, 0);
      // Moves the pixel away from its blur by an eighth of the difference: 1000 over a flat blur
      // of 800 becomes 1000 + (200 >> 3) = 1025.
      img.set(row, col, 0, std::min(p + ((p - ((7 * g + gprev) >> 3)) >> 3), 32000));
      gprev = g;
    }
  }

  // Step 11: highlight repair.
  {
    int64_t limit = 0xffff;
    for (int c = 0; c < 3; c++)
      limit = std::min<int64_t>(limit, to_int(saturation[c] / neutral[c]));
    // Nine sixteenths of the lowest balanced saturation level: 8000 becomes 4500.
    limit = limit * 9 >> 4;
    if (limit > 0) {
      for (int row = 0; row < height; row++)
        for (int col = 0; col < width; col++) {
          int32_t p[3] = {img.get(row, col, 0), img.get(row, col, 1), img.get(row, col, 2)};
          // All three channels must exceed the limit, so a bright pixel with one darker channel
          // keeps its color.
          if (p[0] <= limit || p[1] <= limit || p[2] <= limit) continue;
          int64_t lo = std::min({p[0], p[1], p[2]}), hi = std::max({p[0], p[1], p[2]});
          if (lo < 2 * limit) {
            // t is the pull toward the brightest channel, 0 when lo is at the limit and 16384 at
            // twice the limit, where the other branch takes over with plain grey. Halfway, t goes
            // 8192, 12288, 9216, a pull of about 56 percent.
            int64_t t = ((limit - lo) * 16384) / limit + 16384;
            t = 16384 - (t * t >> 14);
            t = t * t >> 14;
            for (int c = 0; c < 3; c++) img.set(row, col, c, p[c] + ((hi - p[c]) * t >> 14));
          } else {
            for (int c = 0; c < 3; c++) img.set(row, col, c, hi);
          }
        }
    }
  }

  // Step 12: smooth hues.
  auto fill_121 = [&](int row) {
    cell3* r = ring_row(row);
    for (int col = 2; col < width - 2; col++)
      for (int c = 0; c < 3; c++)
        r[col][static_cast<size_t>(c)] =
            (img.get(row, col - 1, c) + 2 * img.get(row, col, c) + img.get(row, col + 1, c) + 2) >>
            2;
  };
  for (int row = 0; row < 3; row++) fill_121(row);
  // The window is three rows here, so row + 1 is the newest one needed and three primed rows are
  // enough.
  for (int row = 2; row < height - 2; row++) {
    fill_121(row + 1);
    for (int col = 2; col < width - 2; col++) {
      int32_t d[3];
      for (int c = 0; c < 3; c++) {
        size_t cc = static_cast<size_t>(c);
        int32_t blur = (ring_row(row - 1)[col][cc] + 2 * ring_row(row)[col][cc] +
                        ring_row(row + 1)[col][cc]) >>
                       2;
        // Works against the difference from the blur. Differences beyond the length of the curve
        // give 0, so strong edges stay.
        d[c] = -apply(curves[7], img.get(row, col, c) - blur);
      }
      // An eighth of the summed corrections is taken back from each channel, which reduces the
      // change in brightness: {8, 0, 0} gives s = 1 and changes of 7, -1 and -1.
      int32_t s = (d[0] + d[1] + d[2]) >> 3;
      for (int c = 0; c < 3; c++) img.set(row, col, c, img.get(row, col, c) + d[c] - s);
    }
  }

  // Step 13: sharpen all channels.
  auto fill_box5 = [&](int row) {
    // Five cells are summed but divided by 4. The step divides totals by totals, so the extra
    // factor cancels.
    cell3* r = ring_row(row);
    for (int col = 2; col < width - 2; col++)
      for (int c = 0; c < 3; c++)
        r[col][static_cast<size_t>(c)] =
            (img.get(row, col - 2, c) + img.get(row, col - 1, c) + img.get(row, col, c) +
             img.get(row, col + 1, c) + img.get(row, col + 2, c) + 2) >>
            2;
  };
  for (int row = 0; row < 4; row++) fill_box5(row);
  for (int row = 2; row < height - 2; row++) {
    fill_box5(row + 2);
    for (int col = 2; col < width - 2; col++) {
      int64_t total[3];
      for (int c = 0; c < 3; c++) {
        size_t cc = static_cast<size_t>(c);
        total[c] = int64_t(ring_row(row - 2)[col][cc]) + ring_row(row - 1)[col][cc] +
                   ring_row(row)[col][cc] + ring_row(row + 1)[col][cc] + ring_row(row + 2)[col][cc];
      }
      // Totals are 25 cells over 4, or 6.25 times the local mean, and 375 is likewise 6.25 * 60.
      // In a flat area of 100, 200, 300 this gives t3 = 4125 and a t4 of 660, then 10485, which
      // maps the totals back to 100, 200, 300 and leaves no difference.
      int64_t t3 = 375 + total[0] + total[1] + total[2];
      int64_t t4 = 60 + int64_t(img.get(row, col, 0)) + img.get(row, col, 1) + img.get(row, col, 2);
      if (t4 < 0) t4 = 0;
      // Below 376 the totals add up to 0 or less, and dividing by t3 could fail or change the
      // sign; 174 is 65536 / 375 rounded down.
      t4 = t3 < 376 ? t4 * 174 : (t4 << 16) / t3;
      for (int c = 0; c < 3; c++) {
        int32_t p = img.get(row, col, c);
        // The target is the color of the surroundings at the brightness of this pixel; curve 6
        // decides how far to move toward it.
        img.set(row, col, c, p + apply(curves[6], clamp32(((total[c] * t4 + 0x8000) >> 16) - p)));
      }
    }
  }

  // Step 14: the output color space.
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      int32_t p[3];
      for (int c = 0; c < 3; c++) {
        p[c] = img.get(row, col, c);
        p[c] -= apply(curves[c], p[c]);
      }
      // A brightness that counts the middle channel twice. The curves are first applied to the
      // values themselves and then, below, to their distance from s.
      int32_t s = (p[0] + 2 * p[1] + p[2]) >> 2;
      for (int c = 0; c < 3; c++) p[c] -= apply(curves[c], p[c] - s);
      for (int c = 0; c < 3; c++) {
        float v = out[c][0] * static_cast<float>(p[0]) + out[c][1] * static_cast<float>(p[1]) +
                  out[c][2] * static_cast<float>(p[2]);
        v = std::clamp(v, 0.0f, 24000.0f);
        // std::clamp lets not-a-number through because its comparisons are false, and the cast to
        // int would then be undefined.
        if (!(v == v)) v = 0;
        img.set(row, col, c, static_cast<int32_t>(v + 0.5f));
      }
    }

  // Step 15: a quarter-size image, smoothed from the bottom up.
  const int qh = height / 4, qw = width / 4;
  // The sides round down, so up to three rows and columns at the bottom and right have no cell;
  // step 16 stops at the same multiples of four.
  auto quarter = alloc_buffer<cell3>(ctx, uint64_t(qh) * uint64_t(qw), "foveon_interpolate()");
  auto qcell = [&](int br, int bc) -> cell3& {
    return quarter[static_cast<size_t>(br) * static_cast<size_t>(qw) + static_cast<size_t>(bc)];
  };
  // Must run upward, since a row blends in the finished row below it.
  for (int br = qh - 1; br >= 0; br--)
    for (int bc = 0; bc < qw; bc++) {
      int32_t sum[3] = {0, 0, 0};
      for (int r = 0; r < 4; r++)
        for (int col = 0; col < 4; col++)
          for (int c = 0; c < 3; c++) sum[c] += img.get(br * 4 + r, bc * 4 + col, c);
      for (int c = 0; c < 3; c++) {
        size_t cc = static_cast<size_t>(c);
        // sum covers 16 pixels, so 141 of it weighs 2256 of the mean, and 1840 + 2256 = 4096: a
        // flat area keeps its value. The bottom row has nothing below and takes the plain mean.
        int32_t v =
            br == qh - 1 ? sum[c] >> 4 : (qcell(br + 1, bc)[cc] * 1840 + sum[c] * 141 + 2048) >> 12;
        qcell(br, bc)[cc] = static_cast<int16_t>(v);
      }
    }

  // Step 16: the final hue correction, top to bottom.
  {
    const int rows = height & ~3, cols = width & ~3;
    // The memory of the ring now serves as three line buffers: A smoothed right to left, B
    // smoothed again left to right, and C carrying a running blend from row to row.
    cell3* A = ring.data();
    cell3* B = A + width;
    cell3* C = B + width;
    for (int row = 0; row < rows; row++) {
      cell3 v{};
      // The quarter-size cells change every fourth row, so A is reused in between. The weights
      // 1485 and 6707 add up to 8192, which the shift by 13 divides out after 4096 has been added
      // for rounding.
      if (row % 4 == 0) {
        for (int col = cols - 1; col >= 0; col--) {
          for (size_t c = 0; c < 3; c++)
            v[c] = (qcell(row / 4, col / 4)[c] * 1485 + v[c] * 6707 + 4096) >> 13;
          A[col] = v;
        }
      }
      v = cell3{};
      for (int col = 0; col < cols; col++) {
        for (size_t c = 0; c < 3; c++) v[c] = (A[col][c] * 1485 + v[c] * 6707 + 4096) >> 13;
        B[col] = v;
      }
      // C still holds ring values from step 13 at the first row, so there it starts as a copy of
      // B.
      for (int col = 0; col < cols; col++)
        for (size_t c = 0; c < 3; c++)
          C[col][c] = row == 0 ? B[col][c] : (C[col][c] * 6707 + B[col][c] * 1485 + 4096) >> 13;
      for (int col = 0; col < cols; col++) {
        int64_t psum = int64_t(img.get(row, col, 0)) + img.get(row, col, 1) + img.get(row, col, 2);
        int64_t csum = int64_t(C[col][0]) + C[col][1] + C[col][2] + 30;
        if (csum == 0) continue;
        // Scales the smoothed color to the brightness of the pixel, in units of 1 / 65536: a psum
        // of 570 and smoothed channels adding up to 270 give 600 / 300, a factor of 2.
        int64_t u = ((psum + 30) << 16) / csum;
        int32_t e[3];
        for (int c = 0; c < 3; c++)
          e[c] =
              apply(curves[3 + c], clamp32(((C[col][static_cast<size_t>(c)] * u + 0x8000) >> 16) -
                                           img.get(row, col, c)));
        int32_t s = (e[0] + e[1] + e[2]) >> 3;
        // The floor of 0 keeps a negative result from being stored as a large unsigned value.
        for (int c = 0; c < 3; c++)
          img.set(row, col, c, std::max(img.get(row, col, c) + e[c] - s, 0));
      }
    }
  }

  // Step 18: trim to the active area.
  int64_t top = int64_t(active_area[1]) - keep_area[1];
  // Two rows come off the bottom, which is why the default area ends at height + 2: without an
  // ActiveImageArea or KeepImageArea the whole height remains.
  int64_t rows = int64_t(active_area[3]) - 2 - top;
  int64_t new_width = int64_t(active_area[2]) - active_area[0];
  if (rows <= 0) rows = 0;
  // An area outside the image cannot be cut out of it: the picture stays whole.
  if (top < 0 || active_area[0] < 0 || new_width <= 0 || new_width > width - active_area[0] ||
      top + rows > height)
    return;
  // Rows are packed toward the front of the same buffer, where source and target may overlap,
  // hence memmove. Going from the top down, a target does not reach rows still to be read.
  for (int64_t r = 0; r < rows; r++)
    std::memmove(&fs.pixels[static_cast<size_t>(r * new_width)],
                 &fs.pixels[static_cast<size_t>((top + r) * width + active_area[0])],
                 static_cast<size_t>(new_width) * sizeof(pixel4));
  // The sizes must change together with the packing, because cells are found as row times width
  // plus column.
  fs.image_height = static_cast<int>(rows);
  fs.image_width = static_cast<int>(new_width);
  fs.grid_height = fs.image_height;
  fs.grid_width = fs.image_width;
  fs.pixels.resize(static_cast<size_t>(rows * new_width));
}

} // namespace ortix
