// SPDX-License-Identifier: MIT
// The DNG side of the TIFF walk: the raw image is the full-resolution CFA or
// Linear Raw directory wherever it sits, the other images never leave their
// structure behind, and a DNG keeps its own camera names.
#include <gtest/gtest.h>

#include "parsers/parsers.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::build_tiff;
using test::test_context;
using test::tiff_ifd;

std::unique_ptr<test_context> walk(const tiff_ifd& ifd0) {
  auto tc = std::make_unique<test_context>(build_tiff(ifd0));
  parse_tiff_header(**tc, 0);
  return tc;
}

// An image directory: new-subfile type, size, samples, photometric, strip.
tiff_ifd image(uint32_t subfile, uint32_t width, uint32_t bits, uint32_t photometric,
               uint32_t offset) {
  tiff_ifd d;
  d.u32(254, {subfile})
      .u32(256, {width})
      .u32(257, {width / 2})
      .u16(258, {bits})
      .u16(259, {1})
      .u16(262, {photometric})
      .u32(273, {offset})
      .u16(277, {photometric == 32803 ? 1u : 3u});
  return d;
}

TEST(DngWalk, TheRawImageWinsOverThumbnailsPreviewsAndMasks) {
  // Where the raw image sits, and what surrounds it.
  struct layout {
    const char* name;
    int raw_at; // -1: IFD0, else the index among the sub-IFDs
    std::vector<uint32_t> sub_subfile;
    std::vector<uint32_t> sub_photometric;
  };
  const layout layouts[] = {
      // A preview after the raw image (the walk used to end on it).
      {"raw then preview", 0, {0, 1}, {32803, 6}},
      // A reduced-resolution copy and a transparency mask before it.
      {"copies first", 2, {1, 4, 0}, {32803, 4, 32803}},
      // Linear Raw data; a depth map (type 8) after it.
      {"linear raw", 0, {0, 8}, {34892, 32803}},
      // The raw image in IFD0, previews below it.
      {"raw in IFD0", -1, {1, 1}, {6, 2}},
  };
  for (const layout& l : layouts) {
    SCOPED_TRACE(l.name);
    std::vector<tiff_ifd> subs;
    for (size_t i = 0; i < l.sub_subfile.size(); i++)
      subs.push_back(image(l.sub_subfile[i], 100 + 20 * uint32_t(i), 8, l.sub_photometric[i],
                           1000 + uint32_t(i)));
    int raw_photometric = l.raw_at < 0 ? 32803 : int(l.sub_photometric[size_t(l.raw_at)]);
    tiff_ifd ifd0 = l.raw_at < 0 ? image(0, 400, 14, 32803, 4000) : image(1, 256, 8, 2, 4000);
    std::vector<const tiff_ifd*> children;
    for (const tiff_ifd& s : subs) children.push_back(&s);
    ifd0.ascii(271, "Maker").ascii(272, "Model").ifds(330, children);
    ifd0.bytes(50706, {1, 7, 0, 0}, test::tiff_byte);
    auto tc = walk(ifd0);
    const file_state& fs = (*tc)->fs;
    uint32_t width = l.raw_at < 0 ? 400 : 100 + 20 * uint32_t(l.raw_at);
    EXPECT_EQ(fs.sensor_width, int(width));
    EXPECT_EQ(fs.sensor_height, int(width / 2));
    EXPECT_EQ(fs.photometric, raw_photometric);
    EXPECT_EQ(fs.bits_per_sample, l.raw_at < 0 ? 14 : 8);
    ASSERT_EQ(fs.dng.offsets.size(), 1u);
    EXPECT_EQ(fs.dng.offsets[0], l.raw_at < 0 ? 4000u : 1000u + uint32_t(l.raw_at));
    EXPECT_EQ(fs.samples_per_pixel, raw_photometric == 34892 ? 3 : 1);
  }
}

TEST(DngWalk, TiffFilesWithoutDngVersionKeepTheWalkOrder) {
  tiff_ifd raw = image(0, 200, 12, 32803, 1000), preview = image(1, 64, 8, 6, 2000);
  tiff_ifd ifd0 = image(1, 256, 8, 2, 3000);
  ifd0.ascii(271, "Maker").ifds(330, {&raw, &preview});
  auto tc = walk(ifd0);
  EXPECT_EQ((*tc)->fs.sensor_width, 64); // the last image visited
  EXPECT_FALSE((*tc)->fs.dng.dng_file);
  EXPECT_TRUE((*tc)->fs.dng.offsets.empty());
}

TEST(DngWalk, TileLayoutOfTheRawImage) {
  tiff_ifd raw;
  raw.u32(254, {0})
      .u32(256, {300})
      .u32(257, {200})
      .u16(258, {16})
      .u16(259, {8})
      .u16(262, {32803})
      .u16(317, {34894})
      .u16(322, {256})
      .u16(323, {128})
      .u32(324, {10, 20, 30, 40})
      .u32(325, {1, 2, 3, 4})
      .u16(339, {3})
      .rational(50717, {{1, 1}}, test::tiff_float);
  tiff_ifd ifd0 = image(1, 256, 8, 2, 9000);
  ifd0.ascii(271, "Maker").ifds(330, {&raw}).bytes(50706, {1, 7, 0, 0}, test::tiff_byte);
  auto tc = walk(ifd0);
  const dng_image& d = (*tc)->fs.dng;
  EXPECT_TRUE(d.tiled);
  EXPECT_EQ(d.tile_width, 256u);
  EXPECT_EQ(d.tile_length, 128u);
  EXPECT_EQ(d.offsets, (std::vector<uint32_t>{10, 20, 30, 40}));
  EXPECT_EQ(d.byte_counts, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(d.predictor, 34894);
  EXPECT_EQ(d.sample_format, 3);
  EXPECT_EQ((*tc)->fs.compression, 8);
}

TEST(DngWalk, NamesOfAConvertedFile) {
  struct {
    const char* make;
    const char* model;
    bool dng;
    const char* want_make;
    const char* want_model;
  } cases[] = {
      // A converter's Software no longer clears a DNG's make.
      {"Canon", "Canon EOS 6D", true, "Canon", "Canon EOS 6D"},
      // It still does for other TIFF files.
      {"Canon", "Canon EOS 6D", false, "", "Canon EOS 6D"},
      // UniqueCameraModel stands in for a missing name.
      {nullptr, "Z 9", true, "Nikon Z 9", "Z 9"},
      {"NIKON", nullptr, true, "NIKON", "Nikon Z 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.want_make) + "/" + c.want_model);
    tiff_ifd ifd0 = image(0, 100, 12, 32803, 500);
    if (c.make) ifd0.ascii(271, c.make);
    if (c.model) ifd0.ascii(272, c.model);
    ifd0.ascii(305, "Adobe DNG Converter 17.4");
    if (c.dng) ifd0.bytes(50706, {1, 4, 0, 0}, test::tiff_byte).ascii(50708, "Nikon Z 9");
    auto tc = walk(ifd0);
    EXPECT_STREQ(text((*tc)->fs.camera_make), c.want_make);
    EXPECT_STREQ(text((*tc)->fs.camera_model), c.want_model);
  }
}

} // namespace
} // namespace ortix
