/*
 * Compares the output of the PPM and PSD writers byte by byte with expected headers and samples,
 * then has ImageMagick read the files independently. The 8-bit tests first run the color
 * conversion, because write_ppm takes its white point from the histogram made there. The tests of
 * exact 16-bit output set the pixels directly and skip that step.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "output/writers.h"
#include "processing/picture_fixture.h"
#include "processing/processing.h"

using namespace ortix;
using namespace ortix::test;

namespace {

using bytes = std::vector<uint8_t>;

bytes text_bytes(const std::string& s) {
  return bytes(s.begin(), s.end());
}

// What follows the header; the header length must not exceed the file's size.
bytes body(const bytes& file, size_t header) {
  return bytes(file.begin() + long(header), file.end());
}

// A finished picture: camera colors kept, histogram made by color conversion.
void finished(context& ctx, int width, int height, const std::vector<pixel4>& cells) {
  // The cells are given row by row, width * height of them, and replace those of set_picture
  // before the conversion counts them. Options set by a test afterwards still count, as the writer
  // reads them when it runs.
  set_picture(ctx, width, height, 0);
  ctx.fs.pixels = cells;
  ctx.fs.clip_level = 65535;
  convert_colors(ctx);
}

} // namespace

// A bin spans 8 levels, so bin 32 stands for level 256. With gamma, level 128 gives r = 0.5 and
// 1.099 * 0.732 - 0.099 = 0.7055; times 256 that is 180.6, cut to 180. Results above 255 are held
// at 255, as for level 260.
TEST(WritePpm, DarkPictureGetsTheLowestWhitePoint) {
  // Every cell below bin 32: white = 32, so level 256 is full scale.
  for (int gamma : {0, 1}) {
    test_context t;
    finished(*t, 3, 1, {{0, 1, 128, 0}, {200, 255, 256, 0}, {40, 255, 260, 0}});
    t->fs.use_gamma = gamma;
    bytes out = written(*t, write_ppm);
    const std::string header = "P6\n3 1\n255\n";
    ASSERT_EQ(out.size(), header.size() + 9);
    EXPECT_EQ(bytes(out.begin(), out.begin() + long(header.size())), text_bytes(header));
    // Linear: the level itself.  Gamma: 4.5 r near black, else 1.099 r^0.45 - 0.099.
    bytes want = gamma ? bytes{0, 4, 180, 226, 255, 255, 96, 255, 255}
                       : bytes{0, 1, 128, 200, 255, 255, 40, 255, 255};
    EXPECT_EQ(body(out, header.size()), want) << gamma;
  }
}

TEST(WritePpm, WhitePointIsTheBrightestPercentAndBrightnessScalesIt) {
  // Brightness divides the full-scale level. The diagonal picture has full scale at 8000, so level
  // 800 gives 0.1 * 256 = 25.6, cut to 25; brightness 2 halves full scale to 4000 and gives 51.
  // For the plain picture 0.5 doubles 800 to 1600, which gives 128.
  struct row {
    const char* name;
    int fuji;
    float brightness;
    uint8_t level_800;
  };
  // 200 cells: two at level 8000 (bin 1000), the rest at level 800 (bin 100).
  // 1% is 2 cells, so the white point is bin 100 and level 800 is full
  // scale; a diagonal Fuji picture counts 0.5%, one cell, and takes bin 1000.
  const row cases[] = {
      {"plain", 0, 1, 255},
      {"diagonal fuji", 100, 1, 25},
      {"brightness 2", 100, 2, 51},
      {"brightness 0.5", 0, 0.5f, 128},
  };
  for (const row& c : cases) {
    test_context t;
    std::vector<pixel4> cells(200, pixel4{800, 800, 800, 0});
    cells[0] = cells[1] = {8000, 8000, 8000, 0};
    finished(*t, 20, 10, cells);
    t->fs.use_gamma = 0;
    t->fs.fuji_diag_width = c.fuji;
    t->opt.opt_brightness = c.brightness;
    bytes out = written(*t, write_ppm);
    const size_t header = std::string("P6\n20 10\n255\n").size();
    // Reads the red sample of the sixth pixel, past the two bright ones at the start.
    EXPECT_EQ(out[header + 3 * 5], c.level_800) << c.name;
  }
}

TEST(WritePpm, StretchRepeatsPixelsAndRows) {
  // The levels are so low that the lowest white point applies, and with gamma off the bytes equal
  // the levels. What is left to see is the order of the copies: x repeats a pixel next to itself,
  // y repeats the whole row after it.
  struct row {
    int xs, ys;
    std::string header;
    bytes data;
  };
  const row cases[] = {
      {2, 1, "P6\n4 1\n255\n", {10, 20, 30, 10, 20, 30, 40, 50, 60, 40, 50, 60}},
      {1, 2, "P6\n2 2\n255\n", {10, 20, 30, 40, 50, 60, 10, 20, 30, 40, 50, 60}},
  };
  for (const row& c : cases) {
    test_context t;
    finished(*t, 2, 1, {{10, 20, 30, 0}, {40, 50, 60, 0}});
    t->fs.use_gamma = 0;
    t->fs.x_stretch = c.xs;
    t->fs.y_stretch = c.ys;
    bytes out = written(*t, write_ppm);
    EXPECT_EQ(bytes(out.begin(), out.begin() + long(c.header.size())), text_bytes(c.header));
    EXPECT_EQ(body(out, c.header.size()), c.data);
  }
}

TEST(WritePpm16, BigEndianSamplesAndTheDeclaredMaximum) {
  // In a PPM a maximum below 256 means one byte per sample, so 100 has to be raised for two-byte
  // samples to be read correctly. The declared maximum does not scale the samples: the same twelve
  // bytes are expected in all three cases.
  struct row {
    int white;
    std::string header;
    int white_after;
  };
  const row cases[] = {
      {100, "P6\n2 1\n256\n", 256}, // raised to 256, the field too
      {65520, "P6\n2 1\n65520\n", 65520},
      {70000, "P6\n2 1\n65535\n", 70000}, // a PPM declares at most 16 bits
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 2, 1, 0);
    // The fourth value, 9, must not turn up in the output.
    t->fs.pixels = {{0x1234, 0x00FF, 0xFF00, 9}, {1, 2, 0xFFFF, 9}};
    t->fs.white_level = c.white;
    t->fs.x_stretch = 2; // not applied by the 16-bit writers
    bytes out = written(*t, write_ppm16);
    EXPECT_EQ(bytes(out.begin(), out.begin() + long(c.header.size())), text_bytes(c.header));
    EXPECT_EQ(body(out, c.header.size()),
              (bytes{0x12, 0x34, 0x00, 0xFF, 0xFF, 0x00, 0, 1, 0, 2, 0xFF, 0xFF}));
    EXPECT_EQ(t->fs.white_level, c.white_after);
  }
}

TEST(WritePsd, HeaderAndPlanarBigEndianData) {
  test_context t;
  set_picture(*t, 3, 1, 0);
  t->fs.pixels = {{0x1234, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 0xABCD, 9}};
  // Must have no effect: the header still declares one row, and the data is 3 pixels * 3 colors *
  // 2 bytes = 18 bytes.
  t->fs.y_stretch = 2;
  bytes out = written(*t, write_psd);
  const bytes header = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0,
                        0,   3,   0,   16,  0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(out.size(), 40u + 18);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 40), header);
  // Planar order: the whole red plane (0x1234, 4, 7), then green (2, 5, 8), then blue (3, 6,
  // 0xABCD).
  EXPECT_EQ(body(out, 40),
            (bytes{0x12, 0x34, 0, 4, 0, 7, 0, 2, 0, 5, 0, 8, 0, 3, 0, 6, 0xAB, 0xCD}));
}

// Every file the writers produce opens in ImageMagick with its size, depth
// and samples.
TEST(Writers, ImageMagickReadsWhatTheyWrite) {
  if (std::system("command -v identify >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick's identify is not installed";
  // With full scale at 5000 * 8 = 40000, the 8-bit samples are 1000 / 40000 * 256 = 6.4, cut to 6,
  // then 76.8, cut to 76, and 256, held at 255.
  struct row {
    writer_fn writer;
    const char* file;
    int xs;
    std::string want;
  };
  // Pixel (1, 2) holds 1000 12000 40000; the 8-bit writer maps white (bin
  // 5000) to full scale linearly.
  const row cases[] = {
      {write_ppm, "a.ppm", 1, "5 3 8 PPM 6 76 255"},
      {write_ppm, "b.ppm", 2, "10 3 8 PPM 6 76 255"},
      {write_ppm16, "c.ppm", 1, "5 3 16 PPM 1000 12000 40000"},
      {write_psd, "d.psd", 1, "5 3 16 PSD 1000 12000 40000"},
  };
  temp_dir dir;
  for (const row& c : cases) {
    test_context t;
    std::vector<pixel4> cells(15, pixel4{500, 600, 700, 0});
    cells[2 * 5 + 1] = {1000, 12000, 40000, 0};
    cells[0] = {40000, 40000, 40000, 0};
    finished(*t, 5, 3, cells);
    t->fs.use_gamma = 0;
    // Makes the 16-bit PPM declare 65535, so ImageMagick reports 16 bits and returns the samples
    // unscaled.
    t->fs.white_level = 65535;
    t->fs.x_stretch = c.xs;
    std::string path = (dir / c.file).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    c.writer(*t, f);
    // Closed before identify runs, so that buffered data has reached the file.
    std::fclose(f);
    // ImageMagick's fx values run from 0 to 1; multiplying by the format's maximum and rounding
    // brings back the stored integers.
    const char* scale = c.writer == write_ppm ? "255" : "65535";
    // With a stretch of 2, column 1 fills output columns 2 and 3, so the x position is the stretch
    // factor itself.
    std::string px = "p{" + std::to_string(c.xs) + ",2}";
    std::string cmd = "identify -format '%w %h %z %m %[fx:round(" + std::string(scale) + "*" + px +
                      ".r)] %[fx:round(" + scale + "*" + px + ".g)] %[fx:round(" + scale + "*" +
                      px + ".b)]' '" + path + "' 2>&1";
    std::FILE* p = popen(cmd.c_str(), "r");
    ASSERT_TRUE(p);
    std::string got;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) got += buf;
    EXPECT_EQ(pclose(p), 0) << got;
    EXPECT_EQ(got, c.want) << c.file;
  }
}
