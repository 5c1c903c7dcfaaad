// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "foveon/foveon.h"
#include "foveon/x3f_fixture.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Identification's view after parse_x3f_header, plus the grid the driver makes.
void prepare_grid(test_context& t) {
  // Needs parse_x3f_header first: the sensor size, meta_size and data_start used below are its
  // results.
  file_state& fs = t->fs;
  fs.image_width = fs.grid_width = fs.sensor_width;
  fs.image_height = fs.grid_height = fs.sensor_height;
  fs.cfa_pattern = 0;
  fs.pixels.assign(static_cast<size_t>(fs.grid_width) * static_cast<size_t>(fs.grid_height),
                   pixel4{});
  // Gives the CAMF buffer its full size but only zeros; x3f_read_camf puts the data in.
  fs.meta_block.assign(fs.meta_size, 0);
  // x3f_load_raw is called without a position, so the stream must already stand at the image data.
  t->in_file.seek(fs.data_start, SEEK_SET);
}

} // namespace

TEST(X3fHeader, LargestImagePropertiesAndCamf) {
  camf_builder camf;
  camf.params("IncludeBlocks", {{"ColorDQ", "1"}});
  for (bool small_first : {true, false}) {
    std::vector<x3f_section> s = {image_section(2268, 1512), image_section(1512, 1008),
                                  image_section(4000, 1000), // wider but not taller: ignored
                                  prop_section({{"ISO", "200"},
                                                {"CAMMANUF", "SIGMA"},
                                                {"CAMMODEL", "SD10"},
                                                {"WB_DESC", "Daylight"},
                                                {"TIME", "1100000000"},
                                                {"EXPTIME", "8000"},
                                                {"APERTURE", "5.6"},
                                                {"FLENGTH", "30"}}),
                                  camf_section(camf.data(), 0x1234)};
    // Puts the smaller image first in one of the two runs, so the choice cannot depend on the
    // order of the sections.
    if (small_first) std::swap(s[0], s[1]);
    auto file = x3f_file(s, 270);
    test_context t(file);
    // Starts from the big-endian mark "MM", so the check for 0x4949, "II", shows that the parser
    // sets the order itself.
    t->fs.byte_order = 0x4D4D;
    parse_x3f_header(*t);
    const file_state& fs = t->fs;
    EXPECT_EQ(fs.foveon_flag, 1);
    EXPECT_EQ(fs.byte_order, 0x4949);
    EXPECT_EQ(fs.orientation, 270);
    EXPECT_EQ(fs.sensor_width, 2268);
    EXPECT_EQ(fs.sensor_height, 1512);
    // The data of the larger image starts 24 bytes into its section.
    EXPECT_EQ(std::string(file.begin() + fs.data_start - 24, file.begin() + fs.data_start - 20),
              "SECi");
    // The width word lies 16 bytes into the section, that is 8 before the data.
    EXPECT_EQ(peek_u32(*t, file.data() + fs.data_start - 8), 2268u);
    EXPECT_EQ(fs.iso_value, 200);
    EXPECT_STREQ(text(fs.camera_make), "SIGMA");
    EXPECT_STREQ(text(fs.camera_model), "SD10");
    EXPECT_STREQ(text(fs.wb_description), "Daylight");
    EXPECT_EQ(fs.capture_time, 1100000000);
    // EXPTIME counts microseconds: 8000 is 0.008 seconds.
    EXPECT_FLOAT_EQ(fs.exposure_time, 0.008f);
    EXPECT_FLOAT_EQ(fs.f_number, 5.6f);
    EXPECT_FLOAT_EQ(fs.focal_length_mm, 30);
    EXPECT_EQ(fs.meta_size, camf.data().size());
  }
}

TEST(X3fHeader, DamagedDirectoriesLeaveTheFlagClear) {
  auto file = x3f_file({image_section(100, 80)});
  {
    auto bad = file;
    // The low byte of the offset 88 turns from 0x58 into 0x0D, so it points at 13, among the zeros
    // of the header, where no directory mark stands.
    bad[bad.size() - 4] ^= 0x55; // directory offset points elsewhere
    test_context t(bad);
    parse_x3f_header(*t);
    EXPECT_EQ(t->fs.foveon_flag, 0);
  }
  {
    auto bad = file;
    // The header is 64 bytes long, so this is the last letter of the first section's mark, "SECi".
    bad[64 + 3] = 'x'; // the image section's mark no longer matches its type
    test_context t(bad);
    parse_x3f_header(*t);
    EXPECT_EQ(t->fs.foveon_flag, 0);
    EXPECT_EQ(t->fs.sensor_width, 0);
  }
  {
    // A directory that claims billions of entries ends at the file's end.
    auto bad = file;
    // Counted back from the end: the offset word, the single 12-byte entry and the count itself.
    size_t count_at = bad.size() - 4 - 12 - 4;
    bad[count_at] = bad[count_at + 1] = bad[count_at + 2] = bad[count_at + 3] = 0xFF;
    test_context t(bad);
    parse_x3f_header(*t);
    EXPECT_EQ(t->fs.foveon_flag, 0);
    // The one real entry is still used, so the width is known, although running off the end keeps
    // the flag clear.
    EXPECT_EQ(t->fs.sensor_width, 100);
  }
}

TEST(X3fHeader, PropertyListUsesTheFirst256Entries) {
  std::vector<std::pair<std::string, std::string>> props;
  // Index 255 is the last entry that counts, so ISO must be found there, while the CAMMODEL added
  // at index 300 must be ignored.
  for (int i = 0; i < 300; i++) props.push_back({i == 255 ? "ISO" : "X", "100"});
  props.push_back({"CAMMODEL", "late"});
  test_context t(x3f_file({prop_section(props)}));
  parse_x3f_header(*t);
  EXPECT_EQ(t->fs.iso_value, 100);
  EXPECT_STREQ(text(t->fs.camera_model), "");
}

TEST(X3fHeader, Utf16Reader) {
  byte_writer b(true);
  // The reader keeps the low byte of each character: 0x4148 gives 0x48, 'H'. 0x0100 has a low byte
  // of 0 and so ends the text before 0x42 is reached.
  for (uint16_t c : {0x4148, 0x0069, 0x0100, 0x0042}) b.u16(c); // 'H' high byte, 'i', stop
  test_context t(b.data());
  char buf[8];
  EXPECT_STREQ(x3f_read_utf16(*t, 0, buf, sizeof buf), "Hi");
  // The size includes the closing zero, so 2 leaves room for one character and 1 for none.
  EXPECT_STREQ(x3f_read_utf16(*t, 0, buf, 2), "H");
  EXPECT_STREQ(x3f_read_utf16(*t, 0, buf, 1), "");
  EXPECT_STREQ(x3f_read_utf16(*t, 1000, buf, 4), "\xFF\xFF\xFF"); // past the end: filler
}

TEST(Camf, DescrambleAndLookups) {
  camf_builder camf;
  camf.params("WhiteBalanceIlluminants", {{"Auto", "IllumA"}, {"Daylight", "IllumD"}})
      .matrix("Grid", 1, {3, 4}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11})
      .matrix("Narrow", 6, {2}, {0xFFFF, 7});
  // Seed 0 and one with the top bit set, whose first key step wraps in 32 bits.
  for (uint32_t seed : {0u, 0xDEADBEEFu}) {
    auto file = x3f_file({camf_section(camf.data(), seed)});
    test_context t(file);
    parse_x3f_header(*t);
    prepare_grid(t);
    x3f_read_camf(*t);
    ASSERT_EQ(t->fs.meta_block, camf.data()) << seed;
    EXPECT_STREQ(x3f_camf_param(*t, "WhiteBalanceIlluminants", "Daylight"), "IllumD");
    EXPECT_EQ(x3f_camf_param(*t, "WhiteBalanceIlluminants", "Tungsten"), nullptr);
    EXPECT_EQ(x3f_camf_param(*t, "Grid", "x"), nullptr); // a matrix is not a parameter list
    int dims[3];
    auto grid = foveon_camf_matrix(*t, dims, "Grid");
    ASSERT_TRUE(grid);
    // The builder took the dimensions slowest first, 3 then 4; the lookup returns them fastest
    // first and sets the unused third to 1.
    EXPECT_EQ(dims[0], 4);
    EXPECT_EQ(dims[1], 3);
    EXPECT_EQ(dims[2], 1);
    EXPECT_EQ(*grid, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    auto narrow = foveon_camf_matrix(*t, dims, "Narrow");
    ASSERT_TRUE(narrow);
    // 16-bit elements are widened without a sign, so 0xFFFF stays 65535.
    EXPECT_EQ(*narrow, (std::vector<uint32_t>{0xFFFF, 7}));
    EXPECT_FALSE(foveon_camf_matrix(*t, dims, "Missing"));
    // The whole text is compared, so the failed parameter lookups above must have written nothing.
    EXPECT_EQ(t.err_text(), "test.raw: \"Missing\" matrix not found!\n");
  }
}

TEST(Camf, EmptyAndDamagedBlocksStayInsideTheBuffer) {
  {
    // A CAMF section with its header words but no data: both lookups must cope with an empty
    // buffer.
    test_context t(x3f_file({camf_section({}, 5)}));
    parse_x3f_header(*t);
    EXPECT_EQ(t->fs.meta_size, 0u);
    prepare_grid(t);
    x3f_read_camf(*t);
    int dims[3];
    EXPECT_EQ(x3f_camf_param(*t, "IncludeBlocks", "x"), nullptr);
    EXPECT_FALSE(foveon_camf_matrix(*t, dims, "SpatialGain"));
    EXPECT_EQ(t.err_text(), "test.raw: \"SpatialGain\" matrix not found!\n");
  }
  camf_builder camf;
  camf.params("P", {{"a", "b"}}).matrix("M", 1, {2, 2}, {1, 2, 3, 4});
  const auto good = camf.data();
  // Every single-byte damage of every header word: lookups end, inside the data.
  for (size_t at = 0; at < good.size(); at++) {
    // In the top byte of a length or offset word, 0x7F makes a value above two billion and 0xFF
    // one that is negative when read as signed.
    for (uint8_t v : {uint8_t(0), uint8_t(0x7F), uint8_t(0xFF)}) {
      auto bad = good;
      bad[at] = v;
      test_context t;
      // The damaged block goes straight into the file state, without a file or the scrambler, so
      // that exactly one byte differs.
      t->fs.meta_size = static_cast<uint32_t>(bad.size());
      t->fs.meta_block = bad;
      const char* p = x3f_camf_param(*t, "P", "a");
      if (p) {
        const char* base = reinterpret_cast<const char*>(t->fs.meta_block.data());
        // The cast also catches a pointer in front of the buffer, since a negative difference
        // becomes a huge number.
        EXPECT_LT(static_cast<size_t>(p - base), bad.size());
      }
      int dims[3];
      auto m = foveon_camf_matrix(*t, dims, "M");
      if (m) {
        // The two blocks take 44 and 76 bytes, so at most 30 elements may come back, whatever size
        // the damaged words claim.
        EXPECT_LE(m->size(), bad.size() / 4);
      }
    }
  }
}

TEST(X3fDecoder, PackedMode) {
  byte_writer b(true);
  // The first word of the image data selects the mode: 1 here, 0 in the Huffman data further down.
  // The table of 1024 differences follows in both.
  b.u32(1); // packed words
  for (int i = 0; i < 1024; i++) b.u16(i == 1023 ? 0xFFFF : static_cast<uint32_t>(i * 10));
  // Two columns, one row: differences 2, 2, 3 then a decrement by the wrap of 0xFFFF.
  b.u32(0x00300802).u32((1023u << 20) | (1u << 10) | 0);
  test_context t(x3f_file({image_section(2, 1, b.data())}));
  parse_x3f_header(*t);
  prepare_grid(t);
  x3f_load_raw(*t);
  const auto& px = t->fs.pixels;
  // Each word holds three 10-bit indices, the first channel in the highest bits. 0x00300802 splits
  // into 3, 2 and 2, which the table turns into 30, 20 and 20.
  EXPECT_EQ(px[0][0], 30);
  EXPECT_EQ(px[0][1], 20);
  EXPECT_EQ(px[0][2], 20);
  EXPECT_EQ(px[1][0], 29); // 30 + 0xFFFF wraps to 29
  // The second cell adds to the first in each channel: 20 + 10 here, and 20 + 0 in the next.
  EXPECT_EQ(px[1][1], 30);
  EXPECT_EQ(px[1][2], 20);
  EXPECT_EQ(px[0][3], 0);
  EXPECT_EQ(t->fs.white_level, 0xFFFF);
  EXPECT_EQ(t->fs.clip_level, 0xFFFF);
}

namespace {

// Huffman-mode image data with differences equal to their index.
std::vector<uint8_t> huffman_data(const std::vector<uint32_t>& codes, bit_writer& bits) {
  byte_writer b(true);
  b.u32(0);
  // Index and difference are equal, so the expected pixels can be read off the codes directly.
  for (int i = 0; i < 1024; i++) b.u16(static_cast<uint32_t>(i));
  for (uint32_t c : codes) b.u32(c);
  b.bytes(bits.finish());
  return b.data();
}

} // namespace

TEST(X3fDecoder, HuffmanModeStartsEveryRowWithAFreshWord) {
  // Index 0 -> "0", index 5 -> "10", index 7 -> "11".
  std::vector<uint32_t> codes(1024, 0);
  // A code word holds the code's length in its top five bits and the code itself in the low ones;
  // 2 and 2 mean "10".
  codes[0] = 1u << 27 | 0;
  codes[5] = 2u << 27 | 2;
  codes[7] = 2u << 27 | 3;
  bit_writer bits;
  bits.put(0b101110, 6); // row 0: 5, 7, 5; the rest of the word is padding
  // Without the skip to a fresh word, row 1 would read these zeros as index 0 and come out black.
  bits.put(0, 26);
  bits.put(0b111010, 6); // row 1: 7, 5, 5
  bits.put(0, 26);
  test_context t(x3f_file({image_section(1, 2, huffman_data(codes, bits))}));
  parse_x3f_header(*t);
  prepare_grid(t);
  x3f_load_raw(*t);
  const auto& px = t->fs.pixels;
  EXPECT_EQ(px[0], (pixel4{5, 7, 5, 0}));
  // The sums start again from zero on each row; carried over from row 0 they would be 12, 12 and
  // 10.
  EXPECT_EQ(px[1], (pixel4{7, 5, 5, 0}));
}

TEST(X3fDecoder, ARowEndingAtBitZeroSkipsOneWord) {
  std::vector<uint32_t> codes(1024, 0);
  codes[1] = 1u << 27 | 0; // "0"
  codes[2] = 2u << 27 | 2; // "10"
  codes[3] = 2u << 27 | 3; // "11"
  bit_writer bits;
  // Row 0, 6 cells = 18 samples: 14 of "10" and 4 of "0" fill exactly 32 bits.
  for (int i = 0; i < 14; i++) bits.put(0b10, 2);
  for (int i = 0; i < 4; i++) bits.put(0, 1);
  // When a row uses up its word exactly, the reader still passes over one whole word. Read as
  // data, these bits would turn the first cell of row 1 into 3, 3, 3.
  bits.put(0xFFFFFFFF, 32); // skipped: it would decode as "11" (index 3)
  bits.put(0, 32);          // row 1: all "0"
  test_context t(x3f_file({image_section(6, 2, huffman_data(codes, bits))}));
  parse_x3f_header(*t);
  prepare_grid(t);
  x3f_load_raw(*t);
  const auto& px = t->fs.pixels;
  EXPECT_EQ(px[0], (pixel4{2, 2, 2, 0}));
  // The first 14 samples add 2 and the last four add 1. Four whole cells bring each channel to 8,
  // then the fifth adds 2, 2 and 1.
  EXPECT_EQ(px[4], (pixel4{10, 10, 9, 0})); // the running sums of each channel
  EXPECT_EQ(px[5], (pixel4{11, 11, 10, 0}));
  EXPECT_EQ(px[6], (pixel4{1, 1, 1, 0}));
}

TEST(X3fDecoder, IncompleteCodeTableOverflowsThePool) {
  std::vector<uint32_t> codes(1024, 0);
  codes[5] = 2u << 27 | 2; // only "10": every other path grows to 26 bits
  test_context t({}, "x.x3f");
  huff_pool pool(*t);
  // Filling the open paths down to 26 bits would take tens of millions of nodes, so the pool has
  // to stop the recursion. It writes its message and throws, which abandons the file.
  EXPECT_THROW(x3f_build_tree(pool, codes.data(), 0), abandon_file);
  EXPECT_EQ(t.err_text(), "x.x3f: decoder table overflow\n");
}

TEST(FoveonCurves, SizesAndValues) {
  test_context t;
  auto c = foveon_make_curve(*t, 1, 1, 0);
  // Element 0 counts the values that follow it, so the vector is one longer than the count.
  ASSERT_EQ(c[0], 15);
  ASSERT_EQ(c.size(), 16u);
  EXPECT_EQ(c[1], 0); // tanh(0) = 0
  // This is the value at step 14, the last. A 0 as the final argument of the call above stands for
  // the factor 0.8 used here. The + 1 before halving adds 0.5, so the cast rounds to nearest:
  // about 0.53 becomes 0.
  double expect = ((std::cos(14 * 0.8 * 0.25) + 1) * std::tanh(14 * 0.8) + 1) * 0.5;
  EXPECT_EQ(c[15], static_cast<uint16_t>(expect));
  x3f_curve curves[3];
  const float num[3] = {-1, -2, -3}, den[3] = {1, 1, 1};
  x3f_make_curves(*t, curves, num, den, 0.5f);
  // With negative numerators each curve must come out with a count of 0, that is, without values.
  for (auto& cv : curves) EXPECT_EQ(cv[0], 0);
  // A span that would need millions of values is cut to what element 0 can count.
  auto big = foveon_make_curve(*t, 1e9, 1, 1);
  EXPECT_EQ(big[0], 65535);
}

TEST(FoveonCurves, RowAverageDropsTheExtremes) {
  test_context t;
  t->fs.grid_width = 30;
  t->fs.pixels.assign(60, pixel4{});
  // The grid is 30 wide, so row 1 starts at index 30; only its channel 1 is filled.
  for (int col = 0; col < 30; col++) t->fs.pixels[30 + static_cast<size_t>(col)][1] = 500;
  // Both ends belong to the range, which makes ten columns.
  const int range[2] = {10, 19};
  EXPECT_FLOAT_EQ(x3f_row_average(*t, 1, 1, range, 0.3f), 500.0f);
  t->fs.pixels[30 + 12][1] = 900; // one spike among the ten values
  float avg = x3f_row_average(*t, 1, 1, range, 0);
  // A plain mean would give (9 * 500 + 900) / 10 = 540; the spike must be dropped before
  // averaging.
  EXPECT_FLOAT_EQ(avg, 500.0f);
}
