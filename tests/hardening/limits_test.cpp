// SPDX-License-Identifier: MIT
// The sizes a file may ask for are bounded in one place: a picture beyond
// them ends the file with the out-of-memory message, without trying.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/limits.h"
#include "identify/identify.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

using namespace ortix::test;

namespace {

// An uncompressed 16-bit CFA DNG of the given size whose data is whatever
// follows the header (the readers' filler for a large claim).
std::vector<uint8_t> dng(uint32_t width, uint32_t height, size_t data_bytes,
                         uint32_t samples_per_pixel = 1, std::vector<uint32_t> crop = {}) {
  auto build = [&](uint32_t data_at) {
    tiff_ifd ifd;
    ifd.u32(256, {width}).u32(257, {height}).u16(258, {16}).u16(259, {1}).u16(262, {32803});
    ifd.ascii(271, "Test").ascii(272, "Cam").u32(273, {data_at}).u16(277, {samples_per_pixel});
    if (!crop.empty()) ifd.u32(50829, crop);
    ifd.u16(33421, {2, 2})
        .bytes(33422, {0, 1, 1, 2}, tiff_byte)
        .bytes(50706, {1, 1, 0, 0}, tiff_byte);
    return build_tiff(ifd, true);
  };
  auto file = build(0);
  file = build(static_cast<uint32_t>(file.size()));
  for (size_t i = 0; i < data_bytes; i++) file.push_back(static_cast<uint8_t>(i * 37));
  return file;
}

} // namespace

TEST(Limits, OversizedPicturesAreRefusedBeforeAllocation) {
  struct claim {
    uint32_t width, height;
    const char* limit;
  };
  const claim refused[] = {
      {65535, 65535, "at most 268435456 cells per picture"}, // 4.3 G cells
      {static_cast<uint32_t>(ortix::limits::max_dimension) + 1, 2,
       "at most 65535 cells per side"},                // too wide
      {2, 0x7FFFFFFF, "at most 65535 cells per side"}, // too tall
  };
  for (const auto& c : refused) {
    temp_dir dir;
    write_file(dir / "big.dng", dng(c.width, c.height, 64));
    auto start = std::chrono::steady_clock::now();
    auto r = run_ortix({"big.dng"}, dir.path().string());
    auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.status, 1) << c.width << " x " << c.height;
    EXPECT_EQ(r.err, std::string("big.dng: Size limit exceeded in main() (") + c.limit + ")\n")
        << c.width << " x " << c.height;
    EXPECT_LT(seconds, 30) << "refused without allocating";
  }
}

TEST(Limits, OrdinaryPicturesAreDecoded) {
  temp_dir dir;
  write_file(dir / "small.dng", dng(64, 48, 64 * 48 * 2));
  auto r = run_ortix({"small.dng"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  auto ppm = read_file(dir / "small.ppm");
  ASSERT_GE(ppm.size(), 64u * 48 * 3);
  EXPECT_EQ(std::string(ppm.begin(), ppm.begin() + 2), "P6");
}

// Found by the damaged-sample sweep: a flipped bit made a DNG claim 10825
// samples per pixel, and the decoder read filler for many minutes.
TEST(Limits, ThousandsOfSamplesPerPixelAreRefused) {
  temp_dir dir;
  write_file(dir / "spp.dng", dng(2672, 1968, 4096, 10825));
  auto r = run_ortix({"spp.dng"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "spp.dng: Cannot decode Test Cam DNG images.\n");
}

// A huge stored raster behind a small visible crop would keep the decoder
// walking filler rows; it is bounded like the picture.
TEST(Limits, HugeStoredRasterBehindASmallCropIsRefused) {
  temp_dir dir;
  write_file(dir / "crop.dng", dng(65535, 65535, 4096, 1, {0, 0, 16, 16}));
  auto r = run_ortix({"crop.dng"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "crop.dng: Size limit exceeded in main() (at most 268435456 stored samples)\n");
}

// The TIFF walk allowance is a bound for damaged files only: every real file
// walks its directories within half of it.
TEST(Limits, RealFilesWalkWellWithinTheTiffAllowance) {
  ORTIX_REQUIRE_SAMPLES();
  int walked = 0;
  for (const auto& entry : std::filesystem::directory_iterator(samples_dir())) {
    if (!entry.is_regular_file() || entry.path().extension() == ".tsv") continue;
    test_context t(read_file(entry.path()), entry.path().filename().string());
    identify_file(*t, ortix::identify_scope::full);
    const int64_t left = t->fs.tiff_work_left;
    if (left < 0) continue; // no TIFF walk in this file
    walked++;
    const int64_t allowance = t->max_tiff_walk_work + 2 * t->in_file.length();
    EXPECT_LT(2 * (allowance - left), allowance) << entry.path().filename();
  }
  EXPECT_GT(walked, 20);
}
