// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <string>

#include "parsers/parsers.h"
#include "test_util.h"

using namespace ortix;
using namespace ortix::test;

namespace {

// Checks the readers of the big-endian MRM block list and of the Rollei text header, and the step
// that finds a picture's companion JPEG by name. mrw builds 8 header bytes, the blocks and 64
// bytes of raw data, so the data start has to come out as 8 plus the list's length: 71 with the
// size block, 39 without. The tests hand bytes or a path to a test_context, run one parser and
// compare the fields left in fs or the messages printed.
std::vector<uint8_t> mrw(bool with_prd, const std::vector<uint32_t>& wb) {
  byte_writer blocks(false);
  if (with_prd) {
    blocks.u32(0x00505244).u32(24).fill(8).u16(1544).u16(2056).fill(12);
  }
  blocks.u32(0x00574247).u32(12).fill(4);
  for (uint32_t v : wb) blocks.u16(v);
  blocks.u32(0x00123456).u32(3).fill(3); // a block nobody reads
  byte_writer w(false);
  w.u8(0).text("MRM").u32(static_cast<uint32_t>(blocks.size())).bytes(blocks.data());
  w.fill(64, 0x55); // raw data
  return w.data();
}

} // namespace

TEST(MrwBlocks, SizeMultipliersAndDataStart) {
  struct {
    bool prd;
    const char* model;
    // Where the file's 10, 20, 30, 40 must land: with no model the last two change places; for the
    // A200, 10 goes to index 3, 20 to 2, 30 to 0 and 40 to 1.
    float mul[4];
  } cases[] = {
      {true, "", {10, 20, 40, 30}},
      {true, "DiMAGE A200", {30, 40, 20, 10}}, // a model known before the block
      {false, "", {10, 20, 40, 30}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.model);
    auto bytes = mrw(c.prd, {10, 20, 30, 40});
    test_context t(bytes);
    t->fs.byte_order = 0x4D4D;
    set_text(t->fs.camera_model, c.model);
    t->fs.sensor_width = 99; // the block list's size replaces anything else
    parse_mrw_blocks(*t);
    EXPECT_EQ(t->fs.sensor_height, c.prd ? 1544 : 0);
    EXPECT_EQ(t->fs.sensor_width, c.prd ? 2056 : 0);
    EXPECT_EQ(t->fs.data_start, static_cast<int>(bytes.size() - 64));
    for (int i = 0; i < 4; i++) EXPECT_EQ(t->fs.camera_mul[i], c.mul[i]) << i;
  }
}

TEST(MrwBlocks, BlockListRunningPastTheFileEnds) {
  byte_writer w(false);
  // The list claims 0xFFFFFFF0 bytes and its first block 0xFFFFFF00, but the file has 28. The size
  // must still be read from the 12 block bytes present.
  w.u8(0).text("MRM").u32(0xFFFFFFF0).u32(0x00505244).u32(0xFFFFFF00).fill(8).u16(1).u16(2);
  test_context t(w.data());
  t->fs.byte_order = 0x4D4D;
  parse_mrw_blocks(*t);
  EXPECT_EQ(t->fs.sensor_width, 2);
  // The sum is 0xFFFFFFF8, which becomes -8 as an int.
  EXPECT_EQ(t->fs.data_start, static_cast<int>(int64_t(0xFFFFFFF0) + 8));
}

TEST(RolleiHeader, KeysThumbnailAndDate) {
  std::string header = "DSC-Image\r\nHDR=1024\nX  =2048\nY  =1536\nTX =160\nTY =120\n"
                       "XY =7\nDAT=31.12.2004\nTIM=23:59:59\nEOHD\nHDR=5\n";
  test_context t(std::vector<uint8_t>(header.begin(), header.end()));
  parse_rollei_header(*t);
  auto& fs = t->fs;
  // 1024 + 38400 = 39424; the HDR=5 after EOHD must not replace the 1024.
  EXPECT_EQ(fs.data_start, 1024 + 160 * 120 * 2); // the 16-bit thumbnail follows the header
  EXPECT_EQ(fs.sensor_width, 2048);
  EXPECT_EQ(fs.sensor_height, 1536);
  // One second before 2005 begins in UTC.
  EXPECT_EQ(fs.capture_time, 1104537599);
  EXPECT_STREQ(text(fs.camera_make), "Rollei");
  EXPECT_STREQ(text(fs.camera_model), "d530flex");

  // Without an end line the header ends with the file; without a date there
  // is no capture time.
  std::string open = "DSC-Image\nHDR=77\nX  =12";
  test_context t2(std::vector<uint8_t>(open.begin(), open.end()));
  parse_rollei_header(*t2);
  EXPECT_EQ(t2->fs.data_start, 77);
  EXPECT_EQ(t2->fs.sensor_width, 12);
  EXPECT_EQ(t2->fs.capture_time, 0);
}

TEST(CompanionJpeg, Names) {
  // For a raw extension the two halves of the eight-character stem change places, and a capital R
  // gives JPG. For a jpg the number goes up by one with carries: 0099 becomes 0100, and 99999999
  // wraps to zeros.
  const std::pair<const char*, const char*> cases[] = {
      {"RAWF0001.raw", "0001RAWF.jpg"},
      {"ABCD0001.RAW", "0001ABCD.JPG"},
      {"/photos/x.y/ABCD0001.Raw", "/photos/x.y/0001ABCD.JPG"},
      {"c:\\dcim\\ABCD0001.raw", "c:\\dcim\\0001ABCD.jpg"},
      {"IMG_0009.jpg", "IMG_0010.jpg"},
      {"IMG_0099.JPG", "IMG_0100.JPG"},
      {"12345678.jpg", "12345679.jpg"},
      {"99999999.jPg", "00000000.jPg"},
      {"ABCDEFGH.jpg", "ABCDEFGH.jpg"}, // no number: the same name, never opened
      {"ABC0001.raw", ""},              // seven characters
      {"ABCD00001.raw", ""},
      {"ABCD0001.rw", ""},
      {"ABCD0001.rawx", ""},
      {"ABCD0001", ""},
  };
  for (auto [raw, jpeg] : cases) EXPECT_EQ(companion_jpeg_name(raw), jpeg) << raw;
}

TEST(CompanionJpeg, MessagesWhenMissingOrSilentlySkipped) {
  temp_dir dir;
  const std::string raw = (dir / "ABCD0001.RAW").string();
  {
    test_context t({}, raw);
    parse_external(*t);
    EXPECT_EQ(t.err_text(),
              "Failed to read metadata from " + (dir / "0001ABCD.JPG").string() + "\n");
  }
  {
    // Verbose: the companion is announced; one with a timestamp says nothing more.
    write_file(dir / "0001ABCD.JPG", {0xFF, 0xD8, 0xFF, 0xD9});
    test_context t({}, raw);
    t->opt.opt_verbose = 1;
    t->fs.capture_time = 5; // as if the companion had given one
    parse_external(*t);
    EXPECT_EQ(t.err_text(), "Reading metadata from " + (dir / "0001ABCD.JPG").string() + "...\n");
    // Had the companion stayed open, the length would be its 4 bytes.
    EXPECT_EQ(t->in_file.length(), 0); // the raw file is back
  }
  {
    // Seven characters give an empty companion name, which is passed over without a message.
    test_context t({}, (dir / "ABC0001.RAW").string());
    parse_external(*t);
    EXPECT_EQ(t.err_text(), "");
  }
  {
    test_context t({}, (dir / "ABCDEFGH.jpg").string());
    parse_external(*t);
    EXPECT_EQ(t.err_text(),
              "Failed to read metadata from " + (dir / "ABCDEFGH.jpg").string() + "\n");
  }
}
