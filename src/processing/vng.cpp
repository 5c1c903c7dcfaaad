// SPDX-License-Identifier: MIT
// Threshold-based variable-number-of-gradients demosaic.
//
// Starting from the bilinear result, every cell at least two cells from the
// edges gets eight directional gradients from fixed pairs of same-colored
// samples around it.  The directions whose gradient stays within the
// threshold are averaged: each missing color is the cell's own value plus
// the mean color difference over those directions.
//
// The work goes row by row, and within a row over the cells of one column
// parity at a time, since those share one code list.  The five rows a row
// needs are held in planes, one per channel and column parity, so that the
// cells of a row computed together read contiguous samples: every step of
// the code list is then one vector loop over a block of cells.  For a
// three-color Bayer mosaic the planes get the bilinear values straight from
// the samples; any other layout is demosaiced bilinearly first and its rows
// copied.  Everything is integer arithmetic but one division, which is
// exact in single precision (see finish_block), so every kernel gives the
// same bytes.
#include "processing/vng.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/readers.h"
#include "core/workers.h"
#include "processing/bilinear.h"
#include "processing/processing.h"
#include "processing/vng_row.h"

namespace ortix {

namespace {

using vng::block;
using vng::class_row_fn;
using vng::row_codes;
using vng::wide_cells;

// A position relative to the cell, in the planes: the row offset, the
// column parity of the position, and the offset within the plane of that
// parity (where index j holds column 2 j + parity).
struct plane_pos {
  int dy = 0, parity = 0, dj = 0;
};

plane_pos position(int cell_parity, int dy, int dx) {
  const int parity = (cell_parity + dx) & 1;
  return {dy, parity, (cell_parity + dx - parity) / 2};
}

// A kept term of one cell class: both samples are of the channel given.
struct class_term {
  plane_pos first, second;
  int channel = 0;
};

// A direction of one cell class: the neighbour, and, when the neighbour is
// of another color and the cell two steps away is of the cell's own color,
// that farther cell.
struct class_direction {
  plane_pos cell, far_cell;
  bool has_far = false;
};

struct cell_class {
  int color = 0;
  int parity = 0;
  // The terms whose differences are taken, in the runs of row_codes.
  int wide_plain = 0, plain_count = 0, wide_shifted = 0, term_count = 0;
  class_term terms[64];
  uint16_t dir_terms[8][64]; // where each direction's terms lie in the differences
  int dir_count[8];
  class_direction dirs[8];
};

// One class per (row & 7, col & 1) position in the filter tile.
struct vng_codes {
  cell_class classes[16];
  const cell_class& at(int row, int parity) const {
    return classes[((row & 7) << 1) | (parity & 1)];
  }
};

// The kernels take terms of weight 1 and 2 only.
static_assert([] {
  for (const vng_gradient_term& t : vng_gradient_terms)
    if (t.shift != 0 && t.shift != 1) return false;
  return true;
}());

struct kept_term {
  class_term term;
  int shift = 0;
  unsigned dirs = 0;
  int source = -1, moved = 0; // the term whose differences, moved, are this one's
  bool wide = false;          // another term reads this one's differences
  int slot = 0;
};

// The fewest cells, from 1 to `most`, by which term b is term a moved along
// the row (its two samples in either order: the difference is absolute),
// or 0 when it is no such move.
int moved_along(const kept_term& a, const kept_term& b, int most) {
  if (a.term.channel != b.term.channel || a.shift != b.shift) return 0;
  int fewest = 0;
  // q1 is p1 and q2 is p2, both moved by the same number of cells.
  auto try_move = [&](const plane_pos& p1, const plane_pos& q1, const plane_pos& p2,
                      const plane_pos& q2) {
    if (p1.dy != q1.dy || p1.parity != q1.parity || p2.dy != q2.dy || p2.parity != q2.parity)
      return;
    const int moved = q1.dj - p1.dj;
    if (q2.dj - p2.dj != moved || moved < 1 || moved > most) return;
    if (fewest == 0 || moved < fewest) fewest = moved;
  };
  try_move(a.term.first, b.term.first, a.term.second, b.term.second);
  try_move(a.term.second, b.term.first, a.term.first, b.term.second);
  return fewest;
}

// Lays the kept terms out for the kernels: a term that is another moved
// by up to eight cells reads that one's differences; the others are taken,
// in the four runs of row_codes; each direction lists where its terms'
// differences lie.
void order_terms(kept_term (&kept)[64], int count, cell_class& cls) {
  // A term's shape: what stays when it is moved along the row, read from
  // either sample.  Term b can be term a moved only when b's shape is one
  // of a's two.
  auto shape = [](const kept_term& k, const plane_pos& p, const plane_pos& q) {
    const int rows = (p.dy + 4) * 16 + p.parity * 8 + (q.dy + 4) * 2 + q.parity;
    return uint32_t(((k.term.channel * 2 + k.shift) * 256 + rows) * 256 + (q.dj - p.dj + 128));
  };
  uint32_t forward[64], backward[64];
  for (int t = 0; t < count; t++) {
    forward[t] = shape(kept[t], kept[t].term.first, kept[t].term.second);
    backward[t] = shape(kept[t], kept[t].term.second, kept[t].term.first);
  }
  for (int b = 0; b < count; b++) {
    if (kept[b].wide) continue;
    for (int a = 0; a < count && kept[b].source < 0; a++) {
      if (a == b || kept[a].source >= 0) continue;
      if (forward[b] != forward[a] && forward[b] != backward[a]) continue;
      if (const int moved = moved_along(kept[a], kept[b], wide_cells - block)) {
        kept[b].source = a;
        kept[b].moved = moved;
        kept[a].wide = true;
      }
    }
  }
  int n = 0;
  int* ends[4] = {&cls.wide_plain, &cls.plain_count, &cls.wide_shifted, &cls.term_count};
  for (int run = 0; run < 4; run++) {
    for (int t = 0; t < count; t++) {
      kept_term& k = kept[t];
      if (k.source >= 0 || (k.shift != 0) != (run >= 2) || k.wide != (run % 2 == 0)) continue;
      k.slot = n;
      cls.terms[n++] = k.term;
    }
    *ends[run] = n;
  }
  for (int& c : cls.dir_count) c = 0;
  for (int t = 0; t < count; t++) {
    const kept_term& k = kept[t];
    const int at = k.source >= 0 ? kept[k.source].slot * wide_cells + k.moved : k.slot * wide_cells;
    for (int i = 0; i < 8; i++)
      if ((k.dirs >> i) & 1) cls.dir_terms[i][cls.dir_count[i]++] = static_cast<uint16_t>(at);
  }
}

void build_codes(const file_state& fs, vng_codes& codes) {
  const uint32_t pattern = fs.cfa_pattern;
  // Rows and columns are offset by a whole tile so that they stay positive.
  auto color = [pattern](int row, int col) { return color_at(pattern, row + 8, col + 2); };
  for (int row = 0; row < 8; row++) {
    for (int col = 0; col < 2; col++) {
      cell_class& cls = codes.classes[(row << 1) | col];
      cls.color = color(row, col);
      cls.parity = col;
      // The kept terms, with their weight shifts and directions.
      kept_term kept[64];
      int count = 0;
      for (const vng_gradient_term& t : vng_gradient_terms) {
        const int c1 = color(row + t.y1, col + t.x1);
        if (c1 != color(row + t.y2, col + t.x2)) continue;
        const int diag = (c1 == color(row, col + 1) && c1 == color(row + 1, col)) ? 2 : 1;
        if (std::abs(t.y1 - t.y2) == diag && std::abs(t.x1 - t.x2) == diag) continue;
        kept[count++] = {
            {position(col, t.y1, t.x1), position(col, t.y2, t.x2), c1}, t.shift, t.dirs};
      }
      order_terms(kept, count, cls);
      for (int i = 0; i < 8; i++) {
        const int dy = vng_directions[i][0], dx = vng_directions[i][1];
        class_direction& d = cls.dirs[i];
        d.cell = position(col, dy, dx);
        d.has_far = color(row + dy, col + dx) != cls.color &&
                    color(row + 2 * dy, col + 2 * dx) == cls.color;
        d.far_cell = position(col, 2 * dy, 2 * dx);
      }
    }
  }
}

// Five picture rows (row % 5 picks the slot) as planes of one channel and
// one column parity each.  A plane is long enough for the last block of a
// row to run past the row's end: the cells beyond it are computed from
// whatever the planes hold there and never stored.  The planes start `lead`
// entries into the buffer, so that an address one cell left of a plane's
// start stays inside it.
struct row_planes {
  static constexpr size_t lead = 32;
  size_t stride = 0; // entries per plane
  std::vector<uint16_t> data;

  static size_t entries(size_t stride) { return lead + 5 * 4 * 2 * stride; }
  uint16_t* plane(int row, int channel, int parity) {
    return data.data() + lead +
           ((static_cast<size_t>(row % 5) * 4 + static_cast<size_t>(channel)) * 2 +
            static_cast<size_t>(parity)) *
               stride;
  }
  const uint16_t* at(int row, const plane_pos& p, int channel) {
    return plane(row + p.dy, channel, p.parity) + p.dj;
  }
};

size_t plane_stride(int width) {
  // Cells 1 .. (width - 3) / 2 of a plane are computed, in whole blocks
  // whose terms may read a lane further, and read one cell to either side.
  const size_t cells = static_cast<size_t>(width) / 2 + wide_cells + 2;
  return (cells + 31) & ~size_t(31);
}

// Splits a picture row into planes by channel and column parity: even[ch]
// gets channel ch of the even columns, odd[ch] of the odd ones; a null
// plane is left out.
void split_row(const pixel4* line, int width, uint16_t* const (&even)[4],
               uint16_t* const (&odd)[4]) {
  const int pairs = width / 2;
  int j = 0;
#if defined(__SSE2__)
  // Eight pairs of cells at a time: three rounds of interleaving take the
  // channels of four cells of one parity into each half of a register.
  const auto* in = reinterpret_cast<const __m128i*>(line);
  for (; j + 8 <= pairs; j += 8) {
    __m128i part[2][4];
    for (int h = 0; h < 2; h++) {
      const __m128i* at = in + j + 4 * h; // cells 2 j + 8 h .. 2 j + 8 h + 7
      const __m128i v0 = _mm_loadu_si128(at), v1 = _mm_loadu_si128(at + 1);
      const __m128i v2 = _mm_loadu_si128(at + 2), v3 = _mm_loadu_si128(at + 3);
      const __m128i t0 = _mm_unpacklo_epi16(v0, v1); // c0 c2 of each channel
      const __m128i t1 = _mm_unpackhi_epi16(v0, v1); // c1 c3
      const __m128i t2 = _mm_unpacklo_epi16(v2, v3); // c4 c6
      const __m128i t3 = _mm_unpackhi_epi16(v2, v3); // c5 c7
      part[h][0] = _mm_unpacklo_epi32(t0, t2);       // even channels 0, 1
      part[h][1] = _mm_unpackhi_epi32(t0, t2);       // even channels 2, 3
      part[h][2] = _mm_unpacklo_epi32(t1, t3);       // odd channels 0, 1
      part[h][3] = _mm_unpackhi_epi32(t1, t3);       // odd channels 2, 3
    }
    for (int p = 0; p < 4; p++) {
      uint16_t* const* to = p < 2 ? even : odd;
      const int ch = 2 * (p & 1);
      if (to[ch])
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to[ch] + j),
                         _mm_unpacklo_epi64(part[0][p], part[1][p]));
      if (to[ch + 1])
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to[ch + 1] + j),
                         _mm_unpackhi_epi64(part[0][p], part[1][p]));
    }
  }
#endif
  for (; j < pairs; j++)
    for (size_t ch = 0; ch < 4; ch++) {
      if (even[ch]) even[ch][j] = line[2 * j][ch];
      if (odd[ch]) odd[ch][j] = line[2 * j + 1][ch];
    }
  if (width & 1)
    for (size_t ch = 0; ch < 4; ch++)
      if (even[ch]) even[ch][pairs] = line[width - 1][ch];
}

// Splits a picture row into its eight planes (four channels, two column
// parities).
void load_row(const pixel4* line, int width, row_planes& planes, int row) {
  uint16_t* even[4];
  uint16_t* odd[4];
  for (int ch = 0; ch < 4; ch++) {
    even[ch] = planes.plane(row, ch, 0);
    odd[ch] = planes.plane(row, ch, 1);
  }
  split_row(line, width, even, odd);
}

// Eight samples of a plane, and the means of the bilinear demosaic on them
// in 16 bits, exactly: floor((a + b) / 2) and floor((a + b + c + d) / 4).
// (With h1, h2 the halved pairs, (a + b + c + d) / 4 truncates to
// (h1 + h2 + 1) / 2 when both pairs are odd and to (h1 + h2) / 2 otherwise;
// an odd pair sums to at most 2^17 - 3, so h2 + 1 stays within 16 bits.)
using lane16 = uint16_t __attribute__((vector_size(16)));

inline lane16 load8(const uint16_t* p) {
  lane16 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store8(uint16_t* p, lane16 v) {
  std::memcpy(p, &v, sizeof v);
}
inline lane16 mean2(lane16 a, lane16 b) {
  return (a & b) + ((a ^ b) >> 1);
}
inline lane16 mean4(lane16 a, lane16 b, lane16 c, lane16 d) {
  return mean2(mean2(a, b), mean2(c, d) + ((a ^ b) & (c ^ d) & 1));
}

// The samples of three picture rows (row % 3 picks the slot) by column
// parity: the cells' own channel, and channel 3, which the demosaic keeps.
struct sample_planes {
  size_t stride = 0;
  std::vector<uint16_t> data;

  static size_t entries(size_t stride) { return row_planes::lead + 3 * 2 * 2 * stride; }
  uint16_t* plane(int row, int parity, int kind) { // kind 0: own channel, 1: channel 3
    return data.data() + row_planes::lead +
           ((static_cast<size_t>(row % 3) * 2 + static_cast<size_t>(parity)) * 2 +
            static_cast<size_t>(kind)) *
               stride;
  }
};

// The bilinear values of inner row y of a three-color Bayer mosaic into its
// planes, from the samples of rows y - 1 .. y + 1, as bilinear_bayer_row
// makes them: a green site takes each other color from its two neighbours
// of that color, a red or blue site green from its four sides and the
// opposite color from its four diagonals.  Columns 0 and width - 1, the
// border, come from the picture row.
void bayer_planes(const pixel4* line, int width, const int tile[2][2], int y,
                  sample_planes& samples, row_planes& planes) {
  const size_t n = static_cast<size_t>(width + 1) / 2; // entries of a plane
  for (int p = 0; p < 2; p++) {
    const int own = tile[y & 1][p];
    // The other parity's samples in this row and the rows beside it, from
    // the cell's left neighbour: index j is to the left of cell j, j + 1
    // to its right.
    const uint16_t* side = samples.plane(y, 1 - p, 0) + p - 1;
    const uint16_t* up = samples.plane(y - 1, p, 0);
    const uint16_t* down = samples.plane(y + 1, p, 0);
    std::memcpy(planes.plane(y, own, p), samples.plane(y, p, 0), n * sizeof(uint16_t));
    std::memcpy(planes.plane(y, 3, p), samples.plane(y, p, 1), n * sizeof(uint16_t));
    if (own == 1) {
      uint16_t* h = planes.plane(y, tile[y & 1][1 - p], p);
      uint16_t* v = planes.plane(y, tile[(y + 1) & 1][p], p);
      for (size_t j = 0; j < n; j += 8) {
        store8(h + j, mean2(load8(side + j), load8(side + j + 1)));
        store8(v + j, mean2(load8(up + j), load8(down + j)));
      }
    } else {
      const uint16_t* up_side = samples.plane(y - 1, 1 - p, 0) + p - 1;
      const uint16_t* down_side = samples.plane(y + 1, 1 - p, 0) + p - 1;
      uint16_t* green = planes.plane(y, 1, p);
      uint16_t* opposite = planes.plane(y, 2 - own, p);
      for (size_t j = 0; j < n; j += 8) {
        store8(green + j,
               mean4(load8(side + j), load8(side + j + 1), load8(up + j), load8(down + j)));
        store8(opposite + j, mean4(load8(up_side + j), load8(up_side + j + 1), load8(down_side + j),
                                   load8(down_side + j + 1)));
      }
    }
  }
  for (int col : {0, width - 1})
    for (int ch = 0; ch < 4; ch++)
      planes.plane(y, ch, col & 1)[col >> 1] = line[col][static_cast<size_t>(ch)];
}

void resolve(const cell_class& cls, row_planes& planes, int row, row_codes& rc) {
  rc.color = cls.color;
  rc.parity = cls.parity;
  rc.wide_plain = cls.wide_plain;
  rc.plain_count = cls.plain_count;
  rc.wide_shifted = cls.wide_shifted;
  rc.term_count = cls.term_count;
  for (int n = 0; n < cls.term_count; n++) {
    const class_term& t = cls.terms[n];
    rc.first[n] = planes.at(row, t.first, t.channel);
    rc.second[n] = planes.at(row, t.second, t.channel);
  }
  rc.dir_terms = cls.dir_terms;
  rc.dir_count = cls.dir_count;
  for (int i = 0; i < 8; i++) {
    const class_direction& d = cls.dirs[i];
    for (int k = 0; k < 4; k++) rc.neighbour[i][k] = planes.at(row, d.cell, k);
    rc.far_cell[i] = d.has_far ? planes.at(row, d.far_cell, cls.color) : nullptr;
  }
  for (int k = 0; k < 4; k++) rc.own[k] = planes.at(row, plane_pos{0, cls.parity, 0}, k);
}

void class_row_portable(const row_codes& rc, int width, int colors, int clip, pixel4* out) {
  vng::class_row_body(rc, width, colors, clip, out);
}

class_row_fn kernel_function(vng_kernel kernel) {
  switch (kernel) {
  case vng_kernel::portable:
    break;
  case vng_kernel::avx2:
#ifdef ORTIX_X86_KERNELS
    return vng::class_row_avx2;
#else
    break;
#endif
  case vng_kernel::automatic:
    if (vng_kernel_available(vng_kernel::avx2)) return kernel_function(vng_kernel::avx2);
    break;
  }
  return class_row_portable;
}

// Where a band's rows come from: the picture as the bilinear pass left it,
// or, for a three-color Bayer mosaic, the bilinear values made here from
// the samples, row by row as the band needs them, so that the picture is
// read once instead of written and read again.  The picture's own frame
// then gets the bilinear values from this stage too.
struct row_source {
  bool bayer = false;
  int tile[2][2] = {};
};

// A band of picture rows [first, last), computed by one thread.  Every
// gradient is measured on the bilinear values: the kernels read the planes
// only, which hold every row before its results overwrite it in the
// picture.  A row's bilinear values need the samples of the rows beside
// it, so the band's first three and last three rows, which the
// neighbouring bands read from the picture, are held back until every band
// is done.
struct vng_band {
  static constexpr int margin = 3;
  int first = 0, last = 0;
  std::vector<pixel4> held; // rows first .. first + 2, last - 3 .. last - 1

  bool holds(int row) const { return row < first + margin || row >= last - margin; }
  size_t held_slot(int row) const {
    return static_cast<size_t>(row < first + margin ? row - first : margin + row - (last - margin));
  }
};

void run_band(file_state& fs, const vng_codes& codes, const row_source& source,
              class_row_fn class_row, vng_band& band, row_planes& planes, sample_planes& samples,
              pixel4* scratch) {
  const int width = fs.image_width, height = fs.image_height;
  const size_t stride = static_cast<size_t>(width);
  const int colors = std::clamp(fs.color_count, 0, 4);
  const int clip = std::max(fs.clip_level, 0);
  auto line = [&](int row) { return fs.pixels.data() + static_cast<size_t>(row) * stride; };
  int sampled = -1; // the last row split into samples
  auto fetch = [&](int row) {
    if (!source.bayer || row == 0 || row == height - 1) {
      load_row(line(row), width, planes, row);
      return;
    }
    for (sampled = std::max(sampled, row - 2); sampled < row + 1;) {
      const int y = ++sampled;
      uint16_t* even[4] = {};
      uint16_t* odd[4] = {};
      even[source.tile[y & 1][0]] = samples.plane(y, 0, 0);
      odd[source.tile[y & 1][1]] = samples.plane(y, 1, 0);
      even[3] = samples.plane(y, 0, 1);
      odd[3] = samples.plane(y, 1, 1);
      split_row(line(y), width, even, odd);
    }
    bayer_planes(line(row), width, source.tile, row, samples, planes);
    // Rows 1 and height - 2 are part of the frame, and only the first and
    // the last band read them.
    if (row == 1 || row == height - 2) {
      bilinear_bayer_row(line(row - 1), line(row), line(row + 1), scratch, width, source.tile, row);
      std::copy(scratch, scratch + width, line(row));
    }
  };
  for (int row = band.first - 2; row < band.first + 2; row++) fetch(row);
  row_codes rc;
  const int right = width - 2; // the frame's inner columns are 1 and right
  for (int row = band.first; row < band.last; row++) {
    // The samples of rows row + 1 .. row + 3 are as they came: this band
    // has written rows up to row - 1 only, and the next band holds its
    // first three rows back.
    fetch(row + 2);
    pixel4* out = band.holds(row) ? band.held.data() + band.held_slot(row) * stride : line(row);
    for (int parity = 0; parity < 2; parity++) {
      resolve(codes.at(row, parity), planes, row, rc);
      class_row(rc, width, colors, clip, out);
    }
    for (int col : {1, right})
      for (int ch = 0; ch < 4; ch++)
        out[col][static_cast<size_t>(ch)] = planes.plane(row, ch, col & 1)[col >> 1];
  }
}

// Bands per thread: the threads take bands in turn until none is left, so
// that a thread the system holds up leaves its share to the others.
constexpr size_t bands_per_thread = 4;

} // namespace

bool vng_kernel_available(vng_kernel kernel) {
  switch (kernel) {
  case vng_kernel::automatic:
  case vng_kernel::portable:
    return true;
  case vng_kernel::avx2:
    return cpu_runs_avx2();
  }
  return false;
}

void vng_interpolate(context& ctx, vng_kernel kernel) {
  file_state& fs = ctx.fs;
  const int height = fs.image_height, width = fs.image_width;
  // No cell of a smaller picture is two cells from every edge.
  const bool inner = height >= 5 && width >= 5 &&
                     fs.pixels.size() >= static_cast<size_t>(height) * static_cast<size_t>(width);
  row_source source;
  source.bayer = inner && bilinear_bayer_tile(fs, source.tile);
  if (source.bayer) {
    // The bilinear pass's border here, its inner cells band by band below.
    if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Bilinear interpolation...\n");
    interpolate_border(ctx, 1);
  } else {
    bilinear_interpolate(ctx);
  }
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "VNG interpolation...\n");
  if (!inner) return;
  vng_codes codes;
  build_codes(fs, codes);
  const size_t stride = static_cast<size_t>(width);
  const class_row_fn class_row = kernel_function(kernel);

  // Rows 2 .. height - 3, in bands of at least 32 rows; each thread has
  // its own planes.
  const int rows = height - 4;
  const size_t threads = worker_count(ctx);
  const size_t bands = std::clamp<size_t>(static_cast<size_t>(rows / 32), 1,
                                          threads > 1 ? threads * bands_per_thread : 1);
  std::vector<vng_band> work(bands);
  for (size_t i = 0; i < bands; i++) {
    work[i].first = 2 + static_cast<int>(static_cast<size_t>(rows) * i / bands);
    work[i].last = 2 + static_cast<int>(static_cast<size_t>(rows) * (i + 1) / bands);
  }
  struct lane {
    row_planes planes;
    sample_planes samples;
    std::vector<pixel4> scratch; // a row of bilinear values
  };
  std::vector<lane> lanes(std::min(threads, bands));
  for (lane& l : lanes) {
    l.planes.stride = plane_stride(width);
    l.planes.data =
        alloc_buffer<uint16_t>(ctx, row_planes::entries(l.planes.stride), "vng_interpolate()");
    if (source.bayer) {
      l.samples.stride = l.planes.stride;
      l.samples.data = alloc_buffer<uint16_t>(ctx, sample_planes::entries(l.samples.stride),
                                              "vng_interpolate()");
      l.scratch = alloc_buffer<pixel4>(ctx, stride, "vng_interpolate()");
    }
  }
  std::atomic<size_t> next{0};
  auto job = [&](lane& l) {
    for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < bands;) {
      // Allocated here, so that the threads map their own.
      work[i].held =
          alloc_buffer<pixel4>(ctx, uint64_t(2 * vng_band::margin) * stride, "vng_interpolate()");
      run_band(fs, codes, source, class_row, work[i], l.planes, l.samples, l.scratch.data());
    }
  };
  run_workers(ctx, lanes, job);
  for (const vng_band& band : work) {
    for (int row = band.first; row < band.last; row++) {
      if (!band.holds(row)) continue;
      const pixel4* from = band.held.data() + band.held_slot(row) * stride;
      std::copy(from + 1, from + width - 1,
                fs.pixels.data() + static_cast<size_t>(row) * stride + 1);
    }
  }
}

void vng_interpolate(context& ctx) {
  vng_interpolate(ctx, vng_kernel::automatic);
}

} // namespace ortix
