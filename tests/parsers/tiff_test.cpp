// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "parsers/parsers.h"
#include "parsers/tiff_fixture.h"
#include "parsers/tiff_internal.h"
#include "processing/processing.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::build_ifd;
using test::build_tiff;
using test::test_context;
using test::tiff_ifd;

// Builds small TIFF files in memory, walks them and compares the resulting file state with values
// worked out by hand. A typical test fills tiff_ifd objects, build_tiff turns them into bytes, and
// walk runs parse_tiff_header on them in a fresh context. The returned pointer owns that context,
// so a test that holds a reference to fs must keep the owner alive too. Entries are read in the
// order they were added, and several tests depend on it. The hostile group feeds loops, false
// counts and cut-off files, and a few tests call the timestamp and entry readers directly.
std::unique_ptr<test_context> walk(std::vector<uint8_t> file, int base = 0) {
  auto tc = std::make_unique<test_context>(std::move(file));
  parse_tiff_header(**tc, base);
  return tc;
}

// Returns a copy, so the text stays valid after a temporary context passed in by a caller is gone.
std::string make_of(const context& ctx) {
  return text(ctx.fs.camera_make);
}

// The parameter is the little_endian argument of build_tiff: true gives an "II" file, false an
// "MM" file. The same expectations must hold for both.
class TiffByteOrder : public ::testing::TestWithParam<bool> {};

TEST_P(TiffByteOrder, ReadsImageAndShotFields) {
  tiff_ifd exif;
  exif.rational(33434, {{1, 250}})
      .rational(33437, {{56, 10}})
      .u16(34855, {200})
      .ascii(36867, "2006:07:08 09:10:11") // the shot's time, after IFD0's DateTime
      .rational(37386, {{50, 1}});
  tiff_ifd ifd0;
  ifd0.ascii(271, "NIKON CORPORATION")
      .ascii(272, "NIKON D70")
      .u16(256, {3040})
      .u32(257, {2014})
      .u16(258, {12, 12, 12})
      .u16(259, {34713})
      .u16(262, {32803})
      .u32(273, {123456})
      .u16(274, {8})
      .u16(277, {1})
      .ascii(306, "2005:01:02 03:04:05")
      .ifds(34665, {&exif});
  auto tc = walk(build_tiff(ifd0, GetParam()));
  const file_state& fs = (*tc)->fs;
  EXPECT_EQ(fs.byte_order, GetParam() ? 0x4949 : 0x4D4D);
  EXPECT_EQ(make_of(**tc), "NIKON CORPORATION");
  EXPECT_STREQ(text(fs.camera_model), "NIKON D70");
  EXPECT_EQ(fs.sensor_width, 3040);
  EXPECT_EQ(fs.sensor_height, 2014);
  EXPECT_EQ(fs.bits_per_sample, 12);
  // No tag here states a white level; 4095 is 2^12 - 1, from the 12 bits per sample.
  EXPECT_EQ(fs.white_level, 4095);
  EXPECT_EQ(fs.fuji_secondary, 0);
  EXPECT_EQ(fs.compression, 34713);
  EXPECT_EQ(fs.photometric, 32803);
  EXPECT_EQ(fs.data_start, 123456);
  // Tag value 8 becomes the internal code 5; OrientationCodes covers the other values.
  EXPECT_EQ(fs.orientation, 5);
  EXPECT_EQ(fs.samples_per_pixel, 1);
  // 2006:07:08 09:10:11 read as UTC, the time in the EXIF directory. IFD0's 2005 date was read
  // earlier and must give way to it.
  EXPECT_EQ(fs.capture_time, 1152349811);
  EXPECT_FLOAT_EQ(fs.exposure_time, 1.0f / 250);
  EXPECT_FLOAT_EQ(fs.f_number, 5.6f);
  EXPECT_FLOAT_EQ(fs.iso_value, 200);
  EXPECT_FLOAT_EQ(fs.focal_length_mm, 50);
}

INSTANTIATE_TEST_SUITE_P(Orders, TiffByteOrder, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "II" : "MM"; });

// The walk takes the first handler it finds, so a tag in two families would
// lose one of them without a word.
TEST(TiffWalk, EveryTagHasOneHandler) {
  // insert() reports false in its second member when the tag is already in the set, and the
  // failure message then names that tag.
  std::set<unsigned> seen;
  for (auto family :
       {baseline_tag_handlers(), exif_tag_handlers(), dng_tag_handlers(), private_tag_handlers()})
    for (const ifd_tag_handler& h : family) EXPECT_TRUE(seen.insert(h.tag).second) << h.tag;
  // A floor on the total, so that the test cannot pass because the handler tables came back empty.
  EXPECT_GT(seen.size(), 60u);
}

TEST(TiffWalk, OrientationCodes) {
  // Indexed by the tag's value. The codes repeat after eight, so 8 gives the same as 0 (5) and 9
  // the same as 1 (0).
  const int expected[10] = {5, 0, 1, 3, 2, 4, 6, 7, 5, 0};
  for (int v = 0; v < 10; v++) {
    tiff_ifd ifd0;
    ifd0.u16(274, {static_cast<uint32_t>(v)});
    EXPECT_EQ((*walk(build_tiff(ifd0)))->fs.orientation, expected[v]) << "value " << v;
  }
}

TEST(TiffWalk, CanonSizesCountOnlyBeforeTheMakeAtTheTop) {
  tiff_ifd sub;
  sub.u16(257, {1000});
  tiff_ifd ifd0;
  // The order of the entries is what is tested: the width comes before the make and counts, the
  // height comes after it and is dropped at the top level. The sub-IFD also comes after the make,
  // yet its height is taken.
  ifd0.u16(256, {5184}).ascii(271, "Canon").u16(257, {3456}).ifds(330, {&sub});
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_EQ(fs.sensor_width, 5184);
  EXPECT_EQ(fs.sensor_height, 1000); // the top-level height was ignored, the sub-IFD's counts
}

TEST(TiffWalk, SizesNeedACountOfOne) {
  tiff_ifd ifd0;
  // The width entry carries two values and is ignored, so the width stays 0; the height has one
  // value and is taken.
  ifd0.u16(256, {640, 480}).u16(257, {480});
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_EQ(fs.sensor_width, 0);
  EXPECT_EQ(fs.sensor_height, 480);
}

// The two Digital Photo Professional rows differ by the trailing " 4.5": that name clears the make
// when it is the whole text, not when more follows.
TEST(TiffWalk, SoftwareThatClearsTheMake) {
  struct {
    const char* software;
    bool cleared;
  } cases[] = {
      {"Adobe Photoshop Lightroom", true},  {"Bibble 5 Pro", true},
      {"Digital Photo Professional", true}, {"Digital Photo Professional 4.5", false},
      {"Firmware Version 1.0", false},
  };
  for (const auto& c : cases) {
    tiff_ifd ifd0;
    // The make has to come first, since the software text clears what has been stored by then.
    ifd0.ascii(271, "Canon").ascii(305, c.software);
    EXPECT_EQ(make_of(**walk(build_tiff(ifd0))).empty(), c.cleared) << c.software;
  }
}

// The newline itself is kept as the last character. The 80 letters are cut to 63, which with the
// terminator makes 64.
TEST(TiffWalk, TextsStopAtNewlineAnd63Characters) {
  tiff_ifd ifd0;
  ifd0.ascii(271, "Maker\nrest").ascii(272, std::string(80, 'M'));
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_STREQ(text(fs.camera_make), "Maker\n");
  EXPECT_EQ(std::string(text(fs.camera_model)), std::string(63, 'M'));
}

TEST(TiffWalk, LinearisationTable) {
  tiff_ifd ifd0;
  // With two values in the table, the last one fills the rest of the curve up to index 4095 and
  // also becomes the white level.
  ifd0.u16(50712, {10, 3000});
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_EQ(fs.tone_curve[0], 10);
  EXPECT_EQ(fs.tone_curve[1], 3000);
  EXPECT_EQ(fs.tone_curve[4095], 3000);
  EXPECT_EQ(fs.white_level, 3000);

  // Longer than the 4096 curve entries that are checked here. The largest value, 4999 * 3 = 14997,
  // still fits in the 16 bits that the fixture writes.
  std::vector<uint32_t> full(5000);
  for (size_t i = 0; i < full.size(); i++) full[i] = static_cast<uint32_t>(i * 3);
  tiff_ifd long_table;
  long_table.u16(258, {14}).u16(291, full);
  auto fs2_owner = walk(build_tiff(long_table, false));
  const file_state& fs2 = (*fs2_owner)->fs;
  EXPECT_EQ(fs2.tone_curve[4095], 4095 * 3);
  // 2^14 - 1, from the 14 bits per sample, and not the curve's last value 12285.
  EXPECT_EQ(fs2.white_level, 16383);
}

// A DNG: IFD0 with the version and the shot's neutral, a preview and the raw
// image among its sub-IFDs, and a second chain IFD that must not be read.
TEST(TiffWalk, DngRawSubIfdAndColorTags) {
  tiff_ifd preview;
  preview.u32(256, {256}).u16(259, {1});
  tiff_ifd raw;
  raw.u32(256, {3000})
      .u32(257, {2000})
      .u16(259, {7})
      .u16(33421, {2, 2})
      .bytes(33422, {0, 1, 1, 2}, test::tiff_byte)
      .u16(50717, {4000})
      .rational(50714, {{256, 1}, {258, 1}})
      .rational(50718, {{2, 1}, {1, 1}})
      .u32(50829, {8, 10, 1008, 1510});
  // Listed after the raw image. If its width replaced the earlier one, the test would see 999
  // instead of 3000.
  tiff_ifd unvisited;
  unvisited.u32(256, {999});
  tiff_ifd wrong;
  wrong.ascii(271, "Wrong");
  tiff_ifd ifd0;
  ifd0.bytes(50706, {1, 1, 0, 0}, test::tiff_byte)
      .ascii(271, "Canon")
      .ifds(330, {&preview, &raw, &unvisited})
      .rational(50728, {{1, 2}, {1, 1}, {1, 4}});
  // If the walk followed this link, the make would change from "Canon" to "Wrong".
  ifd0.next = &wrong;
  auto tc = walk(build_tiff(ifd0));
  const file_state& fs = (*tc)->fs;
  EXPECT_EQ(fs.dng_version, 0x01010000u);
  EXPECT_EQ(make_of(**tc), "Canon");
  EXPECT_EQ(fs.sensor_width, 3000);
  EXPECT_EQ(fs.sensor_height, 2000);
  EXPECT_EQ(fs.compression, 7);
  // Four cells of two bits, the first one lowest: 0, 1, 1, 2 give 0 + 4 + 16 + 128 = 0x94, and
  // that byte repeats to fill the word.
  EXPECT_EQ(fs.cfa_pattern, 0x94949494u);
  EXPECT_EQ(fs.color_count, 3);
  EXPECT_EQ(fs.white_level, 4000);
  // The mean of 256 and 258.
  EXPECT_EQ(fs.black_level, 257);
  EXPECT_EQ(fs.x_stretch, 2);
  EXPECT_EQ(fs.y_stretch, 1);
  // The active area is given as top, left, bottom, right: 8, 10, 1008, 1510. The height is 1008 -
  // 8 = 1000 and the width 1510 - 10 = 1500.
  EXPECT_EQ(fs.crop_top, 8);
  EXPECT_EQ(fs.crop_left, 10);
  EXPECT_EQ(fs.image_height, 1000);
  EXPECT_EQ(fs.image_width, 1500);
  // The multipliers are the reciprocals of the neutral: 1/2, 1 and 1/4 become 2, 1 and 4.
  EXPECT_FLOAT_EQ(fs.pre_mul[0], 2);
  EXPECT_FLOAT_EQ(fs.pre_mul[1], 1);
  EXPECT_FLOAT_EQ(fs.pre_mul[2], 4);
}

// The ratio of the two values decides which axis is stretched: 2:1 doubles x, 1:2 doubles y, and
// the other axis stays at 1.
TEST(TiffWalk, PixelAspect) {
  struct {
    std::pair<int64_t, int64_t> h, v;
    int x, y;
  } cases[] = {
      {{2, 1}, {1, 1}, 2, 1},
      {{1, 1}, {1, 1}, 1, 1},
      {{1, 1}, {2, 1}, 1, 2},
      {{1, 0}, {1, 1}, 1, 1}, // a zero product gives no ratio
  };
  for (const auto& c : cases) {
    tiff_ifd ifd0;
    ifd0.rational(50718, {c.h, c.v});
    auto fs_owner = walk(build_tiff(ifd0));
    const file_state& fs = (*fs_owner)->fs;
    EXPECT_EQ(fs.x_stretch, c.x);
    EXPECT_EQ(fs.y_stretch, c.y);
  }
}

// Three tags contribute to one level, and the result is cut to an integer after each, so their
// order matters. The closing 50714 entry has a count of 0 and must not divide by it or reset the
// sum.
TEST(TiffWalk, BlackLevelTagsAddTheirRoundedMeans) {
  tiff_ifd ifd0;
  ifd0.rational(50714, {{256, 1}, {258, 1}})
      .rational(50715, {{1, 2}, {1, 2}, {1, 2}})
      .rational(50716, {{-3, 1}})
      .rational(50714, {});
  // (257 + 0.5) -> 257, (0.5 + 257 + 0.5) -> 258, (-3 + 258 + 0.5) -> 255; no values: no change.
  EXPECT_EQ((*walk(build_tiff(ifd0)))->fs.black_level, 255);
}

// Uses LONG, SHORT and signed rational values in turn, in both byte orders. The last one, -4/2,
// lowers the level only if its numerator is read as signed.
TEST(TiffWalk, BlackLevelsAreReadByTheirType) {
  for (bool little : {true, false}) {
    tiff_ifd ifd0;
    ifd0.u32(50714, {31}).u16(50715, {10, 13}).rational(50716, {{-4, 2}}, test::tiff_srational);
    // 31, + 11.5 -> 43, + (-2) -> 41 after rounding each step.
    EXPECT_EQ((*walk(build_tiff(ifd0, little)))->fs.black_level, 41) << little;
  }
}

TEST(TiffWalk, BlackLevelValuesPastTheEndReadAsOne) {
  tiff_ifd ifd0;
  // The offset lies far outside the file, where bytes read as 0xFF. Numerator and denominator are
  // then equal, so their quotient is 1, however many of the million values are read.
  ifd0.raw(50714, test::tiff_rational, 1000000, 0x7FFFFFF0);
  EXPECT_EQ((*walk(build_tiff(ifd0)))->fs.black_level, 1); // mean 1.0 + 0.5, truncated
}

TEST(TiffWalk, CfaPatternCodesAndPlaneColors) {
  struct {
    std::vector<uint8_t> codes;
    std::vector<uint8_t> planes; // tag 50710 after the pattern, when given
    uint32_t pattern;
    int colors;
  } cases[] = {
      {{0, 1, 1, 2}, {}, 0x94949494, 3},        {{1, 2, 0, 1}, {}, 0x49494949, 3},
      {{3, 4, 5, 4}, {}, 0x64646464, 3},        // cells 0, 1, 2, 1
      {{5, 3, 4, 1}, {}, 0xE4E4E4E4, 4},        // planes 5, 3, 4, 1
      {{0, 1, 1, 2}, {1, 0, 2}, 0x81818181, 3}, // cells 1, 0, 0, 2
      {{0, 1, 2, 3, 4, 5}, {}, 0, 4},
  };
  // Six codes: cells repeat every six, indices above four are not reachable
  // and read as 0.
  uint32_t six = 0;
  // Cell i sits at bit 2 * i and holds i % 6, or 0 for the indices 4 and 5. The first four cells
  // are 0, 1, 2, 3, which makes the low byte 0xE4.
  for (int i = 0; i < 16; i++) six |= uint32_t(i % 6 < 4 ? i % 6 : 0) << (2 * i);
  cases[5].pattern = six;
  for (const auto& c : cases) {
    tiff_ifd ifd0;
    ifd0.bytes(33422, c.codes, test::tiff_byte);
    // The plane list must follow the pattern, as it renumbers the cells by each colour's place in
    // the list. With planes 1, 0, 2, colour 0 is at place 1 and colour 1 at place 0, so 0, 1, 1, 2
    // turns into 1, 0, 0, 2.
    if (!c.planes.empty()) ifd0.bytes(50710, c.planes, test::tiff_byte);
    auto fs_owner = walk(build_tiff(ifd0));
    const file_state& fs = (*fs_owner)->fs;
    EXPECT_EQ(fs.cfa_pattern, c.pattern) << std::hex << c.pattern;
    EXPECT_EQ(fs.color_count, c.colors) << std::hex << c.pattern;
  }
}

// Four planes set the colour count, but the pattern keeps its starting value of all ones because
// there are no cells to renumber.
TEST(TiffWalk, PlaneColorsWithoutAPatternLeaveItAlone) {
  tiff_ifd ifd0;
  ifd0.bytes(50710, {0, 1, 2, 3}, test::tiff_byte);
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_EQ(fs.color_count, 4);
  EXPECT_EQ(fs.cfa_pattern, 0xFFFFFFFFu);
}

TEST(TiffWalk, StaggeredLayout) {
  tiff_ifd ifd0;
  ifd0.u16(256, {2945}).u16(50711, {2});
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  // Half of 2945, rounded up. The width entry comes before the layout tag that uses it.
  EXPECT_EQ(fs.fuji_diag_width, 1473);
  EXPECT_EQ(fs.cfa_pattern, 0x49494949u);
}

TEST(TiffWalk, DngColorStep) {
  // With a color matrix: the matrix handed on is calibration x analog
  // balance x ColorMatrix x white.
  const double cm[3][3] = {{0.8, -0.2, 0.1}, {-0.3, 1.1, 0.2}, {0.05, -0.1, 0.7}};
  const double cal[3] = {1.1, 1.0, 0.9}, analog[3] = {1.0, 2.0, 1.0};
  const double x = 0.3, y = 0.35;
  // Turns a decimal into a fraction over 10000, so 0.35 becomes 3500/10000. The constants have at
  // most two decimals, so this loses nothing.
  auto r = [](double v) { return std::pair<int64_t, int64_t>{std::llround(v * 10000), 10000}; };
  std::vector<std::pair<int64_t, int64_t>> cm_tag, cal_tag;
  // Both matrices are written row by row; the calibration is diagonal, with zeros elsewhere.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      cm_tag.push_back(r(cm[i][j])), cal_tag.push_back(r(i == j ? cal[i] : 0));
  tiff_ifd with_matrix;
  with_matrix.rational(50721, cm_tag)
      .rational(50723, cal_tag)
      .rational(50727, {r(analog[0]), r(analog[1]), r(analog[2])})
      .rational(50729, {r(x), r(y)})
      .rational(50728, {{1, 2}, {1, 1}, {1, 4}});
  auto tc = walk(build_tiff(with_matrix));
  // The fourth row stays zero because the file describes three colours.
  double expected_xyz[4][3] = {};
  const double white[3] = {x, y, 1 - x - y};
  // The element at [0][0], for example, is 1.1 * 1.0 * 0.8 * 0.3 = 0.264.
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) expected_xyz[i][j] = cal[i] * analog[i] * cm[i][j] * white[j];
  // A second context gets the expected matrix directly. Comparing the two results checks what the
  // walk passes to set_matrix_from_xyz without repeating that function's arithmetic here.
  test_context reference;
  set_matrix_from_xyz(*reference, expected_xyz);
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 4; j++)
      EXPECT_NEAR((*tc)->fs.color_matrix[i][j], reference->fs.color_matrix[i][j], 1e-5);
  EXPECT_EQ((*tc)->fs.matrix_ready, reference->fs.matrix_ready);
  EXPECT_FLOAT_EQ((*tc)->fs.pre_mul[2], 4); // the calibration does not divide here

  // Without one: the multipliers are divided by the balanced calibration.
  tiff_ifd without;
  without.rational(50723, cal_tag)
      .rational(50727, {r(analog[0]), r(analog[1]), r(analog[2])})
      .rational(50728, {{1, 2}, {1, 1}, {1, 4}});
  auto fs_owner = walk(build_tiff(without));
  const file_state& fs = (*fs_owner)->fs;
  // The reciprocals 2, 1, 4 are divided by calibration times balance, which is 1.1, 2.0 and 0.9.
  EXPECT_NEAR(fs.pre_mul[0], 2 / 1.1, 1e-5);
  EXPECT_NEAR(fs.pre_mul[1], 0.5, 1e-6);
  EXPECT_NEAR(fs.pre_mul[2], 4 / 0.9, 1e-5);
}

// Two lines start with Neutral, and the later one supplies the result. Its numbers go to
// camera_mul as written, not as reciprocals like those of tag 50728.
TEST(TiffWalk, NeutralLines) {
  std::string profile = "Profile v1\nNeutral 0.5 1 0.25\nXNeutral 9 9 9\nNeutral 0.4 1 0.3\n";
  tiff_ifd ifd0;
  ifd0.bytes(50454, std::vector<uint8_t>(profile.begin(), profile.end()), test::tiff_byte);
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_FLOAT_EQ(fs.camera_mul[0], 0.4f);
  EXPECT_FLOAT_EQ(fs.camera_mul[1], 1.0f);
  EXPECT_FLOAT_EQ(fs.camera_mul[2], 0.3f);
}

// Four ways to store white balance, each walked in a file of its own so that one cannot hide
// another. Tags 17 and 18 are in units of 1/256: 512 gives 2 and 384 gives 1.5.
TEST(TiffWalk, WhiteBalanceTags) {
  tiff_ifd a;
  a.u16(17, {512}).u16(18, {384});
  auto fa_owner = walk(build_tiff(a));
  const file_state& fa = (*fa_owner)->fs;
  EXPECT_FLOAT_EQ(fa.camera_mul[0], 2);
  EXPECT_FLOAT_EQ(fa.camera_mul[2], 1.5);

  tiff_ifd b;
  b.u16(36, {300}).u16(37, {200}).u16(38, {100});
  auto fb_owner = walk(build_tiff(b));
  const file_state& fb = (*fb_owner)->fs;
  EXPECT_EQ(fb.camera_mul[0], 300);
  EXPECT_EQ(fb.camera_mul[1], 200);
  EXPECT_EQ(fb.camera_mul[2], 100);

  std::vector<uint32_t> levels(50, 0);
  // The multipliers start at index 6 of this block; the zeros around them would show up if the
  // reader were off by one.
  levels[6] = 11, levels[7] = 22, levels[8] = 33;
  tiff_ifd c;
  c.u16(39, levels);
  auto fc_owner = walk(build_tiff(c));
  const file_state& fc = (*fc_owner)->fs;
  EXPECT_EQ(fc.camera_mul[0], 11);
  EXPECT_EQ(fc.camera_mul[2], 33);

  tiff_ifd d;
  // Stored with green first: the values go to channels 1, 0, 2 and 3 in that order.
  d.u16(29443, {1, 2, 3, 4});
  auto fd_owner = walk(build_tiff(d));
  const file_state& fd = (*fd_owner)->fs;
  EXPECT_EQ(fd.camera_mul[1], 1);
  EXPECT_EQ(fd.camera_mul[0], 2);
  EXPECT_EQ(fd.camera_mul[2], 3);
  EXPECT_EQ(fd.camera_mul[3], 4);
}

TEST(TiffWalk, CameraMatrixTag) {
  std::vector<std::pair<int64_t, int64_t>> m;
  // Three rows of four fractions, the first of which is skipped. The others count up in quarters,
  // so [1][2] is 5/4 and [2][2] is 8/4 = 2; the fourth column of the result stays zero.
  for (int row = 0; row < 3; row++) {
    m.push_back({99, 1}); // not used
    for (int col = 0; col < 3; col++) m.push_back({row * 3 + col, 4});
  }
  tiff_ifd ifd0;
  ifd0.rational(37400, m);
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_EQ(fs.matrix_ready, 1);
  EXPECT_FLOAT_EQ(fs.color_matrix[0][0], 0);
  EXPECT_FLOAT_EQ(fs.color_matrix[1][2], 5 / 4.0f);
  EXPECT_FLOAT_EQ(fs.color_matrix[2][2], 2);
  EXPECT_FLOAT_EQ(fs.color_matrix[2][3], 0);
}

TEST(TiffWalk, PackedDataTagChoosesItsDecoder) {
  // Bytes 16 and 17 hold 1000 in little endian and byte 48 holds 24; the data start is their sum,
  // 1024. The values must be in the file's byte order, which is little endian by default here.
  std::vector<uint8_t> value(52, 0);
  value[16] = 0xE8, value[17] = 0x03; // 1000
  value[48] = 24;
  tiff_ifd ifd0;
  ifd0.bytes(64772, value);
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_EQ(fs.data_start, 1024);
  EXPECT_EQ(fs.raw_loader, &bitpacked_12_load_raw);
}

TEST(TiffWalk, ImaconDataTagEndsTheWalk) {
  tiff_ifd later;
  later.ascii(272, "later");
  tiff_ifd ifd0;
  // The size follows from the count: rows of 4090 two-byte samples take 8180 bytes, so 8180 * 3
  // bytes make 3 rows. The value field 0x100 is the data start.
  ifd0.raw(46275, test::tiff_undefined, 8180 * 3, 0x100);
  ifd0.next = &later;
  auto tc = walk(build_tiff(ifd0));
  const file_state& fs = (*tc)->fs;
  EXPECT_EQ(make_of(**tc), "Imacon");
  EXPECT_EQ(fs.data_start, 0x100);
  EXPECT_EQ(fs.sensor_width, 4090);
  EXPECT_EQ(fs.sensor_height, 3);
  // Still empty, so the next directory in the chain was not read.
  EXPECT_STREQ(text(fs.camera_model), "");
}

TEST(TiffWalk, StripOffsetsAndTileOffsets) {
  tiff_ifd sub;
  // Two values take 8 bytes and so lie out of line, which gives them a position in the file that
  // can be checked.
  sub.u32(324, {4, 5});
  tiff_ifd ifd0;
  ifd0.u32(273, {777}).ifds(330, {&sub});
  // Deeper down, tag 324 gives the position of its values.
  auto tc = walk(build_tiff(ifd0));
  int where = (*tc)->fs.data_start;
  // Stops the test here if the position is not past the header, since the read below would then
  // mean nothing.
  ASSERT_GT(where, 8);
  (*tc)->in_file.seek(where, SEEK_SET);
  EXPECT_EQ(read_u32(**tc), 4u);

  tiff_ifd later;
  later.u32(273, {999});
  tiff_ifd top;
  // At the top level a single value is itself the data start. The 999 in the next directory would
  // replace it if the chain went on.
  top.u32(324, {4096});
  top.next = &later;
  EXPECT_EQ((*walk(build_tiff(top)))->fs.data_start, 4096); // and the chain ends
}

TEST(TiffWalk, HeaderRules) {
  // Not a TIFF header: nothing is walked.
  tiff_ifd named;
  named.ascii(271, "Maker");
  std::vector<uint8_t> bad = build_tiff(named);
  bad[0] = 'X', bad[1] = 'X';
  auto not_tiff = walk(bad);
  // The marker is stored even though the header is refused: 'X' is 0x58, twice.
  EXPECT_EQ((*not_tiff)->fs.byte_order, 0x5858);
  EXPECT_EQ(make_of(**not_tiff), "");

  // A strip at offset 8 (a thumbnail TIFF) clears the make, unless DNG.
  tiff_ifd thumb;
  thumb.ascii(271, "Maker").u32(273, {8});
  EXPECT_EQ(make_of(**walk(build_tiff(thumb))), "");

  // A Minolta make is cleared only for a TIFF at the start of the file.
  tiff_ifd minolta;
  minolta.ascii(271, "Konica Minolta");
  EXPECT_EQ(make_of(**walk(build_tiff(minolta))), "");
  // Twelve zero bytes go in front of the TIFF, and the same 12 is passed to build_tiff and to
  // walk, so the header is found where the layout assumed it.
  std::vector<uint8_t> at12(12, 0);
  auto tiff = build_tiff(minolta, true, 12);
  at12.insert(at12.end(), tiff.begin(), tiff.end());
  EXPECT_EQ(make_of(**walk(at12, 12)), "Konica Minolta");
}

TEST(TiffWalk, KodakSubIfdListStopsAtTwo) {
  for (const char* maker : {"Kodak", "KODAK"}) {
    tiff_ifd a, b, c;
    // Each sub-IFD read replaces the width, so the final width tells how many of them were read.
    // "Kodak" stops after b with 2, while "KODAK" goes on to c with 3.
    a.u32(256, {1});
    b.u32(256, {2});
    c.u32(256, {3});
    tiff_ifd ifd0;
    // Kodak files are read once more from offset 12; an entry type of 0
    // there makes that read find no entries.
    ifd0.raw(1, 0, 0, 0).ascii(271, maker).ifds(330, {&a, &b, &c});
    EXPECT_EQ((*walk(build_tiff(ifd0)))->fs.sensor_width, maker[1] == 'o' ? 2 : 3) << maker;
  }
}

TEST(TiffWalk, ExifApexValuesAndKodakSizes) {
  tiff_ifd exif;
  // The plain exposure time of 1/10 comes first and is replaced by the logarithmic value 6 that
  // follows: 2^-6 = 1/64. The aperture value 4 gives 2^(4/2) = 4.
  exif.rational(33434, {{1, 10}})
      .rational(37377, {{6, 1}})
      .rational(37378, {{4, 1}})
      .u32(40962, {1536})
      .u32(40963, {1024});
  tiff_ifd ifd0;
  ifd0.ascii(271, "EASTMAN KODAK COMPANY").ifds(34665, {&exif});
  auto fs_owner = walk(build_tiff(ifd0));
  const file_state& fs = (*fs_owner)->fs;
  EXPECT_FLOAT_EQ(fs.exposure_time, 1.0f / 64);
  EXPECT_FLOAT_EQ(fs.f_number, 4);
  EXPECT_EQ(fs.sensor_width, 1536);
  EXPECT_EQ(fs.sensor_height, 1024);

  tiff_ifd other;
  other.ascii(271, "Canon").ifds(34665, {&exif});
  // The same EXIF directory under another make: its sizes are not taken. Reusing the object is
  // fine because each build keeps its own table of placed directories.
  EXPECT_EQ((*walk(build_tiff(other)))->fs.sensor_width, 0);
}

// The Sony private directory: enciphered with the key of tag 0x7221 and
// holding absolute file offsets.
TEST(TiffWalk, SonyPrivateDirectory) {
  const uint32_t key = 0x12345678, at = 512;
  tiff_ifd inner;
  inner.u16(29443, {0x100, 0x200, 0x300, 0x400}).rational(50714, {{100, 1}, {102, 1}});
  // The block is laid out as if it sat at offset 512 of the final file, with offsets counted from
  // the file's start, because its two black levels are stored out of line.
  std::vector<uint8_t> block = build_ifd(inner, true, at, 0);
  // Rounds the length up to a multiple of four, since the cipher works on 32-bit words; the bytes
  // added are zeros.
  block.resize((block.size() + 3) & ~size_t(3));
  {
    sony_keystream cipher;
    // Enciphers the plain block with the deciphering routine, so the test relies on a second run
    // with the same key undoing the first.
    sony_decipher(cipher, reinterpret_cast<uint32_t*>(block.data()),
                  static_cast<int>(block.size() / 4), 1, key);
  }
  tiff_ifd ifd0;
  ifd0.ascii(271, "SONY").u32(29184, {at}).u32(29185, {static_cast<uint32_t>(block.size())});
  ifd0.u32(29217, {key});
  std::vector<uint8_t> file = build_tiff(ifd0);
  // The file is padded up to the block's offset. If it were already longer, the resize would cut
  // off part of the directory.
  ASSERT_LT(file.size(), at);
  file.resize(at);
  file.insert(file.end(), block.begin(), block.end());
  auto tc = walk(file);
  const file_state& fs = (*tc)->fs;
  // Green comes first, as in WhiteBalanceTags; the black level below is the mean of 100 and 102.
  EXPECT_EQ(fs.camera_mul[1], 0x100);
  EXPECT_EQ(fs.camera_mul[0], 0x200);
  EXPECT_EQ(fs.camera_mul[2], 0x300);
  EXPECT_EQ(fs.camera_mul[3], 0x400);
  EXPECT_EQ(fs.black_level, 101);
  EXPECT_TRUE(std::ranges::equal((*tc)->in_file.bytes(), file)); // the raw file is back in place
}

// Files that point back at themselves, lie about counts or stop early must
// end the walk without reading outside the file.
TEST(TiffHostile, LoopsEnd) {
  tiff_ifd self_sub;
  // Listing itself makes the fixture write the directory's own offset, so following the entry
  // leads back to where the walk already is.
  self_sub.u32(256, {42}).ifds(330, {&self_sub});
  auto a = walk(build_tiff(self_sub));
  EXPECT_EQ((*a)->fs.sensor_width, 42);
  // The nesting counter must return to 0, which shows that each level entered was also left.
  EXPECT_EQ((*a)->ifd_nesting, 0);

  tiff_ifd chain;
  chain.u32(257, {7});
  chain.next = &chain;
  EXPECT_EQ((*walk(build_tiff(chain)))->fs.sensor_height, 7);

  tiff_ifd dng_private;
  dng_private.u32(256, {5}).ifds(50740, {&dng_private});
  EXPECT_EQ((*walk(build_tiff(dng_private)))->fs.sensor_width, 5);

  // Two sub-IFDs that each list both of them many times over.
  tiff_ifd x, y;
  // Half of the 400 pointers name x and half y. Following them freely would multiply the visits by
  // 400 at each level, so a depth limit alone would not end this in reasonable time.
  std::vector<const tiff_ifd*> many(400, &x);
  for (size_t i = 0; i < many.size(); i += 2) many[i] = &y;
  x.u32(256, {1}).ifds(330, many);
  y.u32(257, {2}).ifds(330, many);
  auto b = walk(build_tiff(x));
  EXPECT_EQ((*b)->fs.sensor_width, 1);
  EXPECT_EQ((*b)->fs.tiff_work_left, 0); // the walk ran out of allowance, and ended
}

// A directory whose count runs past the end of the file reads only the
// entries the file holds: the rest are filler, and walking them would spend
// the allowance the rest of the file may need.
TEST(TiffHostile, DirectoryCountPastTheEndCostsOnlyWhatIsThere) {
  auto build = [](uint32_t exif_at) {
    tiff_ifd ifd0;
    ifd0.u32(256, {9}).u32(34665, {exif_at});
    return build_tiff(ifd0, true);
  };
  // Built twice: the first pass gives the file's length, the second stores it as the EXIF offset.
  // A LONG takes the same room whatever its value, so both files are equally long.
  auto file = build(0);
  file = build(static_cast<uint32_t>(file.size()));
  file.push_back(0xFF); // the EXIF directory claims 65535 entries and ends here
  file.push_back(0xFF);
  auto tc = walk(file);
  // The allowance the walk is expected to start from: a fixed part plus two units per byte of the
  // file.
  const int64_t allowance = (*tc)->max_tiff_walk_work + 2 * int64_t(file.size());
  EXPECT_EQ((*tc)->fs.sensor_width, 9);
  // Less than 1000 units may be gone; charging for 65535 claimed entries would use far more.
  EXPECT_GT((*tc)->fs.tiff_work_left, allowance - 1000);
}

TEST(TiffHostile, SonyBlockNamingABlockAgain) {
  // The private directory names its own block again, with key 0.
  const uint32_t at = 256;
  tiff_ifd inner;
  inner.u32(29184, {at}).u32(29185, {64}).u32(29217, {0}).u32(257, {9});
  std::vector<uint8_t> block = build_ifd(inner, true, at, 0);
  // The directory takes 2 + 4 * 12 + 4 = 54 bytes; zeros fill it up to the 64 bytes, or 16 words,
  // that the entries announce.
  block.resize(64);
  sony_keystream cipher;
  sony_decipher(cipher, reinterpret_cast<uint32_t*>(block.data()), 16, 1, 0);
  tiff_ifd ifd0;
  ifd0.u32(29184, {at}).u32(29185, {64}).u32(29217, {0});
  std::vector<uint8_t> file = build_tiff(ifd0);
  file.resize(at);
  file.insert(file.end(), block.begin(), block.end());
  auto tc = walk(file);
  // Shows that the inner directory was really deciphered and read before the repeated reference
  // was met.
  EXPECT_EQ((*tc)->fs.sensor_height, 9);
  EXPECT_EQ((*tc)->ifd_nesting, 0);
  EXPECT_TRUE(std::ranges::equal((*tc)->in_file.bytes(), file));
}

TEST(TiffHostile, CountsAndOffsetsThatLie) {
  tiff_ifd big;
  // The directory holds one valid entry, but claiming 513 makes the walk skip it entirely, so the
  // make is not read.
  big.count_override = 513;
  big.ascii(271, "Never");
  EXPECT_EQ(make_of(**walk(build_tiff(big))), "");

  tiff_ifd far;
  far.raw(271, test::tiff_ascii, 20, 0xFFFFFFF0) // text past the end: the make stays empty
      .raw(330, test::tiff_long, 0xFFFFFFFF, 0x7FFFFFFF)
      .raw(50454, test::tiff_byte, 0xFFFFFFFF, 0x10)
      .raw(291, test::tiff_short, 0xFFFFFFFF, 0x20)
      .raw(33422, test::tiff_byte, 0, 0)
      .raw(50714, test::tiff_rational, 0, 0)
      .u32(256, {77});
  // The honest width entry comes last. Finding 77 shows that the walk got past the false entries
  // before it.
  auto tc = walk(build_tiff(far));
  EXPECT_EQ(make_of(**tc), "");
  EXPECT_EQ((*tc)->fs.sensor_width, 77);
  EXPECT_EQ((*tc)->fs.cfa_pattern, 0xFFFFFFFFu);

  // A private block longer than the file, and one past its end.
  for (uint32_t offset : {0x10u, 0x7FFFFFF0u}) {
    tiff_ifd sony;
    sony.u32(29184, {offset}).u32(29185, {0xFFFFFFFF}).u32(29217, {0});
    std::vector<uint8_t> file = build_tiff(sony);
    auto s = walk(file);
    EXPECT_TRUE(std::ranges::equal((*s)->in_file.bytes(), file));
    EXPECT_EQ((*s)->ifd_nesting, 0);
  }
}

TEST(TiffHostile, EveryTruncationEnds) {
  tiff_ifd exif, sub;
  exif.rational(33434, {{1, 8}}).ascii(36867, "2005:01:02 03:04:05");
  sub.u32(256, {3000}).bytes(33422, {0, 1, 1, 2}, test::tiff_byte);
  tiff_ifd ifd0;
  ifd0.ascii(271, "Maker").ifds(330, {&sub}).ifds(34665, {&exif}).u16(50712, {1, 2, 3, 4});
  std::vector<uint8_t> file = build_tiff(ifd0, false);
  // Tries each length from an empty file to the whole one, so cuts fall inside the header, the
  // entries and the out-of-line values. Shorter files must merely end with the nesting counter at
  // 0; the content is checked for the full length.
  for (size_t n = 0; n <= file.size(); n++) {
    auto tc = walk(std::vector<uint8_t>(file.begin(), file.begin() + static_cast<ptrdiff_t>(n)));
    EXPECT_EQ((*tc)->ifd_nesting, 0);
    if (n == file.size()) {
      EXPECT_EQ((*tc)->fs.sensor_width, 3000);
    }
  }
}

// A time that is incomplete, blank, before 1970 or too late for 32 bits leaves the capture time at
// 0. The reversed text is the first one written back to front, so it must give the same second.
TEST(AsciiTimestamp, Texts) {
  struct {
    std::string bytes;
    time_text order;
    int32_t expected;
  } cases[] = {
      {"2005:01:02 03:04:05", time_text::forward, 1104635045},
      {"50:40:30 20:10:5002", time_text::reversed, 1104635045},
      {"2005:01:02 03:04", time_text::forward, 0},
      {"1969:12:31 23:59:59", time_text::forward, 0},
      {"2100:01:01 00:00:00", time_text::forward, 0}, // beyond 32-bit seconds
      {"    :  :     :  :  ", time_text::forward, 0},
  };
  for (const auto& c : cases) {
    test_context tc(std::vector<uint8_t>(c.bytes.begin(), c.bytes.end()));
    read_ascii_timestamp(*tc, c.order);
    EXPECT_EQ(tc->fs.capture_time, c.expected) << c.bytes;
  }
}

TEST(AsciiTimestamp, FirstOneWins) {
  std::string t = "2005:01:02 03:04:05";
  test_context tc(std::vector<uint8_t>(t.begin(), t.end()));
  // Any time already stored blocks the reader, even one second after the epoch.
  tc->fs.capture_time = 1;
  read_ascii_timestamp(*tc, time_text::forward);
  EXPECT_EQ(tc->fs.capture_time, 1);
  EXPECT_EQ(tc->in_file.tell(), 0); // nothing was read
}

// DateTime is when the file was written (a converter's time), DateTimeOriginal
// when the picture was taken, and OffsetTimeOriginal its zone.
TEST(CaptureTime, OriginalTimeWinsAndItsOffsetGivesUtc) {
  const std::string written = "2020:01:01 00:00:00", shot = "2019:04:01 10:00:00";
  // 2019:04:01 10:00:00 taken as UTC. The rows subtract the zone from it: +05:30 moves it back by
  // 19800 seconds, -08:00 moves it forward by 28800.
  const int32_t shot_utc = 1554112800;
  struct {
    const char* name;
    bool date_time, original;
    const char* offset; // nullptr: no OffsetTimeOriginal
    bool digitized_first;
    int32_t expected;
  } cases[] = {
      {"original beats DateTime", true, true, nullptr, false, shot_utc},
      {"east of UTC", true, true, "+05:30", false, shot_utc - 5 * 3600 - 30 * 60},
      {"west of UTC", false, true, "-08:00", false, shot_utc + 8 * 3600},
      {"blank offset", true, true, "      ", false, shot_utc},
      {"malformed offset", true, true, "+5:30", false, shot_utc},
      {"offset without its time", true, false, "+05:00", false, 1577836800},
      {"original beats Digitized", false, true, "+01:00", true, shot_utc - 3600},
  };
  for (const auto& c : cases) {
    tiff_ifd exif;
    // Puts the digitized time ahead of the original one, so that the original has to replace a
    // value that is already there.
    if (c.digitized_first) exif.ascii(36868, written);
    if (c.original) exif.ascii(36867, shot);
    if (c.offset) exif.ascii(36881, c.offset);
    tiff_ifd ifd0;
    ifd0.ascii(271, "Canon");
    if (c.date_time) ifd0.ascii(306, written);
    ifd0.ifds(34665, {&exif});
    for (bool little : {true, false})
      EXPECT_EQ((*walk(build_tiff(ifd0, little)))->fs.capture_time, c.expected) << c.name;
  }
}

// The first original time and its own offset hold against later directories.
TEST(CaptureTime, FirstOriginalTimeAndItsOffsetHold) {
  // The +02:00 belongs to the second original time, which is not used. Applying it to the first
  // would make the result 7200 seconds too early.
  tiff_ifd exif1, exif2;
  exif1.ascii(36867, "2019:04:01 10:00:00");
  exif2.ascii(36867, "2018:01:01 00:00:00").ascii(36881, "+02:00");
  tiff_ifd ifd1;
  ifd1.ifds(34665, {&exif2});
  tiff_ifd ifd0;
  ifd0.ascii(306, "2020:01:01 00:00:00").ifds(34665, {&exif1});
  ifd0.next = &ifd1;
  EXPECT_EQ((*walk(build_tiff(ifd0)))->fs.capture_time, 1554112800);
}

TEST(TiffWalk, EntriesWholeAndCutOffByTheEnd) {
  // A LONG entry of two values (past its value field, at origin 16 + 0x30)
  // and a SHORT one (in it), 4 bytes into the file, which ends 12, 11, 9 or
  // 6 bytes after the entry's start: bytes past the end read as 0xFF and the
  // file stays at its end.
  struct entry_case {
    unsigned type;
    uint32_t count;
    // Bytes of the 12-byte entry that remain in the file.
    size_t left;
    unsigned tag, read_type;
    uint32_t read_count;
    // Where the value field starts, and where the file position must be after the read: at the
    // out-of-line value for two LONGs, at the field itself for two SHORTs, which fit in it.
    int64_t value_field, position;
  };
  const entry_case cases[] = {
      {4, 2, 12, 0x0111, 4, 2, 12, 16 + 0x30},
      {4, 2, 11, 0x0111, 4, 2, 12, 16 + 0xFF000030LL},
      {4, 2, 9, 0x0111, 4, 2, 12, 16 + 0xFFFFFF30LL},
      {4, 2, 6, 0x0111, 4, 0xFFFF0002, 10, 16 + 0xFFFFFFFFLL},
      {3, 2, 12, 0x0111, 3, 2, 12, 12},
      {3, 2, 9, 0x0111, 3, 2, 12, 12},
  };
  for (const entry_case& c : cases) {
    SCOPED_TRACE("type " + std::to_string(c.type) + ", " + std::to_string(c.left) + " bytes");
    test::byte_writer b(true);
    // Four filler bytes, then the entry. Its value field starts at 4 + 8 = 12. With 11 bytes left,
    // the top byte of the offset 0x30 is missing and reads as 0xFF, giving 0xFF000030.
    b.u32(0).u16(0x0111).u16(c.type).u32(c.count).u32(0x30);
    std::vector<uint8_t> file = b.data();
    file.resize(4 + c.left);
    test_context t(file);
    // No header is parsed in this test, so the byte order must be set by hand before the entry is
    // read.
    t->fs.byte_order = 0x4949;
    t->in_file.seek(4, SEEK_SET);
    const tiff_entry e = read_tiff_entry(*t, 16);
    EXPECT_EQ(e.tag, c.tag);
    EXPECT_EQ(e.type, c.read_type);
    EXPECT_EQ(e.count, c.read_count);
    // A value field that would begin past the end is reported as the file's end: with 6 bytes left
    // the file is 10 bytes long, and 10 is expected instead of 12.
    EXPECT_EQ(e.value_field, std::min<int64_t>(c.value_field, int64_t(file.size())));
    EXPECT_EQ(t->in_file.tell(), c.position);
  }
}

} // namespace
} // namespace ortix
