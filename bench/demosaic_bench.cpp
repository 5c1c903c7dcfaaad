// SPDX-License-Identifier: MIT
// Demosaic throughput on a synthetic scaled Bayer picture of a realistic
// size, reported in megapixels per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/context.h"
#include "processing/cielab.h"
#include "processing/processing.h"

namespace {

using namespace ortix;

// A textured 16-bit Bayer mosaic (R G / G B), as scaling leaves it.
std::vector<pixel4> make_mosaic(int height, int width) {
  // Building the vector zeroes all the cells, so after the loop a pixel holds just the one color
  // its mosaic position gives, and the other three samples are zero for the stage to fill.
  std::vector<pixel4> pixels(static_cast<size_t>(height) * static_cast<size_t>(width));
  uint32_t seed = 12345;
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      seed = seed * 1664525u + 1013904223u;
      int c = color_at(0x94949494u, row, col);
      // The largest base is 8000 + 4 * 9000 + 1023 = 45023, so it fits 16 bits; dividing by c + 1
      // leaves color 1 half of that and color 2 a third.
      int base = 8000 + ((row / 9 + col / 13) % 5) * 9000 + static_cast<int>(seed >> 22);
      pixels[static_cast<size_t>(row) * static_cast<size_t>(width) + static_cast<size_t>(col)]
            [static_cast<size_t>(c)] = static_cast<uint16_t>(base / (c + 1));
    }
  return pixels;
}

std::unique_ptr<context> make_context(int height, int width) {
  auto ctx = std::make_unique<context>();
  ctx->err = nullptr;
  file_state& fs = ctx->fs;
  fs.image_height = fs.grid_height = height;
  fs.image_width = fs.grid_width = width;
  fs.cfa_pattern = 0x94949494u;
  fs.color_count = 3;
  fs.white_level = fs.clip_level = 65535;
  return ctx;
}

// A stage with the CIELab tables, which only some stages read.
using stage_fn = void (*)(context&, const lab_tables&);

template <stage_fn stage> void demosaic(benchmark::State& state) {
  const int height = static_cast<int>(state.range(0)), width = static_cast<int>(state.range(1));
  const std::vector<pixel4> mosaic = make_mosaic(height, width);
  auto ctx = make_context(height, width);
  ctx->worker_threads = static_cast<int>(state.range(2));
  const lab_tables lab = make_lab_tables(*ctx);
  for (auto _ : state) {
    state.PauseTiming();
    ctx->fs.pixels = mosaic;
    state.ResumeTiming();
    stage(*ctx, lab);
    benchmark::DoNotOptimize(ctx->fs.pixels.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(height) * width *
                                                  static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

void ahd(context& ctx, const lab_tables& lab) {
  ahd_interpolate(ctx, lab);
}

void vng(context& ctx, const lab_tables&) {
  vng_interpolate(ctx);
}

void bilinear(context& ctx, const lab_tables&) {
  bilinear_interpolate(ctx);
}

void bilateral(context& ctx, const lab_tables& lab) {
  ctx.opt.opt_bilateral_domain = 1;
  ctx.opt.opt_bilateral_range = 3;
  bilateral_filter(ctx, lab);
}

// The CIELab tables of one picture; the argument is the number of threads.
void lab(benchmark::State& state) {
  auto ctx = make_context(16, 16);
  ctx->fs.white_level = 16383;
  ctx->worker_threads = static_cast<int>(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(make_lab_tables(*ctx).cbrt.data());
}

} // namespace

// 3000 x 2000: a six-megapixel sensor; the third argument is the number of
// threads a stage may use (0: its own choice).
BENCHMARK(demosaic<ahd>)
    ->Name("ahd")
    ->Args({2000, 3000, 1})
    ->Args({2000, 3000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(demosaic<vng>)
    ->Name("vng")
    ->Args({2000, 3000, 1})
    ->Args({2000, 3000, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(demosaic<bilinear>)
    ->Name("bilinear")
    ->Args({2000, 3000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(demosaic<bilateral>)
    ->Name("bilateral")
    ->Args({1000, 1500, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(lab)
    ->Name("lab_tables")
    ->Arg(1)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();
