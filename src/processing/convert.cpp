// Camera colors to output RGB, and the level histogram the 8-bit writer takes
// its white point from.
#include <algorithm>
#include <cstdio>

#include "processing/processing.h"

namespace ortix {

namespace {

uint16_t clamp_level(float v, float ceiling) {
  return !(v > 0) ? 0 : v >= ceiling ? uint16_t(ceiling) : uint16_t(v);
}

} // namespace

void convert_colors(context& ctx) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;
  if (o.opt_verbose)
    std::fprintf(ctx.err, fs.matrix_ready ? "Converting to sRGB colorspace...\n"
                                          : "Building histograms...\n");
  if (o.opt_document) fs.color_count = 1;
  for (auto& channel : ctx.level_histogram) channel.fill(0);

  const int width = fs.image_width, height = fs.image_height;
  const int colors = std::clamp(fs.color_count, 0, 4);
  const int clip = std::clamp(fs.clip_level, 0, 65535);
  const float ceiling = float(clip);
  auto& hist = ctx.level_histogram;
  for (int row = 0; row < height; row++) {
    pixel4* cell = fs.pixels.data() + size_t(row) * size_t(width);
    for (int col = 0; col < width; col++, cell++) {
      pixel4& p = *cell;
      if (fs.color_count == 4 && !fs.matrix_ready) {
        p[1] = uint16_t((p[1] + p[3]) >> 1);
      } else if (fs.color_count == 1) {
        int c = o.opt_document ? color_at(fs.cfa_pattern, row, col) : 0;
        uint16_t gray = uint16_t(std::min<int>(p[c], clip));
        p[0] = p[1] = p[2] = gray;
      } else if (fs.matrix_ready) {
        float out[3];
        for (int r = 0; r < 3; r++) {
          float v = 0;
          for (int c = 0; c < colors; c++) v += fs.color_matrix[r][c] * p[c];
          out[r] = v;
        }
        for (int r = 0; r < 3; r++) p[r] = clamp_level(out[r], ceiling);
      }
      hist[0][p[0] >> 3]++;
      hist[1][p[1] >> 3]++;
      hist[2][p[2] >> 3]++;
    }
  }
}

} // namespace ortix
