// SPDX-License-Identifier: MIT
// DNG pieces decoded side by side give what one thread gives: the pixels,
// and for damaged pieces the one message of the first in order.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "dng_writer.h"
#include "identify/identify.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::dng_file;
using test::dng_spec;
using test::test_context;
using test::write_dng;

// Writes small DNG files, decodes each on one thread and then on 2, 3 and 8, and holds the later
// runs to the first in pixels, outcome and message. decode() identifies the bytes, sizes the pixel
// grid from the dimensions found and only then runs the raw loader, turning an abandon_file
// exception into a flag. The context is kept with the result because its pixels and error text are
// read after decoding.
struct decoded {
  std::unique_ptr<test_context> tc;
  bool abandoned = false;
};

decoded decode(const std::vector<uint8_t>& bytes, int threads, int half) {
  decoded d;
  d.tc = std::make_unique<test_context>(bytes);
  context& ctx = **d.tc;
  ctx.worker_threads = threads;
  EXPECT_EQ(identify_file(ctx, identify_scope::full), 0) << d.tc->err_text();
  file_state& fs = ctx.fs;
  fs.half_grid = half;
  // Rounds up when half is 1, so an odd last column keeps a cell: 71 gives (71 + 1) >> 1 = 36.
  // With half 0 the size stays as it is.
  fs.grid_width = (fs.image_width + half) >> half;
  fs.grid_height = (fs.image_height + half) >> half;
  fs.pixels.assign(size_t(fs.grid_width) * size_t(fs.grid_height), pixel4{});
  try {
    fs.raw_loader(ctx);
  } catch (const abandon_file&) {
    d.abandoned = true;
  }
  return d;
}

// Overwrites piece k of the file with garbage after its first bytes.
void garble(dng_file& f, size_t k) {
  const auto& p = f.pieces.at(k);
  auto at = std::search(f.bytes.begin(), f.bytes.end(), p.begin(), p.end());
  ASSERT_NE(at, f.bytes.end());
  // XOR with a nonzero constant changes each byte it touches, while the length, and so the offsets
  // of the other pieces, stay put.
  for (auto i = at + 2; i < at + std::ptrdiff_t(p.size()); ++i) *i ^= 0x5A;
}

} // namespace

TEST(DngPiecesOnThreads, SameAsOneThread) {
  struct thread_case {
    const char* name;
    uint32_t compression, predictor, bits, samples, tile;
    int half;
    std::vector<size_t> garbled; // pieces damaged
  };
  // Tiles of 15 at half size put columns 14 and 15, which share one grid cell, into different
  // pieces, so two threads can hold samples of one pixel.
  const thread_case cases[] = {
      {"deflate, predictor 2", 8, 2, 16, 1, 16, 0, {}},
      {"uncompressed tiles, half size", 1, 1, 16, 1, 16, 1, {}},
      {"odd tiles at half size", 8, 1, 16, 1, 15, 1, {}},
      {"lossy JPEG, three samples", 34892, 1, 8, 3, 16, 0, {}},
      {"JPEG XL", 52546, 1, 16, 1, 16, 0, {}},
      {"two garbled deflate pieces", 8, 2, 16, 1, 16, 0, {3, 9}},
      {"garbled JPEG XL piece", 52546, 1, 16, 1, 16, 0, {5}},
  };
  for (const thread_case& c : cases) {
    SCOPED_TRACE(c.name);
    dng_spec s;
    s.width = 70, s.height = 50, s.tile_width = s.tile_length = c.tile;
    s.compression = c.compression, s.predictor = c.predictor, s.bits = c.bits;
    s.samples = c.samples;
    for (uint32_t r = 0; r < s.height; r++)
      for (uint32_t col = 0; col < s.width; col++)
        for (uint32_t k = 0; k < s.samples; k++)
          s.values.push_back((r * 131 + col * 71 + k * 977 + (r * col) % 97) &
                             ((1u << std::min(c.bits, 16u)) - 1));
    dng_file f = write_dng(s);
    for (size_t k : c.garbled) garble(f, k);
    decoded one = decode(f.bytes, 1, c.half);
    EXPECT_EQ(one.abandoned, !c.garbled.empty());
    if (!c.garbled.empty()) {
      EXPECT_EQ(one.tc->err_text(), "test.raw: corrupt DNG tile\n");
    }
    for (int threads : {2, 3, 8}) {
      SCOPED_TRACE(threads);
      decoded many = decode(f.bytes, threads, c.half);
      EXPECT_EQ(many.abandoned, one.abandoned);
      EXPECT_EQ(many.tc->err_text(), one.tc->err_text());
      // An abandoned picture is incomplete, so only its outcome and message are compared.
      if (!one.abandoned) {
        EXPECT_TRUE((*many.tc)->fs.pixels == (*one.tc)->fs.pixels);
      }
    }
  }
}

} // namespace ortix
