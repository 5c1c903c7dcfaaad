// SPDX-License-Identifier: MIT
// The DNG record the TIFF walk keeps: the raw image directory's level,
// crop and opcode tags, the color tags, and IFD0's orientation.
#include <gtest/gtest.h>

#include "parsers/parsers.h"
#include "parsers/tiff_fixture.h"
#include "processing/dng.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::build_tiff;
using test::test_context;
using test::tiff_ifd;

std::unique_ptr<test_context> walk(std::vector<uint8_t> file) {
  auto tc = std::make_unique<test_context>(std::move(file));
  parse_tiff_header(**tc, 0);
  return tc;
}

const std::vector<uint8_t> list1 = {0, 0, 0, 0};
const std::vector<uint8_t> list2 = {0, 0, 0, 1, 0, 0, 0, 99, 1, 3, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
const std::vector<uint8_t> list3 = {0, 0, 0, 0, 0xAB};

// IFD0 a preview with the color tags, the raw image and a second preview
// among its sub-IFDs.
tiff_ifd* raw_ifd(tiff_ifd& raw, std::vector<uint32_t> linearization) {
  raw.u32(254, {0})
      .u32(256, {8})
      .u32(257, {6})
      .u16(258, {16})
      .u16(262, {32803})
      .u16(274, {3})
      .u16(277, {1})
      .u16(33421, {2, 2})
      .bytes(33422, {0, 1, 1, 2}, test::tiff_byte)
      .u16(50712, linearization)
      .u16(50713, {2, 2})
      .u16(50714, {100, 101, 102, 103})
      .rational(50715, {{1, 2}, {0, 1}, {0, 1}, {0, 1}, {0, 1}, {-1, 2}}, test::tiff_srational)
      .rational(50716, {{1, 4}, {0, 1}, {0, 1}, {0, 1}}, test::tiff_srational)
      .u32(50717, {60000})
      .rational(50718, {{3, 2}, {1, 1}})
      .u16(50719, {1, 0})
      .u16(50720, {4, 3})
      .u32(50829, {1, 1, 5, 7})
      .bytes(51008, list1)
      .bytes(51009, list2)
      .bytes(51022, list3);
  return &raw;
}

TEST(DngTags, RecordComesFromTheRawDirectory) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little);
    std::vector<uint32_t> table(5000);
    for (size_t i = 0; i < table.size(); i++) table[i] = uint32_t(i * 3);
    tiff_ifd raw, preview;
    raw_ifd(raw, table);
    preview.u32(254, {1}).u16(262, {2}).u16(274, {8}).u16(50714, {999});
    tiff_ifd ifd0;
    ifd0.u32(254, {1})
        .u16(262, {2})
        .u16(274, {6})
        .ifds(330, {&raw, &preview})
        .bytes(50706, {1, 4, 0, 0}, test::tiff_byte)
        .rational(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}, {0, 1}, {0, 1}, {0, 1}, {1, 1}},
                  test::tiff_srational)
        .rational(50722, {{2, 1}, {0, 1}, {0, 1}, {0, 1}, {2, 1}, {0, 1}, {0, 1}, {0, 1}, {2, 1}},
                  test::tiff_srational)
        .u16(50778, {17})
        .u16(50779, {21});
    auto tc = walk(build_tiff(ifd0, little));
    const file_state& fs = (*tc)->fs;
    const dng_info& d = fs.dng_tags;
    ASSERT_TRUE(d.have_raw);
    EXPECT_EQ(d.raw.width, 8);
    EXPECT_EQ(d.raw.height, 6);
    EXPECT_EQ(d.raw.photometric, 32803);
    EXPECT_EQ(d.raw.linearization.size(), 5000u);
    EXPECT_EQ(d.raw.linearization[4999], 4999 * 3);
    EXPECT_EQ(d.raw.repeat_rows, 2u);
    EXPECT_EQ(d.raw.repeat_cols, 2u);
    EXPECT_EQ(d.raw.black, (std::vector<double>{100, 101, 102, 103}));
    EXPECT_EQ(d.raw.black_delta_h, (std::vector<double>{0.5, 0, 0, 0, 0, -0.5}));
    EXPECT_EQ(d.raw.black_delta_v, (std::vector<double>{0.25, 0, 0, 0}));
    EXPECT_EQ(d.raw.white, (std::vector<double>{60000}));
    EXPECT_EQ(d.raw.default_scale[0], 1.5);
    EXPECT_EQ(d.raw.default_scale[1], 1);
    EXPECT_TRUE(d.raw.have_crop);
    EXPECT_EQ(d.raw.crop_origin[0], 1);
    EXPECT_EQ(d.raw.crop_size[1], 3);
    EXPECT_TRUE(d.raw.have_active);
    EXPECT_EQ(d.raw.active[3], 7u);
    EXPECT_EQ(d.raw.opcodes[0], list1); // big-endian in either file order
    EXPECT_EQ(d.raw.opcodes[1], list2);
    EXPECT_EQ(d.raw.opcodes[2], list3);
    // The whole table is applied after decoding; the decoders store raw values.
    EXPECT_EQ(fs.tone_curve[4095], 4095);
    // IFD0's orientation holds, not the sub-IFDs' met later.
    EXPECT_EQ(fs.orientation, 6);
    tiff_ifd upright = ifd0;
    upright.entries.erase(upright.entries.begin() + 2); // its 274
    EXPECT_EQ(walk(build_tiff(upright, little))->ctx->fs.orientation, 0);
    ASSERT_TRUE(d.have_color);
    EXPECT_EQ(d.color.matrices, 2);
    EXPECT_EQ(d.color.color_matrix[1][2][2], 2);
    EXPECT_EQ(d.color.illuminant[0], 17);
    EXPECT_EQ(d.color.illuminant[1], 21);
    EXPECT_EQ(fs.matrix_ready, 1);
  }
}

// Two directories that might each be the raw image: the level tags are
// those of the one whose tiles are decoded, the walk's choice, even where
// the photometric tag is a LONG or the other one ends first (a raw-looking
// directory below the raw image).
TEST(DngTags, RecordIsOfTheDirectoryTheWalkChose) {
  for (bool little : {true, false}) {
    SCOPED_TRACE(little);
    tiff_ifd raw, inner, preview;
    inner.u32(254, {0}).u32(256, {4}).u32(257, {2}).u16(262, {32803}).u16(50714, {7});
    raw.u32(254, {0})
        .u32(256, {8})
        .u32(257, {6})
        .u32(262, {32803})
        .u16(50714, {100})
        .ifds(330, {&inner});
    preview.u32(254, {1}).u16(262, {2}).u16(50714, {999});
    tiff_ifd ifd0;
    ifd0.u32(254, {1})
        .u16(262, {2})
        .ifds(330, {&preview, &raw})
        .bytes(50706, {1, 4, 0, 0}, test::tiff_byte);
    auto tc = walk(build_tiff(ifd0, little));
    const file_state& fs = (*tc)->fs;
    ASSERT_GE(fs.dng.raw_ifd, 0);
    ASSERT_TRUE(fs.dng_tags.have_raw);
    EXPECT_EQ(fs.dng_tags.raw.width, 8);
    EXPECT_EQ(fs.dng_tags.raw.height, 6);
    EXPECT_EQ(fs.dng_tags.raw.black, std::vector<double>{100});
  }
}

// Without DNGVersion the walk keeps the fields as it always filled them.
TEST(DngTags, OtherTiffFilesKeepTheirFields) {
  std::vector<uint32_t> table(5000);
  for (size_t i = 0; i < table.size(); i++) table[i] = uint32_t(i * 3);
  tiff_ifd raw;
  raw_ifd(raw, table);
  auto tc = walk(build_tiff(raw));
  const file_state& fs = (*tc)->fs;
  EXPECT_EQ(fs.tone_curve[4095], 4095 * 3);
  EXPECT_EQ(fs.orientation, 3);
  EXPECT_FALSE(fs.dng_tags.have_raw); // no raw image chosen outside a DNG
}

// Counts that do not fit the record or the file leave the tag out.
TEST(DngTags, CountsThatDoNotFitAreIgnored) {
  tiff_ifd raw;
  raw.u32(254, {0})
      .u16(262, {32803})
      .raw(50714, test::tiff_rational, 1000000, 64)
      .raw(51009, test::tiff_undefined, 0x7FFFFFFF, 64)
      .u16(50713, {100, 2}) // beyond the largest repeat pattern
      .rational(50721, {{1, 1}, {0, 1}, {0, 1}, {0, 1}}, test::tiff_srational)
      .u16(50829, {5, 5, 1, 1}) // empty
      .bytes(50706, {1, 4, 0, 0}, test::tiff_byte);
  auto tc = walk(build_tiff(raw));
  const dng_info& d = (*tc)->fs.dng_tags;
  ASSERT_TRUE(d.have_raw);
  EXPECT_TRUE(d.raw.black.empty());
  EXPECT_TRUE(d.raw.opcodes[1].empty());
  EXPECT_EQ(d.raw.repeat_rows, 1u);
  EXPECT_FALSE(d.have_color);
  EXPECT_FALSE(d.raw.have_active);
}

// Found by fuzzing: a table of LONG values past 16 bits, or of negative
// SSHORT values, was converted to 16-bit entries without bounds.
TEST(DngTags, LinearizationEntriesAreClampedToSixteenBits) {
  tiff_ifd longs, signed_shorts;
  longs.u16(262, {32803})
      .u32(50712, {5, 70000, 2579050000u})
      .bytes(50706, {1, 4, 0, 0}, test::tiff_byte);
  signed_shorts.u16(262, {34892})
      .u16(50712, {0xFFFF, 7}, test::tiff_sshort)
      .bytes(50706, {1, 4, 0, 0}, test::tiff_byte);
  EXPECT_EQ(walk(build_tiff(longs))->ctx->fs.dng_tags.raw.linearization,
            (std::vector<uint16_t>{5, 65535, 65535}));
  EXPECT_EQ(walk(build_tiff(signed_shorts))->ctx->fs.dng_tags.raw.linearization,
            (std::vector<uint16_t>{0, 7}));
}

// The walk hands the color tags to the color step in a DNG, and the
// result is what the step gives for that record.
TEST(DngTags, ColorStepRunsOnTheWalkedRecord) {
  tiff_ifd ifd0;
  ifd0.u32(254, {0})
      .u16(262, {32803})
      .bytes(50706, {1, 4, 0, 0}, test::tiff_byte)
      .rational(
          50721,
          {{9, 10}, {-3, 10}, {-1, 10}, {-5, 10}, {14, 10}, {1, 10}, {-1, 10}, {2, 10}, {6, 10}},
          test::tiff_srational)
      .rational(50728, {{1, 2}, {1, 1}, {2, 3}})
      .u16(50778, {21});
  auto tc = walk(build_tiff(ifd0));
  test_context reference;
  reference->fs.dng_tags = (*tc)->fs.dng_tags;
  dng_apply_color(*reference);
  ASSERT_EQ(reference->fs.matrix_ready, 1);
  for (int i = 0; i < 3; i++) {
    EXPECT_FLOAT_EQ((*tc)->fs.pre_mul[i], reference->fs.pre_mul[i]);
    for (int j = 0; j < 3; j++)
      EXPECT_FLOAT_EQ((*tc)->fs.color_matrix[i][j], reference->fs.color_matrix[i][j]);
  }
  EXPECT_FLOAT_EQ((*tc)->fs.pre_mul[0], 2); // 1 / AsShotNeutral, as the report shows
}

} // namespace
} // namespace ortix
