// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::sample_at;
using ortix::test::set_picture;
using ortix::test::test_context;

namespace {

// Enciphers in place with the camera's keystream (the cipher is an XOR, so
// enciphering is deciphering).
void encipher(sony_keystream& keys, uint8_t* bytes, int groups, int start, uint32_t key) {
  std::vector<uint32_t> words(static_cast<size_t>(groups));
  std::memcpy(words.data(), bytes, 4 * words.size());
  sony_decipher(keys, words.data(), groups, start, key);
  std::memcpy(bytes, words.data(), 4 * words.size());
}

struct sony_file {
  std::vector<uint8_t> bytes;
  std::vector<std::vector<uint16_t>> rows;
};

// A file laid out as the camera writes it: the pointer byte, the first key
// it points at, the enciphered key block holding the data key, and rows of
// big-endian samples enciphered with one keystream running across the rows.
sony_file make_sony_file(int width, int height, int data_start, uint8_t pointer, uint32_t key1,
                         uint32_t key2) {
  sony_file f;
  f.bytes.assign(static_cast<size_t>(data_start), 0);
  f.bytes[200896] = pointer;
  size_t k = 200896 + 4 * size_t(pointer);
  for (int i = 0; i < 4; i++) f.bytes[k + size_t(i)] = uint8_t(key1 >> (24 - 8 * i));

  uint8_t block[40];
  for (int i = 0; i < 40; i++) block[i] = uint8_t(0x30 + i);
  for (int i = 0; i < 4; i++) block[22 + i] = uint8_t(key2 >> (8 * i));
  sony_keystream enc;
  encipher(enc, block, 10, 1, key1);
  std::memcpy(&f.bytes[164600], block, 40);

  for (int r = 0; r < height; r++) {
    std::vector<uint8_t> raw;
    std::vector<uint16_t> samples;
    for (int c = 0; c < width; c++) {
      // Masked columns 9 and 10 hold 500 + row, the others a ramp.
      uint16_t v = (c == 9 || c == 10) ? uint16_t(500 + r) : uint16_t(0x1000 + 0x111 * r + c);
      samples.push_back(v);
      raw.push_back(uint8_t(v >> 8));
      raw.push_back(uint8_t(v));
    }
    encipher(enc, raw.data(), width / 2, r == 0, key2);
    f.bytes.insert(f.bytes.end(), raw.begin(), raw.end());
    f.rows.push_back(samples);
  }
  return f;
}

} // namespace

TEST(SonyLoadRaw, FindsTheKeysAndDeciphersRowsWithOneKeystream) {
  // An odd row width: each row has width / 2 groups and its last sample is
  // left as it is stored.
  const int width = 15, height = 4, left = 11, data_start = 210001;
  sony_file f = make_sony_file(width, height, data_start, 3, 0x2468ACE1, 0x13579BDF);
  test_context t(f.bytes);
  t->fs.byte_order = 0x4949;
  t->fs.data_start = data_start;
  t->fs.sensor_width = width;
  t->fs.crop_left = left;
  set_picture(*t, width - left, height, 0x94949494);
  t->in_file.seek(data_start, SEEK_SET);
  sony_load_raw(*t);

  EXPECT_EQ(t->fs.byte_order, 0x4D4D);
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width - left; c++)
      EXPECT_EQ(sample_at(*t, r, c), f.rows[size_t(r)][size_t(c + left)]) << r << "," << c;
  // Mean of columns 9 and 10 over the rows: 500 .. 503.
  EXPECT_EQ(t->fs.black_level, 501);
  EXPECT_EQ(t->fs.white_level, 16368);
}

TEST(SonyLoadRaw, NoMaskedColumnsKeepTheBlackLevel) {
  // With crop_left at 9 or less nothing is counted as black; the samples
  // left of crop_left are not stored.
  const int width = 12, height = 2;
  sony_file f = make_sony_file(width, height, 205000, 0, 7, 0);
  for (int left : {0, 5, 9}) {
    test_context t(f.bytes);
    t->fs.data_start = 205000;
    t->fs.sensor_width = width;
    t->fs.crop_left = left;
    t->fs.black_level = 42;
    set_picture(*t, width - left, height, 0x94949494);
    t->in_file.seek(205000, SEEK_SET);
    sony_load_raw(*t);
    EXPECT_EQ(t->fs.black_level, 42);
    EXPECT_EQ(sample_at(*t, 1, 0), f.rows[1][size_t(left)]);
  }
}
