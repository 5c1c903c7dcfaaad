// SPDX-License-Identifier: MIT
// The real files of the Fuji, Phase One / Leaf and Sony families: each one
// identifies and decodes, or is refused with the system's message.  Most of
// them are trimmed, so their raw data runs off the end of the file.
#include <gtest/gtest.h>

#include <map>

#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "identify/identify.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::samples_dir;
using ortix::test::test_context;

namespace {

// Identifies the sample and, when that succeeds, decodes it into a half-size
// grid (these pictures are large).
int identify_and_decode(test_context& t, int secondary = 0) {
  t->opt.opt_secondary = secondary;
  if (identify_file(*t, identify_scope::full)) return 1;
  ortix::test::set_picture(*t, t->fs.image_width, t->fs.image_height, t->fs.cfa_pattern, 1);
  t->fs.raw_loader(*t);
  return 0;
}

std::map<uint16_t, size_t> census(const context& ctx) {
  std::map<uint16_t, size_t> n;
  for (const pixel4& p : ctx.fs.pixels)
    for (uint16_t v : p) n[v]++;
  return n;
}

} // namespace

TEST(FujiPhaseSonySamples, FujiSuperCcdTrimmedFileDecodesToEmptyRows) {
  // The S5Pro file keeps its directories but not its raw data: data_start
  // lies past the end, nothing is read and the picture stays black, with the
  // primary and with the secondary samples.
  ORTIX_REQUIRE_SAMPLES();
  const char* name = "Fujifilm_S5Pro_exiftool.raf";
  for (int secondary : {0, 1}) {
    SCOPED_TRACE(secondary);
    test_context t(test::read_file(samples_dir() / name), name);
    ASSERT_EQ(identify_and_decode(t, secondary), 0) << t.err_text();
    EXPECT_EQ(t->fs.raw_loader, &fuji_load_raw);
    EXPECT_GT(t->fs.data_start, t->in_file.length());
    auto n = census(*t);
    EXPECT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0], 4 * t->fs.pixels.size());
    EXPECT_EQ(t.err_text(), "");
  }
}

TEST(FujiPhaseSonySamples, PhaseOneCompressedTrimmedFileDecodesToFiller) {
  // The IIQ file ends in its directory; the compressed rows read past the
  // end are all one bits, which decode to 0xFFFF at every visible site (the
  // four sites of each 2 x 2 block fill the four channels of a cell).
  ORTIX_REQUIRE_SAMPLES();
  const char* name = "Leaf_Credo40_exiftool.iiq";
  test_context t(test::read_file(samples_dir() / name), name);
  ASSERT_EQ(identify_and_decode(t), 0) << t.err_text();
  EXPECT_EQ(t->fs.raw_loader, &phase_one_load_raw_c);
  EXPECT_EQ(t->fs.white_level, 16383);
  auto n = census(*t);
  EXPECT_EQ(n.size(), 1u);
  EXPECT_EQ(n[0xFFFF], 4 * t->fs.pixels.size());
}

TEST(FujiPhaseSonySamples, FilesWithoutADecoderAreRefusedWithTheMessage) {
  ORTIX_REQUIRE_SAMPLES();
  struct refused {
    const char* name;
    const char* message;
  };
  const refused files[] = {
      {"Fujifilm_GFX50R_filetype_header.raf", "unsupported file format.\n"},
      {"Sony_DSLR-A200_real.arw", "Cannot decode SONY DSLR-A200 images.\n"},
      {"Sony_DSLR-A330_sample.arw", "Cannot decode SONY DSLR-A330 images.\n"},
      {"Sony_ILCE-7M3_a7iii.arw", "Cannot decode SONY ILCE-7M3 images.\n"},
      {"Sony_ILME-FX3_real.arw", "Cannot decode SONY ILME-FX3 images.\n"},
      {"Sony_NEX-6_tika_synthetic.arw", "Cannot decode SONY NEX-6 images.\n"},
      {"Sony_ZV-E10_filetype.arw", "Cannot decode SONY ZV-E10 images.\n"},
  };
  for (const refused& f : files) {
    SCOPED_TRACE(f.name);
    test_context t(test::read_file(samples_dir() / f.name), f.name);
    EXPECT_EQ(identify_and_decode(t), 1);
    EXPECT_EQ(t.err_text(), std::string(f.name) + ": " + f.message);
  }
}
