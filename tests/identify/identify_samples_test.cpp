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

std::string report_value(const std::string& report, const std::string& key) {
  size_t at = report.find("\n" + key + ": ");
  if (at == std::string::npos) return "(absent)";
  at += key.size() + 3;
  return report.substr(at, report.find('\n', at) - at);
}

const metadata_case metadata_cases[] = {
    // Canon CIFF: the shot-info record holds the target exposure and aperture
    // and no focal length.
    {"Canon_EOS300D_exiftool.crw", "Mon Nov 10 17:39:26 2003", "Canon EOS DIGITAL REBEL", "100",
     "1/60.0 sec", "f/3.5", "0 mm"},
    {"Canon_PowerShotG2_CRW_0304.crw", "Thu Jan 20 08:13:24 2022", "Canon PowerShot G2", "50",
     "1/50.4 sec", "f/4.0", "0 mm"},
    {"Canon_PowerShotG2_CRW_0305.crw", "Thu Jan 20 08:13:42 2022", "Canon PowerShot G2", "50",
     "1/50.4 sec", "f/4.0", "0 mm"},
    {"Canon_PowerShotS40_CRW_0101.crw", "Thu Apr  8 14:51:12 2021", "Canon PowerShot S40", "50",
     "1/100.9 sec", "f/2.8", "0 mm"},
    {"Canon_PowerShotS40_CRW_0104.crw", "Thu Apr  8 14:52:20 2021", "Canon PowerShot S40", "50",
     "1/100.9 sec", "f/2.8", "0 mm"},
    {"Canon_PowerShotS40_CRW_0105.crw", "Thu Apr  8 14:52:44 2021", "Canon PowerShot S40", "50",
     "1/79.5 sec", "f/2.8", "0 mm"},
    {"Canon_PowerShotS40_CRW_0112.crw", "Fri Mar 26 21:14:40 2021", "Canon PowerShot S40", "50",
     "1/6.0 sec", "f/2.8", "0 mm"},
    {"Canon_PowerShotS40_CRW_0113.crw", "Fri Mar 26 21:14:52 2021", "Canon PowerShot S40", "50",
     "1/5.0 sec", "f/2.8", "0 mm"},
    {"Canon_PowerShotS40_CRW_0117.crw", "Fri Mar 26 21:16:32 2021", "Canon PowerShot S40", "50",
     "1/4.0 sec", "f/2.8", "0 mm"},
    {"Canon_PowerShotS40_exiv2.crw", "Sat Apr 23 17:54:36 2005", "Canon PowerShot S40", "100",
     "1/15.0 sec", "f/2.8", "0 mm"},
    // X3F properties (EXPTIME is the exposure in microseconds).
    {"Sigma_DP2_exiftool.x3f", "Sat Nov 28 13:05:20 2009", "SIGMA DP2", "100", "1/10.0 sec",
     "f/2.8", "24 mm"},
    {"Sigma_SD10_exiftool.x3f", "Mon Jan  1 00:36:35 2001", "SIGMA SD10", "100", "1/41.4 sec",
     "f/8.4", "30 mm"},
    // The Phase One directory names the back and carries no shot data.
    {"Leaf_Credo40_exiftool.iiq", "Thu Jan  1 00:00:00 1970",
     "Phase One Credo 40, Factory Firmware: 1.01.4", "0", "0.0 sec", "f/0.0", "0 mm"},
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
                         [](const auto& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

} // namespace
