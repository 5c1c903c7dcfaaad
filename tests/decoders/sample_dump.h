// SPDX-License-Identifier: MIT
// Real samples through the program up to the sensor dump (-O, stopping
// after scaling with -U), and measures that tell a decoded photograph from
// noise, filler or misplaced rows.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/readers.h"
#include "test_util.h"

namespace ortix::test {

// The dump: grid width and height, then four 16-bit channels per cell, all
// little-endian.
struct sensor_dump {
  int width = 0, height = 0;
  std::vector<uint16_t> cells;
  uint16_t at(int r, int c, int ch) const {
    return cells[(size_t(r) * size_t(width) + size_t(c)) * 4 + size_t(ch)];
  }
  // The one sample of a mosaic cell, or -1 when it holds none or several.
  int sample(int r, int c) const {
    int v = 0, set = 0;
    for (int ch = 0; ch < 4; ch++)
      if (at(r, c, ch)) v = at(r, c, ch), set++;
    return set == 1 ? v : -1;
  }
};

inline sensor_dump read_dump(const std::filesystem::path& p) {
  sensor_dump d;
  std::ifstream f(p, std::ios::binary);
  uint8_t head[8] = {};
  if (!f.read(reinterpret_cast<char*>(head), 8)) return d;
  auto u32 = [&](int i) {
    return int(head[i] | head[i + 1] << 8 | head[i + 2] << 16 | head[i + 3] << 24);
  };
  d.width = u32(0), d.height = u32(4);
  if (d.width <= 0 || d.height <= 0 || d.width > 10000 || d.height > 10000) return d;
  d.cells.resize(size_t(d.width) * size_t(d.height) * 4);
  f.read(reinterpret_cast<char*>(d.cells.data()), std::streamsize(d.cells.size() * 2));
  if (!host_is_little_endian())
    for (uint16_t& v : d.cells) v = static_cast<uint16_t>(v << 8 | v >> 8);
  return d;
}

struct sample_run {
  run_result result;
  sensor_dump dump;
};

// Runs "ortix -v -O -U" on a link to the sample in a fresh directory.
inline sample_run decode_sample(const std::string& file) {
  temp_dir dir;
  std::filesystem::path link = dir / ("shot" + std::filesystem::path(file).extension().string());
  std::filesystem::create_symlink(samples_dir() / file, link);
  sample_run s;
  s.result = run_ortix({"-v", "-O", "-U", link.filename().string()}, dir.path().string());
  s.dump = read_dump(dir / "shot.bin");
  return s;
}

// Mean differences of same-color neighbours two columns apart, of samples
// half a row apart, and of same-color neighbours two rows down for each row
// class modulo period, over every row_step-th row (coprime with period, so every class
// is met).  Cells without exactly one sample are counted as unwritten.
struct mosaic_measures {
  int64_t samples = 0, unwritten = 0;
  int max_value = 0;
  double horizontal = 0, across = 0;
  std::vector<double> row_class;
  double mean_row_class() const {
    double m = 0;
    for (double v : row_class) m += v / double(row_class.size());
    return m;
  }
};

inline mosaic_measures measure_mosaic(const sensor_dump& d, int period, int row_step) {
  mosaic_measures m;
  std::vector<double> sum(static_cast<size_t>(period)), count(static_cast<size_t>(period));
  for (int row = 0; row + 2 < d.height; row += row_step) {
    for (int col = 0; col + 2 < d.width; col++) {
      int v = d.sample(row, col);
      if (v < 0) {
        m.unwritten++;
        continue;
      }
      m.max_value = std::max(m.max_value, v);
      m.horizontal += std::abs(v - d.sample(row, col + 2));
      m.across += std::abs(v - d.sample(row, (col + d.width / 2) % d.width));
      sum[size_t(row % period)] += std::abs(v - d.sample(row + 2, col));
      count[size_t(row % period)]++;
      m.samples++;
    }
  }
  for (int k = 0; k < period; k++)
    m.row_class.push_back(count[size_t(k)] ? sum[size_t(k)] / count[size_t(k)] : 0);
  if (m.samples) m.horizontal /= double(m.samples), m.across /= double(m.samples);
  return m;
}

} // namespace ortix::test
