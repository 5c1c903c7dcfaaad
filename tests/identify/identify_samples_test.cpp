// SPDX-License-Identifier: MIT
// The shot metadata that the identify report shows for the real sample files.
// Every value was checked against the tags an independent metadata reader
// (ExifTool) finds in the same file; where the two differ only in how a
// camera's APEX code is rounded (CIFF shutter and aperture), the report's
// value is the one the format's formula gives.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "test_util.h"

using namespace ortix::test;

namespace {

struct metadata_case {
  const char* file;
  const char* timestamp;
  const char* camera;
  const char* iso;
  const char* shutter;
  const char* aperture;
  const char* focal_length;
};

void PrintTo(const metadata_case& c, std::ostream* os) {
  *os << c.file;
}

const metadata_case metadata_cases[] = {
    // Canon CIFF: the shot-info record holds the target exposure and aperture;
    // the focal length is the heap's own record over the camera's focal units
    // (227 / 32 mm for the S40).
    {"Canon_EOS300D_exiftool.crw", "Mon Nov 10 17:39:26 2003", "Canon EOS DIGITAL REBEL", "100",
     "1/60.0 sec", "f/3.5", "24 mm"},
    {"Canon_PowerShotG2_CRW_0304.crw", "Thu Jan 20 08:13:24 2022", "Canon PowerShot G2", "50",
     "1/50.4 sec", "f/4.0", "7 mm"},
    {"Canon_PowerShotG2_CRW_0305.crw", "Thu Jan 20 08:13:42 2022", "Canon PowerShot G2", "50",
     "1/50.4 sec", "f/4.0", "7 mm"},
    {"Canon_PowerShotS40_CRW_0101.crw", "Thu Apr  8 14:51:12 2021", "Canon PowerShot S40", "50",
     "1/100.9 sec", "f/2.8", "7 mm"},
    {"Canon_PowerShotS40_CRW_0104.crw", "Thu Apr  8 14:52:20 2021", "Canon PowerShot S40", "50",
     "1/100.9 sec", "f/2.8", "7 mm"},
    {"Canon_PowerShotS40_CRW_0105.crw", "Thu Apr  8 14:52:44 2021", "Canon PowerShot S40", "50",
     "1/79.5 sec", "f/2.8", "7 mm"},
    {"Canon_PowerShotS40_CRW_0112.crw", "Fri Mar 26 21:14:40 2021", "Canon PowerShot S40", "50",
     "1/6.0 sec", "f/2.8", "7 mm"},
    {"Canon_PowerShotS40_CRW_0113.crw", "Fri Mar 26 21:14:52 2021", "Canon PowerShot S40", "50",
     "1/5.0 sec", "f/2.8", "7 mm"},
    {"Canon_PowerShotS40_CRW_0117.crw", "Fri Mar 26 21:16:32 2021", "Canon PowerShot S40", "50",
     "1/4.0 sec", "f/2.8", "7 mm"},
    {"Canon_PowerShotS40_exiv2.crw", "Sat Apr 23 17:54:36 2005", "Canon PowerShot S40", "100",
     "1/15.0 sec", "f/2.8", "7 mm"},
    // X3F properties (EXPTIME is the exposure in microseconds).
    {"Sigma_DP2_exiftool.x3f", "Sat Nov 28 13:05:20 2009", "SIGMA DP2", "100", "1/10.0 sec",
     "f/2.8", "24 mm"},
    {"Sigma_SD10_exiftool.x3f", "Mon Jan  1 00:36:35 2001", "SIGMA SD10", "100", "1/41.4 sec",
     "f/8.4", "30 mm"},
    // TIFF, EXIF and DNG (DateTimeOriginal counts over ModifyDate, in UTC by
    // its OffsetTimeOriginal: the iPhone's 14:24:45 is at -05:00).
    {"Apple_iPhone12Pro_exiv2.dng", "Tue Dec 29 19:24:45 2020", "Apple iPhone 12 Pro DNG", "32",
     "1/5555.6 sec", "f/1.6", "4 mm"},
    {"Canon_EOS-1D_real.tif", "Sat Nov 18 09:13:03 2017", "Canon EOS-1D", "200", "1/197.4 sec",
     "f/2.8", "50 mm"},
    {"Canon_EOS-7D_sRAW_real.cr2", "Thu Dec 22 20:02:04 2016", "Canon EOS 7D", "1250", "1/24.7 sec",
     "f/3.5", "15 mm"},
    {"Canon_EOS350D_exiftool.cr2", "Wed Aug  3 18:59:18 2005", "Canon EOS 350D DIGITAL", "400",
     "1/15.0 sec", "f/8.0", "55 mm"},
    {"Canon_EOS350D_exiftool.dng", "Wed Aug  3 18:59:18 2005", "Canon EOS 350D DIGITAL DNG", "400",
     "1/15.0 sec", "f/8.0", "55 mm"},
    {"Canon_PowerShotS90_sample.cr2", "Wed Aug 24 14:41:04 2011", "Canon PowerShot S90", "80",
     "1/125.3 sec", "f/5.6", "8 mm"},
    {"Canon_PowerShotSD450_sample.dng", "Mon Mar 30 19:25:18 2009", "Canon PowerShot SD450 DNG",
     "100", "1/16.6 sec", "f/2.8", "5 mm"},
    {"Fujifilm_S5Pro_exiftool.raf", "Tue May 22 13:58:30 2007", "FUJIFILM FinePix S5Pro", "100",
     "1/256.0 sec", "f/8.0", "70 mm"},
    {"Kodak_DC120_P003908.kdc", "Sun Jan  2 15:52:32 1994", "Kodak DC120", "0", "1/274.7 sec",
     "f/4.0", "37 mm"},
    {"Kodak_DC50_DC0008L.kdc", "Sat Jan  1 14:38:26 1994", "Kodak DC50", "0", "1/43.0 sec", "f/2.5",
     "37 mm"},
    {"KonicaMinolta_DiMAGEA2_exiftool.mrw", "Thu Nov 18 23:14:58 2004", "Minolta DiMAGE A2", "64",
     "1/5.0 sec", "f/2.8", "7 mm"},
    // The Contax header codes the shot: speed in third stops, exposure and
    // aperture as powers of two.
    {"Kyocera_NDigital_exiftool.raw", "Sat Jul 16 18:14:30 2005", "Contax N Digital", "100",
     "1/125.0 sec", "f/11.3", "55 mm"},
    {"Nikon_D1_sample_full.nef", "Sun Nov 19 13:01:50 2000", "NIKON D1", "200", "1/250.0 sec",
     "f/7.6", "20 mm"},
    {"Nikon_D70_exiftool.nef", "Wed Jun  9 16:02:35 2004", "NIKON D70", "200", "1/20.0 sec",
     "f/3.5", "18 mm"},
    // The EXIF directory of this camera has no speed; the first directory does.
    {"Panasonic_DMC-LX3_exiftool.rw2", "Wed Aug  6 15:21:56 2008", "Panasonic DMC-LX3", "80",
     "1/250.0 sec", "f/4.0", "5 mm"},
    // The Phase One directory names the back and carries no shot data; the
    // EXIF directory of the TIFF structure around it does.
    {"Leaf_Credo40_exiftool.iiq", "Wed Jun 19 15:44:21 2013",
     "Phase One Credo 40, Factory Firmware: 1.01.4", "100", "1/1250.0 sec", "f/5.6", "80 mm"},
};

class metadata_samples : public ::testing::TestWithParam<metadata_case> {};

TEST_P(metadata_samples, report_shows_the_file_metadata) {
  ORTIX_REQUIRE_SAMPLES();
  const metadata_case& c = GetParam();
  run_result r = run_ortix({"-i", "-v", (samples_dir() / c.file).string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string report = "\n" + r.out;
  EXPECT_EQ(report_value(report, "Timestamp"), c.timestamp);
  EXPECT_EQ(report_value(report, "Camera"), c.camera);
  EXPECT_EQ(report_value(report, "ISO speed"), c.iso);
  EXPECT_EQ(report_value(report, "Shutter"), c.shutter);
  EXPECT_EQ(report_value(report, "Aperture"), c.aperture);
  EXPECT_EQ(report_value(report, "Focal Length"), c.focal_length);
}

INSTANTIATE_TEST_SUITE_P(samples, metadata_samples, ::testing::ValuesIn(metadata_cases),
                         [](const auto& info) { return safe_name(info.param.file); });

} // namespace

namespace {

// DNG files: size, pattern and multipliers come from the file's own tags
// (ActiveArea, CFAPattern, AsShotNeutral), checked against ExifTool.
struct dng_case {
  const char* file;
  const char* pattern; // "(absent)" for full-color data
  const char* daylight;
  const char* raw_size;
  const char* image_size;
};

void PrintTo(const dng_case& c, std::ostream* os) {
  *os << c.file;
}

const dng_case dng_cases[] = {
    {"Canon_EOS350D_exiftool.dng", "RGGBRGGBRGGBRGGB", "1.688026 1.000000 1.993255", "3516 x 2328",
     "3474 x 2314"},
    {"Canon_PowerShotSD450_sample.dng", "RGGBRGGBRGGBRGGB", "1.201000 0.988000 2.847000",
     "2672 x 1968", "2616 x 1960"},
    {"Apple_iPhone12Pro_exiv2.dng", "(absent)", "2.227295 1.000000 1.848877", "4032 x 3024",
     "4032 x 3024"},
};

class dng_samples : public ::testing::TestWithParam<dng_case> {};

TEST_P(dng_samples, report_shows_size_pattern_and_multipliers) {
  ORTIX_REQUIRE_SAMPLES();
  const dng_case& c = GetParam();
  run_result r = run_ortix({"-i", "-v", (samples_dir() / c.file).string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string report = "\n" + r.out;
  EXPECT_EQ(report_value(report, "Filter pattern"), c.pattern);
  EXPECT_EQ(report_value(report, "Daylight multipliers"), c.daylight);
  // The camera's as-shot multipliers are the daylight ones for DNG files.
  EXPECT_EQ(report_value(report, "Camera multipliers"), c.daylight);
  EXPECT_EQ(report_value(report, "Raw size"), c.raw_size);
  EXPECT_EQ(report_value(report, "Image size"), c.image_size);
}

INSTANTIATE_TEST_SUITE_P(samples, dng_samples, ::testing::ValuesIn(dng_cases),
                         [](const auto& info) { return safe_name(info.param.file); });

} // namespace
