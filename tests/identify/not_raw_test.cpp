// A camera's TIFF-mode picture (8-bit RGB pixels) is not raw data, even for a
// maker whose rule would take any of its files as raw.
#include <gtest/gtest.h>

#include "parsers/tiff_fixture.h"
#include "test_util.h"

using namespace ortix::test;

namespace {

std::vector<uint8_t> olympus_tiff(uint32_t photometric, uint32_t samples, uint32_t bits,
                                  uint32_t compression) {
  tiff_ifd ifd;
  ifd.u32(256, {64}).u32(257, {48}).u16(258, std::vector<uint32_t>(samples, bits));
  ifd.u16(259, {compression}).u16(262, {photometric}).ascii(271, "OLYMPUS OPTICAL CO.,LTD");
  ifd.ascii(272, "C920Z,D450Z").u32(273, {512}).u16(277, {samples});
  auto file = build_tiff(ifd, true);
  file.resize(512 + 64 * 48 * 3, 0x40);
  return file;
}

} // namespace

TEST(NotRaw, RgbTiffPicturesAreRefused) {
  struct variant {
    uint32_t photometric, samples, bits, compression;
    int status;
  };
  const variant cases[] = {
      {2, 3, 8, 1, 1},     // the camera's own RGB picture
      {32803, 1, 8, 1, 0}, // filter-array data of the same camera is decoded
      {2, 3, 16, 1, 0},    // 16-bit samples are what raw TIFFs of some cameras claim
  };
  for (const auto& c : cases) {
    temp_dir dir;
    write_file(dir / "p.tif", olympus_tiff(c.photometric, c.samples, c.bits, c.compression));
    auto r = run_ortix({"-i", "p.tif"}, dir.path().string());
    EXPECT_EQ(r.status, c.status) << c.photometric << " " << c.bits << ": " << r.err;
    if (c.status) {
      EXPECT_EQ(r.err, "p.tif: Cannot decode OLYMPUS C920Z,D450Z images.\n");
    }
  }
}
