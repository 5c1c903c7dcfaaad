// SPDX-License-Identifier: MIT
// The tiles of the AHD demosaic and the steps its kernels are made of.
// ahd.cpp holds the stage and the plain steps; ahd_sse2.cpp and
// ahd_avx2.cpp the steps for wider instruction sets.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/context.h"
#include "core/zeroed_buffer.h"
#include "processing/cielab.h"
#include "processing/simd.h"

namespace ortix {

// Tiles are tile_size cells square and start every tile_step cells, so that
// the output regions [start + 3, start + tile_size - 3) of neighbours join.
inline constexpr int ahd_tile_size = 256;
inline constexpr int ahd_tile_step = 250;

// Working memory of one tile, in planes: the two candidates (0 = green
// interpolated along rows, 1 = along columns) by color, their CIELab values
// times 64 by component and their homogeneity counts.  A tile never reaches
// past the picture, so a picture smaller than a tile needs only its own size
// of memory.  The planes start as zeros without a fill of their own: a
// plane of a tile's size is fresh pages, which the thread that takes the
// tiles faults in as it first writes them.
struct ahd_tile_work {
  size_t rows, cols;           // ahd_tile_size, or less for a small picture
  zeroed_buffer<uint16_t> rgb; // [2][3][rows][cols]
  zeroed_buffer<int16_t> lab;  // [2][3][rows][cols]
  zeroed_buffer<int8_t> homo;  // [2][rows][cols]
  // The own samples of the tile and two cells around it, where every
  // sample a tile reads is its cell's own color; else empty.
  zeroed_buffer<uint16_t> own; // [rows + 4][cols + 4]

  ahd_tile_work(context& ctx, bool with_own);
  static size_t span(int picture);

  ORTIX_KERNEL_INLINE size_t plane_row(int d, size_t k, int tr) const {
    return ((static_cast<size_t>(d) * 3 + k) * rows + static_cast<size_t>(tr)) * cols;
  }
  ORTIX_KERNEL_INLINE uint16_t* rgb_row(int d, size_t k, int tr) {
    return rgb.data() + plane_row(d, k, tr);
  }
  ORTIX_KERNEL_INLINE int16_t* lab_row(int d, size_t k, int tr) {
    return lab.data() + plane_row(d, k, tr);
  }
  ORTIX_KERNEL_INLINE int8_t* homo_row(int d, int tr) {
    return homo.data() + (static_cast<size_t>(d) * rows + static_cast<size_t>(tr)) * cols;
  }
  // Valid for tr in -2 .. rows + 1, and from index -2 to cols + 1.
  ORTIX_KERNEL_INLINE uint16_t* own_row(int tr) {
    return own.data() + static_cast<size_t>(tr + 2) * (cols + 4) + 2;
  }
  ORTIX_KERNEL_INLINE const int16_t* lab_at(int d, size_t k, int tr, size_t from) {
    return lab_row(d, k, tr) + from;
  }
};

// The cells of a tile whose homogeneity is counted: rows 2 .. rows - 1 of
// the tile, cells [first, first + count) of each (none when count is 0).
// Cells within two of the bottom and right edges are never counted: the
// choice does not reach them, and their neighbours have no Lab values.
struct ahd_count_span {
  int rows = 0;
  size_t first = 2, count = 0;
};
ahd_count_span ahd_counted(const context& ctx, int top, int left);

// Per cell and candidate, the number of the four side neighbours whose
// lightness and color differences stay within the smaller of the two
// candidates' differences along their own direction.  A form computes the
// steps between rows tr and tr - 1 (start), then the counts of row tr and
// the steps above row tr + 1 (row).  This one takes differences as wide as
// 16-bit values give, with a 64-bit color distance.
struct ahd_wide_form {
  // Per candidate: steps to the right neighbour (from tc - 1 on), to the row
  // above and to the row below; the step below becomes the next row's step
  // above.
  struct steps {
    int32_t l[ahd_tile_size];
    int64_t ab[ahd_tile_size];
  };
  steps across[2], vertical[2][2];
  steps *up = vertical[0], *down = vertical[1];

  void start(ahd_tile_work& w, int tr, size_t b, size_t n);
  void row(ahd_tile_work& w, int tr, size_t b, size_t n);
};

// A row of cells to CIELab times 64.
using ahd_lab_row_fn = void (*)(const lab_tables&, int clip, const uint16_t* const cam[3],
                                int16_t* const lab[3], size_t n);

// lab_fixed_of(camera_to_lab(cam)) for cells [begin, end) of a row.
template <int colors>
ORTIX_KERNEL_INLINE void ahd_lab_cells(const lab_tables& t, int clip, const uint16_t* const cam[3],
                                       int16_t* const lab[3], size_t begin, size_t end) {
  for (size_t i = begin; i < end; i++) {
    const uint16_t c[4] = {cam[0][i], cam[1][i], cam[2][i], 0};
    float v[3];
    lab_of<colors>(t, clip, c, v);
    for (size_t k = 0; k < 3; k++) lab[k][i] = lab_fixed_of(v[k]);
  }
}

// One row of the choice: the column sums of the three rows' counts of both
// candidates (indexed by tile column), the candidates' row, the picture row
// from the tile's left edge, and the own colors of its even and odd
// columns.
struct ahd_choice_row {
  const int8_t* column[2];
  const uint16_t* cand[2][3];
  pixel4* line;
  int own_at[2];
  int left;
};

// The steps of one kernel.
struct ahd_kernel_steps {
  // Green, red and blue of both candidates from the plane of the tile's own
  // samples (for the layouts where tiles are independent), or null: from
  // the picture, one cell at a time.
  void (*from_own)(const context& ctx, int top, int left, ahd_tile_work& w);
  // The CIELab row by number of camera colors, 0 to 4.
  ahd_lab_row_fn lab_row[5];
  void (*homogeneity)(const context& ctx, int top, int left, ahd_tile_work& w);
  // The choice of the row's first cells from tile column tc on, in whole
  // groups before tc_end; returns the tile column it stopped at (the plain
  // form does the rest), or null.
  int (*choose)(const ahd_choice_row& row, int tc, int tc_end);
  // The own samples of a picture row, columns [begin, end), to out (indexed
  // by column; own holds the color of even and odd columns); returns the
  // column it stopped at (the plain form does the rest), or null.
  int (*own_samples)(const pixel4* line, const int own[2], uint16_t* out, int begin, int end);
};

#ifdef ORTIX_X86_KERNELS
extern const ahd_kernel_steps ahd_sse2_steps;
extern const ahd_kernel_steps ahd_avx2_steps;
// The SSE2 step the AVX2 kernel takes for narrow tiles.
void ahd_homogeneity_sse2(const context& ctx, int top, int left, ahd_tile_work& w);
#endif

} // namespace ortix
