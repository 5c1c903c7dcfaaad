// SPDX-License-Identifier: MIT
// The thread count and the pieces a stage is cut into: the count follows the
// processors the process may use or the override, and a picture comes out
// byte for byte the same on one thread as on many.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/workers.h"
#include "ljpeg_encoder.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;
namespace fsys = std::filesystem;

namespace {

// Sets ORTIX_THREADS for the life of the guard.
class thread_override {
public:
  explicit thread_override(const char* value) {
    if (value)
      setenv("ORTIX_THREADS", value, 1);
    else
      unsetenv("ORTIX_THREADS");
  }
  ~thread_override() { unsetenv("ORTIX_THREADS"); }
  thread_override(const thread_override&) = delete;
  thread_override& operator=(const thread_override&) = delete;
};

// Restricts the process to the first `count` processors of its mask for the
// life of the guard; false from ok() when the mask has fewer.
class cpu_restriction {
public:
  explicit cpu_restriction(int count) {
    CPU_ZERO(&saved_);
    if (sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    int taken = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; cpu++)
      if (CPU_ISSET(cpu, &saved_)) CPU_SET(cpu, &fewer), taken++;
    ok_ = taken == count && sched_setaffinity(0, sizeof fewer, &fewer) == 0;
  }
  ~cpu_restriction() {
    if (ok_) sched_setaffinity(0, sizeof saved_, &saved_);
  }
  cpu_restriction(const cpu_restriction&) = delete;
  cpu_restriction& operator=(const cpu_restriction&) = delete;
  bool ok() const { return ok_; }

private:
  cpu_set_t saved_;
  bool ok_ = false;
};

} // namespace

TEST(Workers, CountFollowsTheAffinityMaskThenTheOverride) {
  test_context t;
  thread_override none(nullptr);
  {
    cpu_restriction one(1);
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(worker_count(*t), 1u);
  }
  cpu_restriction two(2);
  if (!two.ok()) GTEST_SKIP() << "a single processor";
  EXPECT_EQ(worker_count(*t), 2u);
  // The override may ask for more threads than processors, with no cap of 8.
  struct {
    const char* value;
    size_t expected;
  } cases[] = {{"1", 1}, {"12", 12}, {"40", 40}, {"0", 2}, {"-3", 2}, {"7x", 2}, {"", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    thread_override env(c.value);
    EXPECT_EQ(worker_count(*t), c.expected);
  }
  // A count set on the context (tests, benchmarks) wins over both.
  thread_override env("5");
  t->worker_threads = 3;
  EXPECT_EQ(worker_count(*t), 3u);
}

// Without a count asked for, a picture runs on a thread per cells_per_worker
// cells or part of them, up to the processors: a small one on one thread; a
// count asked for is taken as it is.
TEST(Workers, AutomaticCountFollowsThePictureSize) {
  // Four processors where there are that many, else two: the count the
  // picture asks for is capped by them, a count set by hand is not.
  auto four = std::make_unique<cpu_restriction>(4);
  size_t cores = 4;
  if (!four->ok()) {
    four.reset();
    four = std::make_unique<cpu_restriction>(2);
    cores = 2;
  }
  if (!four->ok()) GTEST_SKIP() << "a single processor";
  const int per = int(cells_per_worker);
  struct {
    const char* what;
    int width, height;
    const char* env;
    int set;
    size_t expected;
  } cases[] = {
      {"not identified yet", 0, 0, nullptr, 0, 4},
      {"one cell", 1, 1, nullptr, 0, 1},
      {"one share", per / 512, 512, nullptr, 0, 1},
      {"just over one share", per / 512 + 1, 512, nullptr, 0, 2},
      {"0.4 MP", 756, 504, nullptr, 0, 2},
      {"24 MP", 6000, 4000, nullptr, 0, 4},
      {"0.1 MP, override", 320, 240, "3", 0, 3},
      {"0.1 MP, set on the context", 320, 240, nullptr, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    test_context t;
    thread_override env(c.env);
    t->fs.image_width = c.width;
    t->fs.image_height = c.height;
    t->worker_threads = c.set;
    const bool by_hand = c.env || c.set;
    EXPECT_EQ(worker_count(*t), by_hand ? c.expected : std::min(c.expected, cores));
  }
}

TEST(Workers, ParallelForCoversEveryItemOnceAndPassesFailuresOn) {
  test_context t;
  struct {
    size_t count, grain;
    int threads;
  } cases[] = {{0, 4, 4}, {1, 4, 4}, {1000, 7, 4}, {1000, 1000, 4}, {1000, 1, 16}, {999, 0, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.count << " by " << c.grain << " on " << c.threads);
    t->worker_threads = c.threads;
    std::vector<std::atomic<int>> seen(c.count);
    parallel_for(*t, c.count, c.grain, [&](size_t begin, size_t end) {
      EXPECT_LT(begin, end);
      EXPECT_LE(end - begin, std::max<size_t>(c.grain, 1));
      for (size_t i = begin; i < end; i++) seen[i]++;
    });
    for (size_t i = 0; i < c.count; i++) ASSERT_EQ(seen[i].load(), 1) << i;
  }
  // An exception in any piece, on any thread, reaches the caller, and the
  // threads serve the next run as before.
  t->worker_threads = 4;
  EXPECT_THROW(parallel_for(*t, 100, 1,
                            [](size_t begin, size_t) {
                              if (begin == 77) throw std::runtime_error("piece 77");
                            }),
               std::runtime_error);
  std::atomic<size_t> total{0};
  parallel_for(*t, 100, 1, [&](size_t begin, size_t end) { total += end - begin; });
  EXPECT_EQ(total.load(), 100u);
  // A run from inside a run is done on the thread that asks for it.
  std::vector<std::atomic<int>> inner(64);
  parallel_for(*t, 8, 1, [&](size_t begin, size_t) {
    parallel_for(*t, 8, 1, [&](size_t b, size_t) { inner[begin * 8 + b]++; });
  });
  for (size_t i = 0; i < inner.size(); i++) ASSERT_EQ(inner[i].load(), 1) << i;
}

TEST(Workers, EveryStateTakenByOneThread) {
  // Bands of VNG and the bilateral filter are states: each must run once,
  // also when there are more states than the pool has threads yet.
  test_context t;
  for (size_t states : {size_t(1), size_t(3), size_t(17)}) {
    SCOPED_TRACE(states);
    std::vector<int> runs(states, 0);
    auto job = [](int& state) { state++; };
    run_workers(*t, runs, job);
    EXPECT_EQ(std::count(runs.begin(), runs.end(), 1), std::ptrdiff_t(states));
  }
}

namespace {

// The outputs of one invocation on one thread and on several.
void expect_same_on_any_thread_count(const fsys::path& dir, const std::vector<std::string>& args) {
  std::string reference;
  for (const char* threads : {"1", "3", "8"}) {
    thread_override env(threads);
    run_result r = run_ortix(args, dir.string());
    std::string what;
    for (const auto& a : args) what += a + " ";
    if (threads[0] == '1') {
      reference = r.out + '\n' + std::to_string(r.status) + '\n' + r.err;
      continue;
    }
    EXPECT_TRUE(r.out + '\n' + std::to_string(r.status) + '\n' + r.err == reference)
        << what << "on " << threads << " threads (" << r.out.size() << " bytes)";
  }
}

// Option sets that between them run every parallel stage and writer.
const std::vector<std::vector<std::string>> stage_options = {
    {"-c"},                             // AHD, color conversion, 8-bit writer
    {"-c", "-q", "0", "-4", "-t", "3"}, // bilinear, 16-bit writer, 180 degrees
    {"-c", "-q", "1", "-3", "-t", "6"}, // VNG, PSD, transposed
    {"-c", "-h", "-a", "-t", "1"},      // half size, automatic balance, mirror
    {"-c", "-q", "0", "-B", "1", "30"}, // bilateral filter
    {"-c", "-f", "-m", "-t", "2"},      // four colors without a matrix
};

class SampleOnAnyThreads : public testing::TestWithParam<std::string> {};

} // namespace

TEST_P(SampleOnAnyThreads, SameBytes) {
  ORTIX_REQUIRE_SAMPLES();
  // Every sample with the default options, and one further option set in
  // turn, so that the set covers every stage without running all on all.
  const auto names = sample_names();
  const size_t index = size_t(std::find(names.begin(), names.end(), GetParam()) - names.begin());
  for (size_t set : {size_t(0), 1 + index % (stage_options.size() - 1)}) {
    std::vector<std::string> args = stage_options[set];
    args.push_back((samples_dir() / GetParam()).string());
    expect_same_on_any_thread_count(samples_dir(), args);
  }
}

INSTANTIATE_TEST_SUITE_P(Samples, SampleOnAnyThreads, testing::ValuesIn(sample_names()), test_name);

namespace {

constexpr int raster_width = 600, raster_height = 203;

// A textured 12-bit RGGB mosaic: soft gradients, edges and noise, so that
// the demosaic stages take different paths from cell to cell.
std::vector<uint16_t> mosaic() {
  std::vector<uint16_t> v(size_t(raster_width) * raster_height);
  uint32_t seed = 99;
  for (int y = 0; y < raster_height; y++)
    for (int x = 0; x < raster_width; x++) {
      seed = seed * 1664525u + 1013904223u;
      int level = 300 + (x * 5 + y * 3) % 1800 + ((x / 37 + y / 23) % 2) * 1400 + int(seed >> 26);
      if ((y & 1) && (x & 1)) level /= 2; // blue
      v[size_t(y) * raster_width + size_t(x)] = uint16_t(std::min(level, 4095));
    }
  return v;
}

// A CFA DNG around the given data: uncompressed packed samples
// (compression 1) or a tile list of lossless JPEG streams (7).
std::vector<uint8_t> dng(int compression, const std::vector<uint8_t>& data) {
  auto build = [&](uint32_t data_at) {
    tiff_ifd ifd;
    ifd.u32(256, {raster_width}).u32(257, {raster_height}).u16(258, {12});
    ifd.u16(259, {uint32_t(compression)}).u16(262, {32803}).ascii(271, "Test").ascii(272, "Cam");
    ifd.u32(273, {data_at}).u16(277, {1}).u16(33421, {2, 2}).bytes(33422, {0, 1, 1, 2}, tiff_byte);
    ifd.bytes(50706, {1, 1, 0, 0}, tiff_byte);
    ifd.rational(50721,
                 {{8000, 10000},
                  {-2000, 10000},
                  {-500, 10000},
                  {-4000, 10000},
                  {12000, 10000},
                  {1500, 10000},
                  {-800, 10000},
                  {2000, 10000},
                  {6000, 10000}},
                 tiff_srational);
    ifd.rational(50728, {{5, 10}, {1, 1}, {7, 10}});
    // Lossless data comes in tiles, whose offsets start the data.
    if (compression == 7) ifd.u32(322, {256}).u32(323, {64});
    return build_tiff(ifd, true);
  };
  auto file = build(0);
  file = build(uint32_t(file.size()));
  file.insert(file.end(), data.begin(), data.end());
  return file;
}

// Rows of 12-bit samples packed high bit first.
std::vector<uint8_t> uncompressed_data(const std::vector<uint16_t>& raster) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < raster.size(); i += 2) {
    bytes.push_back(uint8_t(raster[i] >> 4));
    bytes.push_back(uint8_t((raster[i] & 15) << 4 | raster[i + 1] >> 8));
    bytes.push_back(uint8_t(raster[i + 1]));
  }
  return bytes;
}

// Tiles of 256 x 64 sites, two components per line, the last column and
// row of tiles clipped by the raster.
std::vector<uint8_t> lossless_data(const std::vector<uint16_t>& raster, size_t base) {
  const int tile_w = 256, tile_h = 64;
  const int across = (raster_width + tile_w - 1) / tile_w;
  const int down = (raster_height + tile_h - 1) / tile_h;
  byte_writer b(true);
  for (int i = 0; i < across * down; i++) b.u32(0);
  b.u32(0xFFFFFFF0); // past the end of the file: the list ends
  for (int ty = 0; ty < down; ty++)
    for (int tx = 0; tx < across; tx++) {
      std::vector<uint16_t> tile;
      for (int y = 0; y < tile_h; y++)
        for (int x = 0; x < tile_w; x++) {
          int r = ty * tile_h + y, c = tx * tile_w + x;
          tile.push_back(r < raster_height && c < raster_width
                             ? raster[size_t(r) * raster_width + size_t(c)]
                             : 0);
        }
      b.put_u32(size_t(ty * across + tx) * 4, uint32_t(base + b.size()));
      ljpeg_params p;
      p.width = tile_w / 2;
      p.height = tile_h;
      p.components = 2;
      b.bytes(encode_ljpeg(p, tile));
    }
  return b.data();
}

} // namespace

TEST(EncodedOnAnyThreads, SameBytesForEveryStage) {
  temp_dir dir;
  const auto raster = mosaic();
  write_file(dir / "plain.dng", dng(1, uncompressed_data(raster)));
  // The tile list sits where the header ends, which does not depend on it.
  const size_t header = dng(7, {}).size();
  write_file(dir / "tiles.dng", dng(7, lossless_data(raster, header)));
  for (const char* name : {"plain.dng", "tiles.dng"})
    for (const auto& options : stage_options) {
      std::vector<std::string> args = options;
      args.push_back("-w");
      args.push_back(name);
      expect_same_on_any_thread_count(dir.path(), args);
    }
  // Both files hold the same mosaic, so they give the same picture.
  thread_override env("4");
  run_result plain = run_ortix({"-c", "plain.dng"}, dir.path().string());
  run_result tiles = run_ortix({"-c", "tiles.dng"}, dir.path().string());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_GT(plain.out.size(), size_t(raster_width) * raster_height * 3);
  EXPECT_TRUE(plain.out == tiles.out) << tiles.err;
}
