// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <jpeglib.h>

#include "output/thumbnail.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::test_context;

// A small real JPEG (libjpeg writes a JFIF segment first unless told not to).
std::vector<uint8_t> encode_jpeg(bool jfif) {
  jpeg_compress_struct c{};
  jpeg_error_mgr err{};
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &buffer, &size);
  c.image_width = 16;
  c.image_height = 8;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  c.write_JFIF_header = jfif ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(16 * 3);
  for (JDIMENSION y = 0; y < 8; y++) {
    for (size_t i = 0; i < row.size(); i++) row[i] = static_cast<uint8_t>(i * 5 + y * 30);
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&c, rows, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// The JPEG with an Exif segment after SOI whose IFD0 holds one Orientation.
std::vector<uint8_t> with_exif_orientation(std::vector<uint8_t> jpeg, bool little, int value) {
  test::byte_writer tiff(little);
  tiff.text(little ? "II" : "MM").u16(42).u32(8).u16(1);
  tiff.u16(0x0112).u16(3).u32(1).u16(static_cast<uint32_t>(value)).u16(0).u32(0);
  std::vector<uint8_t> seg = {0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
  seg.insert(seg.end(), tiff.data().begin(), tiff.data().end());
  seg[3] = static_cast<uint8_t>(seg.size() - 2);
  jpeg.insert(jpeg.begin() + 2, seg.begin(), seg.end());
  return jpeg;
}

std::string run_command(const std::string& cmd) {
  std::FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "popen failed";
  std::string got;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) got += buf;
  pclose(p);
  return got;
}

bool have(const char* tool) {
  return std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

std::vector<uint8_t> preview_of(const std::vector<uint8_t>& jpeg, int orientation, int flip = -1) {
  // The preview sits behind 100 bytes of other data, as in a raw file.
  std::vector<uint8_t> file(100, 0);
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  test_context tc(file);
  tc->fs.thumb_kind = thumb_format::jpeg;
  tc->fs.thumb_offset = 100;
  tc->fs.thumb_length = static_cast<uint32_t>(jpeg.size());
  tc->fs.orientation = orientation;
  tc->opt.opt_flip = flip;
  return thumbnail_file(*tc);
}

// The preview carries the turn ortix gives the picture, read back by exiftool,
// and its picture data decodes as before.
TEST(ThumbnailOrientation, CarriedInAnExifSegment) {
  if (!have("exiftool") || !have("djpeg")) GTEST_SKIP() << "exiftool or djpeg not installed";
  const std::vector<uint8_t> plain = encode_jpeg(false), jfif = encode_jpeg(true);
  struct {
    const char* what;
    std::vector<uint8_t> jpeg;
    int orientation, flip;
    const char* expected; // exiftool -n -Orientation, "" for none
    bool grows;
  } cases[] = {
      {"no segments: inserted", plain, 6, -1, "6", true},
      {"after the JFIF segment", jfif, 5, -1, "8", true},
      {"turn in degrees", jfif, 270, -1, "8", true},
      {"the user's flip wins", jfif, 0, 3, "3", true},
      {"existing tag set, II", with_exif_orientation(plain, true, 1), 2, -1, "4", false},
      {"existing tag set, MM", with_exif_orientation(jfif, false, 1), 7, -1, "7", false},
      {"upright: left alone", jfif, 0, -1, "", false},
      {"upright sets the file's own tag", with_exif_orientation(plain, false, 6), 0, -1, "1",
       false},
  };
  test::temp_dir dir;
  for (const auto& c : cases) {
    const std::vector<uint8_t> out = preview_of(c.jpeg, c.orientation, c.flip);
    if (c.grows)
      EXPECT_GT(out.size(), c.jpeg.size()) << c.what;
    else
      EXPECT_EQ(out.size(), c.jpeg.size()) << c.what;
    const auto in_path = (dir / "in.jpg").string(), out_path = (dir / "out.jpg").string();
    test::write_file(in_path, c.jpeg);
    test::write_file(out_path, out);
    std::string got = run_command("exiftool -s3 -n -Orientation '" + out_path + "' 2>/dev/null");
    if (!got.empty() && got.back() == '\n') got.pop_back();
    EXPECT_EQ(got, c.expected) << c.what;
    EXPECT_EQ(run_command("djpeg '" + out_path + "' 2>&1 >/dev/null"), "") << c.what;
    EXPECT_EQ(run_command("djpeg '" + out_path + "' 2>/dev/null | sha256sum"),
              run_command("djpeg '" + in_path + "' 2>/dev/null | sha256sum"))
        << c.what;
  }
}

// The preview as the raw file holds it: a damaged segment list gets the
// segment after SOI and is not read past its end.
TEST(ThumbnailOrientation, DamagedSegmentsAreNotReadPast) {
  std::vector<uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE1, 0x40, 0x00, 'E', 'x', 'i', 'f'};
  const std::vector<uint8_t> out = preview_of(jpeg, 6);
  ASSERT_EQ(out.size(), jpeg.size() + 36);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 4),
            (std::vector<uint8_t>{0xFF, 0xD8, 0xFF, 0xE1}));
  EXPECT_EQ(std::vector<uint8_t>(out.end() - 8, out.end()),
            std::vector<uint8_t>(jpeg.begin() + 2, jpeg.end()));
}

} // namespace
} // namespace ortix
