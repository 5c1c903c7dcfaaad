// SPDX-License-Identifier: MIT
// DNG images in tiles and strips: every coding the writer makes decodes to
// the values it wrote (lossless codings exactly, lossy ones as the codecs'
// own tools decode the same pieces), and damaged pieces end the file with a
// message.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "core/readers.h"
#include "decoders/decoders.h"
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

// Builds DNG files in memory from a dng_spec and formula-made samples, decodes them and compares
// the picture sample by sample. Lossless codings are held to expected(), lossy ones to what djpeg
// or djxl makes of the same pieces. Files damaged or patched after writing must pass
// identification and then be abandoned with an exact message. The last test instead runs the
// program on a file on disk and reads the PPM it leaves. A spec needs its size, bits, samples and
// sample format set before fill(), which reads them all.
decoded decode(std::vector<uint8_t> bytes) {
  return decode_dng(std::move(bytes));
}

// The mask is capped at 16 bits, so 32-bit words carry 16-bit values too and expected() can narrow
// them without loss. At row 1, column 1, sample 0 and 14 bits: 131 + 71 + 1 + 40000 = 40203,
// masked to 7435.
uint32_t test_value(uint32_t r, uint32_t c, uint32_t k, uint32_t bits) {
  uint32_t v = r * 131 + c * 71 + k * 977 + (r * c) % 97 + (c & 1) * 40000;
  return v & ((uint32_t(1) << std::min(bits, 16u)) - 1);
}

// Values are multiples of 1/1024 below 1. They need at most ten significant bits, so half and
// 24-bit floats hold them exactly and the comparison can be exact.
float test_float(uint32_t r, uint32_t c, uint32_t k) {
  return float((r * 37 + c * 11 + k * 301) % 1024) / 1024.0f;
}

// Appends in row, column, sample order, the order expected() indexes. A spec must be filled only
// once, as a second call would add to the first.
void fill(dng_spec& s) {
  for (uint32_t r = 0; r < s.height; r++)
    for (uint32_t c = 0; c < s.width; c++)
      for (uint32_t k = 0; k < s.samples; k++) {
        if (s.sample_format == 3)
          s.floats.push_back(test_float(r, c, k));
        else
          s.values.push_back(test_value(r, c, k, s.bits));
      }
}

uint16_t expected(const dng_spec& s, uint32_t r, uint32_t c, uint32_t k) {
  size_t i = (size_t(r) * s.width + c) * s.samples + k;
  if (s.sample_format != 3) return static_cast<uint16_t>(s.values[i]);
  // A white level of 0 stands for full scale at 1.0. With 0.5, a sample of 0.25 gives 32767.5,
  // rounded to 32768, and 0.75 gives 98302.5, clipped to 65535.
  double white = s.white_level > 0 ? s.white_level : 1.0;
  return static_cast<uint16_t>(std::lround(std::min(65535.0, s.floats[i] * 65535.0 / white)));
}

struct lossless_case {
  const char* name;
  uint32_t compression, predictor, bits, sample_format, samples;
  uint32_t tile; // tile width and length; 0: strips
  uint32_t rows_per_strip;
  bool little_endian;
  double white_level;
};

TEST(DngTiles, LosslessCodingsDecodeToTheValuesWritten) {
  const lossless_case cases[] = {
      {"uncompressed 16-bit tiles", 1, 1, 16, 1, 1, 16, 0, true, 0},
      {"uncompressed 12-bit strips", 1, 1, 12, 1, 1, 0, 0, false, 0},
      {"uncompressed float tiles", 1, 1, 32, 3, 3, 16, 0, false, 0},
      {"deflate, differences, tiles", 8, 2, 16, 1, 1, 16, 0, false, 0},
      {"deflate, 8-bit pairs, strips", 8, 34892, 8, 1, 3, 0, 7, true, 0},
      {"deflate, 16-bit fours, tiles", 8, 34893, 16, 1, 3, 32, 0, true, 0},
      {"deflate, 32-bit words", 8, 2, 32, 1, 1, 0, 9, false, 0},
      {"deflate (old code), no predictor", 32946, 1, 14, 1, 1, 16, 0, true, 0},
      {"deflate, half floats in pairs", 8, 34894, 16, 3, 1, 16, 0, true, 0},
      {"deflate, 24-bit floats in fours", 8, 34895, 24, 3, 3, 16, 0, false, 0.5},
      {"deflate, 32-bit floats, strips", 8, 3, 32, 3, 1, 0, 5, false, 2.0},
      {"lossless JPEG strips", 7, 1, 14, 1, 1, 0, 11, true, 0},
      {"JPEG XL 16-bit linear raw", 52546, 1, 16, 1, 3, 32, 0, true, 0},
      {"JPEG XL 12-bit CFA", 52546, 1, 12, 1, 1, 16, 0, false, 0},
      {"JPEG XL float", 52546, 1, 32, 3, 1, 32, 0, true, 0},
  };
  for (const lossless_case& c : cases) {
    SCOPED_TRACE(c.name);
    dng_spec s;
    // Edge tiles and the last strip are partial.
    s.width = 45, s.height = 38;
    s.compression = c.compression, s.predictor = c.predictor, s.bits = c.bits;
    s.sample_format = c.sample_format, s.samples = c.samples;
    // Tiles of 16 make three columns and three rows of pieces over 45 x 38, with 13 real columns
    // in the last and 6 real rows at the bottom. A tile of 0 leaves strips; at 7 rows each the
    // sixth holds only 3.
    s.tile_width = s.tile_length = c.tile;
    s.rows_per_strip = c.rows_per_strip;
    s.little_endian = c.little_endian;
    s.white_level = c.white_level;
    fill(s);
    decoded d = decode(write_dng(s).bytes);
    // A failed ASSERT returns from the whole test, so the remaining cases do not run either.
    ASSERT_EQ(d.status, 0) << d.tc->err_text();
    ASSERT_FALSE(d.abandoned) << d.tc->err_text();
    const file_state& fs = (**d.tc).fs;
    // The raw image, not the thumbnail or the preview.
    ASSERT_EQ(fs.image_width, 45);
    ASSERT_EQ(fs.image_height, 38);
    // Float samples come out scaled to 16 bits, so the white level must follow them, whether the
    // file gave 0.5, 2.0 or none.
    if (c.sample_format == 3) {
      EXPECT_EQ(fs.white_level, 65535);
    }
    // The count rises only on a mismatch, because && stops before it otherwise; the first three
    // are reported and the rest stay silent.
    int wrong = 0;
    for (uint32_t r = 0; r < s.height; r++)
      for (uint32_t col = 0; col < s.width; col++)
        for (uint32_t k = 0; k < s.samples; k++)
          if (d.at(r, col, k) != expected(s, r, col, k) && wrong++ < 3)
            ADD_FAILURE() << "at " << r << "," << col << "," << k << ": " << d.at(r, col, k)
                          << " instead of " << expected(s, r, col, k);
  }
}

// A PNM picture as the codecs' tools write it.
struct pnm {
  uint32_t width = 0, height = 0, channels = 0, maxval = 0;
  std::vector<uint16_t> values;
};

pnm read_pnm(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  pnm out;
  std::string magic;
  in >> magic >> out.width >> out.height >> out.maxval;
  // Skips the single whitespace byte after maxval. Left in place, it would be taken for the first
  // sample and shift all the others.
  in.get();
  out.channels = magic == "P6" ? 3 : 1;
  size_t n = size_t(out.width) * out.height * out.channels;
  for (size_t i = 0; i < n && in; i++) {
    uint16_t v = uint8_t(in.get());
    // Above 255 a PNM sample takes two bytes, high byte first: 0x12, 0x34 reads as 0x1234.
    if (out.maxval > 255) v = uint16_t(v << 8 | uint8_t(in.get()));
    out.values.push_back(v);
  }
  return out;
}

// The name goes into a shell command unquoted, so it has to be a plain word.
bool have_tool(const char* name) {
  return std::system((std::string("command -v ") + name + " >/dev/null 2>&1").c_str()) == 0;
}

// Decodes every piece of f with the tool and compares with the picture.
void compare_with_tool(const dng_spec& s, const dng_file& f, const decoded& d, const char* tool,
                       const char* ext, int tolerance) {
  test::temp_dir dir;
  // Rounds up to count the partial piece at the right edge: 40 columns in pieces of 16 give 55 /
  // 16 = 3.
  uint32_t across = (s.width + f.piece_width - 1) / f.piece_width;
  for (size_t i = 0; i < f.pieces.size(); i++) {
    SCOPED_TRACE(i);
    auto coded = dir / (std::to_string(i) + ext);
    // The extension matters to djxl, which picks its output format by it; djpeg gets -pnm and
    // writes to standard output.
    auto picture = dir / (std::to_string(i) + (s.samples == 3 ? ".ppm" : ".pgm"));
    test::write_file(coded, f.pieces[i]);
    std::string cmd = std::string(tool) == "djpeg"
                          ? "djpeg -pnm " + coded.string() + " >" + picture.string()
                          : std::string(tool) + " " + coded.string() + " " + picture.string() +
                                " >/dev/null 2>&1";
    // In this helper a failed ASSERT ends only the helper; the calling test goes on.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    pnm ref = read_pnm(picture);
    ASSERT_EQ(ref.channels, s.samples);
    // Edge pieces are coded at full width, padding included, so each piece must have the same
    // width.
    ASSERT_EQ(ref.width, f.piece_width);
    // Pieces run left to right, then down. With three across and 16 x 16 pieces, piece 4 starts at
    // column 16, row 16.
    uint32_t x0 = uint32_t(i % across) * f.piece_width, y0 = uint32_t(i / across) * f.piece_rows;
    int wrong = 0;
    // Stops at the image's edge, since the padding of an edge piece has no place in the decoded
    // picture.
    for (uint32_t r = 0; r < ref.height && y0 + r < s.height; r++)
      for (uint32_t c = 0; c < ref.width && x0 + c < s.width; c++)
        for (uint32_t k = 0; k < s.samples; k++) {
          int want = ref.values[(size_t(r) * ref.width + c) * s.samples + k];
          int got = d.at(y0 + r, x0 + c, k);
          if (std::abs(want - got) > tolerance && wrong++ < 3)
            ADD_FAILURE() << "at " << y0 + r << "," << x0 + c << "," << k << ": " << got
                          << " instead of " << want;
        }
  }
}

TEST(DngTiles, LossyJpegTilesMatchDjpeg) {
  if (!have_tool("djpeg")) GTEST_SKIP() << "djpeg absent";
  for (uint32_t samples : {3u, 1u}) {
    SCOPED_TRACE(samples);
    dng_spec s;
    s.width = 40, s.height = 24, s.samples = samples, s.bits = 8, s.compression = 34892;
    s.tile_width = s.tile_length = 16;
    for (uint32_t r = 0; r < s.height; r++)
      for (uint32_t c = 0; c < s.width; c++)
        for (uint32_t k = 0; k < samples; k++)
          s.values.push_back((r * 9 + c * 5 + k * 60 + (r / 4 + c / 4) % 2 * 80) & 255);
    dng_file f = write_dng(s);
    decoded d = decode(f.bytes);
    ASSERT_EQ(d.status, 0) << d.tc->err_text();
    ASSERT_FALSE(d.abandoned) << d.tc->err_text();
    // Tolerance 0 asks for the very samples djpeg gives by default, so a change of inverse DCT or
    // chroma upsampling in the decoder would show here.
    compare_with_tool(s, f, d, "djpeg", ".jpg", 0);
  }
}

TEST(DngTiles, LossyJpegXlTilesMatchDjxl) {
  if (!have_tool("djxl")) GTEST_SKIP() << "djxl absent";
  dng_spec s;
  s.width = 40, s.height = 40, s.samples = 3, s.bits = 16, s.compression = 52546;
  s.tile_width = s.tile_length = 32;
  // A distance above 0 makes the coding lossy, so the source values cannot serve as the reference.
  s.jxl_distance = 2.0f;
  fill(s);
  dng_file f = write_dng(s);
  decoded d = decode(f.bytes);
  ASSERT_EQ(d.status, 0) << d.tc->err_text();
  ASSERT_FALSE(d.abandoned) << d.tc->err_text();
  compare_with_tool(s, f, d, "djxl", ".jxl", 1);
}

TEST(DngTiles, DamagedPiecesEndTheFileWithAMessage) {
  dng_spec base;
  base.width = 32, base.height = 32, base.tile_width = base.tile_length = 16;
  struct damage_case {
    const char* name;
    uint32_t compression, bits;
    // Changes the finished file; the pieces' offsets are known to it.
    void (*damage)(dng_file&);
    const char* message;
  };
  const damage_case cases[] = {
      {"deflate stream garbled", 8, 16,
       [](dng_file& f) {
         // Relies on the last piece ending the file, so its start is found by counting back from
         // the end.
         size_t at = f.bytes.size() - f.pieces.back().size();
         for (size_t i = at + 2; i < f.bytes.size(); i++) f.bytes[i] ^= 0x5A;
       },
       "test.raw: corrupt DNG tile\n"},
      {"JPEG garbled", 34892, 8,
       [](dng_file& f) {
         size_t at = f.bytes.size() - f.pieces.back().size();
         // Overwrites 38 bytes after the two-byte start marker, so the headers that follow it are
         // lost.
         for (size_t i = at + 2; i < at + 40; i++) f.bytes[i] = 0xFF;
       },
       "test.raw: corrupt DNG tile\n"},
      {"JPEG XL garbled", 52546, 16,
       [](dng_file& f) {
         size_t at = f.bytes.size() - f.pieces.back().size();
         for (size_t i = at + 2; i < f.bytes.size(); i++) f.bytes[i] ^= 0xA5;
       },
       "test.raw: corrupt DNG tile\n"},
      {"file cut inside the first piece", 1, 16,
       [](dng_file& f) { f.bytes.resize(f.bytes.size() - f.pieces.back().size() * 3 - 10); },
       "test.raw: DNG raw data lies beyond the end of the file\n"},
  };
  for (const damage_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps fill() from adding to the samples of the case before.
    dng_spec s = base;
    s.compression = c.compression, s.bits = c.bits;
    s.samples = c.compression == 34892 ? 3 : 1;
    fill(s);
    dng_file f = write_dng(s);
    // Damage comes after writing, so the file's offsets and lengths still describe the intact
    // pieces. The cut removes 3 * 512 + 10 = 1546 of the 2048 bytes in four uncompressed tiles,
    // leaving the first ten bytes short.
    c.damage(f);
    decoded d = decode(f.bytes);
    ASSERT_EQ(d.status, 0) << d.tc->err_text();
    EXPECT_TRUE(d.abandoned);
    EXPECT_EQ(d.tc->err_text(), c.message);
  }
}

TEST(DngTiles, PieceLayoutsThatCannotBeRight) {
  dng_spec s;
  s.width = 32, s.height = 32, s.compression = 8, s.tile_width = s.tile_length = 16;
  fill(s);
  std::vector<uint8_t> bytes = write_dng(s).bytes;
  struct {
    const char* name;
    // Width 8 makes 32 / 8 = 4 tiles across and two down, eight in all. Width 0 has to be refused
    // before anything divides by it.
    uint32_t tile_width; // patched into the file
    const char* message;
  } cases[] = {
      // Two tiles across would need eight offsets; the list has four.
      {"tiles too narrow for the list", 8,
       "test.raw: DNG raw data lies beyond the end of the file\n"},
      // One tile far larger than the image.
      {"tile larger than any image needs", 1u << 20, "test.raw: corrupt DNG tile\n"},
      {"tile of no width", 0, "test.raw: corrupt DNG tile\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> b = bytes;
    // Find the TileWidth entry (tag 322, type LONG, count 1) and patch it.
    bool patched = false;
    // Scans byte by byte past the 8-byte TIFF header and takes the first match. The pattern is
    // little endian, 0x42 0x01 being 322, and the bound keeps the whole 12-byte entry inside the
    // buffer.
    for (size_t i = 8; i + 12 <= b.size() && !patched; i++)
      if (b[i] == 0x42 && b[i + 1] == 0x01 && b[i + 2] == 4 && b[i + 3] == 0 && b[i + 4] == 1) {
        // The value sits 8 bytes into the entry, after tag, type and count. It is copied in the
        // host's byte order, which must match the file's.
        std::memcpy(&b[i + 8], &c.tile_width, 4);
        patched = true;
      }
    // Without a patch the file would be a valid one, and the checks below would say nothing about
    // the layout.
    ASSERT_TRUE(patched);
    decoded d = decode(b);
    ASSERT_EQ(d.status, 0) << d.tc->err_text();
    EXPECT_TRUE(d.abandoned);
    EXPECT_EQ(d.tc->err_text(), c.message);
  }
}

} // namespace
} // namespace ortix

namespace ortix {
namespace {

// Linear Raw pixels are whole: no demosaicing blends a column into its
// neighbours, and the picture goes through levels, color and the writer.
TEST(DngTiles, LinearRawGoesStraightToThePicture) {
  dng_spec s;
  s.width = 24, s.height = 16, s.samples = 3, s.bits = 16, s.compression = 8, s.predictor = 2;
  // Strips of 5 rows split the 16 rows into four, the last holding a single row.
  s.rows_per_strip = 5;
  for (uint32_t r = 0; r < s.height; r++)
    for (uint32_t c = 0; c < s.width; c++) {
      const bool red = c % 2 == 0;
      // Red and blue swap from column to column, so averaging neighbours would bring both near
      // 26000 and erase the difference tested below.
      s.values.insert(s.values.end(), {red ? 50000u : 2000u, 3000u, red ? 2000u : 50000u});
    }
  test::temp_dir dir;
  test::write_file(dir / "linear.dng", write_dng(s).bytes);
  test::run_result run = test::run_ortix({(dir / "linear.dng").string()});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<uint8_t> ppm = test::read_file(dir / "linear.ppm");
  const std::string header = "P6\n24 16\n255\n";
  ASSERT_EQ(std::string(ppm.begin(), ppm.begin() + long(header.size())), header);
  ASSERT_EQ(ppm.size(), header.size() + 24 * 16 * 3);
  for (uint32_t r = 0; r < s.height; r++)
    for (uint32_t c = 0; c < s.width; c++) {
      const uint8_t* px = &ppm[header.size() + (r * 24 + c) * 3];
      // Only the order and a margin of 100 out of 255 are checked, because levels and color
      // conversion change the exact values.
      if (c % 2 == 0)
        EXPECT_GT(px[0], px[2] + 100) << r << "," << c;
      else
        EXPECT_GT(px[2], px[0] + 100) << r << "," << c;
    }
}

} // namespace
} // namespace ortix
