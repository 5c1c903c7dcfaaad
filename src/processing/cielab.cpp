// SPDX-License-Identifier: MIT
// The camera-to-CIELab tables and the conversion of one cell.
#include "processing/cielab.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/workers.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr double d65_white[3] = {0.950456, 1.0, 1.088754};

using lab_fn = void (*)(const lab_tables&, int, const uint16_t*, float*);

lab_fn lab_converter(int colors) {
  static constexpr lab_fn by_colors[5] = {lab_of<0>, lab_of<1>, lab_of<2>, lab_of<3>, lab_of<4>};
  return by_colors[std::clamp(colors, 0, 4)];
}

// f(i / white) of the conversion, as a float: the cube root above the
// threshold, the straight line below it.
float lab_root_of(double r) {
  return static_cast<float>(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
}

// The cube roots of 0 .. 65535, made once for the process on the threads of
// the first picture that needs them; they do not change.
const std::vector<double>& integer_roots(const context& ctx) {
  static const std::vector<double> roots = [&ctx] {
    std::vector<double> r(0x10000);
    parallel_for(ctx, r.size(), 4096, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++) r[i] = std::cbrt(static_cast<double>(i));
    });
    return r;
  }();
  return roots;
}

// lab_root_of(i / white) for every entry.  Above the threshold the cube root
// is taken as cbrt(i) * cbrt(1 / white), within a few units in the last
// place of a double of the root pow gives, so both round to the same float
// unless they lie within that of a point halfway between two floats.  An
// entry whose bounds a relative 2^-40 on either side (far more than that
// distance) round to the same float takes that float; any other takes pow's
// root.  Entries on their own: the threads give the bytes of one.
void fill_lab_roots(const context& ctx, int white_level, std::vector<float>& table) {
  if (white_level <= 0) {
    // No level: infinite and NaN ratios, or negative ones below the threshold.
    parallel_for(ctx, table.size(), 4096, [&](size_t begin, size_t end) {
      for (size_t i = begin; i < end; i++)
        table[i] = lab_root_of(static_cast<double>(i) / static_cast<double>(white_level));
    });
    return;
  }
  const double white = white_level;
  auto ratio = [white](size_t i) { return static_cast<double>(i) / white; };
  // The ratio grows with i: the entries from first on are above the threshold.
  size_t first = static_cast<size_t>(std::min(0.008856 * white, double(table.size())));
  while (first > 0 && ratio(first - 1) > 0.008856) first--;
  while (first < table.size() && !(ratio(first) > 0.008856)) first++;
  const std::vector<double>& roots = integer_roots(ctx);
  const double scale = std::cbrt(1 / white);
  constexpr double margin = 0x1p-40;
  parallel_for(ctx, table.size(), 4096, [&](size_t begin, size_t end) {
    size_t i = begin;
    for (; i < end && i < first; i++) table[i] = lab_root_of(ratio(i));
    bool doubtful = false;
    for (size_t j = i; j < end; j++) {
      const double root = roots[j] * scale;
      table[j] = static_cast<float>(root);
      doubtful |=
          static_cast<float>(root * (1 - margin)) != static_cast<float>(root * (1 + margin));
    }
    if (!doubtful) return;
    for (; i < end; i++) {
      const double root = roots[i] * scale;
      if (static_cast<float>(root * (1 - margin)) != static_cast<float>(root * (1 + margin)))
        table[i] = lab_root_of(ratio(i));
    }
  });
}

} // namespace

lab_tables make_lab_tables(const context& ctx) {
  const file_state& fs = ctx.fs;
  lab_tables t;
  t.cbrt.resize(0x10000);
  fill_lab_roots(ctx, fs.white_level, t.cbrt);
  t.bounded = std::all_of(t.cbrt.begin(), t.cbrt.end(),
                          [](float v) { return v > -32768.0f && v < 32768.0f; });
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      double sum = 0;
      for (int k = 0; k < 3; k++) sum += xyz_from_srgb[i][k] * fs.color_matrix[k][j];
      t.xyz_cam[i][j] = static_cast<float>(sum / d65_white[i]);
    }
  }
  return t;
}

int lab_clip(const context& ctx) {
  return std::clamp(ctx.fs.clip_level, 0, 0xFFFF);
}

void camera_to_lab(const context& ctx, const lab_tables& t, const uint16_t* cam, float* lab) {
  lab_converter(ctx.fs.color_count)(t, lab_clip(ctx), cam, lab);
}

} // namespace ortix
