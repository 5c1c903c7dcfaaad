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
  const char* pattern; // empty: full-color data, no pattern line
};

void PrintTo(const sample_case& c, std::ostream* os) {
  *os << c.file;
}

// The value of a "Key: value" line of the report, or "(absent)".
std::string report_value(const std::string& report, const std::string& key) {
  size_t at = report.find("\n" + key + ": ");
  if (at == std::string::npos) return "(absent)";
  at += key.size() + 3;
  return report.substr(at, report.find('\n', at) - at);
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
}

INSTANTIATE_TEST_SUITE_P(samples, rule_samples, ::testing::ValuesIn(sample_cases),
                         [](const auto& info) {
                           std::string name = info.param.file;
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

} // namespace
