// SPDX-License-Identifier: MIT
// VNG demosaic throughput by row kernel, on a synthetic scaled Bayer picture
// of a six-megapixel sensor, in megapixels per second.  The stage runs the
// bilinear demosaic first; "bilinear" in demosaic_bench.cpp times that part
// alone.
#include <benchmark/benchmark.h>

#include <vector>

#include "core/context.h"
#include "processing/processing.h"
#include "processing/vng.h"

namespace {

using namespace ortix;

constexpr uint32_t rggb = 0x94949494u;

// A textured 16-bit mosaic with sharp steps, as scaling leaves it.
std::vector<pixel4> make_mosaic(int height, int width) {
  std::vector<pixel4> pixels(static_cast<size_t>(height) * static_cast<size_t>(width));
  uint32_t seed = 12345;
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      seed = seed * 1664525u + 1013904223u;
      const int c = color_at(rggb, row, col);
      const int base = 8000 + ((row / 9 + col / 13) % 5) * 9000 + static_cast<int>(seed >> 22);
      pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)]
            [static_cast<size_t>(c)] = static_cast<uint16_t>(base / (c + 1));
    }
  return pixels;
}

// Arguments: height, width, threads (0: the stage's own choice), kernel.
void vng(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
  const auto kernel = static_cast<vng_kernel>(state.range(3));
  if (!vng_kernel_available(kernel)) {
    state.SkipWithError("kernel not available on this processor");
    return;
  }
  const std::vector<pixel4> mosaic = make_mosaic(height, width);
  context ctx;
  ctx.err = nullptr;
  file_state& fs = ctx.fs;
  fs.image_height = fs.grid_height = height;
  fs.image_width = fs.grid_width = width;
  fs.cfa_pattern = rggb;
  fs.color_count = 3;
  fs.white_level = fs.clip_level = 65535;
  ctx.worker_threads = static_cast<int>(state.range(2));
  for (auto _ : state) {
    state.PauseTiming();
    fs.pixels = mosaic;
    state.ResumeTiming();
    vng_interpolate(ctx, kernel);
    benchmark::DoNotOptimize(fs.pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(height) * width *
                                                  static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

} // namespace

BENCHMARK(vng)
    ->Name("vng_kernel")
    ->ArgNames({"h", "w", "threads", "kernel"})
    ->Args({2000, 3000, 1, int(vng_kernel::portable)})
    ->Args({2000, 3000, 1, int(vng_kernel::avx2)})
    ->Args({2000, 3000, 2, int(vng_kernel::automatic)})
    ->Args({2000, 3000, 0, int(vng_kernel::automatic)})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
