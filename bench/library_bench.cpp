// SPDX-License-Identifier: MIT
// The library's decode-and-write against the command line on the same file:
// the library must not cost more.  The file is ORTIX_BENCH_RAW, else the
// largest mosaic sample; ortix_bench_mosaic makes a larger synthetic one:
//
//   build/ortix_bench_mosaic 6000 4000 /tmp/m.dng /tmp/m.pgm
//   ORTIX_BENCH_RAW=/tmp/m.dng build/ortix_bench --benchmark_filter=Library
//
// LibraryDecodeAndWrite: open, decode_picture and write_decoded (PPM).
// LibraryWritePicture: the command line's job through the library.
// LibraryThreeFormats: one decoding, then PPM, TIFF and PSD from it.
// CommandLine: the program itself, writing the same PPM.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "ortix/ortix.h"

namespace {

namespace fs = std::filesystem;

std::string bench_file() {
  if (const char* env = std::getenv("ORTIX_BENCH_RAW")) return env;
  return std::string(ORTIX_SAMPLES_DIR) + "/Nikon_D1_sample_full.nef";
}

// A scratch folder holding a link to the file, so that outputs land beside it.
struct scratch {
  fs::path dir = fs::temp_directory_path() / ("ortix_library_bench." + std::to_string(getpid()));
  fs::path input;
  scratch() {
    fs::create_directories(dir);
    input = dir / fs::path(bench_file()).filename();
    fs::remove(input);
    fs::create_symlink(fs::absolute(bench_file()), input);
  }
  ~scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  fs::path output(const char* ext) const { return dir / ("out" + std::string(ext)); }
};

bool usable(benchmark::State& state) {
  if (fs::exists(bench_file())) return true;
  state.SkipWithError("no input file (set ORTIX_BENCH_RAW)");
  return false;
}

void LibraryDecodeAndWrite(benchmark::State& state) {
  if (!usable(state)) return;
  scratch s;
  for (auto _ : state) {
    ortix::decoder d = ortix::decoder::open_file(s.input.string());
    d.decode_picture();
    ortix::output_options out;
    out.path = s.output(".ppm").string();
    if (d.write_decoded(out).status == 1) state.SkipWithError("not written");
  }
}

void LibraryWritePicture(benchmark::State& state) {
  if (!usable(state)) return;
  scratch s;
  for (auto _ : state) {
    ortix::decoder d = ortix::decoder::open_file(s.input.string());
    if (d.write_picture().status == 1) state.SkipWithError("not written");
    fs::remove(s.dir / (s.input.stem().string() + ".ppm"));
  }
}

void LibraryThreeFormats(benchmark::State& state) {
  if (!usable(state)) return;
  scratch s;
  for (auto _ : state) {
    ortix::decoder d = ortix::decoder::open_file(s.input.string());
    ortix::picture_options p;
    p.bits = 16;
    d.decode_picture(p);
    for (auto [format, ext] :
         {std::pair{ortix::file_format::ppm, ".ppm"}, std::pair{ortix::file_format::tiff, ".tiff"},
          std::pair{ortix::file_format::psd, ".psd"}}) {
      ortix::output_options out;
      out.format = format;
      out.path = s.output(ext).string();
      if (d.write_decoded(out).status == 1) state.SkipWithError("not written");
    }
  }
}

void CommandLine(benchmark::State& state) {
  if (!usable(state)) return;
  scratch s;
  const std::string command =
      "cd '" + s.dir.string() + "' && '" + ORTIX_BINARY + "' '" + s.input.filename().string() + "'";
  for (auto _ : state)
    if (std::system(command.c_str()) != 0) state.SkipWithError("the program failed");
}

} // namespace

BENCHMARK(LibraryDecodeAndWrite)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryWritePicture)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(LibraryThreeFormats)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CommandLine)->Unit(benchmark::kMillisecond)->UseRealTime();
