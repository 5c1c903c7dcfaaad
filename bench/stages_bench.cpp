// SPDX-License-Identifier: MIT
// Throughput of scaling, color conversion, the geometric stages and the
// writers on a six-megapixel picture, in megapixels per second, on one
// thread and on every thread the machine gives (argument 0).  (The demosaic
// stages have their own benchmark.)
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "core/context.h"
#include "output/writers.h"
#include "processing/processing.h"

namespace {

using namespace ortix;

// Each benchmark builds a synthetic picture from a fixed seed, puts it in a context from
// make_context and times one call in the benchmark loop. The in-memory stages share run_stage,
// which puts the fields and picture back with the clock paused, so an iteration never starts from
// the previous result. The writers instead reuse one prepared context for the whole loop. Both
// paths take worker_threads from state.range(0) and end in report_rate.
constexpr int bench_height = 2000, bench_width = 3000;

// A textured 12-bit Bayer mosaic (R G / G3 B) as a decoder leaves it.
std::vector<pixel4> make_raw(int height, int width) {
  std::vector<pixel4> pixels(size_t(height) * size_t(width));
  uint32_t seed = 12345;
  for (int row = 0; row < height; row++)
    for (int col = 0; col < width; col++) {
      seed = seed * 1664525u + 1013904223u;
      int c = color_at(0xB4B4B4B4u, row, col);
      // Only the channel color_at returns is written; the others stay zero. The largest value is
      // 128 + 4 * 700 + 255 = 3183, within 12 bits. Row 9, column 13 gives step (1 + 1) % 5 = 2,
      // so 1528 plus noise of 0 to 255.
      pixels[size_t(row) * size_t(width) + size_t(col)][size_t(c)] =
          uint16_t(128 + ((row / 9 + col / 13) % 5) * 700 + (seed >> 24));
    }
  return pixels;
}

// A finished full-color picture.
std::vector<pixel4> make_rgb(int height, int width) {
  std::vector<pixel4> pixels(size_t(height) * size_t(width));
  uint32_t seed = 777;
  for (pixel4& p : pixels) {
    seed = seed * 1664525u + 1013904223u;
    // The shifts overlap, so the channels are correlated: the second is half the first, rounded
    // down, and the third a quarter.
    p = {uint16_t(seed >> 16), uint16_t(seed >> 17), uint16_t(seed >> 18), 0};
  }
  return pixels;
}

std::unique_ptr<context> make_context(int height, int width) {
  auto ctx = std::make_unique<context>();
  file_state& fs = ctx->fs;
  fs.image_height = fs.grid_height = height;
  fs.image_width = fs.grid_width = width;
  // Must equal the pattern make_raw gives color_at, or the samples would lie in other channels
  // than the context says.
  fs.cfa_pattern = 0xB4B4B4B4u;
  fs.color_count = 3;
  fs.black_level = 128;
  fs.clip_level = 65535;
  fs.matrix_ready = 1;
  // Each row sums to 1, so the matrix maps equal channels to equal channels.
  const float m[3][4] = {{1.6f, -0.5f, -0.1f, 0}, {-0.2f, 1.5f, -0.3f, 0}, {0, -0.5f, 1.5f, 0}};
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 4; c++) fs.color_matrix[r][c] = m[r][c];
  return ctx;
}

void report_rate(benchmark::State& state, double cells) {
  // kIsRate divides by the elapsed time: 10 iterations of 6,000,000 cells count as 60, which over
  // 2 seconds gives 30 MP/s.
  state.counters["MP/s"] = benchmark::Counter(cells * static_cast<double>(state.iterations()) / 1e6,
                                              benchmark::Counter::kIsRate);
}

// Runs stage on a fresh copy of the input picture each iteration; the
// geometry and the fields a stage changes are restored too.
template <class Stage>
void run_stage(benchmark::State& state, const std::vector<pixel4>& input, Stage stage) {
  auto ctx = make_context(bench_height, bench_width);
  ctx->worker_threads = static_cast<int>(state.range(0));
  const file_state saved = ctx->fs;
  for (auto _ : state) {
    state.PauseTiming();
    // This assignment replaces pixels too, so the input has to be copied in after it.
    ctx->fs = saved;
    ctx->fs.pixels = input;
    state.ResumeTiming();
    stage(*ctx);
    benchmark::DoNotOptimize(ctx->fs.pixels.data());
  }
  report_rate(state, double(bench_height) * bench_width);
}

void scaling(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the picture is built once.
  static const std::vector<pixel4> raw = make_raw(bench_height, bench_width);
  run_stage(state, raw, [](context& ctx) { scale_and_balance(ctx); });
}

void color_conversion(benchmark::State& state) {
  static const std::vector<pixel4> rgb = make_rgb(bench_height, bench_width);
  run_stage(state, rgb, [](context& ctx) { ctx.fs.levels = convert_colors(ctx); });
}

void flip_90(benchmark::State& state) {
  static const std::vector<pixel4> rgb = make_rgb(bench_height, bench_width);
  run_stage(state, rgb, [](context& ctx) {
    // Set on every call, since run_stage has just restored the saved fields.
    ctx.fs.orientation = 6;
    flip_image(ctx);
  });
}

void fuji_45(benchmark::State& state) {
  static const std::vector<pixel4> rgb = make_rgb(bench_height, bench_width);
  run_stage(state, rgb, [](context& ctx) {
    ctx.fs.fuji_diag_width = 1400;
    fuji_rotate(ctx);
  });
}

template <writer_fn writer> void write(benchmark::State& state) {
  auto ctx = make_context(bench_height, bench_width);
  ctx->worker_threads = static_cast<int>(state.range(0));
  ctx->fs.pixels = make_rgb(bench_height, bench_width);
  ctx->fs.white_level = 65535;
  ctx->fs.levels = convert_colors(*ctx); // the histogram the 8-bit writer needs
  std::FILE* sink = std::fopen("/dev/null", "wb");
  for (auto _ : state) writer(*ctx, sink);
  std::fclose(sink);
  report_rate(state, double(bench_height) * bench_width);
}

} // namespace

// Wall time is what shows the gain from extra workers; the default CPU time covers the main thread
// only.
BENCHMARK(scaling)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(color_conversion)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(flip_90)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(fuji_45)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(write<ortix::write_ppm>)
    ->Name("write_ppm")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(write<ortix::write_ppm16>)
    ->Name("write_ppm16")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(write<ortix::write_psd>)
    ->Name("write_psd")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
