// SPDX-License-Identifier: MIT
// Lossless JPEG decoding speed in samples per second, on one thread: on a
// real camera stream, and on a synthetic 24-megapixel one.
// The real stream is the raw data of a Canon EOS-1D file (12-bit, two
// components); the sample file holds its first mebibyte, so only the lines
// decoded before the data runs out are timed and counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "core/context.h"
#include "core/ljpeg.h"
#include "core/stream.h"
#include "decoders/decoders.h"
#include "ljpeg_encoder.h"

namespace {

const char* const sample_name = "Canon_EOS-1D_real.tif";

// Offset of the first SOI that leads to an SOF3 segment, or -1.
int64_t find_lossless_stream(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i + 4 < bytes.size(); i++) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || bytes[i + 2] != 0xFF) continue;
    size_t end = std::min(bytes.size() - 1, i + 4096);
    for (size_t j = i + 2; j < end; j++)
      if (bytes[j] == 0xFF && bytes[j + 1] == 0xC3) return int64_t(i);
  }
  return -1;
}

void BM_LosslessJpegRows(benchmark::State& state) {
  std::filesystem::path path = std::filesystem::path(ORTIX_SAMPLES_DIR) / sample_name;
  auto ctx = std::make_unique<ortix::context>();
  ctx->err = stderr;
  if (!ctx->in_file.open(path.string())) {
    state.SkipWithError("sample file absent");
    return;
  }
  int64_t start = find_lossless_stream(ctx->in_file.bytes());
  if (start < 0) {
    state.SkipWithError("no lossless JPEG stream in the sample");
    return;
  }
  int64_t samples = 0;
  for (auto _ : state) {
    ctx->in_file.seek(start, SEEK_SET);
    ortix::huff_pool pool(*ctx);
    ortix::jpeg_header jh;
    if (!ortix::jpeg_start(*ctx, pool, jh)) {
      state.SkipWithError("stream not accepted");
      return;
    }
    ortix::bit_reader bits(*ctx);
    for (int line = 0; line < jh.height; line++) {
      ortix::jpeg_decode_row(bits, line, jh);
      if (bits.state.bit_stopped) break; // the sample ends here
      samples += int64_t(jh.row_buffer.size());
    }
    benchmark::DoNotOptimize(jh.row_buffer.data());
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_LosslessJpegRows)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// A 24-megapixel mosaic as a two-component 14-bit stream, the layout of the
// usual camera files: smooth areas with sensor-like noise, so that the
// difference lengths spread as they do in photographs.
const std::vector<uint8_t>& synthetic_stream() {
  static const std::vector<uint8_t> stream = [] {
    ortix::test::ljpeg_params p;
    p.precision = 14;
    p.components = 2;
    p.width = 3000;
    p.height = 4000;
    std::vector<uint16_t> samples(size_t(p.width) * size_t(p.height) * size_t(p.components));
    std::mt19937 rng(16);
    for (size_t row = 0; row < size_t(p.height); row++)
      for (size_t col = 0; col < size_t(p.width) * 2; col++) {
        const double level =
            2000 + 1500 * std::sin(double(row) / 300) * std::cos(double(col) / 450);
        const int noise = int(rng() % 97) - 48;
        samples[row * size_t(p.width) * 2 + col] =
            static_cast<uint16_t>(std::clamp(int(level) + noise, 0, 16383));
      }
    return ortix::test::encode_ljpeg(p, samples);
  }();
  return stream;
}

// One thread, one stream: the decoder's own speed in samples per second.
void BM_LosslessJpegSynthetic24MP(benchmark::State& state) {
  auto ctx = std::make_unique<ortix::context>();
  ctx->err = stderr;
  ctx->in_file = ortix::in_stream(synthetic_stream());
  int64_t samples = 0;
  for (auto _ : state) {
    ctx->in_file.seek(0, SEEK_SET);
    ortix::huff_pool pool(*ctx);
    ortix::jpeg_header jh;
    if (!ortix::jpeg_start(*ctx, pool, jh)) {
      state.SkipWithError("stream not accepted");
      return;
    }
    ortix::bit_reader bits(*ctx);
    for (int line = 0; line < jh.height; line++) {
      ortix::jpeg_decode_row(bits, line, jh);
      benchmark::DoNotOptimize(jh.row_buffer.data());
    }
    samples += int64_t(jh.height) * int64_t(jh.row_buffer.size());
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_LosslessJpegSynthetic24MP)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// The same 24-megapixel mosaic as a tiled DNG raster: 256 x 256 tiles, each
// a two-component lossless JPEG stream with restarts at every line, behind
// the offset list.
const std::vector<uint8_t>& synthetic_tiles() {
  static const std::vector<uint8_t> file = [] {
    const int w = 6000, h = 4000, tile = 256;
    const int across = (w + tile - 1) / tile, down = (h + tile - 1) / tile;
    std::vector<uint8_t> out(size_t(across * down + 1) * 4, 0);
    auto put_u32 = [&](size_t at, uint32_t v) {
      for (int k = 0; k < 4; k++) out[at + size_t(k)] = uint8_t(v >> (8 * k));
    };
    put_u32(size_t(across * down) * 4, 0xFFFFFFF0);
    std::mt19937 rng(16);
    for (int ty = 0; ty < down; ty++)
      for (int tx = 0; tx < across; tx++) {
        std::vector<uint16_t> samples(size_t(tile) * tile);
        for (int y = 0; y < tile; y++)
          for (int x = 0; x < tile; x++) {
            const int r = ty * tile + y, c = tx * tile + x;
            const double level =
                2000 + 1500 * std::sin(double(r) / 300) * std::cos(double(c) / 900);
            samples[size_t(y * tile + x)] =
                static_cast<uint16_t>(std::clamp(int(level) + int(rng() % 97) - 48, 0, 16383));
          }
        ortix::test::ljpeg_params p;
        p.precision = 14;
        p.components = 2;
        p.width = tile / 2;
        p.height = tile;
        p.restart_interval = tile / 2;
        put_u32(size_t(ty * across + tx) * 4, uint32_t(out.size()));
        auto stream = ortix::test::encode_ljpeg(p, samples);
        out.insert(out.end(), stream.begin(), stream.end());
      }
    return out;
  }();
  return file;
}

// Tiles decoded and stored on state.range(0) threads: megapixels per second.
void BM_LosslessDngTiles24MP(benchmark::State& state) {
  auto ctx = std::make_unique<ortix::context>();
  ctx->err = stderr;
  ctx->worker_threads = int(state.range(0));
  ctx->in_file = ortix::in_stream(synthetic_tiles());
  ortix::file_state& fs = ctx->fs;
  fs.image_width = fs.sensor_width = fs.grid_width = 6000;
  fs.image_height = fs.sensor_height = fs.grid_height = 4000;
  fs.cfa_pattern = 0x94949494;
  fs.pixels.assign(size_t(6000) * 4000, ortix::pixel4{});
  for (size_t i = 0; i < fs.tone_curve.size(); i++) fs.tone_curve[i] = uint16_t(i);
  for (auto _ : state) {
    ctx->in_file.seek(0, SEEK_SET);
    ortix::adobe_dng_load_raw_lossless(*ctx);
    benchmark::DoNotOptimize(fs.pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 6000 * 4000);
}
BENCHMARK(BM_LosslessDngTiles24MP)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

namespace {

// The synthetic stream as a whole CR2-style image: decoded and stored into
// a 6000 x 4000 mosaic, one thread.
void BM_LosslessJpegLoadRaw24MP(benchmark::State& state) {
  auto ctx = std::make_unique<ortix::context>();
  ctx->err = stderr;
  ctx->in_file = ortix::in_stream(synthetic_stream());
  ortix::file_state& fs = ctx->fs;
  fs.image_width = fs.sensor_width = fs.grid_width = 6000;
  fs.image_height = fs.sensor_height = fs.grid_height = 4000;
  fs.cfa_pattern = 0x94949494;
  fs.pixels.assign(size_t(6000) * 4000, ortix::pixel4{});
  for (size_t i = 0; i < fs.tone_curve.size(); i++) fs.tone_curve[i] = uint16_t(i);
  for (auto _ : state) {
    ctx->in_file.seek(0, SEEK_SET);
    ortix::jpeg_lossless_load_raw(*ctx);
    benchmark::DoNotOptimize(fs.pixels.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 6000 * 4000);
}
BENCHMARK(BM_LosslessJpegLoadRaw24MP)->Unit(benchmark::kMillisecond);

} // namespace
