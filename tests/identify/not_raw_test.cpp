// SPDX-License-Identifier: MIT
// A camera's TIFF-mode picture (8-bit RGB pixels) is not raw data, even for a
// maker whose rule would take any of its files as raw.
#include <gtest/gtest.h>

#include "decoders/sample_dump.h"
#include "ljpeg_encoder.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

using namespace ortix::test;

namespace {

std::vector<uint8_t> olympus_tiff(uint32_t photometric, uint32_t samples, uint32_t bits,
                                  uint32_t compression) {
  tiff_ifd ifd;
  ifd.u32(256, {64}).u32(257, {48}).u16(258, std::vector<uint32_t>(samples, bits));
  ifd.u16(259, {compression}).u16(262, {photometric}).ascii(271, "OLYMPUS OPTICAL CO.,LTD");
  ifd.ascii(272, "C920Z,D450Z").u32(273, {512}).u16(277, {samples});
  auto file = build_tiff(ifd, true);
  file.resize(512 + 64 * 48 * 3, 0x40);
  return file;
}

} // namespace

TEST(NotRaw, RgbTiffPicturesAreRefused) {
  struct variant {
    uint32_t photometric, samples, bits, compression;
    int status;
  };
  const variant cases[] = {
      {2, 3, 8, 1, 1},     // the camera's own RGB picture
      {32803, 1, 8, 1, 0}, // filter-array data of the same camera is decoded
      {2, 3, 16, 1, 0},    // 16-bit samples are what raw TIFFs of some cameras claim
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file(dir / "p.tif", olympus_tiff(c.photometric, c.samples, c.bits, c.compression));
    auto r = run_ortix({"-i", "p.tif"}, dir.path().string());
    EXPECT_EQ(r.status, c.status) << c.photometric << " " << c.bits << ": " << r.err;
    if (c.status) {
      EXPECT_EQ(r.err, "p.tif: Cannot decode OLYMPUS C920Z,D450Z images.\n");
    }
  }
}

namespace {

// An EOS-1D TIF as the camera lays it out: the only directory describes the
// 160 x 120 RGB thumbnail, and the lossless-JPEG raw data (two interleaved
// components per line) lies at the offset the camera rule fixes.
constexpr int eos1d_data_start = 288912, eos1d_width = 2496, eos1d_height = 1662;

uint16_t eos1d_sample(int row, int col) {
  return static_cast<uint16_t>(200 + (row + col / 8) % 1024 + (col & 1) * 300);
}

std::vector<uint8_t> eos1d_tif() {
  tiff_ifd ifd;
  ifd.u32(256, {160}).u32(257, {120}).u16(258, {8, 8, 8}).u16(259, {1}).u16(262, {2});
  ifd.ascii(271, "Canon").ascii(272, "Canon EOS-1D").u32(273, {1024}).u16(277, {3});
  ifd.u32(279, {160 * 120 * 3});
  std::vector<uint8_t> file = build_tiff(ifd, false);
  file.resize(1024, 0);
  file.resize(1024 + 160 * 120 * 3, 0x80);
  file.resize(eos1d_data_start, 0);
  std::vector<uint16_t> samples(size_t(eos1d_width) * eos1d_height);
  for (int r = 0; r < eos1d_height; r++)
    for (int c = 0; c < eos1d_width; c++)
      samples[size_t(r) * eos1d_width + size_t(c)] = eos1d_sample(r, c);
  ljpeg_params p;
  p.precision = 12;
  p.width = eos1d_width / 2;
  p.height = eos1d_height;
  p.components = 2;
  std::vector<uint8_t> stream = encode_ljpeg(p, samples);
  file.insert(file.end(), stream.begin(), stream.end());
  return file;
}

} // namespace

// The camera rule fixes the raw data's place, size and decoder, so the RGB
// description of the thumbnail does not make the file a picture.
TEST(NotRaw, CameraRuleThatPlacesTheRawDataWinsOverTheRgbDirectory) {
  temp_dir dir;
  write_file(dir / "shot.tif", eos1d_tif());
  run_result id = run_ortix({"-i", "-v", "shot.tif"}, dir.path().string());
  ASSERT_EQ(id.status, 0) << id.err;
  EXPECT_NE(id.out.find("\nRaw size: 2496 x 1662\n"), std::string::npos) << id.out;

  run_result r = run_ortix({"-O", "-U", "shot.tif"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  sensor_dump d = read_dump(dir / "shot.bin");
  ASSERT_EQ(d.width, eos1d_width);
  ASSERT_EQ(d.height, eos1d_height);
  int wrong = 0;
  for (int row = 0; row < eos1d_height; row += 7)
    for (int col = 0; col < eos1d_width; col += 3)
      wrong += d.sample(row, col) != eos1d_sample(row, col);
  EXPECT_EQ(wrong, 0);
}

// The real RGB TIFFs of cameras without such a rule stay refused.
TEST(NotRaw, RgbTiffSamplesStayRefused) {
  ORTIX_REQUIRE_SAMPLES();
  for (const char* file : {"Olympus_C920Z-D450Z_rgbtiff.tif", "Sony_MavicaFD92_rgbtiff.tif"}) {
    run_result r = run_ortix({"-i", (samples_dir() / file).string()});
    EXPECT_EQ(r.status, 1) << file;
    EXPECT_NE(r.err.find("Cannot decode"), std::string::npos) << file << ": " << r.err;
  }
}
