// SPDX-License-Identifier: MIT
// The stages around the demosaic that the stage benchmark leaves out:
// reading a file against one copy of it, decoding uncompressed strips in
// samples per second, and the bilinear demosaic and the scaling of a large
// (24-megapixel) picture and its allocation, on one thread and on every thread (argument 0).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/context.h"
#include "decoders/decoders.h"
#include "output/writers.h"
#include "processing/processing.h"

namespace {

using namespace ortix;

constexpr int strip_height = 2000, strip_width = 3000;
constexpr int large_height = 4000, large_width = 6000;

void report_rate(benchmark::State& state, const char* name, double count) {
  state.counters[name] = benchmark::Counter(count * static_cast<double>(state.iterations()) / 1e6,
                                            benchmark::Counter::kIsRate);
}

// 12-bit samples in little-endian 16-bit words, rows one after the other.
std::vector<uint8_t> strip_bytes(int height, int width) {
  std::vector<uint8_t> bytes(size_t(height) * size_t(width) * 2);
  uint32_t seed = 4242;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    seed = seed * 1664525u + 1013904223u;
    const uint16_t v = uint16_t(seed >> 20);
    bytes[i] = uint8_t(v);
    bytes[i + 1] = uint8_t(v >> 8);
  }
  return bytes;
}

std::unique_ptr<context> strip_context(int height, int width, int half) {
  auto ctx = std::make_unique<context>();
  file_state& fs = ctx->fs;
  fs.byte_order = 0x4949;
  fs.image_height = fs.sensor_height = height;
  fs.image_width = fs.sensor_width = width;
  fs.half_grid = half;
  fs.grid_height = (height + half) >> half;
  fs.grid_width = (width + half) >> half;
  fs.cfa_pattern = 0x94949494u;
  fs.color_count = 3;
  fs.bits_per_sample = 16;
  fs.samples_per_pixel = 1;
  for (size_t i = 0; i < fs.tone_curve.size(); i++) fs.tone_curve[i] = uint16_t(i);
  fs.pixels.assign(size_t(fs.grid_height) * size_t(fs.grid_width), pixel4{});
  ctx->in_file = in_stream(strip_bytes(height, width));
  return ctx;
}

// A decoder over the whole strip, from its start each time; arguments: the
// half grid (0 or 1), the thread count (0: the automatic one) and the bits
// of a sample (16, or 12 for packed DNG rows).
template <loader_fn loader> void strip(benchmark::State& state) {
  auto ctx = strip_context(strip_height, strip_width, int(state.range(0)));
  ctx->worker_threads = int(state.range(1));
  ctx->fs.bits_per_sample = int(state.range(2));
  for (auto _ : state) {
    ctx->in_file.seek(0, SEEK_SET);
    loader(*ctx);
    benchmark::DoNotOptimize(ctx->fs.pixels.data());
  }
  report_rate(state, "Msamples/s", double(strip_height) * strip_width);
}

// A temporary file of the size of a 24-megapixel 16-bit strip.
struct temporary_file {
  std::string path;
  size_t size = 0;
  temporary_file() {
    char name[] = "/tmp/ortix-bench-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    path = name;
    const std::vector<uint8_t> bytes = strip_bytes(large_height, large_width);
    size = bytes.size();
    if (write(fd, bytes.data(), bytes.size()) != ssize_t(bytes.size())) std::abort();
    close(fd);
  }
  ~temporary_file() { unlink(path.c_str()); }
};

const temporary_file& bench_file() {
  static const temporary_file file;
  return file;
}

// Opening the file and reading all of it row by row, as a decoder does.
void file_read(benchmark::State& state) {
  const temporary_file& file = bench_file();
  std::vector<uint8_t> row(size_t(large_width) * 2);
  for (auto _ : state) {
    in_stream in;
    if (!in.open(file.path)) state.SkipWithError("cannot open the file");
    while (in.read(row.data(), 1, row.size()) == row.size()) benchmark::DoNotOptimize(row.data());
  }
  report_rate(state, "MB/s", double(file.size));
}

// The same reading from a mapping of the file instead of the stream's own
// copy: what the copy costs (a mapped file faults the process when another
// program truncates it, which is why the stream copies).
void file_read_mapped(benchmark::State& state) {
  const temporary_file& file = bench_file();
  std::vector<uint8_t> row(size_t(large_width) * 2);
  for (auto _ : state) {
    const int fd = open(file.path.c_str(), O_RDONLY | O_CLOEXEC);
    void* p = fd < 0 ? MAP_FAILED : mmap(nullptr, file.size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (fd >= 0) close(fd);
    if (p == MAP_FAILED) {
      state.SkipWithError("cannot map the file");
      break;
    }
    madvise(p, file.size, MADV_SEQUENTIAL);
    in_stream in = in_stream::borrow({static_cast<const uint8_t*>(p), file.size});
    while (in.read(row.data(), 1, row.size()) == row.size()) benchmark::DoNotOptimize(row.data());
    munmap(p, file.size);
  }
  report_rate(state, "MB/s", double(file.size));
}

// The yardstick: one copy of the same number of bytes, from memory the
// process already holds.
void copy_once(benchmark::State& state) {
  const std::vector<uint8_t> from = strip_bytes(large_height, large_width);
  std::vector<uint8_t> to(from.size());
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), from.size());
    benchmark::DoNotOptimize(to.data());
  }
  report_rate(state, "MB/s", double(from.size()));
}

// A large mosaic after the green merge, as the demosaic finds it.
std::vector<pixel4> large_mosaic() {
  std::vector<pixel4> pixels(size_t(large_height) * size_t(large_width));
  uint32_t seed = 31337;
  for (int row = 0; row < large_height; row++)
    for (int col = 0; col < large_width; col++) {
      seed = seed * 1664525u + 1013904223u;
      pixels[size_t(row) * size_t(large_width) + size_t(col)]
            [size_t(color_at(0x94949494u, row, col))] = uint16_t(seed >> 16);
    }
  return pixels;
}

template <class Stage> void large_stage(benchmark::State& state, Stage stage) {
  static const std::vector<pixel4> input = large_mosaic();
  auto ctx = std::make_unique<context>();
  ctx->worker_threads = int(state.range(0));
  file_state& fs = ctx->fs;
  fs.image_height = fs.grid_height = large_height;
  fs.image_width = fs.grid_width = large_width;
  fs.color_count = 3;
  fs.white_level = 4095;
  fs.black_level = 64;
  fs.matrix_ready = 1;
  for (float& m : fs.pre_mul) m = 1;
  const file_state saved = fs;
  for (auto _ : state) {
    state.PauseTiming();
    ctx->fs = saved;
    ctx->fs.cfa_pattern = 0x94949494u;
    ctx->fs.pixels = input;
    state.ResumeTiming();
    stage(*ctx);
    benchmark::DoNotOptimize(ctx->fs.pixels.data());
  }
  report_rate(state, "MP/s", double(large_height) * large_width);
}

void bilinear_24mp(benchmark::State& state) {
  large_stage(state, [](context& ctx) { bilinear_interpolate(ctx); });
}

// Upside down: every row swapped with its mirror image.
void flip_180_24mp(benchmark::State& state) {
  large_stage(state, [](context& ctx) {
    ctx.fs.orientation = 3;
    flip_image(ctx);
  });
}

void scaling_24mp(benchmark::State& state) {
  large_stage(state, [](context& ctx) { scale_and_balance(ctx); });
}

// The zeroed picture of a 24-megapixel file; the previous one is released
// first, as for the next file of a run.
void allocate_24mp(benchmark::State& state) {
  auto ctx = std::make_unique<context>();
  ctx->worker_threads = int(state.range(0));
  for (auto _ : state) {
    allocate_picture(*ctx, uint64_t(large_height) * large_width, "allocate_24mp");
    benchmark::DoNotOptimize(ctx->fs.pixels.data());
  }
  report_rate(state, "MP/s", double(large_height) * large_width);
}

} // namespace

BENCHMARK(strip<ortix::unpacked_load_raw>)
    ->Name("unpacked_strip")
    ->ArgsProduct({{0, 1}, {1, 0}, {16}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(strip<ortix::adobe_dng_load_raw_nc>)
    ->Name("dng_uncompressed_strip")
    ->ArgsProduct({{0, 1}, {1, 0}, {16, 12}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(file_read)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(file_read_mapped)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(copy_once)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(bilinear_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(flip_180_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(scaling_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(allocate_24mp)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
