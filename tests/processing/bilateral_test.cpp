// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>

#include "mosaic_fixture.h"
#include "processing/cielab.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// A full-color picture (as after demosaicing) from a scene.
void make_picture(context& ctx, int height, int width, const scene_fn& scene) {
  make_mosaic(ctx, height, width, 0, 3, scene);
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      auto v = scene(row, col);
      for (size_t c = 0; c < 4; c++) cell(ctx, row, col)[c] = static_cast<uint16_t>(v[c]);
    }
}

void run_filter(context& ctx, float domain, float range) {
  ctx.opt.opt_bilateral_domain = domain;
  ctx.opt.opt_bilateral_range = range;
  bilateral_filter(ctx, make_lab_tables(ctx));
}

// Small deterministic noise in -40..40.
int noise(int row, int col) {
  unsigned h = static_cast<unsigned>(row * 7919 + col * 104729) * 2654435761u;
  return static_cast<int>((h >> 16) % 81) - 40;
}

} // namespace

TEST(Bilateral, FlatAreaUnchanged) {
  scene_fn flat = [](int, int) { return std::array<int, 4>{20000, 25000, 15000, 777}; };
  test_context t;
  make_picture(*t, 9, 11, flat);
  const cell_buffer before = t->fs.pixels;
  run_filter(*t, 1.5f, 10);
  EXPECT_EQ(t->fs.pixels, before);
}

TEST(Bilateral, SmoothsNoiseButDoesNotCrossAStrongEdge) {
  // Dark noisy left half, bright noisy right half.
  scene_fn scene = [](int row, int col) {
    int v = (col < 12 ? 3000 : 40000) + noise(row, col) * (col < 12 ? 1 : 10);
    return std::array<int, 4>{v, v, v, 0};
  };
  test_context t;
  make_picture(*t, 16, 24, scene);
  run_filter(*t, 2, 3);
  double spread_before = 0, spread_after = 0;
  for (int row = 0; row < 16; row++) {
    for (int col = 0; col < 12; col++) {
      int v = cell(*t, row, col)[1];
      // Not pulled towards the bright side, even right beside the edge.
      EXPECT_LE(v, 3000 + 40) << row << "," << col;
      EXPECT_GE(v, 3000 - 40) << row << "," << col;
      spread_before += std::abs(scene(row, col)[1] - 3000);
      spread_after += std::abs(v - 3000);
    }
    EXPECT_GE(cell(*t, row, 12)[1], 40000 - 400);
  }
  EXPECT_LT(spread_after, spread_before / 2);
}

TEST(Bilateral, WindowRadiusFollowsTheDomain) {
  // A single bright cell with a range so wide that color hardly matters:
  // its light reaches the cells within the window whose distance weight is
  // above e^-4, and no farther.
  struct {
    float domain;
    std::vector<std::pair<int, int>> reached, not_reached;
  } cases[] = {
      {0.5f, {{0, 1}, {1, 0}}, {{1, 1}, {0, 2}}},
      {1.2f, {{0, 3}, {2, 2}}, {{0, 4}, {3, 3}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.domain);
    test_context t;
    make_picture(*t, 15, 15,
                 [](int row, int col) { return gray(row == 7 && col == 7 ? 60000 : 1000); });
    run_filter(*t, k.domain, 1e6f);
    for (auto [dy, dx] : k.reached) EXPECT_GT(cell(*t, 7 + dy, 7 + dx)[0], 1000) << dy << "," << dx;
    for (auto [dy, dx] : k.not_reached)
      EXPECT_EQ(cell(*t, 7 + dy, 7 + dx)[0], 1000) << dy << "," << dx;
  }
}

// A domain beyond the largest one filters as the largest: the window stays
// 2 x 10 cells on either side, however large (or infinite) the domain asked.
TEST(Bilateral, DomainIsBoundedByTheLargestOne) {
  auto filtered = [](float domain) {
    test_context t;
    make_picture(*t, 61, 61,
                 [](int row, int col) { return gray(row == 30 && col == 30 ? 60000 : 1000); });
    run_filter(*t, domain, 1e6f);
    std::vector<uint16_t> row;
    for (int col = 0; col < 61; col++) row.push_back(cell(*t, 30, col)[0]);
    return row;
  };
  const std::vector<uint16_t> largest = filtered(10);
  EXPECT_GT(largest[30 + 20], 1000);
  EXPECT_EQ(largest[30 + 21], 1000);
  EXPECT_EQ(largest[30 - 21], 1000);
  for (float domain : {10.5f, 1e30f, INFINITY}) EXPECT_EQ(filtered(domain), largest) << domain;
}

TEST(Bilateral, BordersAndChannelThree) {
  // A tiny picture with a window wider than itself, and channel 3 of a
  // three-color picture, which is left alone.
  test_context t;
  make_picture(*t, 2, 3, [](int row, int col) {
    return std::array<int, 4>{1000 + 10 * row, 1000 + 10 * col, 1000, 4321};
  });
  run_filter(*t, 40, 1e6f);
  for (const pixel4& p : t->fs.pixels) {
    EXPECT_EQ(p[3], 4321);
    EXPECT_GE(p[0], 1000);
    EXPECT_LE(p[0], 1010);
  }
}

TEST(Bilateral, VerboseReport) {
  test_context t;
  t->opt.opt_verbose = 1;
  make_picture(*t, 4, 4, [](int, int) { return gray(100); });
  run_filter(*t, 1, 1);
  EXPECT_EQ(t.err_text(), "Bilateral filtering...\n");
}

TEST(Bilateral, SameOutputOnAnyNumberOfThreads) {
  // Bands of rows filtered at once must give the bytes of one pass.
  cell_buffer reference;
  for (int threads : {1, 3, 6}) {
    SCOPED_TRACE(threads);
    test_context t;
    t->worker_threads = threads;
    make_picture(*t, 230, 40, [](int row, int col) {
      auto v = texture(row, col);
      return std::array<int, 4>{v[0] + noise(row, col) * 20, v[1], v[2], 0};
    });
    run_filter(*t, 1.5f, 4);
    if (reference.empty())
      reference = t->fs.pixels;
    else
      EXPECT_TRUE(t->fs.pixels == reference);
  }
}
