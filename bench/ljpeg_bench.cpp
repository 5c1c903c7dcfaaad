// Lossless JPEG decoding speed on a real camera stream: samples per second.
// The stream is the raw data of a Canon EOS-1D file (12-bit, two components);
// the sample file holds its first mebibyte, so only the lines decoded before
// the data runs out are timed and counted.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "core/context.h"
#include "core/ljpeg.h"
#include "core/stream.h"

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
    ortix::jpeg_header jh;
    if (!ortix::jpeg_start(*ctx, jh)) {
      state.SkipWithError("stream not accepted");
      return;
    }
    for (int line = 0; line < jh.height; line++) {
      ortix::jpeg_decode_row(*ctx, line, jh);
      if (ctx->bits.bit_stopped) break; // the sample ends here
      samples += int64_t(jh.row_buffer.size());
    }
    benchmark::DoNotOptimize(jh.row_buffer.data());
  }
  state.SetItemsProcessed(samples);
}
BENCHMARK(BM_LosslessJpegRows)->Unit(benchmark::kMillisecond);

} // namespace
