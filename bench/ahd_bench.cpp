// SPDX-License-Identifier: MIT
// AHD on pictures that take its two homogeneity forms (moderate colors, and
// vivid noise whose color differences need the wide form), and the color
// conversion of four-color pictures, in megapixels per second on one thread,
// two, and every thread the machine gives (argument 0), by AHD kernel.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/context.h"
#include "processing/ahd.h"
#include "processing/ahd_tile.h"
#include "processing/cielab.h"
#include "processing/processing.h"

namespace {

using namespace ortix;

// Times the whole AHD interpolation, its CIELab row conversion alone, and the four-color
// conversion, on pixels generated from fixed seeds so that runs can be compared. Each benchmark
// fills a context by hand with the state its stage takes, then loops. The two whole-picture ones
// put the pixels back with the clock paused before each pass, so that a pass does not start from
// the previous result; the row conversion reads one buffer and writes another, and needs no
// refill.
constexpr int height = 2000, width = 3000;

// An R G / G B mosaic: a smooth textured scene (vivid = false) or noise
// over the whole 16-bit range.
std::vector<pixel4> make_mosaic(bool vivid) {
  std::vector<pixel4> pixels(size_t(height) * size_t(width));
  uint32_t seed = 4242;
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      seed = seed * 1664525u + 1013904223u;
      const int c = color_at(0x94949494u, row, col);
      // The smooth scene is made of blocks of 11 rows by 7 columns, with noise of 0 to 511. At row
      // 11, column 7 the step is 2, so v is 20000 plus noise, and the blue site there stores a
      // third of it. The largest v is 41511, which fits 16 bits.
      const int v =
          vivid ? int(seed >> 16) : 6000 + ((row / 11 + col / 7) % 6) * 7000 + int(seed >> 23);
      pixels[size_t(row) * size_t(width) + size_t(col)][size_t(c)] =
          uint16_t(v / (vivid ? 1 : c + 1));
    }
  return pixels;
}

void report_rate(benchmark::State& state) {
  // One pass is 6 megapixels and kIsRate divides by the elapsed time: 10 passes in 2 seconds
  // report 30.
  state.counters["MP/s"] =
      benchmark::Counter(double(height) * width * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
}

// Arguments: threads, scene (0 the textured one, 1 vivid noise), kernel.
void ahd(benchmark::State& state) {
  const auto kernel = static_cast<ahd_kernel>(state.range(2));
  if (!ahd_kernel_available(kernel)) {
    // SkipWithError only marks the run as failed; the return is what keeps the kernel from being
    // called.
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  const std::vector<pixel4> mosaic = make_mosaic(state.range(1) != 0);
  auto ctx = std::make_unique<context>();
  ctx->err = nullptr;
  file_state& fs = ctx->fs;
  fs.image_height = fs.grid_height = height;
  fs.image_width = fs.grid_width = width;
  fs.cfa_pattern = 0x94949494u;
  fs.color_count = 3;
  fs.white_level = fs.clip_level = 65535;
  // Each row sums to 1, so equal channels stay equal, while a pure red of 65535 becomes about
  // 163837 before any clipping.
  const float vivid[3][4] = {
      {2.5f, -1.2f, -0.3f, 0}, {-0.4f, 2.0f, -0.6f, 0}, {0.1f, -1.1f, 2.0f, 0}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) fs.color_matrix[r][c] = vivid[r][c];
  // Built once, outside the loop and before the thread count is set, so the threads argument
  // governs the timed stage only.
  const lab_tables lab = make_lab_tables(*ctx);
  ctx->worker_threads = int(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    ctx->fs.pixels = mosaic;
    state.ResumeTiming();
    ahd_interpolate(*ctx, lab, kernel);
    benchmark::DoNotOptimize(ctx->fs.pixels.data());
  }
  report_rate(state);
}

// The CIELab rows of one tile's two candidates (three colors), as the
// stage converts them, by kernel: the textured scene's levels (vivid = 0)
// or levels all over the table.
void lab_rows(benchmark::State& state) {
  const auto kernel = static_cast<ahd_kernel>(state.range(1));
  // Stays null in a build without the x86 kernels, or for a kernel not named below; the run is
  // then skipped.
  ahd_lab_row_fn convert = nullptr;
#ifdef ORTIX_X86_KERNELS
  if (kernel == ahd_kernel::sse2) convert = ahd_sse2_steps.lab_row[3];
  if (kernel == ahd_kernel::avx2) convert = ahd_avx2_steps.lab_row[3];
#endif
  if (!convert || !ahd_kernel_available(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  // The rows of both candidates are stacked, hence twice the tile's inner height.
  constexpr size_t n = ahd_tile_size - 2, rows = 2 * (ahd_tile_size - 2);
  std::vector<uint16_t> cam(3 * rows * n);
  std::vector<int16_t> out(3 * rows * n);
  uint32_t seed = 99;
  for (size_t r = 0; r < rows; r++)
    for (size_t i = 0; i < n; i++)
      for (size_t k = 0; k < 3; k++) {
        seed = seed * 1664525u + 1013904223u;
        const int v = state.range(0) ? int(seed >> 16)
                                     : 6000 + int((r / 11 + i / 7) % 6) * 7000 + int(seed >> 23);
        // Planar layout: color k starts at k * rows * n, and the row pointers in the timed loop
        // rely on it. In the textured scene r = 11, i = 0 gives 13000 plus noise, stored as about
        // 6500 for k = 1.
        cam[(k * rows + r) * n + i] = uint16_t(v / int(k + 1));
      }
  auto ctx = std::make_unique<context>();
  ctx->fs.white_level = ctx->fs.clip_level = 65535;
  ctx->fs.color_count = 3;
  const float vivid[3][4] = {
      {2.5f, -1.2f, -0.3f, 0}, {-0.4f, 2.0f, -0.6f, 0}, {0.1f, -1.1f, 2.0f, 0}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) ctx->fs.color_matrix[r][c] = vivid[r][c];
  const lab_tables lab = make_lab_tables(*ctx);
  for (auto _ : state) {
    for (size_t r = 0; r < rows; r++) {
      const uint16_t* const in[3] = {&cam[r * n], &cam[(rows + r) * n], &cam[(2 * rows + r) * n]};
      int16_t* const to[3] = {&out[r * n], &out[(rows + r) * n], &out[(2 * rows + r) * n]};
      convert(lab, 65535, in, to, n);
    }
    benchmark::DoNotOptimize(out.data());
    // Makes the compiler assume the output is read, so that the stores of a pass cannot be
    // dropped.
    benchmark::ClobberMemory();
  }
  // Counts positions, not samples: three colors make one pixel, but each of the two candidates
  // counts.
  state.counters["MP/s"] = benchmark::Counter(double(rows * n) * double(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void convert_four_colors(benchmark::State& state) {
  std::vector<pixel4> input(size_t(height) * size_t(width));
  uint32_t seed = 31;
  for (pixel4& p : input)
    for (uint16_t& v : p) {
      seed = seed * 1664525u + 1013904223u;
      v = uint16_t(seed >> 17);
    }
  auto ctx = std::make_unique<context>();
  ctx->err = nullptr;
  ctx->worker_threads = int(state.range(0));
  const float m[3][4] = {
      {1.2f, -0.1f, -0.1f, 0.2f}, {-0.1f, 0.6f, -0.1f, 0.6f}, {0, -0.3f, 1.3f, 0}};
  for (auto _ : state) {
    state.PauseTiming();
    file_state& fs = ctx->fs;
    // Clears whatever the previous pass left, so the fields the stage needs must be set again
    // below. The thread count lives in the context itself and survives.
    fs = file_state{};
    fs.image_height = fs.grid_height = height;
    fs.image_width = fs.grid_width = width;
    fs.color_count = 4;
    fs.clip_level = 65535;
    fs.matrix_ready = 1;
    for (int r = 0; r < 3; r++)
      for (int c = 0; c < 4; c++) fs.color_matrix[r][c] = m[r][c];
    fs.pixels = input;
    state.ResumeTiming();
    benchmark::DoNotOptimize(convert_colors(*ctx)[0].data());
    benchmark::DoNotOptimize(ctx->fs.pixels.data());
  }
  report_rate(state);
}

} // namespace

// 3 x 2 x 3 = 18 runs. Wall time is needed because work done on other threads does not show in the
// main thread's CPU time.
BENCHMARK(ahd)
    ->Name("ahd_scene")
    ->ArgNames({"threads", "vivid", "kernel"})
    ->ArgsProduct({{1, 2, 0},
                   {0, 1},
                   {int(ahd_kernel::portable), int(ahd_kernel::sse2), int(ahd_kernel::avx2)}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(lab_rows)
    ->Name("ahd_lab_rows")
    ->ArgNames({"vivid", "kernel"})
    ->ArgsProduct({{0, 1}, {int(ahd_kernel::sse2), int(ahd_kernel::avx2)}})
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(convert_four_colors)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
