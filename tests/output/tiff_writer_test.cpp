// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <lcms2.h>
#include <string>
#include <thread>
#include <tiffio.h>
#include <unistd.h>

#include "core/readers.h"
#include "output/tiff_fixture.h"
#include "output/tiff_writer.h"
#include "output/writers.h"
#include "processing/picture_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

using bytes = std::vector<uint8_t>;

// A finished 5 x 3 sRGB picture with a gradient, and the shot's metadata.
void finished(context& ctx) {
  set_picture(ctx, 5, 3, 0);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++)
      cell(ctx, r, c) = {uint16_t(100 + 3000 * c + 97 * r), uint16_t(40000 - 5000 * r),
                         uint16_t(0x1234 * (c + 1)), 0};
  file_state& fs = ctx.fs;
  fs.clip_level = 65535;
  fs.white_level = 65535;
  fs.matrix_ready = 1; // the identity: the cells are already sRGB
  fs.levels = convert_colors(ctx);
  set_text(fs.camera_make, "Canon");
  set_text(fs.camera_model, "EOS 350D");
  fs.capture_time = 1104580800; // 2005-01-01 12:00:00 UTC
  fs.exposure_time = 1.0f / 250;
  fs.f_number = 5.6f;
  fs.iso_value = 400;
  fs.focal_length_mm = 35;
}

// Writes the bytes to a file in the test's directory and returns its path, since libtiff and the
// outside tools are given paths. Cases that reuse a name replace the earlier file, so a handle on
// it should be closed first.
std::string save(const temp_dir& dir, const std::string& name, const bytes& data) {
  std::string path = (dir / name).string();
  write_file(path, data);
  return path;
}

// Returns what the command prints, with stderr folded in, so a tool's warning breaks an exact
// comparison and appears in the failure message. The exit status is dropped; callers judge by the
// text alone. A line longer than the buffer arrives in pieces that are joined again.
std::string run_command(const std::string& cmd) {
  std::FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  std::string got;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) got += buf;
  pclose(p);
  return got;
}

// True when the shell command exits with status 0; its output is thrown away.
bool have(const char* check) {
  return std::system((std::string(check) + " >/dev/null 2>&1").c_str()) == 0;
}

} // namespace

// The TIFF holds exactly the pixels of the PPM the same options would write:
// the 8-bit one through the white point and gamma curve, the 16-bit one
// linear with the PPM's maximum at 65535; both stretched alike.  The strips
// are Deflate-compressed with the horizontal predictor.
TEST(WriteTiff, PixelsAreThoseOfThePpm) {
  struct row {
    const char* name;
    writer_fn tiff, ppm;
    int xs, ys, gamma;
    uint16_t bits;
    uint32_t width, height;
  };
  const row cases[] = {
      {"8-bit gamma", write_tiff, write_ppm, 1, 1, 1, 8, 5, 3},
      {"8-bit linear", write_tiff, write_ppm, 1, 1, 0, 8, 5, 3},
      {"8-bit stretched", write_tiff, write_ppm, 2, 3, 1, 8, 10, 9},
      {"16-bit", write_tiff16, write_ppm16, 1, 1, 1, 16, 5, 3},
      {"16-bit stretched", write_tiff16, write_ppm16, 2, 3, 1, 16, 10, 9},
  };
  temp_dir dir;
  for (const row& c : cases) {
    test_context t;
    finished(*t);
    t->fs.x_stretch = c.xs;
    t->fs.y_stretch = c.ys;
    t->fs.use_gamma = c.gamma;
    t->fs.white_level = 50000; // the 16-bit PPM's maximum
    const bytes ppm = written(*t, c.ppm);
    const std::string path = save(dir, "a.tiff", written(*t, c.tiff));
    const tiff_picture got = read_tiff(path);
    ASSERT_TRUE(got.ok) << c.name;
    EXPECT_EQ(got.width, c.width) << c.name;
    EXPECT_EQ(got.height, c.height) << c.name;
    EXPECT_EQ(got.bits, c.bits) << c.name;
    EXPECT_EQ(got.samples, 3) << c.name;
    EXPECT_EQ(got.orientation, ORIENTATION_TOPLEFT) << c.name;
    EXPECT_EQ(got.pixels, c.bits == 16 ? ppm16_at_full_scale(ppm) : ppm_samples(ppm)) << c.name;
    tiff_ptr tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif);
    uint16_t compression = 0, predictor = 0;
    TIFFGetField(tif.get(), TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif.get(), TIFFTAG_PREDICTOR, &predictor);
    EXPECT_EQ(compression, COMPRESSION_ADOBE_DEFLATE) << c.name;
    EXPECT_EQ(predictor, PREDICTOR_HORIZONTAL) << c.name;
  }
}

// A picture taller than one strip, so that rows cross strip boundaries and
// y_stretch repeats a row across them.
TEST(WriteTiff, ManyStripsKeepTheRowsInOrder) {
  test_context t;
  set_picture(*t, 700, 97, 0);
  for (int r = 0; r < 97; r++)
    for (int c = 0; c < 700; c++)
      cell(*t, r, c) = {uint16_t(r * 600 + c), uint16_t(c * 90), uint16_t(r), 0};
  t->fs.clip_level = 65535;
  t->fs.levels = convert_colors(*t);
  t->fs.y_stretch = 2;
  temp_dir dir;
  for (auto pair : {std::pair<writer_fn, writer_fn>{write_tiff, write_ppm},
                    std::pair<writer_fn, writer_fn>{write_tiff16, write_ppm16}}) {
    const tiff_picture got = read_tiff(save(dir, "a.tiff", written(*t, pair.first)));
    ASSERT_TRUE(got.ok);
    const bytes ppm = written(*t, pair.second);
    EXPECT_EQ(got.pixels, pair.first == write_tiff16 ? ppm16_at_full_scale(ppm) : ppm_samples(ppm));
  }
}

// Make, model (as the raw file spells them), timestamp and the program in
// the picture's directory; the shot in the EXIF directory it points at; what
// the file does not tell is left out.
TEST(WriteTiff, MetadataGoesIntoTiffAndExifTags) {
  temp_dir dir;
  for (bool known : {true, false}) {
    test_context t;
    finished(*t);
    set_text(t->fs.file_make, "Canon Inc.");
    set_text(t->fs.file_model, "Canon EOS 350D DIGITAL");
    if (!known) {
      t->fs.file_make = {};
      t->fs.file_model = {};
      t->fs.camera_make = {};
      t->fs.camera_model = {};
      t->fs.capture_time = 0;
      t->fs.exposure_time = t->fs.f_number = t->fs.iso_value = t->fs.focal_length_mm = 0;
    }
    const std::string path = save(dir, "m.tiff", written(*t, write_tiff));
    tiff_ptr tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif);
    char *make = nullptr, *model = nullptr, *when = nullptr, *software = nullptr;
    uint64_t exif = 0;
    const bool has_make = TIFFGetField(tif.get(), TIFFTAG_MAKE, &make) == 1;
    const bool has_model = TIFFGetField(tif.get(), TIFFTAG_MODEL, &model) == 1;
    const bool has_when = TIFFGetField(tif.get(), TIFFTAG_DATETIME, &when) == 1;
    const bool has_exif = TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exif) == 1;
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_SOFTWARE, &software), 1);
    EXPECT_STREQ(software, "ortix " ORTIX_VERSION);
    if (!known) {
      EXPECT_FALSE(has_make || has_model || has_when || has_exif);
      continue;
    }
    ASSERT_TRUE(has_make && has_model && has_when && has_exif);
    EXPECT_STREQ(make, "Canon Inc.");
    EXPECT_STREQ(model, "Canon EOS 350D DIGITAL");
    EXPECT_STREQ(when, "2005:01:01 12:00:00");
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif.get(), exif));
    char* original = nullptr;
    // libtiff hands EXIF rationals back in single precision.
    float exposure = 0, aperture = 0, focal = 0;
    uint16_t iso_count = 0;
    uint16_t* iso = nullptr;
    ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_DATETIMEORIGINAL, &original));
    ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_EXPOSURETIME, &exposure));
    ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_FNUMBER, &aperture));
    ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_FOCALLENGTH, &focal));
    ASSERT_TRUE(TIFFGetField(tif.get(), EXIFTAG_ISOSPEEDRATINGS, &iso_count, &iso));
    EXPECT_STREQ(original, "2005:01:01 12:00:00");
    EXPECT_NEAR(exposure, 1.0 / 250, 1e-6);
    EXPECT_NEAR(aperture, 5.6, 1e-5);
    EXPECT_NEAR(focal, 35, 1e-5);
    ASSERT_EQ(iso_count, 1);
    EXPECT_EQ(iso[0], 400);
  }
}

// The profile says what the pixels are: sRGB's primaries and white in all,
// the curve of the gamma output for it (code 104 is 18% grey, as encoded), a
// straight line for linear output at either depth; no profile when the
// pixels keep the camera's own colors.
TEST(WriteTiff, ProfileHasThePixelsCurve) {
  struct row {
    const char* name;
    writer_fn writer;
    int matrix_ready, gamma;
    int profile; // 0 none, 1 gamma curve, 2 linear
  };
  const row cases[] = {
      {"8-bit", write_tiff, 1, 1, 1},
      {"8-bit linear", write_tiff, 1, 0, 2},
      {"16-bit", write_tiff16, 1, 1, 2},
      {"camera colors", write_tiff, 0, 1, 0},
  };
  cmsHPROFILE reference = cmsCreate_sRGBProfile();
  const auto* ref_red = static_cast<const cmsCIEXYZ*>(cmsReadTag(reference, cmsSigRedColorantTag));
  const auto* ref_blue =
      static_cast<const cmsCIEXYZ*>(cmsReadTag(reference, cmsSigBlueColorantTag));
  cmsHPROFILE xyz = cmsCreateXYZProfile();
  temp_dir dir;
  for (const row& c : cases) {
    test_context t;
    finished(*t);
    t->fs.matrix_ready = c.matrix_ready;
    t->fs.use_gamma = c.gamma;
    const std::string path = save(dir, "p.tiff", written(*t, c.writer));
    tiff_ptr tif(TIFFOpen(path.c_str(), "r"));
    ASSERT_TRUE(tif);
    uint32_t size = 0;
    void* data = nullptr;
    const bool has = TIFFGetField(tif.get(), TIFFTAG_ICCPROFILE, &size, &data) == 1;
    ASSERT_EQ(has, c.profile != 0) << c.name;
    if (!has) continue;
    cmsHPROFILE p = cmsOpenProfileFromMem(data, size);
    ASSERT_TRUE(p) << c.name;
    EXPECT_EQ(cmsGetColorSpace(p), cmsSigRgbData);
    const auto* red = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, cmsSigRedColorantTag));
    const auto* blue = static_cast<const cmsCIEXYZ*>(cmsReadTag(p, cmsSigBlueColorantTag));
    ASSERT_TRUE(red && blue);
    EXPECT_NEAR(red->X, ref_red->X, 1e-3) << c.name;
    EXPECT_NEAR(red->Y, ref_red->Y, 1e-3) << c.name;
    EXPECT_NEAR(blue->Z, ref_blue->Z, 1e-3) << c.name;
    // Grey codes through the color engine to light (Y, white 1).
    const bool wide = c.writer == write_tiff16;
    cmsHTRANSFORM to_xyz = cmsCreateTransform(p, wide ? TYPE_RGB_16 : TYPE_RGB_8, xyz, TYPE_XYZ_DBL,
                                              INTENT_RELATIVE_COLORIMETRIC, 0);
    ASSERT_TRUE(to_xyz) << c.name;
    struct grey {
      unsigned code;
      double gamma_y, linear_y;
    };
    // 1.099 r^0.45 - 0.099 with r x 4.5 below r = 0.018: 104 / 255 is 18%,
    // 30 / 255 is 2.6% and 10 / 255 is on the linear toe.
    const grey greys[] = {{104, 0.180, 104 / 255.0},
                          {30, 0.0264, 30 / 255.0},
                          {10, 10 / 255.0 / 4.5, 10 / 255.0},
                          {255, 1, 1}};
    for (const grey& g : greys) {
      cmsCIEXYZ got{};
      if (wide) {
        const uint16_t rgb[3] = {uint16_t(g.code * 257), uint16_t(g.code * 257),
                                 uint16_t(g.code * 257)};
        cmsDoTransform(to_xyz, rgb, &got, 1);
      } else {
        const uint8_t rgb[3] = {uint8_t(g.code), uint8_t(g.code), uint8_t(g.code)};
        cmsDoTransform(to_xyz, rgb, &got, 1);
      }
      const double want = c.profile == 1 ? g.gamma_y : g.linear_y;
      EXPECT_NEAR(got.Y, want, std::max(0.002, want * 0.02)) << c.name << " code " << g.code;
    }
    cmsDeleteTransform(to_xyz);
    cmsCloseProfile(p);
  }
  cmsCloseProfile(xyz);
  cmsCloseProfile(reference);
}

// Through the program on a real file: the TIFF names the camera as the raw
// file does, while the identify report keeps its normalised names.
TEST(WriteTiff, NikonD1TiffKeepsTheFilesOwnNames) {
  ORTIX_REQUIRE_SAMPLES();
  temp_dir dir;
  std::filesystem::create_symlink(samples_dir() / "Nikon_D1_sample_full.nef", dir / "d1.nef");
  const run_result id = run_ortix({"-i", "d1.nef"}, dir.path().string());
  EXPECT_NE(id.out.find("is a NIKON D1 image"), std::string::npos) << id.out;
  const run_result r = run_ortix({"-T", "d1.nef"}, dir.path().string());
  ASSERT_EQ(r.status, 0) << r.err;
  tiff_ptr tif(TIFFOpen((dir / "d1.tiff").string().c_str(), "r"));
  ASSERT_TRUE(tif);
  char *make = nullptr, *model = nullptr, *software = nullptr;
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_MAKE, &make), 1);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_MODEL, &model), 1);
  ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_SOFTWARE, &software), 1);
  EXPECT_STREQ(make, "NIKON CORPORATION");
  EXPECT_STREQ(model, "NIKON D1");
  EXPECT_STREQ(software, "ortix " ORTIX_VERSION);
}

// The lens the raw file names goes into the EXIF directory as LensModel, as
// the file spells it; a file that names none gets no such tag.
TEST(WriteTiff, LensModelOfTheFileGoesIntoExif) {
  ORTIX_REQUIRE_SAMPLES();
  const struct {
    const char* sample;
    const char* lens; // nullptr: no LensModel
  } cases[] = {
      {"Canon_EOS6D_photoprism_lossy.dng", "EF24-105mm f/4L IS USM"},
      {"Nikon_Z9_HE_cropped.dng", "NIKKOR Z 85mm f/1.2 S"},
      {"Nikon_D1_sample_full.nef", nullptr},
  };
  for (const auto& c : cases) {
    temp_dir dir;
    std::filesystem::create_symlink(samples_dir() / c.sample, dir / "shot.raw");
    const run_result r = run_ortix({"-T", "shot.raw"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << c.sample << ": " << r.err;
    tiff_ptr tif(TIFFOpen((dir / "shot.tiff").string().c_str(), "r"));
    ASSERT_TRUE(tif) << c.sample;
    uint64_t exif = 0;
    ASSERT_EQ(TIFFGetField(tif.get(), TIFFTAG_EXIFIFD, &exif), 1) << c.sample;
    ASSERT_TRUE(TIFFReadEXIFDirectory(tif.get(), exif)) << c.sample;
    char* lens = nullptr;
    const int found = TIFFGetField(tif.get(), EXIFTAG_LENSMODEL, &lens);
    if (c.lens) {
      ASSERT_EQ(found, 1) << c.sample;
      EXPECT_STREQ(lens, c.lens) << c.sample;
    } else {
      EXPECT_EQ(found, 0) << c.sample;
    }
  }
}

// A stream that cannot seek (a pipe) gets the file assembled in memory: the
// same bytes as a file gets.
TEST(WriteTiff, PipeGetsTheSameBytesAsAFile) {
  test_context t;
  finished(*t);
  const bytes to_file = written(*t, write_tiff16);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  bytes through_pipe;
  // Drains the pipe while the writer runs: a pipe holds a limited amount, and a writer that filled
  // it with nobody reading would block for good.
  std::thread reader([&] {
    uint8_t buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
      through_pipe.insert(through_pipe.end(), buf, buf + n);
  });
  std::FILE* out = fdopen(fds[1], "wb");
  ASSERT_TRUE(out);
  write_tiff16(*t, out);
  // Closing the write end is what makes read return 0 and ends the reader's loop, so it has to
  // come before the join. The collected bytes may be looked at only after the join.
  std::fclose(out);
  reader.join();
  close(fds[0]);
  EXPECT_EQ(through_pipe, to_file);
}

// ImageMagick and Pillow read the size, the depth, the camera, the ISO speed
// and the kind of profile.
TEST(WriteTiff, ImageMagickPillowAndExiftoolReadTheFile) {
  const bool magick = have("command -v identify");
  const bool pillow = have("/usr/bin/python3 -c 'import PIL.Image'");
  const bool exiftool = have("command -v exiftool");
  if (!magick && !pillow && !exiftool)
    GTEST_SKIP() << "none of ImageMagick, Pillow and exiftool is installed";
  temp_dir dir;
  for (writer_fn writer : {write_tiff, write_tiff16}) {
    test_context t;
    finished(*t);
    t->fs.x_stretch = 2;
    const bool wide = writer == write_tiff16;
    const std::string path = save(dir, wide ? "w.tiff" : "n.tiff", written(*t, writer));
    const std::string size = "10 3";
    const std::string profile = wide ? "Linear sRGB" : "sRGB primaries, 0.45 curve with linear toe";
    if (magick) {
      const std::string got = run_command("identify -format '%w %h %z|%[tiff:make]|%[tiff:model]|"
                                          "%[exif:ISOSpeedRatings]|%[icc:description]' '" +
                                          path + "'");
      EXPECT_EQ(got, size + (wide ? " 16" : " 8") + "|Canon|EOS 350D|400|" + profile);
      const std::string verbose = run_command("identify -verbose '" + path + "'");
      EXPECT_NE(verbose.find("Profile-icc:"), std::string::npos) << verbose;
      EXPECT_NE(verbose.find("exif:FNumber: 5.6"), std::string::npos) << verbose;
    }
    if (pillow) {
      const std::string script =
          "import io,sys\nfrom PIL import Image, ImageCms\n"
          "im = Image.open(sys.argv[1]); im.load(); e = im.getexif()\n"
          "x = e.get_ifd(0x8769)\n"
          "d = ImageCms.getProfileDescription(ImageCms.ImageCmsProfile("
          "io.BytesIO(im.info['icc_profile']))).strip()\n"
          "print(im.size[0], im.size[1], im.tag_v2[258][0], e[271], e[272], x[34855], d, "
          "sep='|')\n";
      save(dir, "read.py", bytes(script.begin(), script.end()));
      const std::string got =
          run_command("/usr/bin/python3 '" + (dir / "read.py").string() + "' '" + path + "'");
      EXPECT_EQ(got, size.substr(0, size.find(' ')) + "|3|" + (wide ? "16" : "8") +
                         "|Canon|EOS 350D|400|" + profile + "\n");
    }
    if (exiftool) {
      const std::string got =
          run_command("exiftool -s3 -ImageWidth -ImageHeight -BitsPerSample -Compression -Make "
                      "-Model -Software -ISO -FNumber -ProfileDescription '" +
                      path + "'");
      EXPECT_EQ(got, size.substr(0, size.find(' ')) + "\n3\n" + (wide ? "16 16 16" : "8 8 8") +
                         "\nAdobe Deflate\nCanon\nEOS 350D\nortix " ORTIX_VERSION "\n400\n5.6\n" +
                         profile + "\n");
    }
  }
}

// A file that cannot be written (a full disk) ends the file with a message
// instead of passing for a picture.
TEST(WriteTiff, FullDiskIsAFailure) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (writer_fn writer : {write_tiff, write_tiff16}) {
    test_context t;
    finished(*t);
    // Opening this device succeeds and writing to it reports a full disk. Stdio may hold a small
    // file in its buffer, so the error can surface as late as the flush; the writer still has to
    // throw before the fclose below.
    std::FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_TRUE(f);
    EXPECT_THROW(writer(*t, f), abandon_file);
    std::fclose(f);
    const std::string err = t.err_text();
    // Searching backwards from position 0 can match only at the start, so this tests the prefix.
    // The newline count then requires a single line of message.
    EXPECT_EQ(err.rfind("test.raw: TIFF output: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
  }
}
