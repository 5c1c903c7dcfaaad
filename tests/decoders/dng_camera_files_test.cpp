// SPDX-License-Identifier: MIT
// DNG files as cameras and capture tools write them: names given only by
// UniqueCameraModel or not at all, a default crop the report must show, and
// a coding without a decoder refused by name.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "dng_writer.h"
#include "identify/identify.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::dng_spec;
using test::write_dng;

dng_spec small_cfa() {
  dng_spec s;
  s.width = 32, s.height = 24, s.bits = 16, s.compression = 1;
  for (uint32_t i = 0; i < s.width * s.height; i++) s.values.push_back(1000 + i % 200 * 50);
  return s;
}

TEST(DngCameraFiles, NamesComeFromUniqueCameraModelWithoutRepeating) {
  struct name_case {
    const char* make;
    const char* model;
    const char* unique;
    const char* want_make;
    const char* want_model;
  };
  const name_case cases[] = {
      {"", "", "Blackmagic Pocket Cinema Camera 4K", "Blackmagic", "Pocket Cinema Camera 4K DNG"},
      // Only the make missing: the model is kept.
      {"", "Pocket Cinema Camera 4K", "Blackmagic Pocket Cinema Camera 4K", "Blackmagic",
       "Pocket Cinema Camera 4K DNG"},
      // Only the model missing: the maker's word is not repeated in it.
      {"Blackmagic Design", "", "Blackmagic Pocket Cinema Camera 4K", "Blackmagic Design",
       "Pocket Cinema Camera 4K DNG"},
      // A maker's two-word name the rename table knows stays whole.
      {"", "", "Konica Minolta DYNAX 5D", "Minolta", "DYNAX 5D DNG"},
      {"", "", "Canon EOS R5", "Canon", "EOS R5 DNG"},
      // Make and model given: UniqueCameraModel changes nothing.
      {"Canon", "Canon EOS 6D", "Canon EOS 6D", "Canon", "EOS 6D DNG"},
      // Nothing names the camera.
      {"", "", "", "Unknown", "DNG"},
  };
  for (const name_case& c : cases) {
    SCOPED_TRACE(c.unique);
    dng_spec s = small_cfa();
    s.make = c.make, s.model = c.model, s.unique_model = c.unique;
    test::test_context tc(write_dng(s).bytes);
    ASSERT_EQ(identify_file(*tc, identify_scope::full), 0) << tc.err_text();
    EXPECT_STREQ(text(tc->fs.camera_make), c.want_make);
    EXPECT_STREQ(text(tc->fs.camera_model), c.want_model);
  }
}

// The figures of "Output size: W x H" in a report.
std::string output_size(const std::string& report) {
  const size_t at = report.find("Output size: ");
  if (at == std::string::npos) return "";
  return report.substr(at + 13, report.find('\n', at) - at - 13);
}

TEST(DngCameraFiles, ReportShowsTheSizeOfThePictureWritten) {
  struct crop_case {
    const char* name;
    std::vector<std::string> options;
    const char* size;
  };
  const crop_case cases[] = {
      {"cropped", {}, "26 x 18"},
      {"cropped, half size", {"-h"}, "13 x 9"},
      {"whole sensor", {"-M"}, "32 x 24"},
  };
  dng_spec s = small_cfa();
  s.crop_x = 2, s.crop_y = 4, s.crop_width = 26, s.crop_height = 18;
  test::temp_dir dir;
  const std::string path = (dir / "crop.dng").string();
  test::write_file(path, write_dng(s).bytes);
  for (const crop_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-i", "-v", path});
    test::run_result report = test::run_ortix(args);
    ASSERT_EQ(report.status, 0) << report.err;
    EXPECT_EQ(output_size(report.out), c.size);
    args = c.options;
    args.insert(args.end(), {"-4", path});
    test::run_result run = test::run_ortix(args);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<uint8_t> ppm = test::read_file(dir / "crop.ppm");
    const std::string head(ppm.begin(),
                           ppm.begin() + std::min<ptrdiff_t>(20, ptrdiff_t(ppm.size())));
    const std::string size = c.size;
    EXPECT_EQ(head.substr(0, head.find('\n', 3)),
              "P6\n" + size.substr(0, size.find(' ')) + " " + size.substr(size.rfind(' ') + 1));
  }
}

TEST(DngCameraFiles, VcFiveTilesAreRefusedByTheirCompression) {
  dng_spec s = small_cfa();
  s.compression = 9; // the pieces hold plain samples: they are never read
  test::temp_dir dir;
  std::vector<uint8_t> bytes = write_dng(s).bytes;
  test::write_file(dir / "gpr.dng", bytes);
  test::run_result run = test::run_ortix({(dir / "gpr.dng").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_NE(run.err.find("DNG compression 9 (VC-5"), std::string::npos) << run.err;
}

} // namespace
} // namespace ortix
