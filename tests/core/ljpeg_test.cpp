// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>

#include "core/bits.h"
#include "core/ljpeg.h"
#include "core/readers.h"
#include "ljpeg_encoder.h"
#include "reference_bits.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::encode_ljpeg;
using ortix::test::ljpeg_params;
using ortix::test::test_context;

namespace {

// Samples of the given precision with smooth runs and large jumps, so that
// most difference lengths occur.
std::vector<uint16_t> test_samples(size_t count, int precision, uint32_t seed) {
  std::mt19937 rng(seed);
  const uint32_t mask = (uint32_t(1) << precision) - 1;
  std::vector<uint16_t> v(count);
  uint32_t x = mask / 2;
  for (size_t i = 0; i < count; i++) {
    uint32_t r = rng();
    if (r % 7 == 0)
      x = rng() & mask; // a jump anywhere
    else
      x = (x + (r >> 8) % 9 - 4) & mask;
    v[i] = static_cast<uint16_t>(x);
  }
  return v;
}

// Decodes every line of the stream and returns the samples in order.
std::vector<uint16_t> decode_all(context& ctx, jpeg_header& h) {
  bit_reader bits(ctx);
  std::vector<uint16_t> got;
  for (int line = 0; line < h.height; line++) {
    jpeg_decode_row(bits, line, h);
    got.insert(got.end(), h.row_buffer.begin(), h.row_buffer.end());
  }
  return got;
}

} // namespace

TEST(LosslessJpeg, RoundTripsEncodedStreams) {
  struct param_case {
    const char* name;
    int precision, width, height, components, restart_interval;
  };
  const param_case cases[] = {
      {"12-bit, no restarts", 12, 37, 9, 1, 0},
      {"14-bit, two components", 14, 20, 6, 2, 0},
      {"16-bit, four components", 16, 11, 5, 4, 0},
      {"restart at every line", 12, 16, 7, 1, 16},
      {"restart every two lines", 10, 16, 7, 2, 32},
      {"8-bit, three components, restarts", 8, 9, 4, 3, 9},
  };
  for (const param_case& c : cases) {
    SCOPED_TRACE(c.name);
    ljpeg_params p;
    p.precision = c.precision;
    p.width = c.width;
    p.height = c.height;
    p.components = c.components;
    p.restart_interval = c.restart_interval;
    auto samples = test_samples(size_t(c.width * c.height * c.components), c.precision, 7);
    test_context t(encode_ljpeg(p, samples));
    jpeg_header h;
    huff_pool pool(*t);
    ASSERT_EQ(jpeg_start(*t, pool, h), 1);
    EXPECT_EQ(h.precision, c.precision);
    EXPECT_EQ(h.width, c.width);
    EXPECT_EQ(h.height, c.height);
    EXPECT_EQ(h.components, c.components);
    EXPECT_EQ(h.restart_interval, c.restart_interval ? c.restart_interval : 0x7FFFFFFF);
    EXPECT_EQ(t->fs.ff_stuffing, 1);
    EXPECT_EQ(decode_all(*t, h), samples);
  }
}

TEST(LosslessJpeg, PredictorsAtLineStartsAndRestarts) {
  // Every line holds the same first sample; only the first line of each
  // restart interval starts from 2^(precision-1).  Without restarts the first
  // sample of each line is predicted from the one above, so a stream that
  // codes a zero difference there repeats the previous line's first sample.
  ljpeg_params p;
  p.precision = 12;
  p.width = 4;
  p.height = 3;
  std::vector<uint16_t> samples = {100, 101, 102, 103, 100, 99, 98, 97, 100, 100, 100, 100};
  {
    test_context t(encode_ljpeg(p, samples));
    jpeg_header h;
    huff_pool pool(*t);
    bit_reader bits(*t);
    ASSERT_EQ(jpeg_start(*t, pool, h), 1);
    jpeg_decode_row(bits, 0, h);
    EXPECT_EQ(h.predictor[0], 100); // 2048 + (100 - 2048)
    jpeg_decode_row(bits, 1, h);
    EXPECT_EQ(h.predictor[0], 100);
  }
  {
    p.restart_interval = 4;
    auto stream = encode_ljpeg(p, samples);
    test_context t(stream);
    jpeg_header h;
    huff_pool pool(*t);
    bit_reader bits(*t);
    ASSERT_EQ(jpeg_start(*t, pool, h), 1);
    int64_t data_start = t->in_file.tell();
    EXPECT_EQ(decode_all(*t, h), samples);
    // Both restart markers were consumed, and nothing beyond the last line
    // but the padding of its byte and the end marker is left.
    EXPECT_GE(t->in_file.tell(), data_start + 4);
    EXPECT_LE(t->in_file.tell(), static_cast<int64_t>(stream.size()) - 2);
  }
}

TEST(LosslessJpeg, LengthSixteenCodesAndTheDngVersion) {
  // 16-bit samples 32768 apart: every difference after the first is of
  // length 16, which stands for -32768 (the same as +32768 modulo 2^16) except
  // in DNG 1.0 files, whose writers add 16 more bits.
  ljpeg_params p;
  p.precision = 16;
  p.width = 6;
  p.height = 2;
  std::vector<uint16_t> samples = {0, 32768, 0, 32768, 0, 32768, 32768, 0, 32768, 0, 32768, 0};
  struct version_case {
    uint32_t dng_version;
    bool extra_bits;
  };
  for (version_case v : {version_case{0, false}, version_case{0x01010000, false},
                         version_case{0x01040000, false}, version_case{0x01000000, true}}) {
    SCOPED_TRACE(v.dng_version);
    p.dng10_length16 = v.extra_bits;
    test_context t(encode_ljpeg(p, samples));
    t->fs.dng_version = v.dng_version;
    jpeg_header h;
    huff_pool pool(*t);
    ASSERT_EQ(jpeg_start(*t, pool, h), 1);
    EXPECT_EQ(decode_all(*t, h), samples);
  }
  // The same DNG 1.0 stream read under the later rule goes wrong: the extra
  // bits are taken as codes.
  p.dng10_length16 = true;
  test_context t(encode_ljpeg(p, samples));
  t->fs.dng_version = 0x01010000;
  jpeg_header h;
  huff_pool pool(*t);
  ASSERT_EQ(jpeg_start(*t, pool, h), 1);
  EXPECT_NE(decode_all(*t, h), samples);
}

TEST(LosslessJpeg, ReadDiffDecodesCodesAndLengths) {
  // Table: length-2 code 00 -> 3, 010 -> 0, 011 -> 16, 100 -> 20.
  std::vector<uint8_t> table = {0, 1, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 16, 20};
  test::bit_writer w;
  w.put(0b00, 2), w.put(0b101, 3); // +5
  w.put(0b00, 2), w.put(0b010, 3); // 2 - 7 = -5
  w.put(0b010, 3);                 // length 0: 0
  w.put(0b011, 3);                 // length 16: -32768
  w.put(0b100, 3);                 // no such difference length: 0
  w.put(0b00, 2), w.put(0b111, 3); // +7, still in step
  test_context t(w.finish());
  huff_pool pool(*t);
  const huff_node* root = pool.next();
  build_huffman_tree(pool, table);
  bit_reader bits(*t);
  for (int32_t want : {5, -5, 0, -32768, 0, 7}) EXPECT_EQ(jpeg_read_diff(bits, root), want);
}

TEST(LosslessJpeg, TablesSelectedByComponentPosition) {
  // Two tables that code differently: table 1 gives length 0 the longest code.
  test::ljpeg_table second = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  second[1] = 1, second[2] = 2, second[4] = 14; // 1 + 2 + 14 codes of lengths 2, 3, 5
  for (uint8_t s : {8, 1, 2, 3, 4, 5, 6, 7, 9, 10, 11, 12, 13, 14, 15, 16, 0}) second.push_back(s);
  auto samples = test_samples(2 * 30 * 4, 12, 3);

  struct table_case {
    const char* name;
    bool one_segment;
    std::vector<test::ljpeg_table> tables;
    std::vector<int> component_table;
  };
  const table_case cases[] = {
      {"two tables in one DHT segment", true, {test::ljpeg_default_table(), second}, {0, 1}},
      {"two DHT segments", false, {test::ljpeg_default_table(), second}, {0, 1}},
      {"one table for both components", true, {second}, {0, 0}},
  };
  for (const table_case& c : cases) {
    SCOPED_TRACE(c.name);
    ljpeg_params p;
    p.width = 30;
    p.height = 4;
    p.components = 2;
    p.tables = c.tables;
    p.component_table = c.component_table;
    p.tables_in_one_segment = c.one_segment;
    test_context t(encode_ljpeg(p, samples));
    jpeg_header h;
    huff_pool pool(*t);
    ASSERT_EQ(jpeg_start(*t, pool, h), 1);
    EXPECT_EQ(h.tree[0], pool.first());
    EXPECT_EQ(h.tree[1] != h.tree[0], c.tables.size() == 2);
    EXPECT_EQ(h.tree[2], pool.first()); // no table: the first one
    EXPECT_EQ(decode_all(*t, h), samples);
  }
}

TEST(LosslessJpeg, AcTableEndsTheTableScan) {
  // A DHT segment holding table 0 and then an AC table (class 1, number 1).
  auto dc = test::ljpeg_default_table();
  test::byte_writer b(false);
  b.u16(0xFFD8);
  std::vector<uint8_t> body = {0x00};
  body.insert(body.end(), dc.begin(), dc.end());
  body.push_back(0x11);
  body.insert(body.end(), dc.begin(), dc.end());
  b.u16(0xFFC4).u16(uint32_t(body.size() + 2)).bytes(body);
  b.u16(0xFFC3).u16(11).bytes({12, 0, 1, 0, 1, 1, 1, 0x11, 0});
  b.u16(0xFFDA).u16(8).bytes({1, 1, 0, 1, 0, 0});
  test_context t(b.data());
  jpeg_header h;
  huff_pool pool(*t);
  ASSERT_EQ(jpeg_start(*t, pool, h), 1);
  int nodes = pool.used();
  for (huff_node* root : h.tree) EXPECT_EQ(root, pool.first());
  // Only the first table was built: rebuilding it alone takes as many nodes.
  pool.reset();
  build_huffman_tree(pool, dc);
  EXPECT_EQ(pool.used(), nodes);
}

TEST(LosslessJpeg, RowBufferHoldsInterleavedComponents) {
  ljpeg_params p;
  p.width = 1000;
  p.height = 1;
  p.components = 2;
  std::vector<uint16_t> samples(2000);
  for (size_t i = 0; i < samples.size(); i++) samples[i] = uint16_t(i % 2 ? 4000 - i : i);
  test_context t(encode_ljpeg(p, samples));
  jpeg_header h;
  huff_pool pool(*t);
  bit_reader bits(*t);
  ASSERT_EQ(jpeg_start(*t, pool, h), 1);
  ASSERT_EQ(h.row_buffer.size(), 2000u);
  jpeg_decode_row(bits, 0, h);
  EXPECT_EQ(h.row_buffer, samples);
}

TEST(LosslessJpeg, HeadersThatAreRefused) {
  ljpeg_params p;
  p.width = 4;
  p.height = 2;
  const auto good = encode_ljpeg(p, std::vector<uint16_t>(8, 100));
  // Offsets in `good`: SOI at 0, the DHT segment at 2.
  auto with = [&](size_t at, std::vector<uint8_t> bytes) {
    auto s = good;
    std::copy(bytes.begin(), bytes.end(), s.begin() + static_cast<long>(at));
    return s;
  };
  auto five_components = [&] {
    ljpeg_params q = p;
    q.components = 4;
    auto s = encode_ljpeg(q, std::vector<uint16_t>(32, 100));
    // Raise the component count in SOF3 to 5.
    for (size_t i = 2; i + 9 < s.size(); i++)
      if (s[i] == 0xFF && s[i + 1] == 0xC3) s[i + 9] = 5;
    return s;
  };
  struct refused_case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  const refused_case cases[] = {
      {"no start of image", with(0, {0xFF, 0xD9})},
      {"marker code 0xFF00", with(2, {0xFF, 0x00})},
      {"marker code without 0xFF", with(2, {0x12, 0xC4})},
      {"segment longer than 257", with(4, {0x01, 0x02})},
      {"segment length below 2", with(4, {0x00, 0x01})},
      {"header cut short", std::vector<uint8_t>(good.begin(), good.begin() + 30)},
      {"empty file", {}},
      {"more than four components", five_components()},
  };
  for (const refused_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_context t(c.bytes);
    jpeg_header h;
    huff_pool pool(*t);
    EXPECT_EQ(jpeg_start(*t, pool, h), 0);
    EXPECT_EQ(t.err_text(), ""); // refused quietly
  }
}

TEST(LosslessJpeg, DamagedDataStaysInsideTheRowBuffer) {
  ljpeg_params p;
  p.width = 8;
  p.height = 4;
  auto stream = encode_ljpeg(p, test_samples(32, 12, 5));
  stream.resize(stream.size() - 12); // entropy data cut off
  test_context t(stream);
  jpeg_header h;
  huff_pool pool(*t);
  bit_reader bits(*t);
  ASSERT_EQ(jpeg_start(*t, pool, h), 1);
  // A caller that widens the frame after the start gets no decoding beyond
  // the buffer; the restart interval of 0 some files carry means none.
  h.width = 9;
  jpeg_decode_row(bits, 0, h);
  h.width = 8;
  h.restart_interval = 0;
  for (int line = 0; line < 50; line++) jpeg_decode_row(bits, line, h);
  EXPECT_EQ(h.row_buffer.size(), 8u);
  EXPECT_EQ(bits.state.bit_stopped, 1); // the end of the data stopped the reader
}

namespace {

bool have_dcmtk() {
  return std::system(
             "command -v dump2dcm >/dev/null 2>&1 && command -v dcmcjpeg >/dev/null 2>&1") == 0;
}

// Encodes samples with dcmtk's lossless JPEG codec (first-order prediction)
// and returns the JPEG stream from the encapsulated pixel data.
std::vector<uint8_t> dcmtk_stream(const test::temp_dir& dir, const std::vector<uint16_t>& samples,
                                  int width, int height, int components, int bits) {
  std::vector<uint8_t> raw;
  for (uint16_t v : samples) {
    raw.push_back(uint8_t(v));
    if (bits > 8) raw.push_back(uint8_t(v >> 8));
  }
  test::write_file(dir / "pix.raw", raw);
  std::string dump = "(0008,0016) UI =SecondaryCaptureImageStorage\n(0008,0018) UI [1.2.3.4]\n";
  dump += "(0028,0002) US " + std::to_string(components) + "\n";
  dump += components == 3 ? "(0028,0004) CS [RGB]\n(0028,0006) US 0\n"
                          : "(0028,0004) CS [MONOCHROME2]\n";
  dump += "(0028,0010) US " + std::to_string(height) + "\n";
  dump += "(0028,0011) US " + std::to_string(width) + "\n";
  int allocated = bits > 8 ? 16 : 8;
  dump += "(0028,0100) US " + std::to_string(allocated) + "\n";
  dump += "(0028,0101) US " + std::to_string(bits) + "\n";
  dump += "(0028,0102) US " + std::to_string(bits - 1) + "\n(0028,0103) US 0\n";
  dump += std::string("(7fe0,0010) ") + (allocated == 8 ? "OB" : "OW") + " =pix.raw\n";
  test::write_file(dir / "dump.txt", std::vector<uint8_t>(dump.begin(), dump.end()));
  std::string cmd = "cd '" + dir.path().string() +
                    "' && dump2dcm dump.txt in.dcm >/dev/null 2>&1 && "
                    "dcmcjpeg +e1 in.dcm out.dcm >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  auto dcm = test::read_file(dir / "out.dcm");
  size_t soi = 0, eoi = 0;
  for (size_t i = 0; i + 1 < dcm.size(); i++) {
    if (!soi && dcm[i] == 0xFF && dcm[i + 1] == 0xD8) soi = i + 1;
    if (dcm[i] == 0xFF && dcm[i + 1] == 0xD9) eoi = i + 2;
  }
  if (!soi || eoi <= soi) return {};
  return std::vector<uint8_t>(dcm.begin() + long(soi - 1), dcm.begin() + long(eoi));
}

} // namespace

TEST(LosslessJpeg, DecodesStreamsOfAnIndependentEncoder) {
  if (!have_dcmtk()) GTEST_SKIP() << "dcmtk (dump2dcm, dcmcjpeg) not installed";
  struct dcmtk_case {
    const char* name;
    int width, height, components, bits;
  };
  const dcmtk_case cases[] = {{"12-bit monochrome", 37, 11, 1, 12},
                              {"16-bit monochrome", 20, 9, 1, 16},
                              {"8-bit RGB, interleaved", 15, 7, 3, 8}};
  for (const dcmtk_case& c : cases) {
    SCOPED_TRACE(c.name);
    test::temp_dir dir;
    auto samples = test_samples(size_t(c.width * c.height * c.components), c.bits, 11);
    auto stream = dcmtk_stream(dir, samples, c.width, c.height, c.components, c.bits);
    ASSERT_FALSE(stream.empty()) << "dcmtk did not produce a stream";
    test_context t(stream);
    jpeg_header h;
    huff_pool pool(*t);
    ASSERT_EQ(jpeg_start(*t, pool, h), 1);
    ASSERT_EQ(h.width, c.width);
    ASSERT_EQ(h.components, c.components);
    EXPECT_EQ(decode_all(*t, h), samples);
  }
}

namespace {

// The row decoder as it was, on the byte-at-a-time reader and the pool trees.
void reference_decode_row(bit_reader& bits, int line, jpeg_header& h) {
  using test::reference_huff_symbol;
  using test::reference_read_bits;
  context& ctx = bits.ctx();
  if (h.restart_interval > 0 && (int64_t(line) * h.width) % h.restart_interval == 0) {
    for (int32_t& p : h.predictor)
      p = (h.precision >= 1 && h.precision <= 16) ? int32_t(1) << (h.precision - 1) : 0;
    if (line != 0) {
      uint8_t marker[2];
      ctx.in_file.read(marker, 1, 2);
    }
    reference_read_bits(bits, -1);
  }
  if (h.width <= 0 || h.components <= 0) return;
  const size_t needed = size_t(h.width) * size_t(h.components);
  if (needed > h.row_buffer.size()) return;
  auto diff = [&](const huff_node* root) -> int32_t {
    int len = reference_huff_symbol(bits, root);
    if (len == 16 && (ctx.fs.dng_version == 0 || ctx.fs.dng_version >= 0x01010000)) return -32768;
    if (len <= 0 || len > 16) return 0;
    int32_t d = static_cast<int32_t>(reference_read_bits(bits, len));
    if ((d & (int32_t(1) << (len - 1))) == 0) d -= (int32_t(1) << len) - 1;
    return d;
  };
  uint16_t* out = h.row_buffer.data();
  const int nc = h.components;
  for (int c = 0; c < nc; c++) {
    h.predictor[c] = static_cast<int32_t>(uint32_t(h.predictor[c]) + uint32_t(diff(h.tree[c])));
    out[c] = static_cast<uint16_t>(h.predictor[c]);
  }
  for (size_t i = size_t(nc); i < needed; i += size_t(nc))
    for (int c = 0; c < nc; c++)
      out[i + size_t(c)] = static_cast<uint16_t>(out[i + size_t(c) - size_t(nc)] + diff(h.tree[c]));
}

} // namespace

// The table-driven row decoder against the one it replaced, on encoded
// streams that are cut short, have bytes overwritten (markers and stuffing
// among them) or carry the DNG 1.0 length-16 bits: every row, predictor,
// stream position and reader state must agree.
TEST(LosslessJpeg, TableDecoderMatchesTheTreeWalk) {
  std::mt19937 rng(1616);
  for (int round = 0; round < 300; round++) {
    ljpeg_params p;
    p.precision = int(rng() % 15) + 2;
    p.components = int(rng() % 4) + 1;
    p.width = int(rng() % 40) + 1;
    p.height = int(rng() % 12) + 1;
    p.restart_interval = rng() % 3 == 0 ? p.width * int(rng() % 3 + 1) : 0;
    p.dng10_length16 = rng() % 4 == 0;
    if (rng() % 2)
      p.tables.push_back(test::ljpeg_default_table()), p.component_table = {0, 1, 1, 0};
    const size_t count = size_t(p.width) * size_t(p.height) * size_t(p.components);
    std::vector<uint8_t> stream = encode_ljpeg(p, test_samples(count, p.precision, rng()));
    const size_t header_end = stream.size() / 3; // damage stays mostly in the data
    switch (rng() % 4) {
    case 0:
      stream.resize(header_end + rng() % (stream.size() - header_end));
      break;
    case 1:
      for (int k = 0; k < 4; k++)
        stream[header_end + rng() % (stream.size() - header_end)] =
            static_cast<uint8_t>(rng() % 2 ? 0xFF : rng());
      break;
    default:
      break;
    }
    const uint32_t dng_version = std::array<uint32_t, 3>{0, 0x01000000, 0x01040000}[rng() % 3];
    SCOPED_TRACE("round " + std::to_string(round));
    test_context fast(stream), slow(stream);
    fast->fs.dng_version = slow->fs.dng_version = dng_version;
    huff_pool fast_pool(*fast), slow_pool(*slow);
    bit_reader fast_bits(*fast), slow_bits(*slow);
    jpeg_header hf, hs;
    const int started = jpeg_start(*fast, fast_pool, hf);
    ASSERT_EQ(started, jpeg_start(*slow, slow_pool, hs));
    if (!started) continue;
    ASSERT_TRUE(jpeg_decodes_alone(hf)) << "the tables were not made";
    for (int line = 0; line < hf.height + 2; line++) {
      jpeg_decode_row(fast_bits, line, hf);
      reference_decode_row(slow_bits, line, hs);
      ASSERT_EQ(hf.row_buffer, hs.row_buffer) << "line " << line;
      for (int c = 0; c < 4; c++) ASSERT_EQ(hf.predictor[c], hs.predictor[c]);
      ASSERT_EQ(fast->in_file.tell(), slow->in_file.tell()) << "line " << line;
      ASSERT_EQ(fast->in_file.overran(), slow->in_file.overran());
      ASSERT_EQ(test::loaded_bits(fast_bits.state), test::loaded_bits(slow_bits.state));
      ASSERT_EQ(fast_bits.state.bit_count, slow_bits.state.bit_count);
      ASSERT_EQ(fast_bits.state.bit_stopped, slow_bits.state.bit_stopped);
    }
  }
}

TEST(LosslessJpeg, StoppedReaderDecodesOnlyTheWantedSamples) {
  // Cut-off streams, decoded with tables and by walking the pool, each line
  // asked for only its first few samples.  Those, the predictors and the
  // reader match a whole-line decode; once the reader has stopped, the
  // samples past the wanted ones are not touched.
  std::mt19937 rng(2424);
  constexpr uint16_t untouched = 0xBEEF;
  int stopped_lines = 0;
  for (int round = 0; round < 60; round++) {
    ljpeg_params p;
    p.precision = int(rng() % 15) + 2;
    p.components = int(rng() % 4) + 1;
    p.width = int(rng() % 30) + 2;
    p.height = 6;
    p.restart_interval = round % 3 == 0 ? p.width * 2 : 0;
    const size_t count = size_t(p.width) * size_t(p.height) * size_t(p.components);
    std::vector<uint8_t> stream = encode_ljpeg(p, test_samples(count, p.precision, rng()));
    // Cut inside the entropy-coded data, which follows the scan header.
    const uint8_t sos[] = {0xFF, 0xDA};
    auto at_sos = std::search(stream.begin(), stream.end(), std::begin(sos), std::end(sos));
    const size_t data = size_t(at_sos - stream.begin()) + 2 + size_t(at_sos[2] << 8 | at_sos[3]);
    ASSERT_LT(data, stream.size());
    stream.resize(data + rng() % ((stream.size() - data) * 3 / 4 + 1));
    const bool walk_pool = round % 2;
    SCOPED_TRACE("round " + std::to_string(round) + (walk_pool ? ", pool" : ", tables"));
    test_context fast(stream), slow(stream);
    huff_pool fast_pool(*fast), slow_pool(*slow);
    bit_reader fast_bits(*fast), slow_bits(*slow);
    jpeg_header hf, hs;
    ASSERT_EQ(jpeg_start(*fast, fast_pool, hf), 1);
    ASSERT_EQ(jpeg_start(*slow, slow_pool, hs), 1);
    if (walk_pool) hf.lookup = {};
    const size_t nc = size_t(p.components), line_samples = hf.row_buffer.size();
    for (int line = 0; line < p.height; line++) {
      const size_t wanted = rng() % 5;
      // The wanted samples end with their group, one sample of each
      // component; the first group is always decoded.
      const size_t kept = std::max(nc, std::min(line_samples, (wanted + nc - 1) / nc * nc));
      const bool restarts = p.restart_interval && line % 2 == 0;
      const bool stopped_before = fast_bits.state.bit_stopped && !restarts;
      std::fill(hf.row_buffer.begin(), hf.row_buffer.end(), untouched);
      jpeg_decode_row(fast_bits, line, hf, wanted);
      reference_decode_row(slow_bits, line, hs);
      ASSERT_TRUE(std::equal(hf.row_buffer.begin(), hf.row_buffer.begin() + long(kept),
                             hs.row_buffer.begin()))
          << "line " << line;
      for (int c = 0; c < 4; c++) ASSERT_EQ(hf.predictor[c], hs.predictor[c]) << "line " << line;
      ASSERT_EQ(fast->in_file.tell(), slow->in_file.tell()) << "line " << line;
      ASSERT_EQ(fast_bits.state.bit_stopped, slow_bits.state.bit_stopped);
      if (stopped_before) {
        stopped_lines++;
        ASSERT_TRUE(std::all_of(hf.row_buffer.begin() + long(kept), hf.row_buffer.end(),
                                [](uint16_t v) { return v == untouched; }))
            << "line " << line;
      }
    }
  }
  EXPECT_GT(stopped_lines, 40); // the cut-offs stop most streams early
}
