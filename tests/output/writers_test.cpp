// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "output/render.h"
#include "output/tiff_writer.h"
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
  set_picture(ctx, width, height, 0);
  ctx.fs.pixels = cells;
  ctx.fs.clip_level = 65535;
  ctx.fs.levels = convert_colors(ctx);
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

// A small picture gets only the curve levels it holds; a large one the
// whole curve.  The same cells tiled into a picture large enough for the
// whole curve, with the same white point (one cell in 64 at the top level),
// must give the same pixels.
TEST(WritePpm, SmallPictureGetsTheLevelsOfTheWholeCurve) {
  constexpr int tile = 8, across = 16, down = 8;
  std::vector<pixel4> small(tile * tile);
  uint32_t seed = 12345;
  for (pixel4& cell : small)
    for (size_t k = 0; k < 3; k++) {
      seed = seed * 1103515245 + 12345;
      cell[k] = uint16_t(seed >> 16);
    }
  small[27] = {65535, 65535, 65535, 0};
  std::vector<pixel4> large(size_t(tile * across) * size_t(tile * down));
  for (int y = 0; y < tile * down; y++)
    for (int x = 0; x < tile * across; x++)
      large[size_t(y * tile * across + x)] = small[size_t((y % tile) * tile + x % tile)];
  for (int gamma : {0, 1}) {
    test_context ts, tl;
    finished(*ts, tile, tile, small);
    finished(*tl, tile * across, tile * down, large);
    ts->fs.use_gamma = tl->fs.use_gamma = gamma;
    const bytes out_small = body(written(*ts, write_ppm), std::string("P6\n8 8\n255\n").size());
    const bytes out_large = body(written(*tl, write_ppm), std::string("P6\n128 64\n255\n").size());
    ASSERT_EQ(out_small.size(), size_t(tile * tile * 3));
    ASSERT_EQ(out_large.size(), size_t(tile * across * tile * down * 3));
    for (int y = 0; y < tile * down; y++)
      for (int x = 0; x < tile * across; x++)
        for (int k = 0; k < 3; k++)
          ASSERT_EQ(out_large[size_t((y * tile * across + x) * 3 + k)],
                    out_small[size_t(((y % tile) * tile + x % tile) * 3 + k)])
              << "gamma " << gamma << " at " << x << "," << y;
    // The levels are spread over the curve, not all black or white.
    EXPECT_GT(std::set<uint8_t>(out_small.begin(), out_small.end()).size(), 40u) << gamma;
  }
}

// The declared maximum is the scaled white level, at least 256 and at most
// 16 bits; the white level itself is left as it is.
TEST(WritePpm16, BigEndianSamplesAndTheDeclaredMaximum) {
  struct row {
    int white;
    std::string header;
  };
  const row cases[] = {
      {100, "P6\n2 1\n256\n"},
      {65520, "P6\n2 1\n65520\n"},
      {70000, "P6\n2 1\n65535\n"},
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 2, 1, 0);
    t->fs.pixels = {{0x1234, 0x00FF, 0xFF00, 9}, {1, 2, 0xFFFF, 9}};
    t->fs.white_level = c.white;
    bytes out = written(*t, write_ppm16);
    EXPECT_EQ(bytes(out.begin(), out.begin() + long(c.header.size())), text_bytes(c.header));
    EXPECT_EQ(body(out, c.header.size()),
              (bytes{0x12, 0x34, 0x00, 0xFF, 0xFF, 0x00, 0, 1, 0, 2, 0xFF, 0xFF}));
    EXPECT_EQ(t->fs.white_level, c.white);
  }
}

// Header, no profile for the camera's own colors, three big-endian planes;
// the samples are scaled so that the 16-bit PPM's maximum is 65535.
TEST(WritePsd, HeaderAndPlanarBigEndianData) {
  struct row {
    int white;
    std::vector<pixel4> cells;
    bytes data;
  };
  const row cases[] = {
      {65535,
       {{0x1234, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 0xABCD, 9}},
       {0x12, 0x34, 0, 4, 0, 7, 0, 2, 0, 5, 0, 8, 0, 3, 0, 6, 0xAB, 0xCD}},
      // White 4000: 2000 is half of it, 0x8000, rounded; 4000 and above are 65535.
      {4000,
       {{2000, 2, 3, 9}, {4, 5, 6, 9}, {4000, 8, 0xABCD, 9}},
       {0x80, 0x00, 0, 66, 0xFF, 0xFF, 0, 33, 0, 82, 0, 131, 0, 49, 0, 98, 0xFF, 0xFF}},
  };
  for (const row& c : cases) {
    test_context t;
    set_picture(*t, 3, 1, 0);
    t->fs.pixels = c.cells;
    t->fs.white_level = c.white;
    bytes out = written(*t, write_psd);
    const bytes header = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0,
                          0,   3,   0,   16,  0, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(out.size(), 40u + 18);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 40), header);
    EXPECT_EQ(body(out, 40), c.data) << c.white;
  }
}

// An sRGB picture carries its linear profile as image resource 1039: the
// "8BIM" signature, the ID, an empty name padded to two bytes, the size and
// the profile padded to an even size, all counted in the resources' length.
TEST(WritePsd, ProfileIsAnImageResource) {
  test_context t;
  set_picture(*t, 3, 1, 0);
  t->fs.pixels = {{0x1234, 2, 3, 9}, {4, 5, 6, 9}, {7, 8, 0xABCD, 9}};
  t->fs.white_level = 65535;
  t->fs.matrix_ready = 1;
  const bytes out = written(*t, write_psd);
  auto be32 = [&](size_t at) {
    return uint32_t(out[at]) << 24 | uint32_t(out[at + 1]) << 16 | uint32_t(out[at + 2]) << 8 |
           out[at + 3];
  };
  const bytes profile = srgb_icc_profile(true);
  ASSERT_GT(profile.size(), 128u);
  const size_t padded = profile.size() + profile.size() % 2;
  ASSERT_EQ(out.size(), 34 + 12 + padded + 6 + 18);
  EXPECT_EQ(be32(30), 12 + padded);
  EXPECT_EQ(bytes(out.begin() + 34, out.begin() + 42), (bytes{'8', 'B', 'I', 'M', 4, 15, 0, 0}));
  EXPECT_EQ(be32(42), profile.size());
  EXPECT_EQ(bytes(out.begin() + 46, out.begin() + 46 + long(profile.size())), profile);
  const size_t after = 46 + padded;
  EXPECT_EQ(bytes(out.begin() + long(after), out.begin() + long(after) + 6), bytes(6, 0));
  EXPECT_EQ(body(out, after + 6),
            (bytes{0x12, 0x34, 0, 4, 0, 7, 0, 2, 0, 5, 0, 8, 0, 3, 0, 6, 0xAB, 0xCD}));
  // ImageMagick finds the profile where Photoshop keeps it.
  if (std::system("command -v identify >/dev/null 2>&1") != 0) return;
  temp_dir dir;
  const std::string path = (dir / "p.psd").string();
  write_file(path, out);
  std::FILE* p = popen(("identify -format '%[icc:description]' '" + path + "' 2>&1").c_str(), "r");
  ASSERT_TRUE(p);
  char text[256] = {};
  const size_t n = std::fread(text, 1, sizeof text - 1, p);
  pclose(p);
  EXPECT_EQ(std::string(text, n), "Linear sRGB");
}

namespace {

struct shape_case {
  const char* name;
  double aspect;
  int xs, ys;
};

// A dark linear picture in which every 8-bit byte is its 16-bit level, with
// non-square sites or stretches.
void dark_picture(context& ctx, const shape_case& c) {
  std::vector<pixel4> cells;
  for (int i = 0; i < 12; i++)
    cells.push_back({uint16_t(20 * i), uint16_t(200 - 15 * i), uint16_t(7 * i + 3), 0});
  finished(ctx, 4, 3, cells);
  ctx.fs.use_gamma = 0;
  ctx.fs.white_level = 65535;
  ctx.fs.pixel_aspect = c.aspect;
  ctx.fs.x_stretch = c.xs;
  ctx.fs.y_stretch = c.ys;
}

const shape_case shapes[] = {
    {"wide sites", 1.5, 1, 1},
    {"tall sites", 1 / 1.5, 1, 1},
    {"stretched", 1, 2, 3},
    {"wide sites, taller rows", 1.5, 1, 2},
};

} // namespace

// Every writer gives the same shape and the same pixels: the 16-bit PPM
// holds exactly the levels the 8-bit one shows, and the PSD the same samples
// at its own scale.
TEST(Writers, EveryWriterGivesTheSameShapeAndPixels) {
  for (const shape_case& c : shapes) {
    test_context t;
    dark_picture(*t, c);
    const bytes ppm8 = written(*t, write_ppm);
    const bytes ppm16 = written(*t, write_ppm16);
    const bytes psd = written(*t, write_psd);
    const size_t head8 = ppm8.size() - ppm_samples(ppm8).size();
    const std::string header8(ppm8.begin(), ppm8.begin() + long(head8));
    const size_t head16 = ppm16.size() - ppm_samples(ppm16, true).size();
    const std::string header16(ppm16.begin(), ppm16.begin() + long(head16));
    int w = 0, h = 0;
    ASSERT_EQ(std::sscanf(header8.c_str(), "P6 %d %d", &w, &h), 2) << c.name;
    EXPECT_EQ(header16, "P6\n" + std::to_string(w) + " " + std::to_string(h) + "\n65535\n")
        << c.name;
    const bytes body8 = body(ppm8, head8), body16 = body(ppm16, head16);
    ASSERT_EQ(body16.size(), body8.size() * 2) << c.name;
    bool same = true;
    for (size_t i = 0; i < body8.size(); i++)
      same = same && (body16[2 * i] << 8 | body16[2 * i + 1]) == body8[i];
    EXPECT_TRUE(same) << c.name;
    // The PSD: the same height and width, and the planes of the same samples.
    ASSERT_EQ(psd.size(), 40 + body16.size()) << c.name;
    EXPECT_EQ(bytes(psd.begin() + 14, psd.begin() + 22),
              (bytes{0, 0, 0, uint8_t(h), 0, 0, 0, uint8_t(w)}))
        << c.name;
    bytes planes;
    for (size_t k = 0; k < 3; k++)
      for (size_t i = k; i < body8.size(); i += 3) planes.insert(planes.end(), {0, body8[i]});
    EXPECT_EQ(body(psd, 40), planes) << c.name;
  }
}

// Writing changes nothing in the picture: pixels, size, stretches, site
// shape, levels and histogram are as they were, and a second file is the
// same as the first.
TEST(Writers, LeaveThePictureAsItIs) {
  const writer_fn writers[] = {write_ppm, write_ppm16, write_psd, write_tiff, write_tiff16};
  for (writer_fn writer : writers) {
    test_context t;
    dark_picture(*t, shapes[3]);
    t->fs.white_level = 100; // below the 16-bit PPM's least maximum
    const file_state& fs = t->fs;
    const cell_buffer pixels = fs.pixels;
    const level_histogram histogram = fs.levels;
    const bytes first = written(*t, writer);
    EXPECT_EQ(fs.pixels, pixels);
    EXPECT_EQ(fs.image_width, 4);
    EXPECT_EQ(fs.image_height, 3);
    EXPECT_EQ(fs.x_stretch, 1);
    EXPECT_EQ(fs.y_stretch, 2);
    EXPECT_EQ(fs.pixel_aspect, 1.5);
    EXPECT_EQ(fs.white_level, 100);
    EXPECT_TRUE(fs.levels == histogram);
    EXPECT_EQ(written(*t, writer), first);
  }
}

// Every file the writers produce opens in ImageMagick with its size, depth
// and samples.
TEST(Writers, ImageMagickReadsWhatTheyWrite) {
  if (std::system("command -v identify >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "ImageMagick's identify is not installed";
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
      {write_ppm16, "e.ppm", 2, "10 3 16 PPM 1000 12000 40000"},
      {write_psd, "f.psd", 2, "10 3 16 PSD 1000 12000 40000"},
  };
  temp_dir dir;
  for (const row& c : cases) {
    test_context t;
    std::vector<pixel4> cells(15, pixel4{500, 600, 700, 0});
    cells[2 * 5 + 1] = {1000, 12000, 40000, 0};
    cells[0] = {40000, 40000, 40000, 0};
    finished(*t, 5, 3, cells);
    t->fs.use_gamma = 0;
    t->fs.white_level = 65535;
    t->fs.x_stretch = c.xs;
    std::string path = (dir / c.file).string();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    c.writer(*t, f);
    std::fclose(f);
    const char* scale = c.writer == write_ppm ? "255" : "65535";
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

namespace {

// A picture whose output takes several batches of rows, each row and column
// different from its neighbours so that a batch out of place shows.
void tall_picture(context& ctx, int threads) {
  const int width = 1024, height = 1500;
  std::vector<pixel4> cells(size_t(width) * size_t(height));
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++)
      cells[size_t(r) * size_t(width) + size_t(c)] = {uint16_t((r * 37 + c * 11) & 0xFFFF),
                                                      uint16_t((r * 5 + c * 3) & 0x3FFF),
                                                      uint16_t((r ^ c) & 0x0FFF), 0};
  finished(ctx, width, height, cells);
  ctx.fs.white_level = 30000;
  ctx.worker_threads = threads;
}

bytes written_by(const writer_fn writer, int threads) {
  test_context t;
  tall_picture(*t, threads);
  std::FILE* f = std::tmpfile();
  writer(*t, f);
  std::fflush(f);
  bytes out(size_t(std::ftell(f)));
  std::rewind(f);
  const size_t got = std::fread(out.data(), 1, out.size(), f);
  std::fclose(f);
  out.resize(got);
  return out;
}

} // namespace

// The batches of a large picture are made while the one before is written:
// the file is the same as when one thread makes and writes them in turn,
// and the 8-bit body is the rendered rows in order.
TEST(Writers, OverlappedBatchesGiveTheFileOfOneThread) {
  for (writer_fn writer : {write_ppm, write_ppm16, write_psd}) {
    const bytes one = written_by(writer, 1), many = written_by(writer, 3);
    ASSERT_GT(one.size(), size_t(4) << 20); // two batches or more
    EXPECT_TRUE(one == many);
  }
  test_context t;
  tall_picture(*t, 1);
  const rendered_picture pic(*t, render_depth::gamma8, "test");
  bytes rows(pic.row_samples() * size_t(pic.height()));
  for (int64_t y = 0; y < pic.height(); y++)
    pic.row8(y, rows.data() + size_t(y) * pic.row_samples());
  const bytes ppm = written_by(write_ppm, 3);
  EXPECT_TRUE(body(ppm, ppm.size() - rows.size()) == rows);
}

// A write that fails on the writing thread is the writer's failure: the
// stream's error is set and errno says why, as the caller reports it.
TEST(Writers, FailedOverlappedWriteSetsErrno) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  for (writer_fn writer : {write_ppm, write_ppm16, write_psd}) {
    test_context t;
    tall_picture(*t, 3);
    std::FILE* f = std::fopen("/dev/full", "wb");
    ASSERT_TRUE(f);
    errno = 0;
    writer(*t, f);
    EXPECT_EQ(errno, ENOSPC);
    EXPECT_TRUE(std::ferror(f));
    std::fclose(f);
  }
}
