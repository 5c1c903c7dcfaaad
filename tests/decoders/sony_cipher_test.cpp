// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cstring>

#include "core/readers.h"
#include "decoders/decoders.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::test_context;

// Test data whose words all differ within the lengths used here: word 0 is 7 and word 1 is
// 0x0102030B. The cast keeps the low 32 bits once the product outgrows them, from word 255 on.
std::vector<uint32_t> words(size_t n) {
  std::vector<uint32_t> w(n);
  for (size_t i = 0; i < n; i++) w[i] = static_cast<uint32_t>(i * 0x01020304u + 7);
  return w;
}

TEST(SonyDecipher, SameKeyRestoresTheData) {
  // One keystream object serves all keys and both passes, so each call with start set must discard
  // the state the previous call left.
  sony_keystream tc;
  for (uint32_t key : {0u, 1u, 0xDEADBEEFu}) {
    std::vector<uint32_t> data = words(300), original = data;
    sony_decipher(tc, data.data(), 300, 1, key);
    EXPECT_NE(data, original) << key; // a key of zero still gives a keystream
    sony_decipher(tc, data.data(), 300, 1, key);
    EXPECT_EQ(data, original) << key;
  }
}

TEST(SonyDecipher, KeystreamContinuesAcrossCalls) {
  sony_keystream a, b;
  std::vector<uint32_t> whole = words(200), pieces = whole;
  sony_decipher(a, whole.data(), 200, 1, 0x1234);
  sony_decipher(b, pieces.data(), 5, 1, 0x1234);
  // An empty piece in the middle must not advance the keystream, or the remaining 195 words would
  // no longer match those of the single call.
  sony_decipher(b, pieces.data() + 5, 0, 0, 0);
  sony_decipher(b, pieces.data() + 5, 195, 0, 0x9999); // the key is ignored without start
  EXPECT_EQ(whole, pieces);
}

TEST(SonyDecipher, KeysGiveDifferentStreams) {
  sony_keystream tc;
  // XOR with zero words leaves the keystream itself in the buffers, so the comparison is between
  // the two streams directly.
  std::vector<uint32_t> a(16, 0), b(16, 0);
  sony_decipher(tc, a.data(), 16, 1, 1);
  sony_decipher(tc, b.data(), 16, 1, 2);
  EXPECT_NE(a, b);
}
// A real enciphered block: the private directory of a Sony DSLR-A200 file,
// whose place, length and key (36624, 41456, 0x44332211) and white-balance
// levels (tag 0x7313: 1380 1024 1024 3200) were read with ExifTool.
TEST(SonyDecipher, RealPrivateDirectory) {
  ORTIX_REQUIRE_SAMPLES();
  std::vector<uint8_t> file = test::read_file(test::samples_dir() / "Sony_DSLR-A200_real.arw");
  const size_t at = 36624, length = 41456;
  ASSERT_GE(file.size(), at + length);
  // The length is a multiple of four, giving 10364 words, so the copy below fills the vector
  // exactly.
  std::vector<uint32_t> block(length / 4);
  std::memcpy(block.data(), file.data() + at, length);
  sony_keystream tc;
  sony_decipher(tc, block.data(), static_cast<int>(block.size()), 1, 0x44332211);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(block.data());
  // The deciphered block becomes a file of its own, so the ordinary readers can walk it, with
  // positions counted from the start of the block.
  test_context dir(std::vector<uint8_t>(bytes, bytes + length));
  dir->fs.byte_order = 0x4949;
  unsigned entries = read_u16(*dir);
  ASSERT_GT(entries, 0u);
  ASSERT_LT(entries, 200u);
  bool found = false;
  for (unsigned i = 0; i < entries && !found; i++) {
    // Entries of 12 bytes follow the two-byte count, so entry 1 starts at 14. Seeking afresh each
    // time lets the loop skip an entry after reading only part of it.
    dir->in_file.seek(2 + 12 * i, SEEK_SET);
    unsigned tag = read_u16(*dir), type = read_u16(*dir), count = read_u32(*dir);
    if (tag != 0x7313) continue;
    ASSERT_EQ(type, 8u);
    ASSERT_EQ(count, 4u);
    // Four 16-bit values take 8 bytes, too many for the entry's four-byte value field, which
    // therefore holds an offset.
    dir->in_file.seek(read_u32(*dir) - at, SEEK_SET); // offsets count from the file's start
    uint16_t levels[4];
    for (uint16_t& v : levels) v = read_u16(*dir);
    EXPECT_EQ(levels[0], 1380);
    EXPECT_EQ(levels[1], 1024);
    EXPECT_EQ(levels[2], 1024);
    EXPECT_EQ(levels[3], 3200);
    found = true;
  }
  // Without this check a directory lacking the tag would pass, since the level checks run only on
  // a match.
  EXPECT_TRUE(found);
}

} // namespace
} // namespace ortix
