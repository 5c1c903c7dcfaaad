// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/readers.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::test_context;

struct order_case {
  uint16_t byte_order;
  uint16_t u16;
  uint32_t u32;
  uint16_t last_byte_u16; // read_u16 with only the last byte of the file left
};

TEST(Readers, ByteOrderAndEndOfFile) {
  const order_case cases[] = {
      {0x4949, 0x0201, 0x04030201, 0xFF05},
      {0x4D4D, 0x0102, 0x01020304, 0x05FF},
      {0x0000, 0x0102, 0x01020304, 0x05FF}, // anything but "II" reads big-endian
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.byte_order);
    test_context t({1, 2, 3, 4, 5});
    t->fs.byte_order = c.byte_order;
    EXPECT_EQ(read_u16(*t), c.u16);
    t->in_file.seek(0, SEEK_SET);
    EXPECT_EQ(read_u32(*t), c.u32);
    EXPECT_EQ(read_u16(*t), c.last_byte_u16);
    EXPECT_EQ(read_u16(*t), 0xFFFF);
    EXPECT_EQ(read_u32(*t), 0xFFFFFFFFu);
    uint8_t bytes[4] = {1, 2, 3, 4};
    EXPECT_EQ(peek_u32(*t, bytes), c.u32);
  }
}

TEST(Readers, Rational) {
  ortix::test::byte_writer w(true);
  w.u32(1).u32(3).u32(0xFFFFFFFF).u32(1).u32(5).u32(0);
  test_context t(w.data());
  EXPECT_NEAR(read_rational(*t), 1.0 / 3, 1e-12);
  EXPECT_EQ(read_rational(*t), -1.0);
  EXPECT_TRUE(std::isinf(read_rational(*t))); // a zero denominator is not an error
}

// One value of each TIFF type, as the value bytes of an entry hold it (written
// in the case's byte order), and the bytes the read takes.
TEST(Readers, TiffValueOfEveryType) {
  struct value_case {
    const char* what;
    unsigned type;
    std::vector<uint32_t> words; // 32-bit words; bytes for the one-byte types
    double expected;
    int64_t size;
  };
  auto bits = [](float f) {
    uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
  };
  const value_case cases[] = {
      {"BYTE", 1, {0xFF}, 255, 1},
      {"ASCII reads its byte", 2, {'7'}, 55, 1},
      {"SBYTE", 6, {0xFF}, -1, 1},
      {"UNDEFINED", 7, {0x80}, 128, 1},
      {"unknown type: one byte", 14, {0x80}, 128, 1},
      {"SHORT", 3, {0xFFFF}, 65535, 2},
      {"SSHORT", 8, {0xFFFF}, -1, 2},
      {"LONG", 4, {0xFFFFFFFF}, 4294967295.0, 4},
      {"IFD", 13, {0xFFFFFFFF}, 4294967295.0, 4},
      {"SLONG", 9, {0xFFFFFFFF}, -1, 4},
      {"RATIONAL words are signed", 5, {0xFFFFFFFF, 1}, -1, 8},
      {"RATIONAL", 5, {3, 4}, 0.75, 8},
      {"RATIONAL over zero", 5, {3, 0}, 0, 8},
      {"SRATIONAL", 10, {0xFFFFFFFF, 2}, -0.5, 8},
      {"SRATIONAL negative denominator", 10, {1, 0xFFFFFFFC}, -0.25, 8},
      {"SRATIONAL zero over zero", 10, {0, 0}, 0, 8},
      {"FLOAT", 11, {bits(1.5f)}, 1.5, 4},
      {"FLOAT not a number", 11, {0x7FC00000}, 0, 4},
      {"FLOAT infinite", 11, {0x7F800000}, 0, 4},
      {"DOUBLE 0.1", 12, {0x3FB99999, 0x9999999A}, 0.1, 8},
      {"DOUBLE infinite", 12, {0x7FF00000, 0}, 0, 8},
  };
  for (bool little : {true, false})
    for (const auto& c : cases) {
      ortix::test::byte_writer w(little);
      const bool one_byte = c.size == 1, two_bytes = c.size == 2;
      if (c.type == 12) // the high word first in big-endian order, last in little
        w.u32(c.words[little ? 1 : 0]).u32(c.words[little ? 0 : 1]);
      else
        for (uint32_t v : c.words) one_byte ? w.u8(v) : two_bytes ? w.u16(v) : w.u32(v);
      w.fill(8, 0x5A); // the next entry's bytes
      test_context t(w.data());
      t->fs.byte_order = little ? 0x4949 : 0x4D4D;
      EXPECT_EQ(read_tiff_value(*t, c.type), c.expected) << c.what << (little ? " II" : " MM");
      EXPECT_EQ(t->in_file.tell(), c.size) << c.what;
    }
}

TEST(Readers, U16BlockSwapsOnlyForeignOrder) {
  for (uint16_t order : {uint16_t(0x4949), uint16_t(0x4D4D)}) {
    test_context t({0x12, 0x34, 0x56, 0x78, 0x9A});
    t->fs.byte_order = order;
    uint16_t v[3] = {0xAAAA, 0xBBBB, 0xCCCC};
    read_u16_block(*t, v, 3);
    bool little = order == 0x4949;
    EXPECT_EQ(v[0], little ? 0x3412 : 0x1234);
    EXPECT_EQ(v[1], little ? 0x7856 : 0x5678);
    // A short read fills only the first byte of the last value; its other byte
    // keeps what was there, and the value is swapped like the others.
    if (host_is_little_endian()) {
      EXPECT_EQ(v[2], little ? 0xCC9A : 0x9ACC);
    }
  }
}

TEST(Readers, SizeLimitAndAllocationFailureAreToldApart) {
  test_context t({}, "big.raw");
  // Beyond the allocation limit: the limit is named, not memory.
  EXPECT_THROW(alloc_buffer<uint16_t>(*t, uint64_t(1) << 40, "unpacked_load_raw()"), abandon_file);
  EXPECT_EQ(t.err_text(), "big.raw: Size limit exceeded in unpacked_load_raw() (at most "
                          "2147483648 bytes per allocation)\n");
  EXPECT_THROW(checked_size(*t, "x()", uint64_t(1) << 33, uint64_t(1) << 33), abandon_file);
  EXPECT_THROW(checked_size(*t, "x()", 1 << 16, 1 << 16, 1 << 16), abandon_file);
  EXPECT_EQ(checked_size(*t, "x()", 1000, 8), 8000u);
  EXPECT_EQ(checked_size(*t, "x()", uint64_t(1) << 31), size_t(1) << 31);
  // A failed allocation is still a lack of memory.
  EXPECT_THROW(check_alloc(*t, nullptr, "main()"), abandon_file);
  EXPECT_NO_THROW(check_alloc(*t, &t, "main()"));
  EXPECT_NE(t.err_text().find("big.raw: Out of memory in main()\n"), std::string::npos);
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// Within the limit, but more than the address space allows: the allocation
// itself fails, which is reported as out of memory.  Not under a sanitizer,
// whose shadow memory does not fit in that address space.
TEST(Readers, AllocationWithinTheLimitThatFailsIsOutOfMemory) {
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rlimit small{size_t(1) << 30, size_t(1) << 30};
    setrlimit(RLIMIT_AS, &small);
    test_context t({}, "big.raw");
    const char* seen = "no refusal";
    std::string text;
    try {
      alloc_buffer<uint8_t>(*t, (uint64_t(1) << 31) - 1, "x()");
    } catch (const abandon_file&) {
      text = t.err_text();
      seen = text.c_str();
    }
    ssize_t written = write(pipe_fds[1], seen, std::strlen(seen));
    _exit(written > 0 ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string seen;
  char buf[256];
  ssize_t n;
  while ((n = read(pipe_fds[0], buf, sizeof buf)) > 0) seen.append(buf, size_t(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(seen, "big.raw: Out of memory in x()\n");
}
#endif

TEST(InStream, StdioSemantics) {
  in_stream s(std::vector<uint8_t>{10, 20, 30});
  EXPECT_EQ(s.getc(), 10);
  uint8_t buf[4] = {0, 0, 0, 0};
  EXPECT_EQ(s.read(buf, 2, 2), 1u); // one whole item of two bytes
  EXPECT_EQ(buf[0], 20);
  EXPECT_EQ(buf[1], 30);
  EXPECT_EQ(s.getc(), EOF);
  EXPECT_EQ(s.seek(100, SEEK_SET), 0); // seeking past the end is allowed
  EXPECT_EQ(s.tell(), 100);
  EXPECT_EQ(s.read(buf, 1, 4), 0u);
  EXPECT_EQ(s.seek(-200, SEEK_CUR), -1); // before the start is refused
  EXPECT_EQ(s.tell(), 100);
  EXPECT_EQ(s.seek(-1, SEEK_END), 0);
  EXPECT_EQ(s.getc(), 30);
}

TEST(ScopedInput, RestoresTheFileAlsoWhenAbandoned) {
  test_context t({1, 2, 3});
  t->in_file.seek(2, SEEK_SET);
  try {
    scoped_input swap_in(*t, in_stream(std::vector<uint8_t>{9}));
    EXPECT_EQ(t->in_file.getc(), 9);
    throw abandon_file();
  } catch (const abandon_file&) {
  }
  EXPECT_EQ(t->in_file.length(), 3);
  EXPECT_EQ(t->in_file.getc(), 3);
}
