// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>

#include "foveon/foveon.h"
#include "foveon/x3f_fixture.h"
#include "output/thumbnail.h"
#include "parsers/ciff_fixture.h"
#include "parsers/parsers.h"
#include "parsers/tiff_fixture.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::build_tiff;
using test::test_context;
using test::tiff_ifd;
using test::tiff_long;

// A frame header and nothing else: enough for the check, not for a viewer.
std::vector<uint8_t> jpeg_with_frame(uint8_t frame_marker, size_t padding = 0) {
  // The frame header starts at byte 8: marker at 9, length at 10, precision at 12, height at 13
  // and width at 15, here 1 x 1 with one component. Padding goes in before the end mark, so the
  // result is 23 bytes plus the padding and the picture size stays the same.
  std::vector<uint8_t> j = {0xFF, 0xD8,         0xFF, 0xE0, 0x00, 0x04, 0x00, 0x00, // APP0
                            0xFF, frame_marker, 0x00, 0x0B, 0x08, 0x00, 0x01, 0x00,
                            0x01, 0x01,         0x01, 0x11, 0x00};
  j.insert(j.end(), padding, 0);
  j.insert(j.end(), {0xFF, 0xD9});
  return j;
}

// A TIFF whose first directory holds ifd's tags, with blobs appended after
// it; ifd's offsets are those of the blobs.
struct tiff_with_blobs {
  std::vector<uint8_t> file;
  std::vector<uint32_t> offsets;
};
template <class Fill>
tiff_with_blobs make_tiff(const std::vector<std::vector<uint8_t>>& blobs, Fill fill) {
  tiff_with_blobs t;
  t.offsets.assign(blobs.size(), 0);
  // The offsets depend on the directory's size, so the first pass builds it with zeros just to
  // measure it and the second fills in the real ones. This holds only if fill adds values of the
  // same size both times; otherwise the offsets would miss the blobs.
  for (int pass = 0; pass < 2; pass++) {
    tiff_ifd ifd;
    ifd.ascii(271, "Maker");
    fill(ifd, t.offsets);
    t.file = build_tiff(ifd, true);
    uint32_t at = static_cast<uint32_t>(t.file.size());
    for (size_t i = 0; i < blobs.size(); i++) {
      t.offsets[i] = at;
      at += static_cast<uint32_t>(blobs[i].size());
    }
  }
  for (const auto& b : blobs) t.file.insert(t.file.end(), b.begin(), b.end());
  return t;
}

TEST(Thumbnail, TiffPointersAndStrips) {
  const auto jpeg = jpeg_with_frame(0xC0, 40);
  const auto bigger = jpeg_with_frame(0xC2, 400); // progressive
  // The three come to 63, 423 and 4023 bytes. The lossless one is the longest, so it has to be
  // refused for its kind of frame; a comparison of lengths would choose it.
  const auto lossless = jpeg_with_frame(0xC3, 4000);
  std::vector<uint8_t> rgb(6 * 4 * 3 + 5, 7);
  struct row {
    const char* what;
    std::vector<std::vector<uint8_t>> blobs;
    // A plain function pointer, so the lambdas can capture nothing; that is why they build the
    // JPEGs again to get their lengths. The offsets passed in are zero on the first pass.
    void (*fill)(tiff_ifd&, const std::vector<uint32_t>&);
    thumb_format kind;
    size_t blob; // the one expected
  };
  const row cases[] = {
      {"513/514 pointer",
       {jpeg},
       [](tiff_ifd& d, const std::vector<uint32_t>& o) {
         d.u32(513, {o[0]}).u32(514, {uint32_t(jpeg_with_frame(0xC0, 40).size())});
       },
       thumb_format::jpeg,
       0},
      {"JPEG strip, the larger of two wins",
       {jpeg, bigger},
       [](tiff_ifd& d, const std::vector<uint32_t>& o) {
         d.u32(513, {o[0]}).u32(514, {uint32_t(jpeg_with_frame(0xC0, 40).size())});
         d.u16(259, {6}).u32(273, {o[1]}).u32(279, {uint32_t(jpeg_with_frame(0xC2, 400).size())});
       },
       thumb_format::jpeg,
       1},
      {"lossless raw strip refused",
       {jpeg, lossless},
       [](tiff_ifd& d, const std::vector<uint32_t>& o) {
         d.u32(513, {o[0]}).u32(514, {uint32_t(jpeg_with_frame(0xC0, 40).size())});
         d.u16(259, {6}).u32(273, {o[1]}).u32(279, {uint32_t(jpeg_with_frame(0xC3, 4000).size())});
       },
       thumb_format::jpeg,
       0},
      {"RGB strip",
       {rgb},
       [](tiff_ifd& d, const std::vector<uint32_t>& o) {
         d.u16(256, {6}).u16(257, {4}).u16(258, {8, 8, 8}).u16(259, {1}).u16(262, {2});
         d.u16(277, {3}).u32(273, {o[0]}).u32(279, {6 * 4 * 3 + 5});
       },
       thumb_format::rgb8,
       0},
  };
  {
    // Panasonic keeps the JPEG as the value of tag 46.
    tiff_ifd ifd;
    ifd.ascii(271, "Panasonic").bytes(46, jpeg);
    test_context tc(build_tiff(ifd, true));
    parse_tiff_header(*tc, 0);
    EXPECT_EQ(thumbnail_file(*tc), jpeg);
  }
  for (const row& c : cases) {
    auto t = make_tiff(c.blobs, c.fill);
    test_context tc(t.file);
    parse_tiff_header(*tc, 0);
    const file_state& fs = tc->fs;
    ASSERT_EQ(fs.thumb_kind, c.kind) << c.what;
    EXPECT_EQ(fs.thumb_offset, t.offsets[c.blob]) << c.what;
    auto bytes = thumbnail_file(*tc);
    const auto& want = c.blobs[c.blob];
    if (c.kind == thumb_format::jpeg) {
      EXPECT_EQ(bytes, want) << c.what;
      EXPECT_EQ(thumbnail_extension(fs), ".thumb.jpg");
    } else {
      // The rows without the strip's padding, behind a PPM header.
      std::string header = "P6\n6 4\n255\n";
      // 6 x 4 x 3 = 72 bytes of pixels follow an 11-byte header, and the strip's 5 extra bytes
      // must be gone. The check has to stop the test, because the next line reads header.size()
      // bytes from the result.
      ASSERT_EQ(bytes.size(), header.size() + 6 * 4 * 3) << c.what;
      EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + header.size()), header);
      EXPECT_EQ(thumbnail_extension(fs), ".thumb.ppm");
    }
  }
}

TEST(Thumbnail, CiffRecordsAndX3fSections) {
  const auto small = jpeg_with_frame(0xC0, 10), large = jpeg_with_frame(0xC0, 300);
  {
    test::ciff_heap heap;
    // The 323-byte JPEG stands between ones of 33 and 43 bytes, so keeping simply the first or the
    // last record would fail.
    heap.add(0x2008, small).add(0x2007, large).add(0x2008, jpeg_with_frame(0xC0, 20));
    auto file = test::crw_file(heap);
    test_context tc(file);
    parse_ciff_heap(*tc, 26, static_cast<int>(file.size()) - 26);
    EXPECT_EQ(thumbnail_file(*tc), large); // the larger of the thumbnail and the JPEG
  }
  {
    // Processed pictures (type 2): JPEG (format 18) is the preview, RGB
    // rows (format 3) with their padding are not taken.
    auto section = [](uint32_t type, uint32_t format, const std::vector<uint8_t>& data) {
      test::byte_writer b(true);
      b.u32(0x00020000).u32(type).u32(format).u32(8).u32(8).u32(0).bytes(data);
      return test::x3f_section{"IMA2", b.data()};
    };
    // The type 3 section holds the longer JPEG, 323 bytes against 33, yet the type 2 one must be
    // taken, so length alone does not decide.
    auto file =
        test::x3f_file({section(2, 3, std::vector<uint8_t>(8 * 8 * 3 + 8, 1)),
                        section(2, 18, small), section(3, 30, large), test::image_section(16, 16)});
    test_context tc(file);
    parse_x3f_header(*tc);
    EXPECT_EQ(thumbnail_file(*tc), small);
    EXPECT_EQ(tc->fs.sensor_width, 16); // the raw picture is still found
  }
}

TEST(Thumbnail, OffersOutsideTheFileOrNotWhatTheyClaimAreRefused) {
  std::vector<uint8_t> file(200, 0);
  const auto jpeg = jpeg_with_frame(0xC0);
  std::copy(jpeg.begin(), jpeg.end(), file.begin() + 100);
  struct row {
    const char* what;
    thumb_format kind;
    int64_t offset, length;
    int width, height;
  };
  // Measured against the 200-byte file: 100 + 101 is 201, one too many; INT64_MAX plus 100 would
  // overflow, so the bound cannot rest on that sum; 9 bytes stop one byte into the frame header;
  // 10 x 7 x 3 needs 210 bytes.
  const row refused[] = {
      {"past the end", thumb_format::jpeg, 100, 101, 0, 0},
      {"offset past the end", thumb_format::jpeg, 201, 4, 0, 0},
      {"negative offset", thumb_format::jpeg, -1, 50, 0, 0},
      {"wrapping length", thumb_format::jpeg, 100, INT64_MAX, 0, 0},
      {"no JPEG there", thumb_format::jpeg, 0, 100, 0, 0},
      {"JPEG cut before its frame header", thumb_format::jpeg, 100, 9, 0, 0},
      {"RGB rows longer than the data", thumb_format::rgb8, 0, 200, 10, 7},
      {"RGB without a size", thumb_format::rgb8, 0, 200, 0, 7},
  };
  for (const row& c : refused) {
    // A fresh context for each row, so that no earlier offer can affect the next.
    test_context tc(file);
    offer_thumbnail(*tc, c.kind, c.offset, c.length, c.width, c.height);
    EXPECT_EQ(tc->fs.thumb_kind, thumb_format::none) << c.what;
    EXPECT_TRUE(thumbnail_file(*tc).empty()) << c.what;
  }
  test_context tc(file);
  // The same offset as some refused rows, now with the true length of 23: those were refused for
  // their lengths, not for what lies at 100.
  offer_thumbnail(*tc, thumb_format::jpeg, 100, static_cast<int64_t>(jpeg.size()));
  EXPECT_EQ(thumbnail_file(*tc), jpeg);
}

// A baseline frame of the given size, padded to make its length.
std::vector<uint8_t> jpeg_sized(uint16_t width, uint16_t height, size_t padding) {
  std::vector<uint8_t> j = jpeg_with_frame(0xC0, padding);
  // The frame header keeps height before width, high byte first: 683 is 0x02AB, so byte 13 gets
  // 0x02 and byte 14 gets 0xAB. The fixed positions rely on the APP0 segment that jpeg_with_frame
  // writes ahead of the frame.
  j[13] = uint8_t(height >> 8), j[14] = uint8_t(height);
  j[15] = uint8_t(width >> 8), j[16] = uint8_t(width);
  return j;
}

// A DNG holds a thumbnail in IFD0 and its previews beside the raw image; the
// walk ends at the raw image, and the largest picture among the complete
// JPEGs is the preview, whatever its length.
TEST(Thumbnail, DngTakesItsLargestCompleteJpeg) {
  // 623 bytes against 323: a choice by length would take the thumbnail, a choice by picture size
  // the preview.
  const auto thumb = jpeg_sized(256, 171, 600); // longer than the preview
  const auto preview = jpeg_sized(1024, 683, 300);
  struct {
    const char* what;
    uint32_t preview_length; // as the directory states it
    uint32_t subfile_type;
    bool dng;
    size_t expected; // blob index
  } cases[] = {
      {"the preview beside the raw image", uint32_t(preview.size()), 1, true, 1},
      {"a preview running past the end of the file", 100000, 1, true, 0},
      {"a larger picture that is a depth map", uint32_t(preview.size()), 8, true, 0},
      {"not a DNG: the walk's choice", uint32_t(preview.size()), 1, false, 0},
  };
  for (const auto& c : cases) {
    std::vector<uint32_t> offsets(2, 0);
    std::vector<uint8_t> file;
    // As in make_tiff, the first pass only measures. The offsets are 32-bit values whatever they
    // hold, so the second pass leaves the file's size alone. The thumbnail follows the directories
    // and the preview comes right behind it.
    for (int pass = 0; pass < 2; pass++) {
      tiff_ifd raw, second;
      raw.u32(254, {0}).u32(256, {8}).u32(257, {8}).u16(262, {32803}).u16(50717, {4095});
      second.u32(254, {c.subfile_type})
          .u32(256, {1024})
          .u32(257, {683})
          .u16(259, {7})
          .u16(262, {6});
      second.u32(273, {offsets[1]}).u32(279, {c.preview_length});
      tiff_ifd ifd0;
      ifd0.u32(254, {1}).u32(256, {256}).u32(257, {171}).u16(259, {7}).u16(262, {6});
      ifd0.u32(273, {offsets[0]}).u32(279, {uint32_t(thumb.size())}).ascii(271, "Canon");
      // The raw image's directory is listed ahead of the preview's, so a walk that ends there has
      // not seen the preview; a DNG needs a further look for it.
      ifd0.ifds(330, {&raw, &second});
      // The first and the last case differ only in this tag, so it alone must turn on the search
      // for the largest picture.
      if (c.dng) ifd0.bytes(50706, {1, 4, 0, 0}, test::tiff_byte);
      file = build_tiff(ifd0, true);
      offsets[0] = uint32_t(file.size());
      offsets[1] = uint32_t(file.size() + thumb.size());
    }
    file.insert(file.end(), thumb.begin(), thumb.end());
    file.insert(file.end(), preview.begin(), preview.end());
    test_context tc(file);
    parse_tiff_header(*tc, 0);
    EXPECT_EQ(tc->fs.thumb_offset, offsets[c.expected]) << c.what;
    EXPECT_EQ(thumbnail_file(*tc), c.expected ? preview : thumb) << c.what;
  }
}

// A converter keeps the camera's maker note in DNGPrivateData; a Nikon note
// is a TIFF of its own whose preview directory points at the larger JPEG.
TEST(Thumbnail, DngPreviewInTheCopiedNikonNote) {
  const auto thumb = jpeg_sized(256, 171, 600);
  const auto preview = jpeg_sized(640, 424, 200);
  // The byte order of the note only; the DNG around it is little-endian both times, so with false
  // the reader has to change order inside the note.
  for (bool little : {true, false}) {
    std::vector<uint8_t> note_tiff;
    for (int pass = 0; pass < 2; pass++) {
      tiff_ifd preview_ifd, note_ifd0;
      // Offsets in the note count from the start of its own TIFF, so that TIFF's size is the place
      // right behind it, where the preview is appended. On the first pass the size is still 0. The
      // directory states no width or height; the 640 x 424 stands only in the JPEG's frame header.
      preview_ifd.u16(259, {6}).u32(0x201, {uint32_t(note_tiff.size())});
      preview_ifd.u32(0x202, {uint32_t(preview.size())});
      note_ifd0.ascii(1, "0211").ifds(0x11, {&preview_ifd});
      note_tiff = build_tiff(note_ifd0, little);
    }
    test::byte_writer copy(false);
    copy.text("Adobe").u8(0).text("MakN").u32(uint32_t(10 + note_tiff.size() + preview.size()));
    // II or MM tells the note's byte order, while the wrapper itself is written big-endian. The
    // ten bytes from Nikon on stand ahead of the note's TIFF and do not count in its offsets.
    copy.text(little ? "II" : "MM").u32(0).text("Nikon").u8(0).u8(2).u8(0x11).u8(0).u8(0);
    std::vector<uint8_t> priv = copy.data();
    priv.insert(priv.end(), note_tiff.begin(), note_tiff.end());
    priv.insert(priv.end(), preview.begin(), preview.end());
    uint32_t thumb_at = 0;
    std::vector<uint8_t> file;
    for (int pass = 0; pass < 2; pass++) {
      tiff_ifd raw, ifd0;
      raw.u32(254, {0}).u32(256, {8}).u32(257, {8}).u16(262, {32803}).u16(50717, {4095});
      ifd0.u32(254, {1}).u32(256, {256}).u32(257, {171}).u16(259, {7}).u16(262, {6});
      ifd0.u32(273, {thumb_at}).u32(279, {uint32_t(thumb.size())}).ascii(271, "Nikon");
      ifd0.ifds(330, {&raw}).bytes(50706, {1, 4, 0, 0}, test::tiff_byte).bytes(50740, priv);
      file = build_tiff(ifd0, true);
      thumb_at = uint32_t(file.size());
    }
    file.insert(file.end(), thumb.begin(), thumb.end());
    // Where the preview ends up depends on where build_tiff puts the value of tag 50740, so its
    // place is found by its bytes. This gives a position in the whole file, which is what
    // thumb_offset must hold although the note's own offset is relative.
    const auto at = std::search(file.begin(), file.end(), preview.begin(), preview.end());
    ASSERT_NE(at, file.end());
    test_context tc(file);
    parse_tiff_header(*tc, 0);
    EXPECT_EQ(tc->fs.thumb_offset, at - file.begin()) << little;
    EXPECT_EQ(thumbnail_file(*tc), preview) << little;
  }
}

// Each family's preview, as another tool reports its place and size.
TEST(Thumbnail, SamplesOfEachFamily) {
  ORTIX_REQUIRE_SAMPLES();
  struct row {
    const char* file;
    const char* extension;
    int64_t offset; // -1: not checked
    size_t length;
    // Non-zero only for RGB output, where the width also selects the PPM check below.
    int width, height;
  };
  const row cases[] = {
      {"Canon_PowerShotG2_CRW_0304.crw", ".thumb.jpg", -1, 27980, 0, 0},       // CIFF 0x2007
      {"Canon_PowerShotS90_sample.cr2", ".thumb.jpg", 11264, 7291, 0, 0},      // IFD1 513/514
      {"Sony_DSLR-A200_real.arw", ".thumb.jpg", 155683, 552749, 0, 0},         // IFD0 513/514
      {"Nikon_D1_sample_full.nef", ".thumb.ppm", -1, 160 * 120 * 3, 160, 120}, // RGB strip
      {"Fujifilm_S5Pro_exiftool.raf", ".thumb.jpg", 148, 12167, 0, 0},         // RAF header
      {"Sigma_DP2_exiftool.x3f", ".thumb.jpg", 0x108 + 28, 2676, 0, 0},        // X3F section
      {"Panasonic_DMC-LX3_exiftool.rw2", ".thumb.jpg", 0x600, 10785, 0, 0},    // tag 46
      // DNG: the 1024 x 683 preview beside the raw image, not IFD0's thumbnail
      {"Canon_EOS6D_photoprism_lossy.dng", ".thumb.jpg", 145584, 57901, 0, 0},
      // DNG: the 640 x 424 preview of the Nikon note kept in DNGPrivateData
      {"Nikon_Z9_HE_cropped.dng", ".thumb.jpg", 76848, 5893, 0, 0},
  };
  for (const row& c : cases) {
    auto path = test::samples_dir() / c.file;
    auto file = test::read_file(path);
    test::temp_dir dir;
    // Works on a copy in the directory where the output is looked for, so the samples directory
    // gets no new files.
    std::filesystem::copy_file(path, dir / c.file);
    auto r = test::run_ortix({"-e", c.file}, dir.path().string());
    EXPECT_EQ(r.status, 0) << c.file << r.err;
    EXPECT_EQ(r.err, "");
    std::string stem = std::string(c.file).substr(0, std::string(c.file).rfind('.'));
    auto out = test::read_file(dir / (stem + c.extension));
    if (c.width) {
      std::string header =
          "P6\n" + std::to_string(c.width) + " " + std::to_string(c.height) + "\n255\n";
      // For the Nikon D1 row this is 15 + 57600 = 57615 bytes.
      ASSERT_EQ(out.size(), header.size() + c.length) << c.file;
      EXPECT_EQ(std::string(out.begin(), out.begin() + header.size()), header);
    } else {
      ASSERT_EQ(out.size(), c.length) << c.file;
      EXPECT_EQ(out[0], 0xFF);
      EXPECT_EQ(out[1], 0xD8);
      if (c.offset >= 0) {
        // The written JPEG must be an unaltered slice of the raw file.
        EXPECT_TRUE(std::equal(out.begin(), out.end(), file.begin() + c.offset)) << c.file;
      } else {
        // With no place to compare, the end mark at least shows that the length stops where a JPEG
        // ends.
        EXPECT_EQ(out[c.length - 2], 0xFF) << c.file;
        EXPECT_EQ(out[c.length - 1], 0xD9) << c.file;
      }
    }
  }
}

TEST(Thumbnail, CommandLineMessages) {
  ORTIX_REQUIRE_SAMPLES();
  test::temp_dir dir;
  for (const char* f :
       {"Kodak_DC50_DC0010S.kdc", "Pentax_K-7_tika_synthetic.pef", "Canon_EOSM50_exiftool.cr3"})
    std::filesystem::copy_file(test::samples_dir() / f, dir / f);
  // A file without a preview; a preview in a file whose raw data cannot be
  // decoded; an unknown format, whose verdict is printed.
  auto r = test::run_ortix({"-e", "Kodak_DC50_DC0010S.kdc", "Pentax_K-7_tika_synthetic.pef",
                            "Canon_EOSM50_exiftool.cr3"},
                           dir.path().string());
  // The messages come in argument order with none for the Pentax file, and a file that fails must
  // not stop the ones after it.
  EXPECT_EQ(r.err, "Kodak_DC50_DC0010S.kdc has no thumbnail.\n"
                   "Canon_EOSM50_exiftool.cr3: unsupported file format.\n");
  EXPECT_TRUE(std::filesystem::exists(dir / "Pentax_K-7_tika_synthetic.thumb.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir / "Kodak_DC50_DC0010S.thumb.jpg"));
  // -c writes the preview to standard output.
  r = test::run_ortix({"-e", "-c", "Pentax_K-7_tika_synthetic.pef"}, dir.path().string());
  EXPECT_EQ(r.status, 0);
  // Compares with the file the first run wrote, so that run has to come first.
  auto bytes = test::read_file(dir / "Pentax_K-7_tika_synthetic.thumb.jpg");
  EXPECT_EQ(r.out, std::string(bytes.begin(), bytes.end()));
}

} // namespace
} // namespace ortix
