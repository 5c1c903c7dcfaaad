// SPDX-License-Identifier: MIT
// Headerless files are known only by their size: through the whole
// identification the size names the camera and its rule gives the geometry.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_util.h"

using namespace ortix::test;

namespace {

TEST(headerless_files, size_names_the_camera_and_its_rule_the_geometry) {
  struct {
    // The match is exact: 3217760 bytes is the CASIO here, while identify_test.cpp expects one
    // byte more to be refused as unsupported.
    uintmax_t size;
    const char* camera;
    const char* raw_size;
    // Can be narrower than the raw size but keeps its height in these cases: the DC20 goes from
    // 256 columns to 249, both with 242 rows.
    const char* image_size;
    const char* pattern;
  } cases[] = {
      {1581060, "NIKON E900", "1632 x 963", "1287 x 963", "CYMGCYMGCYMGCYMG"},
      {4771840, "NIKON E990", "2064 x 1540", "2064 x 1540", "GMYCGMYCGMYCGMYC"},
      {311696, "ST Micro STV680 VGA", "644 x 484", "644 x 484", "BGGRBGGRBGGRBGGR"},
      {62464, "Kodak DC20", "256 x 242", "249 x 242", "MYGCMYGCMYGCMYGC"},
      {3217760, "CASIO QV-3*00EX", "2080 x 1546", "2070 x 1546", "RGGBRGGBRGGBRGGB"},
      {9313536, "CASIO EX-P600", "4288 x 2142", "2844 x 2142", "RGGBRGGBRGGBRGGB"},
      {6291456, "RoverShot 3320AF", "2048 x 1536", "2048 x 1536", "GRBGGRBGGRBGGRBG"},
  };
  temp_dir dir;
  for (auto& c : cases) {
    SCOPED_TRACE(c.camera);
    auto path = dir / ("shot" + std::to_string(c.size) + ".raw");
    // Creates the empty file first, because resize_file only works on one that exists.
    write_file(path, {});
    std::filesystem::resize_file(path, c.size); // zeros: no signature at all
    run_result r = run_ortix({"-i", "-v", path.string()});
    // A failure here ends the whole test, so the cameras after this one go unchecked; the EXPECT
    // lines below let the loop go on.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string report = "\n" + r.out;
    EXPECT_EQ(report_value(report, "Camera"), c.camera);
    EXPECT_EQ(report_value(report, "Raw size"), c.raw_size);
    EXPECT_EQ(report_value(report, "Image size"), c.image_size);
    EXPECT_EQ(report_value(report, "Filter pattern"), c.pattern);
  }
}

} // namespace
