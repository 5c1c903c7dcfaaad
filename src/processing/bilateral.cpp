// Bilateral noise filter (option -B domain range): every cell becomes the
// mean of a square window around it, weighted by the distance in the
// picture and by the CIELab difference to the cell.
//
// The exponent of each weight is quantised to 1/256 and looked up in a table
// of 1024 entries; weights below e^-4 are dropped.  The window's rows are
// kept, unfiltered and with their CIELab values, in a ring of 2 wr + 1 rows.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/readers.h"
#include "processing/processing.h"

namespace ortix {

namespace {

constexpr int weight_entries = 1024;
constexpr int record_floats = 7; // channels 0..3, then L, a, b

} // namespace

void bilateral_filter(context& ctx) {
  file_state& fs = ctx.fs;
  const float domain = ctx.opt.opt_bilateral_domain;
  const float range = ctx.opt.opt_bilateral_range;
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Bilateral filtering...\n");
  const int height = fs.image_height, width = fs.image_width;
  if (height <= 0 || width <= 0 ||
      fs.pixels.size() < static_cast<size_t>(height) * static_cast<size_t>(width))
    return;
  const int colors = std::clamp(fs.color_count, 0, 4);

  // Window positions outside the picture are never used, so a radius beyond
  // the picture's size changes nothing and is cut to it.
  const float wanted = std::ceil(2 * domain);
  const int wr = wanted >= static_cast<float>(std::max(height, width))
                     ? std::max(height, width)
                     : std::max(static_cast<int>(wanted), 0);
  const int window_rows = 2 * wr + 1;

  // One allocation: the spatial table, then the ring of window rows.
  const uint64_t ring_floats = checked_size(ctx, "bilateral_filter()", uint64_t(window_rows),
                                            uint64_t(width), record_floats);
  std::vector<float> block =
      alloc_buffer<float>(ctx, ring_floats + uint64_t(window_rows), "bilateral_filter()");
  float* spatial = block.data() + wr; // spatial[-wr..wr]
  float* window = block.data() + window_rows;

  for (int i = -wr; i <= wr; i++)
    spatial[i] =
        i == 0 ? 0.25f
               : 256.0f * static_cast<float>(i) * static_cast<float>(i) / (2 * domain * domain) +
                     0.25f;
  const float color_factor = 256 / (2 * range * range);
  float weight[weight_entries];
  for (int n = 0; n < weight_entries; n++) weight[n] = std::exp(-n / 256.0f);

  auto record = [&](int row, int col) {
    int slot = row % window_rows;
    return window +
           (static_cast<size_t>(slot) * static_cast<size_t>(width) + static_cast<size_t>(col)) *
               record_floats;
  };
  auto load_row = [&](int row) {
    for (int col = 0; col < width; col++) {
      const pixel4& p = fs.pixels[static_cast<size_t>(row) * static_cast<size_t>(width) +
                                  static_cast<size_t>(col)];
      float* rec = record(row, col);
      for (int c = 0; c < 4; c++) rec[c] = c < colors ? p[static_cast<size_t>(c)] : 0.0f;
      camera_to_lab(ctx, p.data(), rec + 4);
    }
  };

  for (int row = 0; row < std::min(wr, height); row++) load_row(row);
  for (int row = 0; row < height; row++) {
    if (row + wr < height) load_row(row + wr);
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
          const float n = spatial[i] + spatial[j] + (color2 > 0 ? color_factor * color2 : 0);
          if (!(n < weight_entries)) continue;
          const float w = weight[static_cast<int>(n)];
          for (int c = 0; c < colors; c++) sum[c] += w * (rec[c] - center[c]);
          total += w;
        }
      }
      if (!(total > 0)) continue;
      pixel4& p = fs.pixels[static_cast<size_t>(row) * static_cast<size_t>(width) +
                            static_cast<size_t>(col)];
      for (int c = 0; c < colors; c++) {
        const double v = center[c] + sum[c] / total;
        p[static_cast<size_t>(c)] = static_cast<uint16_t>(std::clamp(v, 0.0, 65535.0));
      }
    }
  }
}

} // namespace ortix
