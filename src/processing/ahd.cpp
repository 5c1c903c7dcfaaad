// Adaptive homogeneity-directed demosaic, and the camera-to-CIELab
// conversion it shares with the bilateral filter.
//
// Every tile builds two candidate pictures, one with green interpolated along
// rows and one along columns, fills red and blue from the color differences
// of each, converts both to CIELab and keeps, per cell, the candidate whose
// 3 x 3 neighbourhood is more homogeneous (the mean of both on a tie).
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "core/readers.h"
#include "processing/processing.h"
#include "processing/workers.h"

namespace ortix {

namespace {

constexpr double d65_white[3] = {0.950456, 1.0, 1.088754};

// The table level of a matrix product: truncated toward zero and held to
// 0..clip (NaN reads as 0).
inline int lab_level(float v, int clip) {
  if (v >= static_cast<float>(clip)) return clip;
  return v > 0 ? static_cast<int>(v) : 0;
}

// camera_to_lab for a known number of camera colors.
template <int colors>
[[gnu::always_inline]] inline void lab_of(const context& ctx, int clip, const uint16_t* cam,
                                          float* lab) {
  float xyz[3];
  for (int i = 0; i < 3; i++) {
    float v = 0.5f;
    for (int j = 0; j < colors; j++) v += ctx.lab_xyz_cam[i][j] * cam[j];
    xyz[i] = ctx.lab_cbrt[static_cast<size_t>(lab_level(v, clip))];
  }
  lab[0] = 116.0f * xyz[1] - 16.0f;
  lab[1] = 500.0f * (xyz[0] - xyz[1]);
  lab[2] = 200.0f * (xyz[1] - xyz[2]);
}

using lab_fn = void (*)(const context&, int, const uint16_t*, float*);

lab_fn lab_converter(int colors) {
  static constexpr lab_fn by_colors[5] = {lab_of<0>, lab_of<1>, lab_of<2>, lab_of<3>, lab_of<4>};
  return by_colors[std::clamp(colors, 0, 4)];
}

int lab_clip(const context& ctx) {
  return std::clamp(ctx.fs.clip_level, 0, 0xFFFF);
}

// Lab times 64 as stored in a tile: truncated, saturating where the value
// has no int, then cut to 16 bits.
int16_t lab_fixed(float v) {
  v *= 64;
  if (!(v == v)) return 0;
  if (v >= 2147483647.0f) return static_cast<int16_t>(std::numeric_limits<int>::max());
  if (v <= -2147483648.0f) return static_cast<int16_t>(std::numeric_limits<int>::min());
  return static_cast<int16_t>(static_cast<int>(v));
}

void prepare_lab_tables(context& ctx) {
  const file_state& fs = ctx.fs;
  for (int i = 0; i < 0x10000; i++) {
    double r = i / static_cast<double>(fs.white_level);
    ctx.lab_cbrt[static_cast<size_t>(i)] =
        static_cast<float>(r > 0.008856 ? std::pow(r, 1 / 3.0) : 7.787 * r + 16 / 116.0);
  }
  for (int i = 0; i < 3; i++) {
    for (int j = 0; j < 4; j++) {
      double sum = 0;
      for (int k = 0; k < 3; k++) sum += xyz_from_srgb[i][k] * fs.color_matrix[k][j];
      ctx.lab_xyz_cam[i][j] = static_cast<float>(sum / d65_white[i]);
    }
  }
}

// Tiles are tile_size cells square and start every tile_step cells, so that
// the output regions [start + 3, start + tile_size - 3) of neighbours join.
constexpr int tile_size = 256;
constexpr int tile_step = 250;

using rgb3 = std::array<uint16_t, 3>;
using lab3 = std::array<int16_t, 3>;

// Working memory of one tile: the two candidates (0 = green interpolated
// along rows, 1 = along columns), their CIELab values times 64 and their
// homogeneity counts.  A tile never reaches past the picture, so a picture
// smaller than a tile needs only its own size of memory.
struct ahd_tile_work {
  size_t rows, cols;        // tile_size, or less for a small picture
  std::vector<rgb3> rgb;    // [2][rows][cols]
  std::vector<lab3> lab;    // [2][rows][cols]
  std::vector<int8_t> homo; // [2][rows][cols]

  explicit ahd_tile_work(context& ctx)
      : rows(span(ctx.fs.image_height)), cols(span(ctx.fs.image_width)),
        rgb(alloc_buffer<rgb3>(ctx, 2 * rows * cols, "ahd_interpolate()")),
        lab(alloc_buffer<lab3>(ctx, 2 * rows * cols, "ahd_interpolate()")),
        homo(alloc_buffer<int8_t>(ctx, 2 * rows * cols, "ahd_interpolate()")) {}

  static size_t span(int picture) { return static_cast<size_t>(std::clamp(picture, 1, tile_size)); }
  size_t row_start(int d, int tr) const {
    return (static_cast<size_t>(d) * rows + static_cast<size_t>(tr)) * cols;
  }
  rgb3* rgb_row(int d, int tr) { return &rgb[row_start(d, tr)]; }
  lab3* lab_row(int d, int tr) { return &lab[row_start(d, tr)]; }
  int8_t* homo_row(int d, int tr) { return &homo[row_start(d, tr)]; }
};

const pixel4* picture_row(const file_state& fs, int row) {
  return fs.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(fs.image_width);
}

// Green of every non-green cell, interpolated along the row (candidate 0) and
// along the column (candidate 1), each kept between its two green neighbours.
void ahd_green(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  const ptrdiff_t stride = width;
  for (int row = std::max(top, 2); row < top + tile_size && row < height - 2; row++) {
    int col = left + (color_at(fs.cfa_pattern, row, left) == 1 ? 1 : 0);
    if (col < 2) col += 2;
    const size_t c = static_cast<size_t>(color_at(fs.cfa_pattern, row, col));
    const pixel4* line = picture_row(fs, row);
    rgb3* across = w.rgb_row(0, row - top);
    rgb3* down = w.rgb_row(1, row - top);
    for (; col < left + tile_size && col < width - 2; col += 2) {
      const pixel4* p = line + col;
      int g1 = p[-1][1], g2 = p[1][1];
      int val = ((g1 + g2 + p[0][c]) * 2 - p[-2][c] - p[2][c]) >> 2;
      across[col - left][1] =
          static_cast<uint16_t>(std::clamp(val, std::min(g1, g2), std::max(g1, g2)));
      g1 = p[-stride][1];
      g2 = p[stride][1];
      val = ((g1 + g2 + p[0][c]) * 2 - p[-2 * stride][c] - p[2 * stride][c]) >> 2;
      down[col - left][1] =
          static_cast<uint16_t>(std::clamp(val, std::min(g1, g2), std::max(g1, g2)));
    }
  }
}

// Red and blue of both candidates from their color differences to green,
// then the CIELab values of every candidate cell.  The cells of a row are
// taken in two passes, one per column parity, so that each pass does one
// kind of cell; no cell reads what another cell of its row computes here.
template <int colors>
void ahd_red_blue_lab(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  const ptrdiff_t stride = width;
  const int clip = std::max(fs.clip_level, 0);
  const int lab_clip_level = lab_clip(ctx);
  auto limit = [clip](int v) { return static_cast<uint16_t>(std::clamp(v, 0, clip)); };
  const int col_begin = left + 1, col_end = std::min(left + tile_size - 1, width - 1);
  for (int d = 0; d < 2; d++) {
    for (int row = top + 1; row < top + tile_size - 1 && row < height - 1; row++) {
      const int tr = row - top;
      const pixel4* line = picture_row(fs, row);
      const rgb3* above = w.rgb_row(d, tr - 1);
      rgb3* cur = w.rgb_row(d, tr);
      const rgb3* below = w.rgb_row(d, tr + 1);
      lab3* lab_out = w.lab_row(d, tr);
      // A green cell reads the green of its left neighbour as this pass
      // leaves it, which matters only in a row of greens (no two-by-two
      // layout): such a row is done in one pass, in order.
      const bool greens_only =
          color_at(fs.cfa_pattern, row, 0) == 1 && color_at(fs.cfa_pattern, row, 1) == 1;
      for (int parity = 0; parity < 2; parity++) {
        const int first = greens_only ? col_begin : col_begin + ((col_begin & 1) != parity);
        const int step = greens_only ? 1 : 2;
        if (greens_only && parity == 1) break;
        const int own = color_at(fs.cfa_pattern, row, parity);
        if (own == 1) {
          for (int col = first; col < col_end; col += step) {
            const size_t c = static_cast<size_t>(color_at(fs.cfa_pattern, row + 1, col));
            const size_t h = 2 - c;
            const int tc = col - left;
            const pixel4* p = line + col;
            const pixel4* up = p - stride;
            const pixel4* dn = p + stride;
            rgb3& r = cur[tc];
            r[h] = limit(p[0][1] + ((p[-1][h] + p[1][h] - cur[tc - 1][1] - cur[tc + 1][1]) >> 1));
            r[c] = limit(p[0][1] + ((up[0][c] + dn[0][c] - above[tc][1] - below[tc][1]) >> 1));
            r[1] = p[0][1];
          }
        } else {
          const size_t c = static_cast<size_t>(2 - own);
          const size_t o = static_cast<size_t>(own);
          for (int col = first; col < col_end; col += 2) {
            const int tc = col - left;
            const pixel4* p = line + col;
            const pixel4* up = p - stride;
            const pixel4* dn = p + stride;
            rgb3& r = cur[tc];
            r[c] = limit(r[1] + ((up[-1][c] + up[1][c] + dn[-1][c] + dn[1][c] - above[tc - 1][1] -
                                  above[tc + 1][1] - below[tc - 1][1] - below[tc + 1][1] + 1) >>
                                 2));
            r[o] = p[0][o];
          }
        }
      }
      for (int col = col_begin; col < col_end; col++) {
        const int tc = col - left;
        const uint16_t cam[4] = {cur[tc][0], cur[tc][1], cur[tc][2], 0};
        float lab[3];
        lab_of<colors>(ctx, lab_clip_level, cam, lab);
        for (size_t k = 0; k < 3; k++) lab_out[tc][k] = lab_fixed(lab[k]);
      }
    }
  }
}

// The lightness and color differences of two cells; both are symmetric, so
// each neighbouring pair is measured once and serves both cells.
struct lab_step {
  int l;
  int64_t ab;
};
inline lab_step step_between(const lab3& x, const lab3& y) {
  const int64_t da = x[1] - y[1], db = x[2] - y[2];
  return {std::abs(x[0] - y[0]), da * da + db * db};
}

// Per cell and candidate, the number of the four side neighbours whose
// lightness and color differences stay within the smaller of the two
// candidates' differences along their own direction.
void ahd_homogeneity(const context& ctx, int top, int left, ahd_tile_work& w) {
  const file_state& fs = ctx.fs;
  // Cells within two of the bottom and right edges are never counted: the
  // choice does not reach them, and their neighbours have no Lab values.
  const int row_end = std::min(top + tile_size - 2, fs.image_height - 2);
  const int col_end = std::min(left + tile_size - 2, fs.image_width - 2);
  std::fill(w.homo.begin(), w.homo.end(), int8_t(0));
  const int tc_begin = 2, tc_end = col_end - left;
  if (top + 2 >= row_end || tc_begin >= tc_end) return;
  // Per candidate: steps to the right neighbour (from tc - 1 on), to the row
  // above and to the row below; the step below becomes the next row's step
  // above.
  std::array<lab_step, tile_size> across[2], vertical[2][2];
  std::array<lab_step, tile_size>*up = vertical[0], *down = vertical[1];
  for (int d = 0; d < 2; d++) {
    const lab3* line = w.lab_row(d, 2);
    const lab3* prev = w.lab_row(d, 1);
    for (int tc = tc_begin; tc < tc_end; tc++) up[d][size_t(tc)] = step_between(line[tc], prev[tc]);
  }
  for (int row = top + 2; row < row_end; row++) {
    const int tr = row - top;
    for (int d = 0; d < 2; d++) {
      const lab3* line = w.lab_row(d, tr);
      const lab3* next = w.lab_row(d, tr + 1);
      for (int tc = tc_begin - 1; tc < tc_end; tc++)
        across[d][size_t(tc)] = step_between(line[tc], line[tc + 1]);
      for (int tc = tc_begin; tc < tc_end; tc++)
        down[d][size_t(tc)] = step_between(line[tc], next[tc]);
    }
    int8_t* counts[2] = {w.homo_row(0, tr), w.homo_row(1, tr)};
    for (int tc = tc_begin; tc < tc_end; tc++) {
      const size_t i = size_t(tc);
      // left, right, above, below
      const lab_step around[2][4] = {{across[0][i - 1], across[0][i], up[0][i], down[0][i]},
                                     {across[1][i - 1], across[1][i], up[1][i], down[1][i]}};
      const int leps = std::min(std::max(around[0][0].l, around[0][1].l),
                                std::max(around[1][2].l, around[1][3].l));
      const int64_t abeps = std::min(std::max(around[0][0].ab, around[0][1].ab),
                                     std::max(around[1][2].ab, around[1][3].ab));
      for (int d = 0; d < 2; d++) {
        int count = 0;
        // Both tests always run: a branch per test would be a coin toss on
        // a noisy picture.
        for (int n = 0; n < 4; n++)
          count += int(around[d][n].l <= leps) & int(around[d][n].ab <= abeps);
        counts[d][tc] = static_cast<int8_t>(count);
      }
    }
    std::swap(up, down);
  }
}

// Every cell of the tile's output region takes the candidate with the larger
// homogeneity sum over its 3 x 3 neighbourhood, or the mean of both.  The
// cell's own color is the same in both candidates and is left alone, so a
// tile writes nothing that another tile reads.
void ahd_choose(context& ctx, int top, int left, ahd_tile_work& w) {
  file_state& fs = ctx.fs;
  const int row_end = std::min(top + tile_size - 3, fs.image_height - 3);
  const int col_end = std::min(left + tile_size - 3, fs.image_width - 3);
  for (int row = top + 3; row < row_end; row++) {
    const int tr = row - top;
    const int own_at[2] = {color_at(fs.cfa_pattern, row, 0), color_at(fs.cfa_pattern, row, 1)};
    const int8_t* counts[2][3] = {
        {w.homo_row(0, tr - 1), w.homo_row(0, tr), w.homo_row(0, tr + 1)},
        {w.homo_row(1, tr - 1), w.homo_row(1, tr), w.homo_row(1, tr + 1)}};
    const rgb3* cand[2] = {w.rgb_row(0, tr), w.rgb_row(1, tr)};
    pixel4* line =
        fs.pixels.data() + static_cast<size_t>(row) * static_cast<size_t>(fs.image_width);
    // Column sums of the three rows, then sums of three columns.
    std::array<int, tile_size> column[2];
    for (int d = 0; d < 2; d++)
      for (int tc = 2; tc < col_end - left + 1; tc++)
        column[d][size_t(tc)] = counts[d][0][tc] + counts[d][1][tc] + counts[d][2][tc];
    for (int col = left + 3; col < col_end; col++) {
      const int tc = col - left;
      int hm[2];
      for (int d = 0; d < 2; d++)
        hm[d] = column[d][size_t(tc - 1)] + column[d][size_t(tc)] + column[d][size_t(tc + 1)];
      pixel4& p = line[col];
      const size_t own = static_cast<size_t>(own_at[col & 1]);
      const rgb3& a = cand[0][tc];
      const rgb3& b = cand[1][tc];
      for (size_t k = 0; k < 3; k++) {
        if (k == own) continue;
        // Selects without branching on the comparison, which a noisy
        // picture makes unpredictable.
        const uint16_t mean = static_cast<uint16_t>((a[k] + b[k]) >> 1);
        const uint16_t pick = hm[0] > hm[1] ? a[k] : b[k];
        p[k] = hm[0] != hm[1] ? pick : mean;
      }
    }
  }
}

void ahd_tile(context& ctx, int top, int left, ahd_tile_work& w) {
  std::fill(w.rgb.begin(), w.rgb.end(), rgb3{0, 0, 0});
  ahd_green(ctx, top, left, w);
  switch (std::clamp(ctx.fs.color_count, 0, 4)) {
  case 0:
    ahd_red_blue_lab<0>(ctx, top, left, w);
    break;
  case 1:
    ahd_red_blue_lab<1>(ctx, top, left, w);
    break;
  case 2:
    ahd_red_blue_lab<2>(ctx, top, left, w);
    break;
  case 3:
    ahd_red_blue_lab<3>(ctx, top, left, w);
    break;
  default:
    ahd_red_blue_lab<4>(ctx, top, left, w);
    break;
  }
  ahd_homogeneity(ctx, top, left, w);
  ahd_choose(ctx, top, left, w);
}

// The method reads and writes channels by the codes 0..2 of a three-color
// layout; a pattern that still carries a fourth code is left to VNG.
bool pattern_has_fourth_code(uint32_t pattern) {
  for (int i = 0; i < 16; i++)
    if (((pattern >> (2 * i)) & 3) == 3) return true;
  return false;
}

// True when every picture sample a tile reads is the own color of its cell,
// as in the two-by-two layouts with the greens on a diagonal.  The choice
// changes only other colors, so tiles are then independent of each other
// and may run in any order, or at once.
bool tiles_independent(uint32_t pattern) {
  auto color = [pattern](int row, int col) { return color_at(pattern, row + 8, col + 2); };
  for (int row = 0; row < 8; row++) {
    for (int col = 0; col < 2; col++) {
      const int own = color(row, col);
      if (own == 1) {
        const int c = color(row + 1, col);
        if (c == 1 || color(row - 1, col) != c || color(row, col - 1) != 2 - c ||
            color(row, col + 1) != 2 - c)
          return false;
      } else {
        for (int dy : {-1, 1})
          for (int dx : {-1, 1})
            if (color(row + dy, col + dx) != 2 - own) return false;
        if (color(row, col - 1) != 1 || color(row, col + 1) != 1 || color(row - 1, col) != 1 ||
            color(row + 1, col) != 1 || color(row - 2, col) != own || color(row + 2, col) != own)
          return false;
      }
    }
  }
  return true;
}

} // namespace

void ahd_interpolate(context& ctx) {
  file_state& fs = ctx.fs;
  if (pattern_has_fourth_code(fs.cfa_pattern)) {
    vng_interpolate(ctx);
    return;
  }
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "AHD interpolation...\n");
  interpolate_border(ctx, 3);
  if (fs.pixels.size() < static_cast<size_t>(std::max(fs.image_height, 0)) *
                             static_cast<size_t>(std::max(fs.image_width, 0)))
    return;

  std::vector<std::pair<int, int>> tiles;
  for (int top = 0; top < fs.image_height - 6; top += tile_step)
    for (int left = 0; left < fs.image_width - 6; left += tile_step) tiles.emplace_back(top, left);
  const size_t workers = tiles_independent(fs.cfa_pattern)
                             ? std::min(worker_count(ctx), std::max<size_t>(tiles.size(), 1))
                             : 1;
  std::vector<ahd_tile_work> work;
  work.reserve(workers);
  for (size_t i = 0; i < workers; i++) work.emplace_back(ctx);

  std::atomic<size_t> next{0};
  auto run = [&](ahd_tile_work& w) {
    for (size_t i; (i = next.fetch_add(1)) < tiles.size();)
      ahd_tile(ctx, tiles[i].first, tiles[i].second, w);
  };
  run_workers(ctx, work, run);
}

void camera_to_lab(context& ctx, const uint16_t* cam, float* lab) {
  if (!cam) {
    prepare_lab_tables(ctx);
    return;
  }
  lab_converter(ctx.fs.color_count)(ctx, lab_clip(ctx), cam, lab);
}

} // namespace ortix
