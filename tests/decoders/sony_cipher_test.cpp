#include <gtest/gtest.h>

#include <cstring>

#include "decoders/decoders.h"
#include "test_util.h"

namespace ortix {
namespace {

using test::test_context;

std::vector<uint32_t> words(size_t n) {
  std::vector<uint32_t> w(n);
  for (size_t i = 0; i < n; i++) w[i] = static_cast<uint32_t>(i * 0x01020304u + 7);
  return w;
}

TEST(SonyDecipher, SameKeyRestoresTheData) {
  test_context tc;
  for (uint32_t key : {0u, 1u, 0xDEADBEEFu}) {
    std::vector<uint32_t> data = words(300), original = data;
    sony_decipher(*tc, data.data(), 300, 1, key);
    EXPECT_NE(data, original) << key; // a key of zero still gives a keystream
    sony_decipher(*tc, data.data(), 300, 1, key);
    EXPECT_EQ(data, original) << key;
  }
}

TEST(SonyDecipher, KeystreamContinuesAcrossCalls) {
  test_context a, b;
  std::vector<uint32_t> whole = words(200), pieces = whole;
  sony_decipher(*a, whole.data(), 200, 1, 0x1234);
  sony_decipher(*b, pieces.data(), 5, 1, 0x1234);
  sony_decipher(*b, pieces.data() + 5, 0, 0, 0);
  sony_decipher(*b, pieces.data() + 5, 195, 0, 0x9999); // the key is ignored without start
  EXPECT_EQ(whole, pieces);
}

TEST(SonyDecipher, KeysGiveDifferentStreams) {
  test_context tc;
  std::vector<uint32_t> a(16, 0), b(16, 0);
  sony_decipher(*tc, a.data(), 16, 1, 1);
  sony_decipher(*tc, b.data(), 16, 1, 2);
  EXPECT_NE(a, b);
}
} // namespace
} // namespace ortix
