// SPDX-License-Identifier: MIT
// The color calibration of a DNG (DNG specification, "Mapping Camera Color
// Space to CIE XYZ Space"): the two ColorMatrix tags are blended for the
// shot's white balance by inverse color temperature, CameraCalibration and
// AnalogBalance scale the camera side, and ForwardMatrix, when present, maps
// the balanced camera colors to XYZ directly.  The result is the matrix
// from white-balanced camera colors to linear sRGB with rows summing to 1,
// and the camera white balance as multipliers.
#include <algorithm>
#include <cmath>

#include "processing/dng.h"
#include "processing/processing.h"

namespace ortix {

namespace {

using mat = std::array<std::array<double, 4>, 4>; // up to 4 x 4, unused cells 0

mat identity(int n) {
  mat m{};
  for (int i = 0; i < n; i++) m[size_t(i)][size_t(i)] = 1;
  return m;
}

// a (rows x inner) times b (inner x cols).
mat multiply(const mat& a, const mat& b, int rows, int inner, int cols) {
  mat m{};
  for (int i = 0; i < rows; i++)
    for (int j = 0; j < cols; j++)
      for (int k = 0; k < inner; k++)
        m[size_t(i)][size_t(j)] += a[size_t(i)][size_t(k)] * b[size_t(k)][size_t(j)];
  return m;
}

// Gauss-Jordan with partial pivoting; false when singular.
bool invert(const mat& in, int n, mat& out) {
  mat a = in;
  out = identity(n);
  for (int i = 0; i < n; i++) {
    int pivot = i;
    for (int k = i + 1; k < n; k++)
      if (std::fabs(a[size_t(k)][size_t(i)]) > std::fabs(a[size_t(pivot)][size_t(i)])) pivot = k;
    if (!(std::fabs(a[size_t(pivot)][size_t(i)]) > 1e-12)) return false;
    std::swap(a[size_t(i)], a[size_t(pivot)]);
    std::swap(out[size_t(i)], out[size_t(pivot)]);
    double d = a[size_t(i)][size_t(i)];
    for (int j = 0; j < n; j++) a[size_t(i)][size_t(j)] /= d, out[size_t(i)][size_t(j)] /= d;
    for (int k = 0; k < n; k++) {
      if (k == i) continue;
      double f = a[size_t(k)][size_t(i)];
      for (int j = 0; j < n; j++)
        a[size_t(k)][size_t(j)] -= f * a[size_t(i)][size_t(j)],
            out[size_t(k)][size_t(j)] -= f * out[size_t(i)][size_t(j)];
    }
  }
  return true;
}

// Camera-from-XYZ (n x 3) to XYZ-from-camera (3 x n): the inverse, or for
// four colors the least-squares inverse (M^T M)^-1 M^T.
bool xyz_from_camera(const mat& m, int n, mat& out) {
  mat t{};
  for (int i = 0; i < n; i++)
    for (int j = 0; j < 3; j++) t[size_t(j)][size_t(i)] = m[size_t(i)][size_t(j)];
  mat square = multiply(t, m, 3, n, 3), inverse;
  if (!invert(square, 3, inverse)) return false;
  out = multiply(inverse, t, 3, 3, n);
  return true;
}

mat transpose_from(const double (*rows)[3], int n) {
  mat m{};
  for (int i = 0; i < n; i++)
    for (int j = 0; j < 3; j++) m[size_t(i)][size_t(j)] = rows[i][j];
  return m;
}

std::array<double, 3> xy_to_xyz(double x, double y) {
  return {x / y, 1, (1 - x - y) / y};
}

// Bradford cone response, for adapting XYZ from one white to another.
constexpr double bradford[3][3] = {
    {0.8951, 0.2664, -0.1614}, {-0.7502, 1.7135, 0.0367}, {0.0389, -0.0685, 1.0296}};

mat adaptation(const std::array<double, 3>& from, const std::array<double, 3>& to) {
  mat b = transpose_from(bradford, 3), b_inv;
  invert(b, 3, b_inv);
  double cf[3] = {}, ct[3] = {};
  for (int i = 0; i < 3; i++)
    for (int k = 0; k < 3; k++)
      cf[i] += bradford[i][k] * from[size_t(k)], ct[i] += bradford[i][k] * to[size_t(k)];
  mat scale{};
  for (int i = 0; i < 3; i++) scale[size_t(i)][size_t(i)] = cf[i] != 0 ? ct[i] / cf[i] : 1;
  return multiply(b_inv, multiply(scale, b, 3, 3, 3), 3, 3, 3);
}

// The D65 white of the sRGB reference matrix (its row sums).
std::array<double, 3> srgb_white() {
  std::array<double, 3> w{};
  for (int i = 0; i < 3; i++)
    w[size_t(i)] = xyz_from_srgb[i][0] + xyz_from_srgb[i][1] + xyz_from_srgb[i][2];
  return w;
}

struct calibration {
  int n = 0;
  double t1 = 0, t2 = 0; // illuminant temperatures, 0 when unknown
};

// Weight of calibration 1 for a white of temperature t.
double weight_for(const dng_color_record& c, const calibration& cal, double t) {
  if (c.matrices < 2) return 1;
  if (cal.t1 <= 0 || cal.t2 <= 0) return cal.t1 > 0 ? 1 : cal.t2 > 0 ? 0 : 1;
  return dng_matrix_weight(t, cal.t1, cal.t2);
}

// AnalogBalance x CameraCalibration, blended with weight w.
mat balance_calibration(const dng_color_record& c, int n, double w) {
  mat cc{};
  for (int k = 0; k < 2; k++) {
    double f = k == 0 ? w : 1 - w;
    if (f == 0) continue;
    mat one = c.have_calibration[k] ? mat{} : identity(n);
    if (c.have_calibration[k])
      for (int i = 0; i < n; i++)
        for (int j = 0; j < n; j++) one[size_t(i)][size_t(j)] = c.calibration[k][i][j];
    for (int i = 0; i < n; i++)
      for (int j = 0; j < n; j++) cc[size_t(i)][size_t(j)] += f * one[size_t(i)][size_t(j)];
  }
  for (int i = 0; i < n; i++)
    for (int j = 0; j < n; j++) cc[size_t(i)][size_t(j)] *= c.analog_balance[i];
  return cc;
}

// XYZ to camera for weight w: AB x CC x CM.
mat camera_from_xyz(const dng_color_record& c, int n, double w) {
  mat cm{};
  for (int k = 0; k < std::min(c.matrices, 2); k++) {
    double f = c.matrices == 1 ? 1 : k == 0 ? w : 1 - w;
    for (int i = 0; i < n; i++)
      for (int j = 0; j < 3; j++) cm[size_t(i)][size_t(j)] += f * c.color_matrix[k][i][j];
  }
  return multiply(balance_calibration(c, n, w), cm, n, n, 3);
}

// Whether every entry can be stored as a float coefficient.
bool usable(const mat& m) {
  for (const auto& row : m)
    for (double v : row)
      if (!(std::fabs(v) < 1e6)) return false;
  return true;
}

// The white xy whose camera response is the neutral: found by iteration,
// since the matrix depends on the white's temperature.
bool neutral_to_xy(const dng_color_record& c, const calibration& cal, const double* neutral,
                   double& x, double& y) {
  x = 0.3457, y = 0.3585; // D50 to start
  for (int pass = 0; pass < 30; pass++) {
    double w = weight_for(c, cal, dng_xy_to_temperature(x, y));
    mat inverse;
    if (!xyz_from_camera(camera_from_xyz(c, cal.n, w), cal.n, inverse)) return false;
    double xyz[3] = {};
    for (int i = 0; i < 3; i++)
      for (int k = 0; k < cal.n; k++) xyz[i] += inverse[size_t(i)][size_t(k)] * neutral[k];
    double sum = xyz[0] + xyz[1] + xyz[2];
    if (!(sum > 0) || !std::isfinite(sum)) return false;
    double nx = xyz[0] / sum, ny = xyz[1] / sum;
    if (!(ny > 0)) return false;
    bool settled = std::fabs(nx - x) + std::fabs(ny - y) < 1e-7;
    x = nx, y = ny;
    if (settled) break;
  }
  return true;
}

} // namespace

double dng_illuminant_temperature(int illuminant) {
  // EXIF LightSource codes with the color temperatures of their standard
  // illuminants.
  switch (illuminant) {
  case 1: // daylight
  case 4: // flash
  case 9: // fine weather
    return 5500;
  case 2:  // fluorescent
  case 14: // cool white fluorescent
    return 4150;
  case 3: // tungsten
    return 2850;
  case 10: // cloudy
    return 6500;
  case 11: // shade
    return 7500;
  case 12: // daylight fluorescent
    return 6430;
  case 13: // day white fluorescent
    return 5000;
  case 15: // white fluorescent
    return 3450;
  case 16: // warm white fluorescent
    return 2940;
  case 17: // standard light A
    return 2856;
  case 18: // standard light B
    return 4874;
  case 19: // standard light C
    return 6774;
  case 20: // D55
    return 5503;
  case 21: // D65
    return 6504;
  case 22: // D75
    return 7504;
  case 23: // D50
    return 5003;
  case 24: // ISO studio tungsten
    return 3200;
  default:
    return 0;
  }
}

double dng_matrix_weight(double t, double t1, double t2) {
  if (t1 > t2) return 1 - dng_matrix_weight(t, t2, t1);
  if (!(t > t1)) return 1;
  if (t >= t2 || t1 == t2) return 0;
  return (1 / t - 1 / t2) / (1 / t1 - 1 / t2);
}

double dng_xy_to_temperature(double x, double y) {
  // Robertson's method: isotemperature lines in the CIE 1960 uv diagram,
  // given by reciprocal temperature (mired), a point on the Planckian locus
  // and the slope of the line.
  static const double lines[31][4] = {
      {0, 0.18006, 0.26352, -0.24341},   {10, 0.18066, 0.26589, -0.25479},
      {20, 0.18133, 0.26846, -0.26876},  {30, 0.18208, 0.27119, -0.28539},
      {40, 0.18293, 0.27407, -0.30470},  {50, 0.18388, 0.27709, -0.32675},
      {60, 0.18494, 0.28021, -0.35156},  {70, 0.18611, 0.28342, -0.37915},
      {80, 0.18740, 0.28668, -0.40955},  {90, 0.18880, 0.28997, -0.44278},
      {100, 0.19032, 0.29326, -0.47888}, {125, 0.19462, 0.30141, -0.58204},
      {150, 0.19962, 0.30921, -0.70471}, {175, 0.20525, 0.31647, -0.84901},
      {200, 0.21142, 0.32312, -1.0182},  {225, 0.21807, 0.32909, -1.2168},
      {250, 0.22511, 0.33439, -1.4512},  {275, 0.23247, 0.33904, -1.7298},
      {300, 0.24010, 0.34308, -2.0637},  {325, 0.24792, 0.34655, -2.4681},
      {350, 0.25591, 0.34951, -2.9641},  {375, 0.26400, 0.35200, -3.5814},
      {400, 0.27218, 0.35407, -4.3633},  {425, 0.28039, 0.35577, -5.3762},
      {450, 0.28863, 0.35714, -6.7262},  {475, 0.29685, 0.35823, -8.5955},
      {500, 0.30505, 0.35907, -11.324},  {525, 0.31320, 0.35968, -15.628},
      {550, 0.32129, 0.36011, -23.325},  {575, 0.32931, 0.36038, -40.770},
      {600, 0.33724, 0.36051, -116.45}};
  double den = -2 * x + 12 * y + 3;
  if (!(std::fabs(den) > 1e-12)) return 6504;
  double u = 4 * x / den, v = 6 * y / den;
  double previous = 0;
  for (int i = 0; i < 31; i++) {
    double t = lines[i][3];
    double d = ((v - lines[i][2]) - t * (u - lines[i][1])) / std::sqrt(1 + t * t);
    if (i > 0 && (d <= 0) != (previous <= 0) && previous != d) {
      double f = previous / (previous - d);
      double mired = lines[i - 1][0] + f * (lines[i][0] - lines[i - 1][0]);
      return mired > 0 ? 1e6 / mired : 1e6 / 0.5;
    }
    if (i == 0 && d == 0) return 1e6 / 0.5;
    previous = d;
  }
  return 1e6 / 600; // beyond the table: the warmest end
}

void dng_apply_color(context& ctx) {
  file_state& fs = ctx.fs;
  dng_info& dng = fs.dng_tags;
  const dng_color_record& c = dng.color;
  calibration cal;
  cal.n = c.colors;
  if (cal.n < 1 || cal.n > 4 || cal.n != std::clamp(fs.color_count, 0, 4) || !c.matrices) return;
  const int n = cal.n;
  cal.t1 = dng_illuminant_temperature(c.illuminant[0]);
  cal.t2 = dng_illuminant_temperature(c.illuminant[1]);

  // The white: the neutral as the camera recorded it, or its xy, or D65.
  double neutral[4] = {1, 1, 1, 1};
  double x = 0.3127, y = 0.3290;
  bool have_neutral = c.have_neutral;
  if (have_neutral) {
    for (int i = 0; i < n; i++) {
      neutral[i] = c.neutral[i];
      if (!(neutral[i] > 0) || !std::isfinite(neutral[i])) return;
    }
    if (!neutral_to_xy(c, cal, neutral, x, y)) return;
  } else if (c.have_white_xy) {
    x = c.white_xy[0], y = c.white_xy[1];
  }
  const double temperature = dng_xy_to_temperature(x, y);
  const double w = weight_for(c, cal, temperature);
  const mat cam_xyz = camera_from_xyz(c, n, w);
  const std::array<double, 3> white = xy_to_xyz(x, y);
  if (!have_neutral) {
    double largest = 0;
    for (int i = 0; i < n; i++) {
      neutral[i] = 0;
      for (int j = 0; j < 3; j++) neutral[i] += cam_xyz[size_t(i)][size_t(j)] * white[size_t(j)];
      largest = std::max(largest, neutral[i]);
    }
    if (!(largest > 0)) return;
    for (int i = 0; i < n; i++) {
      neutral[i] /= largest;
      if (!(neutral[i] > 0)) return;
    }
  }

  // XYZ (D65) from camera colors.
  mat xyz_cam;
  const std::array<double, 3> d50 = xy_to_xyz(0.3457, 0.3585);
  if (c.forward_matrices) {
    mat fm{};
    for (int k = 0; k < 2; k++) {
      if (!(c.forward_matrices >> k & 1)) continue;
      double f = c.forward_matrices == 3 ? (k == 0 ? w : 1 - w) : 1;
      for (int i = 0; i < 3; i++)
        for (int j = 0; j < n; j++) fm[size_t(i)][size_t(j)] += f * c.forward_matrix[k][i][j];
    }
    // FM x D x (AB x CC)^-1, D undoing the neutral in the reference space.
    mat abcc = balance_calibration(c, n, w), abcc_inv;
    if (!invert(abcc, n, abcc_inv)) return;
    mat d{};
    for (int i = 0; i < n; i++) {
      double ref = 0;
      for (int k = 0; k < n; k++) ref += abcc_inv[size_t(i)][size_t(k)] * neutral[k];
      if (!(std::fabs(ref) > 1e-12)) return;
      d[size_t(i)][size_t(i)] = 1 / ref;
    }
    xyz_cam = multiply(fm, multiply(d, abcc_inv, n, n, n), 3, n, n);
    xyz_cam = multiply(adaptation(d50, srgb_white()), xyz_cam, 3, 3, n);
  } else {
    mat inverse;
    if (!xyz_from_camera(cam_xyz, n, inverse)) return;
    xyz_cam = multiply(adaptation(white, srgb_white()), inverse, 3, 3, n);
  }
  mat srgb = transpose_from(xyz_from_srgb, 3), rgb_xyz;
  if (!invert(srgb, 3, rgb_xyz)) return;
  mat rgb_cam = multiply(rgb_xyz, xyz_cam, 3, 3, n);
  // Applied to balanced colors (the neutral scaled to 1), rows to sum 1.
  for (int r = 0; r < 3; r++) {
    double sum = 0;
    for (int k = 0; k < n; k++) sum += rgb_cam[size_t(r)][size_t(k)] *= neutral[k];
    if (!(std::fabs(sum) > 1e-9)) return;
    for (int k = 0; k < n; k++) rgb_cam[size_t(r)][size_t(k)] /= sum;
  }
  if (!usable(rgb_cam)) return;
  for (int k = 0; k < n; k++)
    if (!(neutral[k] > 1e-6 && neutral[k] < 1e6)) return;
  for (int r = 0; r < 3; r++)
    for (int k = 0; k < n; k++) fs.color_matrix[r][k] = float(rgb_cam[size_t(r)][size_t(k)]);
  for (int k = 0; k < n; k++) fs.pre_mul[k] = float(1 / neutral[k]);
  fs.matrix_ready = 1;
  dng.white_temperature = temperature;
}

} // namespace ortix
