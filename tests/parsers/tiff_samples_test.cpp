// SPDX-License-Identifier: MIT
// The TIFF walk over the real TIFF-based sample files.  Every expected value
// was read from the same file with an independent metadata reader (ExifTool,
// numeric output) and follows the walk's own rules where they choose:
// the EXIF DateTimeOriginal, the time of the shot, wins over IFD0's DateTime
// and is turned into UTC by its OffsetTimeOriginal, ShutterSpeedValue and ApertureValue replace
// ExposureTime and FNumber when they follow them, and a Software text from Adobe clears the make.
// Texts are compared without trailing blanks, which identification removes later.
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <ctime>
#include <string>

#include "parsers/parsers.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::samples_dir;
using test::test_context;

struct shot_case {
  const char* file;
  const char* make;
  const char* model;
  const char* timestamp; // "" when the file holds none
  double iso, exposure, f_number, focal_length;
};

void PrintTo(const shot_case& c, std::ostream* os) {
  *os << c.file;
}

const shot_case shot_cases[] = {
    {"Canon_EOS-7D_sRAW_real.cr2", "Canon", "Canon EOS 7D", "2016:12:22 20:02:04", 1250,
     0.0405262360828441, 3.5125043207466, 15},
    {"Canon_EOS350D_exiftool.cr2", "Canon", "Canon EOS 350D DIGITAL", "2005:08:03 18:59:18", 400,
     0.0666666540332989, 8, 55},
    {"Canon_EOS7D_tika_synthetic.cr2", "Canon", "Canon EOS 7D", "2010:01:01 12:00:00", 0, 0, 0, 0},
    {"Canon_PowerShotS90_sample.cr2", "Canon", "Canon PowerShot S90", "2011:08:24 14:41:04", 80,
     0.00798357147386029, 5.59591869015324, 8.557},
    // ISO from the maker note (tag 2); the EXIF directory has none.
    {"Nikon_D1_sample_full.nef", "NIKON CORPORATION", "NIKON D1", "2000:11:19 13:01:50", 200, 0.004,
     7.6, 20},
    {"Nikon_D3000_tika_synthetic.nef", "NIKON CORPORATION", "NIKON D3000", "2010:01:01 12:00:00",
     200, 0.01, 0, 0},
    // Edited later: IFD0's DateTime 2005:08:25 13:09:05 is the edit.
    {"Nikon_D70_exiftool.nef", "NIKON CORPORATION", "NIKON D70", "2004:06:09 16:02:35", 200, 0.05,
     3.5, 18},
    // Shot at 14:24:45, five hours west of UTC.
    {"Apple_iPhone12Pro_exiv2.dng", "Apple", "iPhone 12 Pro", "2020:12:29 19:24:45", 32,
     0.000180000000373613, 1.59999999932056, 4.2},
    {"Canon_EOS350D_exiftool.dng", "Canon", "Canon EOS 350D DIGITAL", "2005:08:03 18:59:18", 400,
     0.0666666479798149, 8, 55},
    // IFD0's DateTime 05:15:13 is the conversion; OffsetTime is DateTime's zone.
    {"Canon_EOS6D_photoprism_lossy.dng", "Canon", "Canon EOS 6D", "2019:06:06 07:29:51", 1000,
     0.0166666619949537, 5.60000067086021, 65},
    {"Canon_PowerShotSD450_sample.dng", "Canon", "Canon PowerShot SD450", "2009:03:30 19:25:18",
     100, 0.060283904315009, 2.84892307330769, 5.8},
    {"Leica_M10_filetype.dng", "Leica Camera AG", "LEICA M10", "", 0, 0, 0, 0},
    // Shot at 19:02:53, three hours east of UTC; converted at 19:15:34.
    {"Nikon_Z9_HE_cropped.dng", "NIKON CORPORATION", "NIKON Z 9", "2025:08:10 16:02:53", 65535,
     30.0000084090856, 1.20000007832525, 85},
    {"Pentax_K-x_tika_synthetic.dng", "PENTAX", "PENTAX K-x", "2010:01:01 12:00:00", 0, 0, 0, 0},
    {"Sony_DSLR-A200_real.arw", "SONY", "DSLR-A200", "2017:11:17 22:44:20", 800, 0.04, 4.5, 80},
    {"Sony_DSLR-A330_sample.arw", "SONY", "DSLR-A330", "2009:11:13 13:33:25", 100, 0.00625, 4.5,
     100},
    // UTC: shot at 13:54:44 +02:00, 01:00:03 -04:00 and 14:23:06 -07:00.
    {"Sony_ILCE-7M3_a7iii.arw", "SONY", "ILCE-7M3", "2024:09:14 11:54:44", 6400, 0.0025, 0, 0},
    {"Sony_ILME-FX3_real.arw", "SONY", "ILME-FX3", "2023:09:28 05:00:03", 20000, 0.008, 2.8, 28},
    {"Sony_NEX-6_tika_synthetic.arw", "SONY", "NEX-6", "2013:01:01 12:00:00", 0, 0, 0, 0},
    {"Sony_ZV-E10_filetype.arw", "SONY", "ZV-E10", "2021:07:24 21:23:06", 100, 0.00625, 18, 29},
    {"Pentax_K-3II_jolstravatnet.pef", "RICOH IMAGING COMPANY, LTD.", "PENTAX K-3 II",
     "2021:02:05 10:56:53", 100, 0.025, 7.1, 50},
    {"Pentax_K-7_tika_synthetic.pef", "PENTAX Corporation", "PENTAX K-7", "2010:01:01 12:00:00", 0,
     0, 0, 0},
    {"Canon_EOS-1D_real.tif", "Canon", "Canon EOS-1D", "2017:11:18 09:13:03", 200,
     0.00506577951035551, 2.82842712474619, 50},
    {"Olympus_C920Z-D450Z_rgbtiff.tif", "OLYMPUS OPTICAL CO.,LTD", "C920Z,D450Z",
     "2021:03:11 19:34:27", 320, 0.06666666667, 2.8, 5.6},
    {"Sony_MavicaFD92_rgbtiff.tif", "SONY", "FDMAVICA", "2022:01:25 10:11:27", 80, 0.01538461538, 4,
     4.8},
    // The EXIF ISO of this file sits only in its embedded preview JPEG; the
    // first directory records it too (tag 23).
    {"Panasonic_DMC-LX3_exiftool.rw2", "Panasonic", "DMC-LX3", "2008:08:06 15:21:56", 80, 0.004, 4,
     5.1},
};

std::string trimmed(const text64& t) {
  std::string s = text(t);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

int32_t utc_seconds(const char* stamp) {
  if (!*stamp) return 0;
  std::tm t{};
  std::sscanf(stamp, "%d:%d:%d %d:%d:%d", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min,
              &t.tm_sec);
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  return static_cast<int32_t>(timegm(&t));
}

std::unique_ptr<test_context> walk_sample(const char* file) {
  auto tc = std::make_unique<test_context>(test::read_file(samples_dir() / file), file);
  parse_tiff_header(**tc, 0);
  return tc;
}

class tiff_samples : public ::testing::TestWithParam<shot_case> {};

TEST_P(tiff_samples, shot_metadata_matches_the_tags) {
  ORTIX_REQUIRE_SAMPLES();
  const shot_case& c = GetParam();
  auto tc = walk_sample(c.file);
  const file_state& fs = (*tc)->fs;
  EXPECT_EQ(trimmed(fs.camera_make), c.make);
  EXPECT_EQ(trimmed(fs.camera_model), c.model);
  EXPECT_EQ(fs.capture_time, utc_seconds(c.timestamp));
  EXPECT_NEAR(fs.iso_value, c.iso, 1e-3);
  EXPECT_NEAR(fs.exposure_time, c.exposure, c.exposure * 1e-5);
  EXPECT_NEAR(fs.f_number, c.f_number, 1e-5);
  EXPECT_NEAR(fs.focal_length_mm, c.focal_length, 1e-5);
  EXPECT_EQ((*tc)->ifd_nesting, 0);
}

INSTANTIATE_TEST_SUITE_P(samples, tiff_samples, ::testing::ValuesIn(shot_cases),
                         [](const auto& info) { return test::safe_name(info.param.file); });

// A converter's DNG: the report gives the time of the shot, not of the
// conversion.
TEST(tiff_samples_raw, converted_dng_reports_the_shot_time) {
  ORTIX_REQUIRE_SAMPLES();
  auto r =
      test::run_ortix({"-i", "-v", (samples_dir() / "Canon_EOS6D_photoprism_lossy.dng").string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(test::report_value("\n" + r.out, "Timestamp"), "Thu Jun  6 07:29:51 2019");
}

// The raw image's structure: the raw IFD's size and filter pattern, and for
// DNG files the version, ActiveArea, levels and 1 / AsShotNeutral.
struct raw_case {
  const char* file;
  int width, height;
  uint32_t cfa;
  uint32_t dng_version;
  int crop_top, crop_left, image_width, image_height;
  int black, white;
  double neutral[3];
};

TEST(tiff_samples_raw, structure_matches_the_tags) {
  ORTIX_REQUIRE_SAMPLES();
  const raw_case cases[] = {
      {"Nikon_D1_sample_full.nef", 2012, 1324, 0x16161616, 0, 0, 0, 0, 0, 0, 4095, {}},
      {"Nikon_D70_exiftool.nef", 3040, 2014, 0x16161616, 0, 0, 0, 0, 0, 0, 4095, {}},
      {"Sony_DSLR-A200_real.arw", 3880, 2600, 0x94949494, 0, 0, 0, 0, 0, 0, 4095, {}},
      {"Sony_ILME-FX3_real.arw", 4288, 2848, 0x94949494, 0, 0, 0, 0, 0, 0, 16383, {}},
      {"Canon_EOS350D_exiftool.dng",
       3516,
       2328,
       0x94949494,
       0x01010000,
       14,
       42,
       3474,
       2314,
       0,
       4095,
       {0.592408, 1, 0.501692}},
      {"Canon_PowerShotSD450_sample.dng",
       2672,
       1968,
       0x94949494,
       0x01010000,
       8,
       12,
       2616,
       1960,
       31,
       1023,
       {0.8326394671, 1.012145749, 0.3512469266}},
      // Linear (demosaiced) data: no filter pattern.
      {"Apple_iPhone12Pro_exiv2.dng",
       4032,
       3024,
       0xFFFFFFFF,
       0x01040000,
       0,
       0,
       0,
       0,
       0,
       65535,
       {0.448975116, 1, 0.5408688784}},
      {"Nikon_Z9_HE_cropped.dng",
       5392,
       3592,
       0xFFFFFFFF,
       0x01070000,
       0,
       0,
       0,
       0,
       0,
       65535,
       {0.520325, 1, 0.740955}},
  };
  for (const raw_case& c : cases) {
    SCOPED_TRACE(c.file);
    auto tc = walk_sample(c.file);
    const file_state& fs = (*tc)->fs;
    EXPECT_EQ(fs.sensor_width, c.width);
    EXPECT_EQ(fs.sensor_height, c.height);
    EXPECT_EQ(fs.cfa_pattern, c.cfa);
    EXPECT_EQ(fs.dng_version, c.dng_version);
    EXPECT_EQ(fs.crop_top, c.crop_top);
    EXPECT_EQ(fs.crop_left, c.crop_left);
    EXPECT_EQ(fs.image_width, c.image_width);
    EXPECT_EQ(fs.image_height, c.image_height);
    EXPECT_EQ(fs.black_level, c.black);
    EXPECT_EQ(fs.white_level, c.white);
    if (c.dng_version) {
      for (int i = 0; i < 3; i++) EXPECT_NEAR(fs.pre_mul[i], 1 / c.neutral[i], 1e-5);
    }
  }
}

// White balance the walk takes from the files: the Nikon ColorBalance0103
// record (WB_RGBGLevels), the Canon ColorData of 582 values (WB_RGGBLevels)
// and Panasonic's WB levels in IFD0.
TEST(tiff_samples_raw, camera_multipliers_match_the_tags) {
  ORTIX_REQUIRE_SAMPLES();
  struct {
    const char* file;
    float mul[4];
  } cases[] = {
      {"Nikon_D70_exiftool.nef", {478, 265, 493, 265}},
      {"Canon_EOS350D_exiftool.cr2", {2002, 1185, 2364, 1187}},
      {"Panasonic_DMC-LX3_exiftool.rw2", {570, 263, 438, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto tc = walk_sample(c.file);
    for (int i = 0; i < 4; i++) EXPECT_EQ((*tc)->fs.camera_mul[i], c.mul[i]) << i;
  }
}

} // namespace
} // namespace ortix
