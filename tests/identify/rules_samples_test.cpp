// SPDX-License-Identifier: MIT
// The geometry and filter pattern that each camera's rule gives, as the
// identify report shows them for the real sample files.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "test_util.h"

using namespace ortix::test;

namespace {

struct sample_case {
  const char* file;
  const char* camera;
  const char* raw_size;
  const char* image_size;
  const char* pattern;              // empty: full-color data, no pattern line
  const char* camera_mul = nullptr; // checked when given
};

void PrintTo(const sample_case& c, std::ostream* os) {
  *os << c.file;
}

const sample_case sample_cases[] = {
    // Canon, raw width 2376 of the first width table.
    {"Canon_PowerShotG2_CRW_0304.crw", "Canon PowerShot G2", "2376 x 1728", "2312 x 1720",
     "RGGBRGGBRGGBRGGB"},
    {"Canon_PowerShotG2_CRW_0305.crw", "Canon PowerShot G2", "2376 x 1728", "2312 x 1720",
     "RGGBRGGBRGGBRGGB"},
    {"Canon_PowerShotS40_CRW_0101.crw", "Canon PowerShot S40", "2376 x 1728", "2312 x 1720",
     "RGGBRGGBRGGBRGGB"},
    {"Canon_PowerShotS40_CRW_0117.crw", "Canon PowerShot S40", "2376 x 1728", "2312 x 1720",
     "RGGBRGGBRGGBRGGB"},
    {"Canon_PowerShotS40_exiv2.crw", "Canon PowerShot S40", "2376 x 1728", "2312 x 1720",
     "RGGBRGGBRGGBRGGB"},
    // Canon, raw width 3152.
    {"Canon_EOS300D_exiftool.crw", "Canon EOS DIGITAL REBEL", "3152 x 2068", "3088 x 2056",
     "RGGBRGGBRGGBRGGB"},
    // Canon EOS-1D: fixed sensor area and offset.
    {"Canon_EOS-1D_real.tif", "Canon EOS-1D", "2496 x 1662", "2496 x 1662", "GRBGGRBGGRBGGRBG"},
    // Canon, raw width 3516 of the second width table: margins 14 and 42.
    {"Canon_EOS350D_exiftool.cr2", "Canon EOS 350D DIGITAL", "3516 x 2328", "3474 x 2314",
     "RGGBRGGBRGGBRGGB"},
    // Fuji Super CCD with secondary sites: stored rows doubled, 45-degree layout of
    // 4288 x 1440, even diagonal.
    {"Fujifilm_S5Pro_exiftool.raf", "FUJIFILM FinePix S5Pro", "8704 x 1440", "3584 x 3583",
     "GBRGGBRGGBRGGBRG"},
    // Kodak DC120 and DC50: fixed sizes under the Kodak pattern.
    {"Kodak_DC120_P003908.kdc", "Kodak DC120", "1280 x 960", "848 x 976", "GRBGGRBGGRBGGRBG"},
    {"Kodak_DC50_DC0008L.kdc", "Kodak DC50", "756 x 504", "768 x 512", "GRBGGRBGGRBGGRBG"},
    // Minolta DiMAGE A2 keeps the MRW geometry and the default pattern.
    {"KonicaMinolta_DiMAGEA2_exiftool.mrw", "Minolta DiMAGE A2", "3272 x 2456", "3272 x 2456",
     "RGGBRGGBRGGBRGGB"},
    // Nikon D1: the recorded red and blue levels (1.9765625, 1.2890625) are corrected.
    {"Nikon_D1_sample_full.nef", "NIKON D1", "2012 x 1324", "2012 x 1324", "BGGRBGGRBGGRBGGR",
     "0.960152 1.000000 1.041009"},
    // Nikon D70: one column less.
    {"Nikon_D70_exiftool.nef", "NIKON D70", "3040 x 2014", "3039 x 2014", "BGGRBGGRBGGRBGGR"},
    // Panasonic at a width without its own settings keeps the parsed geometry.
    {"Panasonic_DMC-LX3_exiftool.rw2", "Panasonic DMC-LX3", "3724 x 2754", "3724 x 2754",
     "RGGBRGGBRGGBRGGB"},
    // Contax N Digital: fixed size and pattern.
    {"Kyocera_NDigital_exiftool.raw", "Contax N Digital", "3072 x 2047", "3072 x 2047",
     "GRBGGRBGGRBGGRBG"},
    // Foveon: full-color cells, no stretch at this aspect.
    {"Sigma_SD10_exiftool.x3f", "SIGMA SD10", "2304 x 1531", "2304 x 1531", ""},
};

class rule_samples : public ::testing::TestWithParam<sample_case> {};

TEST_P(rule_samples, report_shows_the_rule_geometry) {
  ORTIX_REQUIRE_SAMPLES();
  const sample_case& c = GetParam();
  run_result r = run_ortix({"-i", "-v", (samples_dir() / c.file).string()});
  ASSERT_EQ(r.status, 0) << r.err;
  std::string report = "\n" + r.out;
  EXPECT_EQ(report_value(report, "Camera"), c.camera);
  EXPECT_EQ(report_value(report, "Raw size"), c.raw_size);
  EXPECT_EQ(report_value(report, "Image size"), c.image_size);
  EXPECT_EQ(report_value(report, "Filter pattern"), *c.pattern ? c.pattern : "(absent)");
  if (c.camera_mul) {
    EXPECT_EQ(report_value(report, "Camera multipliers"), c.camera_mul);
  }
}

INSTANTIATE_TEST_SUITE_P(samples, rule_samples, ::testing::ValuesIn(sample_cases),
                         [](const auto& info) { return safe_name(info.param.file); });

} // namespace
