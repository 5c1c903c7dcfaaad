// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include "core/bits.h"
#include "core/ljpeg.h"
#include "core/readers.h"
#include "reference_bits.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::loaded_bits;
using ortix::test::reference_huff_symbol;
using ortix::test::reference_read_bits;
using ortix::test::test_context;

TEST(ReadBits, FieldsAcrossByteBoundaries) {
  test_context t({0xA5, 0x3C, 0xF0, 0x0F, 0x12, 0x34});
  bit_reader b(*t);
  EXPECT_EQ(read_bits(b, 1), 1u);
  EXPECT_EQ(read_bits(b, 8), 0x4Au);   // 0100 1010
  EXPECT_EQ(read_bits(b, 12), 0x79Eu); // 0111 1001 1110
  EXPECT_EQ(read_bits(b, 16), 0x01E2u);
  EXPECT_EQ(read_bits(b, 0), 0u);
  EXPECT_EQ(t->in_file.tell(), 5); // never more bytes than the bits delivered need
}

TEST(ReadBits, ByteStuffingAndMarkers) {
  {
    test_context t({0xFF, 0x00, 0x81});
    bit_reader b(*t);
    t->fs.ff_stuffing = 1;
    EXPECT_EQ(read_bits(b, 8), 0xFFu); // the stuffed zero is dropped
    EXPECT_EQ(read_bits(b, 8), 0x81u);
  }
  {
    test_context t({0xFF, 0x00, 0x81});
    bit_reader b(*t);
    EXPECT_EQ(read_bits(b, 16), 0xFF00u); // without stuffing the zero is data
  }
  {
    test_context t({0xAB, 0xFF, 0xD0, 0x55});
    bit_reader b(*t);
    t->fs.ff_stuffing = 1;
    EXPECT_EQ(read_bits(b, 4), 0xAu);
    EXPECT_EQ(read_bits(b, 8), 0u); // meets the marker: stopped
    EXPECT_EQ(b.state.bit_stopped, 1);
    EXPECT_EQ(read_bits(b, 4), 0u); // stays stopped, reads nothing
    EXPECT_EQ(t->in_file.tell(), 3);
    read_bits(b, -1);
    EXPECT_EQ(read_bits(b, 8), 0x55u);
  }
  {
    test_context t({0x12, 0xFF}); // 0xFF then the end of the file stops too
    bit_reader b(*t);
    t->fs.ff_stuffing = 1;
    EXPECT_EQ(read_bits(b, 16), 0u);
    EXPECT_EQ(b.state.bit_stopped, 1);
  }
  {
    test_context t({0x80});
    bit_reader b(*t);
    EXPECT_EQ(read_bits(b, 8), 0x80u);
    EXPECT_EQ(read_bits(b, 8), 0xFFu); // past the end: one bits, no failure
  }
}

namespace {

// Decodes the bit string s (of '0' and '1') with the tree at root.
int decode(const std::string& s, const std::vector<uint8_t>& table) {
  ortix::test::bit_writer w;
  for (char c : s) w.put(c == '1', 1);
  test_context t(w.finish());
  huff_pool pool(*t);
  const huff_node* root = pool.next();
  build_huffman_tree(pool, table);
  bit_reader b(*t);
  return read_huff_symbol(b, root);
}

std::vector<uint8_t> table_of(std::vector<uint8_t> counts, std::vector<uint8_t> symbols) {
  counts.resize(16, 0);
  counts.insert(counts.end(), symbols.begin(), symbols.end());
  return counts;
}

} // namespace

TEST(Huffman, JpegLuminanceDcTable) {
  auto table = table_of({0, 1, 5, 1, 1, 1, 1, 1, 1}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  {
    test_context t;
    huff_pool pool(*t);
    EXPECT_EQ(build_huffman_tree(pool, table), 16u + 12);
    EXPECT_EQ(pool.used(), 25);
  }
  const std::pair<const char*, int> codes[] = {
      {"00", 0},        {"010", 1},        {"011", 2},       {"100", 3},    {"101", 4},
      {"110", 5},       {"1110", 6},       {"11110", 7},     {"111110", 8}, {"1111110", 9},
      {"11111110", 10}, {"111111110", 11}, {"111111111", 0}, // the unused all-ones code decodes to
                                                             // 0
  };
  for (auto [code, symbol] : codes) EXPECT_EQ(decode(code, table), symbol) << code;
}

TEST(Huffman, CanonTableIsComplete) {
  std::vector<uint8_t> symbols;
  for (int i = 1; i <= 13; i++) symbols.push_back(static_cast<uint8_t>(i * 10));
  auto table = table_of({0, 1, 4, 2, 3, 1, 2}, symbols);
  const char* codes[] = {"00",    "010",   "011",   "100",    "101",     "1100",   "1101",
                         "11100", "11101", "11110", "111110", "1111110", "1111111"};
  for (int i = 0; i < 13; i++) EXPECT_EQ(decode(codes[i], table), symbols[i]) << codes[i];
}

TEST(Huffman, SymbolsBeyondTheTableReadAsZero) {
  std::vector<uint8_t> counts(16, 0);
  counts[0] = 2; // two 1-bit codes, but no symbol bytes follow
  EXPECT_EQ(decode("1", counts), 0);
}

TEST(Huffman, PoolOverflowAbandonsTheFile) {
  // 2040 codes of 9 to 16 bits need more than 2048 nodes.
  std::vector<uint8_t> counts(16, 0);
  for (int i = 8; i < 16; i++) counts[static_cast<size_t>(i)] = 255;
  auto table = table_of(counts, std::vector<uint8_t>(2040, 7));
  test_context t({}, "deep.raw");
  huff_pool pool(*t);
  EXPECT_THROW(build_huffman_tree(pool, table), abandon_file);
  EXPECT_EQ(t.err_text(), "deep.raw: decoder table overflow\n");
  EXPECT_LE(pool.used(), huff_pool_size);
}

TEST(Huffman, ResetLeavesThePoolAsNew) {
  // Once after a tree and once after an overflow that took every node.
  std::vector<uint8_t> deep(16, 0);
  for (int i = 8; i < 16; i++) deep[static_cast<size_t>(i)] = 255;
  for (const auto& table : {table_of({0, 1, 5, 1, 1, 1, 1, 1, 1}, std::vector<uint8_t>(12, 9)),
                            table_of(deep, std::vector<uint8_t>(2040, 7))}) {
    test_context t;
    huff_pool pool(*t);
    try {
      build_huffman_tree(pool, table);
    } catch (const abandon_file&) {
    }
    ASSERT_GT(pool.used(), 0);
    pool.reset();
    EXPECT_EQ(pool.used(), 0);
    // The first node, where every tree slot starts, is a tree of no codes.
    const huff_node* first = pool.first();
    ASSERT_TRUE(!first->branch[0] && !first->branch[1] && first->leaf == 0);
    // A tree built now is the one a new pool gives, node for node, with no
    // trace of the nodes the first build left (a short table leaves unused
    // code space as leaves that must read 0).
    const auto small = table_of({0, 1, 0, 2}, {7, 8, 9});
    huff_pool fresh(*t);
    build_huffman_tree(fresh, small);
    build_huffman_tree(pool, small);
    ASSERT_EQ(pool.used(), fresh.used());
    auto index = [](const huff_pool& p, const huff_node* n) {
      return n ? n - p.first() : ptrdiff_t(-1);
    };
    for (int i = 0; i < fresh.used(); i++) {
      const huff_node &a = pool.first()[i], &b = fresh.first()[i];
      EXPECT_EQ(a.leaf, b.leaf) << "node " << i;
      for (int k = 0; k < 2; k++)
        EXPECT_EQ(index(pool, a.branch[k]), index(fresh, b.branch[k])) << "node " << i;
    }
  }
}

namespace {

// Short streams dense in what the readers treat specially: 0xFF bytes,
// stuffed zeros, markers, a 0xFF as the last byte, and early ends.
std::vector<uint8_t> awkward_stream(std::mt19937& rng) {
  std::vector<uint8_t> s;
  const size_t length = rng() % 48;
  while (s.size() < length) {
    switch (rng() % 8) {
    case 0:
      s.push_back(0xFF);
      s.push_back(0x00);
      break;
    case 1:
      s.push_back(0xFF);
      s.push_back(static_cast<uint8_t>(rng() % 3 == 0 ? 0xD0 + rng() % 8 : rng()));
      break;
    case 2:
      s.push_back(0xFF);
      break;
    default:
      s.push_back(static_cast<uint8_t>(rng()));
    }
  }
  return s;
}

// A table with random code counts up to 16 bits, as damaged files have them.
std::vector<uint8_t> random_table(std::mt19937& rng) {
  std::vector<uint8_t> t(16);
  size_t symbols = 0;
  for (auto& count : t) symbols += count = static_cast<uint8_t>(rng() % 5 == 0 ? rng() % 6 : 0);
  if (symbols == 0) t[rng() % 16] = 1, symbols = 1;
  for (size_t i = 0; i < symbols; i++) t.push_back(static_cast<uint8_t>(rng()));
  return t;
}

struct reader_pair {
  test_context fast, slow;
  bit_reader fast_bits{*fast}, slow_bits{*slow};
  huff_pool fast_pool{*fast}, slow_pool{*slow};
  const huff_node *fast_root = nullptr, *slow_root = nullptr;
  std::shared_ptr<const huff_lookup> lookup;

  reader_pair(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& table, bool stuffing)
      : fast(bytes), slow(bytes) {
    for (test_context* t : {&fast, &slow}) (*t)->fs.ff_stuffing = stuffing;
    build_huffman_tree(fast_pool, table);
    build_huffman_tree(slow_pool, table);
    fast_root = fast_pool.first();
    slow_root = slow_pool.first();
    lookup = huff_lookup::make(fast_root);
  }

  void expect_same_state(const std::string& where) {
    SCOPED_TRACE(where);
    EXPECT_EQ(fast->in_file.tell(), slow->in_file.tell());
    EXPECT_EQ(fast->in_file.overran(), slow->in_file.overran());
    EXPECT_EQ(loaded_bits(fast_bits.state), loaded_bits(slow_bits.state));
    EXPECT_EQ(fast_bits.state.bit_count, slow_bits.state.bit_count);
    EXPECT_EQ(fast_bits.state.bit_stopped, slow_bits.state.bit_stopped);
  }
};

} // namespace

// Every way into the bit reader (single calls, tree walks, and a cursor held
// over many reads with table lookups, as the lossless JPEG rows use it) is run
// against the byte-at-a-time reader over random streams, with byte reads
// and seeks in between, and must agree in every bit, position and flag.
TEST(ReadBits, FastReadersMatchTheByteReader) {
  std::mt19937 rng(20261225);
  for (int round = 0; round < 4000; round++) {
    const std::vector<uint8_t> bytes = awkward_stream(rng);
    reader_pair p(bytes, random_table(rng), rng() % 4 != 0);
    ASSERT_TRUE(p.lookup) << "a pool tree the table cannot hold";
    std::string trace = "round " + std::to_string(round) + ":";
    for (int op = 0; op < 40 && !HasFailure(); op++) {
      const unsigned kind = rng() % 10;
      if (kind < 4) {
        const int n = static_cast<int>(rng() % 27) - 1; // -1 to 25
        trace += " bits" + std::to_string(n);
        EXPECT_EQ(read_bits(p.fast_bits, n), reference_read_bits(p.slow_bits, n)) << trace;
      } else if (kind < 6) {
        trace += " huff";
        EXPECT_EQ(read_huff_symbol(p.fast_bits, p.fast_root),
                  reference_huff_symbol(p.slow_bits, p.slow_root))
            << trace;
      } else if (kind == 6) {
        trace += " getc";
        EXPECT_EQ(p.fast->in_file.getc(), p.slow->in_file.getc()) << trace;
      } else if (kind == 7) {
        const int64_t to = rng() % (bytes.size() + 3);
        trace += " seek" + std::to_string(to);
        p.fast->in_file.seek(to, SEEK_SET);
        p.slow->in_file.seek(to, SEEK_SET);
      } else {
        // A cursor kept over several reads, stored back at the end.
        trace += " cursor{";
        bit_cursor cursor(p.fast_bits);
        for (int k = 0, steps = int(rng() % 30); k < steps; k++) {
          const unsigned what = rng() % 8;
          if (what < 3) {
            const int n = static_cast<int>(rng() % 26);
            trace += " bits" + std::to_string(n);
            EXPECT_EQ(cursor.bits(n), reference_read_bits(p.slow_bits, n)) << trace;
          } else if (what < 6) {
            trace += " table";
            EXPECT_EQ(p.lookup->decode(cursor), reference_huff_symbol(p.slow_bits, p.slow_root))
                << trace;
          } else if (what == 6) {
            trace += " reset";
            cursor.reset();
            reference_read_bits(p.slow_bits, -1);
          } else {
            trace += " marker";
            cursor.sync();
            cursor.skip_bytes(2);
            uint8_t two[2];
            p.slow->in_file.read(two, 1, 2);
          }
        }
        trace += " }";
        cursor.store(p.fast_bits);
      }
      p.expect_same_state(trace);
    }
    if (HasFailure()) break;
  }
}
