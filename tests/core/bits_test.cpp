#include <gtest/gtest.h>

#include "core/bits.h"
#include "core/readers.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::test_context;

TEST(ReadBits, FieldsAcrossByteBoundaries) {
  test_context t({0xA5, 0x3C, 0xF0, 0x0F, 0x12, 0x34});
  EXPECT_EQ(read_bits(*t, 1), 1u);
  EXPECT_EQ(read_bits(*t, 8), 0x4Au);   // 0100 1010
  EXPECT_EQ(read_bits(*t, 12), 0x79Eu); // 0111 1001 1110
  EXPECT_EQ(read_bits(*t, 16), 0x01E2u);
  EXPECT_EQ(read_bits(*t, 0), 0u);
  EXPECT_EQ(t->in_file.tell(), 5); // only the bytes needed so far
}
