// SPDX-License-Identifier: MIT
// Bilateral noise filter (option -B domain range): every cell becomes the
// mean of a square window around it, weighted by the distance in the
// picture and by the CIELab difference to the cell.
//
// The exponent of each weight is quantised to 1/256 and looked up in a table
// of 1024 entries; weights below e^-4 are dropped.  The window's rows are
// kept, unfiltered and with their CIELab values, in a ring of 2 wr + 1 rows;
// bands of rows, each with its own ring, may be filtered at once.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "core/limits.h"
#include "core/readers.h"
#include "core/workers.h"
#include "processing/cielab.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr int weight_entries = 1024;
constexpr int record_floats = 7; // channels 0..3, then L, a, b

// What every band of rows shares: the picture's size and the tables.
struct filter_setup {
  int height, width, colors, wr;
  const float* spatial; // indexed -wr..wr
  float color_factor;
  float weight[weight_entries];
};

// A band of rows [first, last) filtered by one thread, with its own ring of
// 2 wr + 1 window rows.  Its first and last wr rows, which the neighbouring
// bands read unfiltered, are held back until every band is done.
struct filter_band {
  int first = 0, last = 0;
  std::vector<float> ring;  // window rows of width records
  std::vector<pixel4> held; // rows first .. first + wr - 1, last - wr .. last - 1
  int wr = 0;

  bool holds(int row) const { return row < first + wr || row >= last - wr; }
  size_t held_slot(int row) const {
    return static_cast<size_t>(row < first + wr ? row - first : wr + row - (last - wr));
  }
};

void filter_rows(context& ctx, const lab_tables& lab, file_state& fs, const filter_setup& f,
                 filter_band& band) {
  const int height = f.height, width = f.width, colors = f.colors, wr = f.wr;
  const int window_rows = 2 * wr + 1;
  const size_t stride = static_cast<size_t>(width);
  auto record = [&](int row, int col) {
    return band.ring.data() +
           (static_cast<size_t>(row % window_rows) * stride + static_cast<size_t>(col)) *
               record_floats;
  };
  auto load_row = [&](int row) {
    const pixel4* line = fs.pixels.data() + static_cast<size_t>(row) * stride;
    for (int col = 0; col < width; col++) {
      float* rec = record(row, col);
      for (int c = 0; c < 4; c++) rec[c] = c < colors ? line[col][static_cast<size_t>(c)] : 0.0f;
      camera_to_lab(ctx, lab, line[col].data(), rec + 4);
    }
  };

  for (int row = std::max(band.first - wr, 0); row < std::min(band.first + wr, height); row++)
    load_row(row);
  for (int row = band.first; row < band.last; row++) {
    if (row + wr < height) load_row(row + wr);
    pixel4* out = band.holds(row) ? band.held.data() + band.held_slot(row) * stride
                                  : fs.pixels.data() + static_cast<size_t>(row) * stride;
    for (int col = 0; col < width; col++) {
      const float* center = record(row, col);
      // Sums of the weighted differences to the center: the same mean as
      // sum(w v) / sum(w), but exact where the window is flat.
      double sum[4] = {0, 0, 0, 0};
      double total = 0;
      for (int i = std::max(-wr, -row); i <= wr && row + i < height; i++) {
        for (int j = std::max(-wr, -col); j <= wr && col + j < width; j++) {
          const float* rec = record(row + i, col + j);
          const float dl = rec[4] - center[4], da = rec[5] - center[5], db = rec[6] - center[6];
          const float color2 = dl * dl + da * da + db * db;
          const float n = f.spatial[i] + f.spatial[j] + (color2 > 0 ? f.color_factor * color2 : 0);
          if (!(n < weight_entries)) continue;
          const float w = f.weight[static_cast<int>(n)];
          for (int c = 0; c < colors; c++) sum[c] += w * (rec[c] - center[c]);
          total += w;
        }
      }
      pixel4 p = fs.pixels[static_cast<size_t>(row) * stride + static_cast<size_t>(col)];
      if (total > 0)
        for (int c = 0; c < colors; c++) {
          const double v = center[c] + sum[c] / total;
          p[static_cast<size_t>(c)] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
        }
      out[col] = p;
    }
  }
}

} // namespace

void bilateral_filter(context& ctx, const lab_tables& lab) {
  file_state& fs = ctx.fs;
  // Beyond the largest domain every cell would weigh in on every other: the
  // spread is cut to it, which bounds the work per cell.
  const float domain =
      std::min(ctx.opt.opt_bilateral_domain, static_cast<float>(limits::max_bilateral_domain));
  const float range = ctx.opt.opt_bilateral_range;
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Bilateral filtering...\n");
  const int height = fs.image_height, width = fs.image_width;
  if (height <= 0 || width <= 0 ||
      fs.pixels.size() < static_cast<size_t>(height) * static_cast<size_t>(width))
    return;

  // Window positions outside the picture are never used, so a radius beyond
  // the picture's size changes nothing and is cut to it.
  const float wanted = std::ceil(2 * domain);
  const int wr = wanted >= static_cast<float>(std::max(height, width))
                     ? std::max(height, width)
                     : std::max(static_cast<int>(wanted), 0);
  const int window_rows = 2 * wr + 1;

  // Bands of at least 32 rows, and at least four window radii so that the
  // rows held back stay few.
  const int band_rows = std::max(32, 4 * wr);
  const size_t bands =
      std::clamp<size_t>(static_cast<size_t>(height / band_rows), 1, worker_count(ctx));
  const uint64_t ring_floats = checked_size(ctx, "bilateral_filter()", uint64_t(window_rows),
                                            uint64_t(width), record_floats);
  std::vector<float> spatial =
      alloc_buffer<float>(ctx, uint64_t(window_rows), "bilateral_filter()");
  std::vector<filter_band> work(bands);
  for (size_t i = 0; i < bands; i++) {
    filter_band& band = work[i];
    band.first = static_cast<int>(static_cast<size_t>(height) * i / bands);
    band.last = static_cast<int>(static_cast<size_t>(height) * (i + 1) / bands);
    band.wr = wr;
    band.ring = alloc_buffer<float>(ctx, ring_floats, "bilateral_filter()");
    band.held = alloc_buffer<pixel4>(ctx, uint64_t(2 * wr) * uint64_t(width), "bilateral_filter()");
  }

  filter_setup f{};
  f.height = height;
  f.width = width;
  f.colors = std::clamp(fs.color_count, 0, 4);
  f.wr = wr;
  for (int i = -wr; i <= wr; i++)
    spatial[static_cast<size_t>(i + wr)] =
        i == 0 ? 0.25f
               : 256.0f * static_cast<float>(i) * static_cast<float>(i) / (2 * domain * domain) +
                     0.25f;
  f.spatial = spatial.data() + wr;
  f.color_factor = 256 / (2 * range * range);
  for (int n = 0; n < weight_entries; n++) f.weight[n] = std::exp(-n / 256.0f);

  auto job = [&](filter_band& band) { filter_rows(ctx, lab, fs, f, band); };
  run_workers(ctx, work, job);
  const size_t stride = static_cast<size_t>(width);
  for (const filter_band& band : work)
    for (int row = band.first; row < band.last; row++)
      if (band.holds(row))
        std::copy_n(band.held.data() + band.held_slot(row) * stride, width,
                    fs.pixels.data() + static_cast<size_t>(row) * stride);
}

} // namespace ortix
