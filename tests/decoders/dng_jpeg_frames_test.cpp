// SPDX-License-Identifier: MIT
// JPEG frames under the lossless JPEG compression as cameras write them:
// 12-bit lossy DCT frames, and frames shaped otherwise than their tile (two
// tile rows side by side in one frame line), lossy and lossless.  Lossy
// frames must decode as the reference codec decodes them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "decoders/dng_codecs.h"
#include "decoders/dng_decode.h"
#include "dng_writer.h"
#include "identify/identify.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::decode_dng;
using test::decoded;
using test::dng_file;
using test::dng_spec;
using test::test_context;
using test::write_dng;

bool have_reference_codec() {
  return std::system("command -v jpeg >/dev/null 2>&1") == 0;
}

decoded decode(std::vector<uint8_t> bytes, int threads = 1) {
  return decode_dng(std::move(bytes), threads);
}

// A smooth picture with edges, as a sensor sees one, in 12 bits.
void fill(dng_spec& s) {
  for (uint32_t r = 0; r < s.height; r++)
    for (uint32_t c = 0; c < s.width; c++)
      s.values.push_back((r * 53 + c * 29 + (r / 8 + c / 8) % 2 * 900 + (c & 1) * 300) % 4096);
}

// The reference codec's decoding of a frame, as samples in raster order.
std::vector<uint16_t> reference_decoding(const std::vector<uint8_t>& frame) {
  test::temp_dir dir;
  test::write_file(dir / "f.jpg", frame);
  const std::string cmd =
      "jpeg " + (dir / "f.jpg").string() + " " + (dir / "f.pnm").string() + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream in(dir / "f.pnm", std::ios::binary);
  std::string magic;
  uint32_t w = 0, h = 0, maxval = 0;
  in >> magic >> w >> h >> maxval;
  in.get();
  std::vector<uint16_t> out;
  const size_t channels = magic == "P6" ? 3 : 1;
  for (size_t i = 0; i < size_t(w) * h * channels && in; i++) {
    uint16_t v = uint8_t(in.get());
    if (maxval > 255) v = uint16_t(v << 8 | uint8_t(in.get()));
    out.push_back(v);
  }
  return out;
}

// The decoder itself on streams the reference codec makes with its options:
// precision, components, restart intervals.
TEST(DngJpegFrames, DctDecoderMatchesTheReferenceCodecOnItsOptions) {
  if (!have_reference_codec()) GTEST_SKIP() << "the reference JPEG codec (jpeg) is absent";
  struct codec_case {
    const char* name;
    uint32_t bits, components;
    const char* options;
  };
  const codec_case cases[] = {
      {"12-bit, one component", 12, 1, "-q 90"},
      {"12-bit, restarts every three blocks", 12, 1, "-q 90 -z 3"},
      {"8-bit baseline", 8, 1, "-q 75 -bl"},
      {"12-bit, three components, no color transform", 12, 3, "-q 90 -c"},
  };
  const uint32_t width = 37, height = 21; // partial blocks at the edges
  for (const codec_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    const uint32_t top = (1u << c.bits) - 1;
    {
      std::ofstream out(dir / "in.pnm", std::ios::binary);
      out << (c.components == 3 ? "P6\n" : "P5\n") << width << " " << height << "\n" << top << "\n";
      for (uint32_t r = 0; r < height; r++)
        for (uint32_t col = 0; col < width; col++)
          for (uint32_t k = 0; k < c.components; k++) {
            const uint32_t v =
                (r * 97 + col * 41 + k * 700 + (r / 5 + col / 6) % 2 * 900) % (top + 1);
            if (c.bits > 8) out.put(char(v >> 8));
            out.put(char(v & 255));
          }
    }
    const std::string encode = std::string("jpeg ") + c.options + " " + (dir / "in.pnm").string() +
                               " " + (dir / "f.jpg").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(encode.c_str()), 0) << encode;
    const std::vector<uint8_t> frame = test::read_file(dir / "f.jpg");
    const std::vector<uint16_t> ref = reference_decoding(frame);
    const size_t n = size_t(width) * height * c.components;
    ASSERT_EQ(ref.size(), n);
    std::vector<uint16_t> got(n);
    ASSERT_TRUE(decode_dct_jpeg(frame, n, got));
    int worst = 0;
    for (size_t i = 0; i < n; i++) worst = std::max(worst, std::abs(int(ref[i]) - int(got[i])));
    EXPECT_LE(worst, 4);
    // Another count of samples is not this frame.
    EXPECT_FALSE(decode_dct_jpeg(frame, n - 1, got));
  }
}

struct frame_case {
  const char* name;
  uint32_t tile_width, tile_length; // 0: strips of rows_per_strip rows
  uint32_t rows_per_strip;
  bool wide_frames;
};

constexpr frame_case frame_cases[] = {
    {"frames equal to their tiles", 16, 16, 0, false},
    {"frames twice as wide and half as tall", 16, 16, 0, true},
    {"strips, the last one short", 0, 0, 8, false},
};

TEST(DngJpegFrames, TwelveBitLossyFramesDecodeAsTheReferenceCodecDoes) {
  if (!have_reference_codec()) GTEST_SKIP() << "the reference JPEG codec (jpeg) is absent";
  for (const frame_case& c : frame_cases) {
    SCOPED_TRACE(c.name);
    dng_spec s;
    // Edge tiles are partial; the frames hold whole tiles.
    s.width = 40, s.height = 28, s.bits = 12, s.compression = 7, s.lossy_frames = true;
    s.tile_width = c.tile_width, s.tile_length = c.tile_length;
    s.rows_per_strip = c.rows_per_strip, s.wide_frames = c.wide_frames;
    fill(s);
    const dng_file f = write_dng(s);
    ASSERT_EQ(jpeg_frame_of(f.pieces[0]).kind, jpeg_frame_kind::dct);
    decoded d = decode(f.bytes);
    ASSERT_EQ(d.status, 0) << d.tc->err_text();
    ASSERT_FALSE(d.abandoned) << d.tc->err_text();
    const uint32_t across = (s.width + f.piece_width - 1) / f.piece_width;
    int worst = 0, worst_to_source = 0;
    for (size_t i = 0; i < f.pieces.size(); i++) {
      const std::vector<uint16_t> ref = reference_decoding(f.pieces[i]);
      const uint32_t x0 = uint32_t(i % across) * f.piece_width;
      const uint32_t y0 = uint32_t(i / across) * f.piece_rows;
      const uint32_t rows = std::min(f.piece_rows, s.height - y0);
      // The frame's samples fill the piece in raster order.
      ASSERT_GE(ref.size(), size_t(rows) * f.piece_width) << i;
      for (uint32_t r = 0; r < rows; r++)
        for (uint32_t col = 0; col < f.piece_width && x0 + col < s.width; col++) {
          const int want = ref[size_t(r) * f.piece_width + col];
          const int got = d.at(y0 + r, x0 + col);
          worst = std::max(worst, std::abs(want - got));
          const int source = int(s.values[size_t(y0 + r) * s.width + x0 + col]);
          worst_to_source = std::max(worst_to_source, std::abs(source - got));
        }
    }
    // Inverse-DCT rounding differs by a level or two of 4095.
    EXPECT_LE(worst, 4);
    // And the picture is the one coded, not merely some decoding of it.
    EXPECT_LE(worst_to_source, 200);
  }
}

TEST(DngJpegFrames, LosslessFramesTwiceAsWideFillTheirTilesExactly) {
  dng_spec s;
  s.width = 40, s.height = 28, s.bits = 14, s.compression = 7, s.wide_frames = true;
  s.tile_width = s.tile_length = 16;
  fill(s);
  decoded d = decode(write_dng(s).bytes);
  ASSERT_EQ(d.status, 0) << d.tc->err_text();
  ASSERT_FALSE(d.abandoned) << d.tc->err_text();
  int wrong = 0;
  for (uint32_t r = 0; r < s.height; r++)
    for (uint32_t c = 0; c < s.width; c++)
      if (d.at(r, c) != s.values[size_t(r) * s.width + c] && wrong++ < 3)
        ADD_FAILURE() << "at " << r << "," << c << ": " << d.at(r, c) << " instead of "
                      << s.values[size_t(r) * s.width + c];
}

// Patches the height of the first frame of `marker` in the file.
void patch_frame_height(dng_file& f, uint8_t marker, uint16_t height) {
  for (size_t i = 0; i + 6 < f.bytes.size(); i++)
    if (f.bytes[i] == 0xFF && f.bytes[i + 1] == marker) {
      f.bytes[i + 5] = uint8_t(height >> 8), f.bytes[i + 6] = uint8_t(height);
      return;
    }
  FAIL() << "no frame";
}

TEST(DngJpegFrames, FramesWhoseSamplesDoNotFillTheTileAreCorrupt) {
  struct damage_case {
    const char* name;
    bool lossy, wide;
    uint8_t marker;
    uint16_t height;
  };
  const damage_case cases[] = {
      {"lossy frame a row short", true, false, 0xC1, 15},
      {"lossy wide frame a row long", true, true, 0xC1, 9},
      // Tiled lossless frames of other counts keep the placement by their
      // own width; strips are placed by their samples.
      {"lossless wide strip a row short", false, true, 0xC3, 7},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.lossy && !have_reference_codec()) continue;
    dng_spec s;
    s.width = s.height = 32, s.bits = 12, s.compression = 7;
    s.lossy_frames = c.lossy, s.wide_frames = c.wide;
    if (c.lossy)
      s.tile_width = s.tile_length = 16;
    else
      s.rows_per_strip = 16;
    fill(s);
    dng_file f = write_dng(s);
    patch_frame_height(f, c.marker, c.height);
    for (int threads : {1, 4}) {
      decoded d = decode(f.bytes, threads);
      ASSERT_EQ(d.status, 0) << d.tc->err_text();
      EXPECT_TRUE(d.abandoned);
      EXPECT_EQ(d.tc->err_text(), "test.raw: corrupt DNG tile\n");
    }
  }
}

TEST(DngJpegFrames, LossyTilesDecodeAlikeOnAnyNumberOfThreads) {
  if (!have_reference_codec()) GTEST_SKIP() << "the reference JPEG codec (jpeg) is absent";
  dng_spec s;
  s.width = 96, s.height = 64, s.bits = 12, s.compression = 7, s.lossy_frames = true;
  s.tile_width = s.tile_length = 16, s.wide_frames = true;
  fill(s);
  const dng_file f = write_dng(s);
  decoded one = decode(f.bytes, 1), many = decode(f.bytes, 6);
  ASSERT_FALSE(one.abandoned || many.abandoned) << one.tc->err_text() << many.tc->err_text();
  EXPECT_TRUE((**one.tc).fs.pixels == (**many.tc).fs.pixels);
}

} // namespace
} // namespace ortix
