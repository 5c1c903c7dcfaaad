// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "output/writers.h"
#include "parsers/ciff_fixture.h"
#include "pipeline/pipeline.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Checks what identify mode prints about a decoded shot, the output size it predicts, and the
// timestamp mode that lists a capture time or stamps it on the file. The report tests fill a
// context by hand with the shot set up here, change a field or two, and match the text that
// printing adds to the captured output. The size prediction is called directly on a table of
// grids. The remaining tests write tiny synthetic raw files and run the whole program on them,
// except the last, which feeds a stream from memory straight to the pipeline.
void three_color_shot(context& ctx) {
  file_state& fs = ctx.fs;
  ctx.opt.opt_verbose = 1;
  fs.in_name = "IMG_0001.CRW";
  fs.capture_time = 1104537599;
  set_text(fs.camera_make, "Canon");
  set_text(fs.camera_model, "EOS 10D");
  fs.iso_value = 199.9f;
  fs.exposure_time = 0.004f;
  fs.f_number = 5.6f;
  fs.focal_length_mm = 49.9f;
  fs.cfa_pattern = 0xB4B4B4B4;
  fs.pre_mul[0] = 2.5f, fs.pre_mul[2] = 1.25f;
  fs.camera_mul[0] = 2, fs.camera_mul[2] = 1.5f;
  fs.sensor_width = 3152, fs.sensor_height = 2068;
  fs.image_width = 3088, fs.image_height = 2056;
  fs.grid_width = 3088, fs.grid_height = 2056;
}

// What one report adds to the captured output.
std::string report(context& ctx, test_context& t) {
  // Captured output accumulates over the life of a context, so the length taken before printing
  // marks where this report starts. That lets one test print twice on the same context.
  size_t before = t.out_text().size();
  print_identify_report(ctx);
  return t.out_text().substr(before);
}

} // namespace

TEST(IdentifyReport, VerboseReportInFull) {
  test_context t;
  three_color_shot(*t);
  // ISO and focal length are cut, not rounded: 199.9 prints as 199 and 49.9 as 49. The shutter is
  // a reciprocal, 1 / 0.004 = 250. The fixture never sets multiplier 1, so the 1.000000 in both
  // lines is the value the context starts with. The time is expected in UTC, one second before
  // 2005.
  EXPECT_EQ(report(*t, t), "Filename: IMG_0001.CRW\n"
                           "Timestamp: Fri Dec 31 23:59:59 2004\n"
                           "Camera: Canon EOS 10D\n"
                           "ISO speed: 199\n"
                           "Shutter: 1/250.0 sec\n"
                           "Aperture: f/5.6\n"
                           "Focal Length: 49 mm\n"
                           "Raw colors: 3\n"
                           "Filter pattern: RGGBRGGBRGGBRGGB\n"
                           "Daylight multipliers: 2.500000 1.000000 1.250000\n"
                           "Camera multipliers: 2.000000 1.000000 1.500000\n"
                           "Raw size: 3152 x 2068\n"
                           "Image size: 3088 x 2056\n"
                           "Output size: 3088 x 2056\n\n");
  t->opt.opt_verbose = 0;
  EXPECT_EQ(report(*t, t), "IMG_0001.CRW is a Canon EOS 10D image.\n");
}

TEST(IdentifyReport, TimestampShutterAndPatternLines) {
  // Only exposures strictly between 0 and 1 turn into a fraction, so 0.5 gives 1/2.0. Zero,
  // negative values and whole seconds print as they are, which also keeps zero out of the
  // division.
  struct {
    float exposure;
    const char* line;
  } shutters[] = {{1, "Shutter: 1.0 sec\n"},
                  {0, "Shutter: 0.0 sec\n"},
                  {2, "Shutter: 2.0 sec\n"},
                  {0.5f, "Shutter: 1/2.0 sec\n"},
                  {-1, "Shutter: -1.0 sec\n"}};
  for (auto& s : shutters) {
    test_context t;
    three_color_shot(*t);
    t->fs.exposure_time = s.exposure;
    EXPECT_NE(report(*t, t).find(s.line), std::string::npos) << s.line;
  }
  test_context zero;
  three_color_shot(*zero);
  // A zero time still prints its line here, as the epoch, whereas timestamp mode treats zero as
  // having no time.
  zero->fs.capture_time = 0;
  EXPECT_NE(report(*zero, zero).find("Timestamp: Thu Jan  1 00:00:00 1970\n"), std::string::npos);

  // The first two rows share one pattern and differ only in the model, which decides the letters
  // printed for the color codes. With pattern 0 the multipliers must follow the color count
  // directly, which proves that the filter line is left out.
  struct {
    uint32_t pattern;
    int colors;
    const char *model, *line;
  } patterns[] = {
      {0xE1E4E1E4, 4, "G1", "Filter pattern: GMCYMGCYGMCYMGCY\n"},
      {0xE1E4E1E4, 4, "DSC-F828", "Filter pattern: RGBEGRBERGBEGRBE\n"},
      {0, 3, "X", "Raw colors: 3\nDaylight multipliers:"},
  };
  for (auto& p : patterns) {
    test_context t;
    three_color_shot(*t);
    t->fs.cfa_pattern = p.pattern;
    t->fs.color_count = p.colors;
    set_text(t->fs.camera_model, p.model);
    EXPECT_NE(report(*t, t).find(p.line), std::string::npos) << p.line;
  }
  // Four colors print four multipliers; none from the camera prints no line.
  test_context four;
  three_color_shot(*four);
  four->fs.color_count = 4;
  four->fs.pre_mul[3] = 0.75f;
  // Clearing the first camera multiplier is enough to drop the line, although the third one is
  // still 1.5.
  four->fs.camera_mul[0] = 0;
  std::string r = report(*four, four);
  EXPECT_NE(r.find("Daylight multipliers: 2.500000 1.000000 1.250000 0.750000\nRaw size"),
            std::string::npos);
  EXPECT_EQ(r.find("Camera multipliers"), std::string::npos);
}

TEST(IdentifyReport, OutputSizePrediction) {
  // The grid is already halved when the half flag is set, so 1544 x 1028 stays as it is.
  // Orientations 5 and 6 swap the sides, 3 does not. A diagonal grid is turned by 45 degrees: the
  // full-size row gives 1023 / sqrt(0.5) = 1446 by (2559 - 1023) / sqrt(0.5) = 2172, and the
  // halved one uses 512 in place of 1023, giving 724 x 1086.
  struct {
    int grid_w, grid_h, diag, half, x_stretch, y_stretch, orientation, fuji_rotate;
    file_format format;
    int bits;
    int w, h;
  } cases[] = {
      {1544, 1028, 0, 1, 1, 1, 0, 1, file_format::ppm, 8, 1544, 1028},
      {1000, 500, 0, 0, 2, 1, 0, 1, file_format::ppm, 8, 2000, 500},
      {1000, 500, 0, 0, 1, 2, 0, 1, file_format::ppm, 8, 1000, 1000},
      {1000, 500, 0, 0, 2, 1, 0, 1, file_format::ppm, 16, 2000, 500}, // -4: the same shape
      {1000, 500, 0, 0, 2, 1, 0, 1, file_format::psd, 16, 2000, 500}, // -3
      {1000, 500, 0, 0, 1, 1, 5, 1, file_format::ppm, 8, 500, 1000},
      {1000, 500, 0, 0, 1, 1, 6, 1, file_format::ppm, 8, 500, 1000},
      {1000, 500, 0, 0, 1, 1, 3, 1, file_format::ppm, 8, 1000, 500},
      {3583, 2559, 1024, 0, 1, 1, 0, 1, file_format::ppm, 8, 1446, 2172},
      {3583, 2559, 1024, 0, 1, 1, 0, 0, file_format::ppm, 8, 3583, 2559}, // -j
      {1792, 1280, 1024, 1, 1, 1, 0, 1, file_format::ppm, 8, 724, 1086},
  };
  for (auto& c : cases) {
    test_context t;
    t->opt.opt_format = c.format, t->opt.opt_bits = c.bits;
    t->opt.opt_fuji_rotate = c.fuji_rotate;
    auto& fs = t->fs;
    fs.grid_width = c.grid_w, fs.grid_height = c.grid_h;
    fs.fuji_diag_width = c.diag, fs.half_grid = c.half;
    fs.x_stretch = c.x_stretch, fs.y_stretch = c.y_stretch;
    fs.orientation = c.orientation;
    int w = 0, h = 0;
    predict_output_size(*t, w, h);
    EXPECT_EQ(w, c.w) << c.grid_w << " " << c.orientation;
    EXPECT_EQ(h, c.h) << c.grid_w << " " << c.orientation;
  }
}

TEST(IdentifyReport, HalfSizeThroughTheProgram) {
  temp_dir dir;
  // A Phase One file of 641 x 481 visible pixels.
  byte_writer w(true);
  // The 16 is the byte offset of the entry count, which follows the 16 bytes before it. The count
  // of 3 must match the number of entries written by the loop below.
  w.text("IIII").u32(0x52617701).u32(16).u32(0).u32(3).u32(0);
  for (auto [tag, v] : {std::pair<uint32_t, uint32_t>{0x10C, 641}, {0x10D, 481}, {0x10F, 64}})
    w.u32(tag).u32(0).u32(0).u32(v);
  w.fill(100);
  write_file(dir / "p.iiq", w.data());
  auto r = run_ortix({"-i", "-v", "-h", "p.iiq"}, dir.path().string());
  EXPECT_EQ(r.status, 0) << r.err;
  // Odd sizes round up when halved: (641 + 1) / 2 = 321 and (481 + 1) / 2 = 241. The image size
  // line keeps the full dimensions.
  EXPECT_NE(r.out.find("Image size: 641 x 481\nOutput size: 321 x 241\n\n"), std::string::npos)
      << r.out;
}

namespace {

// A CRW file with a timestamp and a shot number and nothing else.
std::vector<uint8_t> dated_crw(uint32_t seconds, uint32_t shot) {
  ciff_heap heap;
  heap.add_inline(0x580E, seconds).add_inline(0x5817, shot);
  return crw_file(heap);
}

} // namespace

TEST(TimestampMode, ListsSetsAndReportsMissingTimes) {
  temp_dir dir;
  write_file(dir / "a.crw", dated_crw(1104537599, 42));
  write_file(dir / "none.crw", dated_crw(0, 1));

  // Together with -i the time is listed on standard output; without it, as in the next run, the
  // time is set on the file.
  auto r = run_ortix({"-z", "-i", "a.crw", "none.crw"}, dir.path().string());
  EXPECT_EQ(r.status, 1); // the last file's status
  EXPECT_EQ(r.out, "1104537599        42 a.crw\n");
  EXPECT_EQ(r.err, "none.crw has no timestamp.\n");

  r = run_ortix({"-z", "-v", "a.crw"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "a.crw time set to 1104537599.\n");
  EXPECT_EQ(r.out, "");
  struct stat st {};
  // Both the modification and the access time must change, and stat reads them without opening the
  // file, so the check does not disturb the access time.
  ASSERT_EQ(stat((dir / "a.crw").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1104537599);
  EXPECT_EQ(st.st_atime, 1104537599);

  r = run_ortix({"-z", "missing.crw"}, dir.path().string());
  EXPECT_EQ(r.status, 1);
}

// A date that cannot be set (here: no file by that name at all) fails the
// file with the system's reason instead of passing for done.
TEST(TimestampMode, DateThatCannotBeSetFailsTheFile) {
  temp_dir dir;
  // The directory is never created, so setting the date fails with the system's missing-file
  // error. The raw bytes come from memory, so parsing succeeds and the date is the only step that
  // can fail.
  const std::string name = (dir / "gone" / "a.crw").string();
  test_context t;
  t->opt.opt_set_timestamp = 1;
  EXPECT_EQ(process_stream(*t, name.c_str(), in_stream(dated_crw(1104537599, 42))), 1);
  EXPECT_EQ(t.err_text(), name + ": No such file or directory\n");
}
