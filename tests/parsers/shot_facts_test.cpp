// SPDX-License-Identifier: MIT
// Shot facts that a container keeps outside the places the common walk reads
// them from: the Panasonic speed in the first directory, the EXIF directory
// of the TIFF structure around a Phase One directory, and the codes of the
// Contax header.  A fact the common source gave is never replaced.
#include <gtest/gtest.h>

#include <string>

#include "parsers/parsers.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

TEST(ShotFacts, PanasonicSpeedFromTheFirstDirectory) {
  struct {
    const char* what;
    bool exif_speed; // an EXIF ISO of 200
    bool exif_first; // the EXIF directory is walked before tag 23
    bool in_sub_ifd; // tag 23 sits in a sub-directory instead
    float iso;
  } cases[] = {
      {"only the first directory has it", false, false, false, 80},
      {"the EXIF value wins when read later", true, false, false, 200},
      {"the EXIF value is kept when read first", true, true, false, 200},
      {"a sub-directory's tag 23 is something else", false, false, true, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tiff_ifd exif, sub;
    exif.rational(33434, {{1, 250}});
    if (c.exif_speed) exif.u16(34855, {200});
    sub.u16(23, {80});
    tiff_ifd ifd0;
    ifd0.ascii(271, "Panasonic").ascii(272, "DMC-LX3");
    if (c.exif_first) ifd0.ifds(34665, {&exif});
    if (c.in_sub_ifd)
      ifd0.ifds(330, {&sub});
    else
      ifd0.u16(23, {80});
    if (!c.exif_first) ifd0.ifds(34665, {&exif});
    test_context t(build_tiff(ifd0, true));
    parse_tiff_header(*t, 0);
    EXPECT_FLOAT_EQ(t->fs.iso_value, c.iso);
    EXPECT_FLOAT_EQ(t->fs.exposure_time, 1 / 250.f);
  }
}

namespace {

// A TIFF header at 0 whose first directory lies behind a Phase One directory
// at offset 8, as IIQ files are laid out.
std::vector<uint8_t> iiq_file(const tiff_ifd& ifd0) {
  byte_writer w(true);
  w.text("II").u16(42).u32(0); // directory offset filled in below
  w.text("IIII").u32(0x52617701).u32(16).u32(0);
  const uint32_t entries[][2] = {{0x108, 120}, {0x109, 80}, {0x10C, 116}, {0x10D, 78}};
  w.u32(4).u32(0);
  for (const auto& e : entries) w.u32(e[0]).u32(0).u32(0).u32(e[1]);
  const size_t at = w.size();
  w.put_u32(4, static_cast<uint32_t>(at));
  w.bytes(build_ifd(ifd0, true, at, 0));
  return w.data();
}

} // namespace

TEST(ShotFacts, PhaseOneTakesThemFromTheSurroundingExifDirectory) {
  tiff_ifd exif;
  exif.rational(33434, {{800, 1000000}})
      .rational(33437, {{560, 100}})
      .u16(34855, {100})
      .ascii(36867, "2013:06:19 15:44:21")
      .rational(37386, {{800, 10}});
  tiff_ifd ifd0;
  ifd0.u32(256, {1}).u32(257, {1}).ascii(271, "Leaf").ascii(272, "Credo 40");
  ifd0.u32(273, {4000}).ifds(34665, {&exif});
  test_context t(iiq_file(ifd0));
  parse_phase_one_header(*t, 8);
  const file_state& fs = t->fs;
  EXPECT_FLOAT_EQ(fs.exposure_time, 0.0008f);
  EXPECT_FLOAT_EQ(fs.f_number, 5.6f);
  EXPECT_FLOAT_EQ(fs.iso_value, 100);
  EXPECT_FLOAT_EQ(fs.focal_length_mm, 80);
  EXPECT_EQ(fs.capture_time, 1371656661);
  // Nothing but the shot facts comes from the TIFF structure.
  EXPECT_STREQ(text(fs.camera_make), "Phase One");
  EXPECT_EQ(fs.sensor_width, 120);
  EXPECT_EQ(fs.sensor_height, 80);
  EXPECT_EQ(fs.image_width, 116);
  EXPECT_EQ(fs.data_start, 0);

  // Without an EXIF directory there is nothing to take.
  tiff_ifd bare;
  bare.ascii(271, "Leaf");
  test_context t2(iiq_file(bare));
  parse_phase_one_header(*t2, 8);
  EXPECT_EQ(t2->fs.iso_value, 0);
  EXPECT_EQ(t2->fs.capture_time, 0);
}

namespace {

// A Contax N Digital header (big-endian 32-bit codes) of the sample's size.
std::vector<uint8_t> contax_file(uint32_t speed, uint32_t exposure, uint32_t aperture,
                                 uint32_t focal) {
  byte_writer w(false);
  w.fill(1).text("70.1 .reV", 24).text("ARECOYK").text(" 03:41:81 61:70:5002");
  w.u32(speed).u32(exposure).u32(84).u32(64).u32(64).u32(86);
  w.fill(88 - w.size()).u32(aperture);
  w.fill(112 - w.size()).u32(focal);
  w.fill(166 - w.size());
  return w.data();
}

std::string line(const std::string& report, const std::string& key) {
  size_t at = report.find(key + ": ");
  if (at == std::string::npos) return "(absent)";
  at += key.size() + 2;
  return report.substr(at, report.find('\n', at) - at);
}

} // namespace

TEST(ShotFacts, ContaxHeaderCodes) {
  struct {
    uint32_t speed, exposure, aperture, focal;
    const char *iso, *shutter, *f_number, *focal_length;
  } cases[] = {
      // The sample's codes.
      {13, 56, 56, 55, "100", "1/125.0 sec", "f/11.3", "55 mm"},
      {7, 80, 32, 28, "25", "1/15.6 sec", "f/4.0", "28 mm"},
      {19, 128, 0, 80, "400", "4.1 sec", "f/0.0", "80 mm"},
      // Codes outside what the camera records leave the facts unknown.
      {6, 0, 1000, 0, "0", "0.0 sec", "f/0.0", "0 mm"},
      {99, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, "0", "0.0 sec", "f/0.0", "0 mm"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.speed);
    temp_dir dir;
    write_file(dir / "shot.raw", contax_file(c.speed, c.exposure, c.aperture, c.focal));
    run_result r = run_ortix({"-i", "-v", "shot.raw"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(line(r.out, "Camera"), "Contax N Digital");
    EXPECT_EQ(line(r.out, "ISO speed"), c.iso);
    EXPECT_EQ(line(r.out, "Shutter"), c.shutter);
    EXPECT_EQ(line(r.out, "Aperture"), c.f_number);
    EXPECT_EQ(line(r.out, "Focal Length"), c.focal_length);
  }
}
