// SPDX-License-Identifier: MIT
// Identification of TIFF-based files: the DNG path, Nikon files without
// filter data, camera JPEGs and the companion JPEG of headerless files.
#include <gtest/gtest.h>

#include "decoders/decoders.h"
#include "identify/identify.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

tiff_ifd camera_ifd(const std::string& make, const std::string& model) {
  tiff_ifd ifd;
  ifd.ascii(271, make).ascii(272, model).u32(256, {64}).u32(257, {48}).u32(273, {4096});
  return ifd;
}

std::vector<uint8_t> padded(std::vector<uint8_t> bytes, size_t size = 8192) {
  if (bytes.size() < size) bytes.resize(size, 0x40);
  return bytes;
}

// An APP1 EXIF segment around a TIFF structure: FF D8 FF E1, length,
// "Exif\0\0", TIFF header at 12.
std::vector<uint8_t> exif_jpeg(const tiff_ifd& ifd, uint8_t after_segment) {
  auto tiff = build_tiff(ifd, true, 12);
  byte_writer w(false);
  w.u8(0xFF).u8(0xD8).u8(0xFF).u8(0xE1).u16(static_cast<uint32_t>(tiff.size() + 8));
  w.text("Exif").u16(0).bytes(tiff).u8(after_segment).u8(0xDA).fill(64);
  return w.data();
}

} // namespace

TEST(IdentifyTiff, DngGetsItsOwnDecoderAndNoTableMatrix) {
  struct {
    uint32_t compression;
    bool tiled;
    loader_fn loader;
  } cases[] = {{1, false, adobe_dng_load_raw_nc},
               {1, true, dng_load_raw},
               // Lossless JPEG tiles go through the offset list; a strip is
               // one stream of its own.
               {7, true, adobe_dng_load_raw_lossless},
               {7, false, dng_load_raw},
               {8, false, dng_load_raw},
               {99, false, nullptr}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.compression);
    SCOPED_TRACE(c.tiled);
    // A NIKON D70 would get the table's matrix and a Nikon decoder; as DNG it
    // gets neither.
    tiff_ifd ifd = camera_ifd("NIKON CORPORATION", "NIKON D70");
    if (c.tiled) ifd.u16(322, {64}).u16(323, {48}).u32(324, {4096});
    ifd.bytes(50706, {1, 1, 0, 0}, tiff_byte).u16(277, {3}).u16(259, {c.compression});
    ifd.rational(50728, {{1, 2}, {1, 1}, {1, 4}});
    test_context t(padded(build_tiff(ifd)));
    int status = identify_file(*t, identify_scope::full);
    auto& fs = t->fs;
    EXPECT_STREQ(text(fs.camera_model), "D70 DNG");
    EXPECT_EQ(fs.raw_loader, c.loader);
    EXPECT_EQ(fs.cfa_pattern, 0u); // no filter pattern: full-color cells
    EXPECT_EQ(fs.color_count, 3);
    EXPECT_EQ(fs.matrix_ready, 0);
    for (int i = 0; i < 4; i++) EXPECT_EQ(fs.camera_mul[i], fs.pre_mul[i]) << i;
    if (c.loader) {
      EXPECT_EQ(status, 0) << t.err_text();
      if (!c.tiled) {
        EXPECT_EQ(t->in_file.tell(), 4096);
      }
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(t.err_text(), "test.raw: Cannot decode NIKON D70 DNG images.\n");
    }
  }
}

TEST(IdentifyTiff, NikonTiffWithoutFilterDataIsNotRaw) {
  tiff_ifd ifd = camera_ifd("NIKON CORPORATION", "NIKON D70");
  test_context t(padded(build_tiff(ifd)));
  EXPECT_EQ(identify_file(*t, identify_scope::full), 1);
  EXPECT_EQ(t.err_text(), "test.raw: unsupported file format.\n");

  tiff_ifd other = camera_ifd("Canon", "Canon EOS-1D");
  test_context canon(padded(build_tiff(other)));
  identify_file(*canon, identify_scope::full);
  EXPECT_STREQ(text(canon->fs.camera_make), "Canon");
}

TEST(IdentifyTiff, CameraJpegWithRawDataBehindTheExifSegment) {
  tiff_ifd ifd = camera_ifd("Canon", "Canon PowerShot Test");
  // Raw data right after the segment: the EXIF is the raw file's own.
  test_context raw(exif_jpeg(ifd, 0x12));
  identify_file(*raw, identify_scope::full);
  EXPECT_STREQ(text(raw->fs.camera_model), "PowerShot Test");
  EXPECT_EQ(raw.err_text().find("JPEG"), std::string::npos) << raw.err_text();

  // A marker after the segment: an ordinary JPEG picture.
  test_context picture(exif_jpeg(ifd, 0xFF));
  EXPECT_EQ(identify_file(*picture, identify_scope::full), 1);
  EXPECT_EQ(picture.err_text(), "test.raw: Cannot decode Canon PowerShot Test JPEG images.\n");
}

TEST(IdentifyTiff, HeaderlessFileTakesItsMetadataFromTheCompanion) {
  temp_dir dir;
  tiff_ifd ifd;
  ifd.ascii(271, "NIKON").ascii(306, "2004:12:31 23:59:59");
  write_file(dir / "0001DSCN.JPG", exif_jpeg(ifd, 0xFF));
  const std::string raw = (dir / "DSCN0001.RAW").string();
  {
    test_context t(std::vector<uint8_t>(1581060, 0x20), raw);
    t->opt.opt_verbose = 1;
    identify_file(*t, identify_scope::capture_time);
    EXPECT_EQ(t->fs.capture_time, 1104537599);
    EXPECT_STREQ(text(t->fs.camera_model), "E900");
    EXPECT_EQ(t.err_text(), "Reading metadata from " + (dir / "0001DSCN.JPG").string() + "...\n");
  }
  {
    test_context t(std::vector<uint8_t>(1581060, 0x20), (dir / "DSCN0002.RAW").string());
    identify_file(*t, identify_scope::capture_time);
    EXPECT_EQ(t->fs.capture_time, 0);
    EXPECT_EQ(t.err_text(),
              "Failed to read metadata from " + (dir / "0002DSCN.JPG").string() + "\n");
  }
}
