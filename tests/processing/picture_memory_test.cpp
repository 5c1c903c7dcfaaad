// SPDX-License-Identifier: MIT
// The picture buffer a file is decoded into.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "processing/processing.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::set_geometry;
using ortix::test::test_context;

TEST(PictureMemory, ZeroFilledWhateverTheLastFileLeft) {
  // Sizes below and above the one from which the threads fault the memory
  // in, each over a buffer the previous file filled.
  for (uint64_t cells : {uint64_t(0), uint64_t(1), uint64_t(1000), uint64_t(5) << 20}) {
    SCOPED_TRACE(cells);
    test_context t;
    t->worker_threads = 4;
    t->fs.pixels.assign(size_t(3) << 20, pixel4{7, 7, 7, 7});
    allocate_picture(*t, cells, "main()");
    ASSERT_EQ(t->fs.pixels.size(), cells);
    EXPECT_TRUE(std::all_of(t->fs.pixels.begin(), t->fs.pixels.end(),
                            [](const pixel4& p) { return p == pixel4{}; }));
  }
}

// A mosaic's decoder stores one channel of a cell, and nothing in the rows
// below a stored raster shorter than the picture: every other value reads
// as zero, whatever the previous file's picture of the same size left in
// the memory the new one is given.  Sizes below and above the one from
// which the threads fault the memory in.
TEST(PictureMemory, CellsNoDecoderWroteReadAsZeros) {
  for (int width : {40, 1200}) {
    SCOPED_TRACE(width);
    const int height = width * 3 / 4, stored = height / 2;
    auto value = [&](int r, int c) { return uint16_t(0x1000 | ((r * width + c) & 0xFFF)); };
    std::vector<uint8_t> bytes;
    for (int r = 0; r < stored; r++)
      for (int c = 0; c < width; c++)
        bytes.push_back(uint8_t(value(r, c) >> 8)), bytes.push_back(uint8_t(value(r, c)));
    test_context t(bytes);
    t->worker_threads = 4;
    set_geometry(*t, {.image_width = width, .image_height = height, .sensor_height = stored});
    t->fs.byte_order = 0x4D4D;
    t->fs.bits_per_sample = 16;
    t->fs.samples_per_pixel = 1;
    t->fs.pixels.assign(t->fs.pixels.size(), pixel4{7, 7, 7, 7});
    allocate_picture(*t, t->fs.pixels.size(), "main()");
    adobe_dng_load_raw_nc(*t);
    size_t wrong = 0;
    for (int r = 0; r < height; r++)
      for (int c = 0; c < width; c++) {
        const pixel4& cell = t->fs.pixels[size_t(r) * size_t(width) + size_t(c)];
        for (int k = 0; k < 4; k++) {
          const bool site = r < stored && k == color_at(t->fs.cfa_pattern, r, c);
          wrong += cell[size_t(k)] != (site ? value(r, c) : 0);
        }
      }
    EXPECT_EQ(wrong, 0u);
  }
}

// The buffer's own ways of growing: what they add reads as zeros, also
// where a shrink left values behind in the block before.
TEST(PictureMemory, GrownBuffersAddZeros) {
  cell_buffer cells(6, pixel4{1, 2, 3, 4});
  cells.resize(2);
  cells.resize(5);
  EXPECT_EQ(cells, (std::vector<pixel4>{{1, 2, 3, 4}, {1, 2, 3, 4}, {}, {}, {}}));
  const cell_buffer copy = cells;
  EXPECT_EQ(copy, cells);
  cells.assign(3, pixel4{});
  EXPECT_EQ(cells, std::vector<pixel4>(3));
  EXPECT_NE(copy, cells);
  cells.clear();
  EXPECT_TRUE(cells.empty());
}

TEST(PictureMemory, TooLargeAbandonsTheFile) {
  test_context t({}, "big.raw");
  EXPECT_THROW(allocate_picture(*t, uint64_t(1) << 62, "main()"), abandon_file);
  EXPECT_EQ(t.err_text(),
            "big.raw: Size limit exceeded in main() (at most 2147483648 bytes per allocation)\n");
}
