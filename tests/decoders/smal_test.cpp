// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>

#include "decoders/decoders.h"
#include "decoders/raster_fixture.h"
#include "decoders/smal.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::byte_writer;
using ortix::test::sample_at;
using ortix::test::set_picture;
using ortix::test::test_context;

TEST(SmalModel, AdaptsAtOnceThenMovesThresholdsTowardsTheSymbol) {
  smal_model m = smal_model_wide;
  // First symbol: the use limit becomes (63 - 55) / 4 and the index wraps
  // from 7 to 0; the gap 7..0 at the old index lets bins 1..7 drop by one.
  smal_adapt_model(m, 0);
  EXPECT_EQ(m, (smal_model{7, 0, 1, 2, 63, 54, 46, 38, 30, 22, 14, 6, 0}));
  smal_adapt_model(m, 0); // the current index itself: nothing moves
  EXPECT_EQ(m, (smal_model{7, 0, 2, 2, 63, 54, 46, 38, 30, 22, 14, 6, 0}));
  // Limit exceeded: on to index 1 with limit (54 - 46) / 4; bin 3 lies
  // beyond, so thresholds 1..3 rise.
  smal_adapt_model(m, 3);
  EXPECT_EQ(m, (smal_model{7, 1, 1, 2, 63, 55, 47, 39, 30, 22, 14, 6, 0}));

  smal_model n = smal_model_narrow;
  smal_adapt_model(n, 2); // index 3 -> 0, limit (63 - 47) / 4
  EXPECT_EQ(n, (smal_model{3, 0, 1, 4, 63, 47, 31, 14, 0, 0, 0, 0, 0}));
}

namespace {

// Encoder for the SMaL interval coder, written from the format: the low end
// of the interval is kept exactly as a bit string (8 + all shifts fraction
// bits), so carries reach as far back as they must.  The stream then gets a
// stuffed bit after every eight one bits.
//
// With carry_runs, a one followed by eight zeros in the code is written
// instead as a zero, eight ones and a stuffed one: a carry into the run, as a
// streaming encoder produces it.  Until the stuffed bit arrives the decoder
// sees the code one unit low, so this is done only where no decision taken
// meanwhile sits on the lower edge of its symbol's interval.
class smal_encoder {
public:
  explicit smal_encoder(bool carry_runs) : carry_runs_(carry_runs) {
    models_[0] = models_[1] = smal_model_wide;
    models_[2] = smal_model_narrow;
  }

  void pixel(int diff) {
    diff &= 0xFF;
    int sign = diff >= 128, magnitude = diff < 128 ? diff : diff == 128 ? 0 : 256 - diff;
    symbol(models_[0], sign * 4 + (magnitude & 3));
    symbol(models_[1], (magnitude >> 2) & 7);
    symbol(models_[2], magnitude >> 5);
  }

  std::vector<uint8_t> finish() {
    std::vector<int> code = low_;
    code.insert(code.end(), 32, 0);
    std::vector<int> stream;
    int ones = 0;
    for (size_t i = 0; i < code.size(); i++) {
      bool zeros_follow = i + 8 < code.size();
      for (size_t j = 1; zeros_follow && j <= 8; j++) zeros_follow = !code[i + j];
      if (carry_runs_ && code[i] && zeros_follow && ones + 1 < 8 && carry_unseen(code, i)) {
        stream.push_back(0);
        stream.insert(stream.end(), 8, 1);
        stream.push_back(1); // the stuffed bit, carrying into the run
        carried++;
        ones = 0;
        i += 8;
        continue;
      }
      stream.push_back(code[i]);
      ones = code[i] ? ones + 1 : 0;
      if (ones == 8) stream.push_back(0), ones = 0, stuffed++;
    }
    std::vector<uint8_t> out;
    for (size_t i = 0; i < stream.size(); i += 8) {
      uint8_t b = 0;
      for (size_t j = 0; j < 8; j++)
        b = uint8_t(b << 1 | (i + j < stream.size() ? stream[i + j] : 0));
      out.push_back(b);
    }
    return out;
  }

  int stuffed = 0, carried = 0;

private:
  struct decision {
    size_t read;     // code bits read when the symbol is decided
    uint32_t window; // low end of the interval then, modulo 2^16
    int low;         // the symbol's offset within the interval
  };

  // Whether writing the carry form at code bit i leaves every decision taken
  // with part of the run read (bits i + 1 .. i + 8) unchanged.
  bool carry_unseen(const std::vector<int>& code, size_t i) const {
    for (const decision& d : decisions_) {
      if (d.read <= i || d.read > i + 8) continue;
      uint32_t seen = 0;
      for (size_t j = d.read - std::min<size_t>(d.read, 16); j < d.read; j++)
        seen = seen << 1 | uint32_t(code[j]);
      if (int((seen - d.window) & 0xFFFF) - 1 < d.low) return false;
    }
    return true;
  }

  void symbol(smal_model& m, int bin) {
    const uint8_t* t = m.data() + 4;
    int scale = high_ / 16;
    int low = t[bin + 1] * scale / 4;
    uint32_t window = 0;
    for (size_t j = low_.size() - std::min<size_t>(low_.size(), 16); j < low_.size(); j++)
      window = window << 1 | uint32_t(low_[j]);
    decisions_.push_back({low_.size(), window, low});
    int top = bin ? t[bin] * scale / 4 : high_;
    add(low);
    high_ = top - low;
    while (high_ < 128) high_ <<= 1, low_.push_back(0);
    adapt(m, bin);
  }

  // Adds v at the last bit of the low end.
  void add(int v) {
    for (size_t i = low_.size(); i-- > 0 && v;) {
      v += low_[i];
      low_[i] = v & 1;
      v >>= 1;
    }
  }

  static void adapt(smal_model& m, int bin) {
    uint8_t* t = m.data() + 4;
    int old = m[1], next = old;
    m[2]++;
    if (m[2] > m[3]) next = (old + 1) & m[0], m[3] = uint8_t((t[next] - t[next + 1]) / 4), m[2] = 1;
    if (t[old] - t[old + 1] > 1) {
      if (bin < old)
        for (int i = bin; i < old; i++) t[i + 1]--;
      else if (next <= bin)
        for (int i = old; i < bin; i++) t[i + 1]++;
    }
    m[1] = uint8_t(next);
  }

  bool carry_runs_;
  std::vector<decision> decisions_;
  smal_model models_[3];
  std::vector<int> low_ = std::vector<int>(8, 0);
  int high_ = 255;
};

bool gap_row(int row, int sensor_height, int mask) {
  return (mask >> ((row - sensor_height) & 7)) & 1;
}

// Codes pixels first .. end - 1 of a raster the way the decoder visits them.
std::vector<uint8_t> encode_segment(const std::vector<uint8_t>& raster, int width, int height,
                                    uint64_t first, uint64_t end, int mask, bool carry_runs,
                                    int* carried = nullptr) {
  smal_encoder enc(carry_runs);
  uint8_t predictor[2] = {0, 0};
  for (uint64_t p = first; p < end; p++) {
    enc.pixel(raster[p] - predictor[p & 1]);
    predictor[p & 1] = raster[p];
    if (!(p & 1) && gap_row(int(p / uint64_t(width)), height, mask)) p += 2;
  }
  auto bytes = enc.finish();
  if (carried) *carried = enc.carried;
  return bytes;
}

// Pixel values with small and large steps, jumps of exactly 128 among them,
// and long runs of one value.
std::vector<uint8_t> test_raster(int width, int height) {
  std::vector<uint8_t> r;
  uint32_t h = 99;
  for (int i = 0; i < width * height; i++) {
    h = h * 1664525u + 1013904223u;
    int kind = (i / 7) % 4;
    uint8_t v = kind == 0   ? uint8_t(h >> 24)
                : kind == 1 ? uint8_t(100 + (h >> 29))
                : kind == 2 ? uint8_t(i % 4 < 2 ? 0 : 128)
                            : uint8_t(200);
    r.push_back(v);
  }
  return r;
}

} // namespace

TEST(SmalVersion6, RoundTrip) {
  const int width = 14, height = 10, at = 40;
  auto raster = test_raster(width, height);
  for (bool carry_runs : {false, true}) {
    SCOPED_TRACE(carry_runs);
    int carried = 0;
    auto code =
        encode_segment(raster, width, height, 0, uint64_t(width * height), 0, carry_runs, &carried);
    EXPECT_EQ(carried > 0, carry_runs);
    byte_writer w(true);
    w.fill(16).u16(at).fill(size_t(at + 1 - 18)).bytes(code);
    test_context t(w.data());
    t->fs.byte_order = 0x4949;
    set_picture(*t, width, height, 0x94949494);
    smal_version6_load_raw(*t);
    for (int r = 0; r < height; r++)
      for (int c = 0; c < width; c++)
        ASSERT_EQ(sample_at(*t, r, c), raster[size_t(r * width + c)]) << r << "," << c;
    EXPECT_EQ(t->fs.white_level, 255);
    EXPECT_EQ(t->fs.use_gamma, 0);
  }
}

namespace {

// A version 9 file: the segment table at 100, the gap row mask at 78, the
// end of the last segment at 88; segment offsets count from data_start.
std::vector<uint8_t> version9_file(const std::vector<std::vector<uint8_t>>& segments,
                                   const std::vector<uint32_t>& first_pixels, int mask,
                                   int data_start, uint32_t last_end_slack = 32) {
  byte_writer w(true);
  w.fill(67).u32(100).u8(uint32_t(segments.size()));
  w.fill(78 - w.size()).u8(uint32_t(mask));
  w.fill(88 - w.size()).u32(0);
  w.fill(100 - w.size());
  size_t table = w.size();
  w.fill(8 * segments.size());
  for (size_t i = 0; i < segments.size(); i++) {
    w.put_u32(table + 8 * i, first_pixels[i]);
    w.put_u32(table + 8 * i + 4, uint32_t(w.size() - size_t(data_start)));
    w.u8(0).bytes(segments[i]).fill(32);
  }
  w.put_u32(88, uint32_t(w.size() - size_t(data_start) - 32 + last_end_slack));
  return w.data();
}

} // namespace

TEST(SmalVersion9, SegmentsAndGapRows) {
  // Row 4 is a gap row (bit (4 - 8) mod 8 of 0x10).  The second segment
  // starts in the middle of row 3.
  const int width = 12, height = 8, mask = 0x10, data_start = 5;
  auto raster = test_raster(width, height);
  auto at = [&](int r, int c) -> uint8_t& { return raster[size_t(r * width + c)]; };
  at(3, 0) = 10, at(3, 2) = 20, at(5, 0) = 30, at(5, 2) = 100;
  at(4, 0) = 40, at(4, 4) = 60, at(2, 2) = 50, at(6, 2) = 200;
  auto first = encode_segment(raster, width, height, 0, 42, mask, true);
  auto second = encode_segment(raster, width, height, 42, uint64_t(width * height), mask, true);
  test_context t(version9_file({first, second}, {0, 42}, mask, data_start));
  t->fs.byte_order = 0x4949;
  t->fs.data_start = data_start;
  t->fs.use_gamma = 1;
  set_picture(*t, width, height, 0x94949494);
  smal_version9_load_raw(*t);

  // Middle of the four diagonal neighbours: (10 + 20 + 30 + 100 - 100 - 10) / 2.
  EXPECT_EQ(sample_at(*t, 4, 1), 25);
  // Middle of the four neighbours two steps away: (40 + 60 + 50 + 200 - 200 - 40) / 2.
  EXPECT_EQ(sample_at(*t, 4, 2), 55);
  EXPECT_EQ(sample_at(*t, 4, 10), 0); // neither coded nor filled
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) {
      bool filled = r == 4 && (c % 4 == 1 || c % 4 == 2);
      if (!filled) {
        ASSERT_EQ(sample_at(*t, r, c), raster[size_t(r * width + c)]) << r << "," << c;
      }
    }
  EXPECT_EQ(t->fs.white_level, 255);
  EXPECT_EQ(t->fs.use_gamma, 1);
}

TEST(SmalSegmentReader, NoDifferencesFromTheLast12BytesOfASegment) {
  const int width = 8, height = 4;
  auto raster = test_raster(width, height);
  auto code = encode_segment(raster, width, height, 0, uint64_t(width * height), 0, false);
  // The segment ends one byte after its coded bytes start: every pixel lies
  // within the last 12 bytes and keeps the predictor at 0.
  test_context t(version9_file({code}, {0}, 0, 0, 1 - uint32_t(code.size()) - 32));
  t->fs.byte_order = 0x4949;
  set_picture(*t, width, height, 0x94949494);
  t->fs.pixels.assign(t->fs.pixels.size(), pixel4{7, 7, 7, 7});
  smal_version9_load_raw(*t);
  for (int r = 0; r < height; r++)
    for (int c = 0; c < width; c++) ASSERT_EQ(sample_at(*t, r, c), 0) << r << "," << c;
}

TEST(SmalSegmentReader, DamagedStreamsEndCleanly) {
  // Noise, all ones and all zeros as coded data, and a segment that claims
  // two hundred billion pixels: decoding ends at the bottom of the picture.
  std::vector<std::vector<uint8_t>> streams(3);
  uint32_t h = 5;
  for (int i = 0; i < 4096; i++) {
    h = h * 1103515245u + 12345u;
    streams[0].push_back(uint8_t(h >> 16));
    streams[1].push_back(0xFF);
    streams[2].push_back(0);
  }
  for (auto& s : streams) {
    byte_writer w(true);
    w.fill(16).u16(20).fill(3).bytes(s);
    test_context t(w.data());
    t->fs.byte_order = 0x4949;
    set_picture(*t, 64, 48, 0x94949494);
    t->fs.sensor_height = 2000000000;
    t->fs.sensor_width = 100;
    smal_version6_load_raw(*t);
    EXPECT_EQ(t->fs.white_level, 255);
  }
}

TEST(SmalFiles, IdentifiedAndDecodedByTheProgram) {
  // Whole files with a SMaL header (version 6: the segment offset follows
  // the size at 16; version 9: data_start in the header, gap rows at 78),
  // decoded by the program and dumped with -O.
  const int width = 16, height = 12;
  auto raster = test_raster(width, height);
  for (int version : {6, 9}) {
    SCOPED_TRACE(version);
    std::vector<uint8_t> file;
    if (version == 6) {
      byte_writer w(true);
      w.u16(0).u8(6).fill(5).u32(0).u16(height).u16(width).u16(20).fill(3);
      w.bytes(encode_segment(raster, width, height, 0, uint64_t(width * height), 0, true));
      w.put_u32(8, uint32_t(w.size()));
      file = w.data();
    } else {
      file = version9_file(
          {encode_segment(raster, width, height, 0, uint64_t(width * height), 0, true)}, {0}, 0, 0);
      byte_writer w(true);
      w.u16(0).u8(9).u32(uint32_t(file.size())).u32(0).u16(height).u16(width);
      std::copy(w.data().begin(), w.data().end(), file.begin());
    }
    test::temp_dir dir;
    test::write_file(dir / "shot.raw", file);
    auto run = test::run_ortix({"-O", "shot.raw"}, dir.path().string());
    ASSERT_EQ(run.status, 0) << run.err;
    auto dump = test::read_file(dir / "shot.bin");
    ASSERT_EQ(dump.size(), 8 + size_t(width * height) * 8);
    for (int i = 0; i < width * height; i++) {
      // One sample per cell, in the channel of its color.
      int sum = 0;
      for (int k = 0; k < 4; k++) sum += dump[8 + 8 * size_t(i) + 2 * size_t(k)];
      ASSERT_EQ(sum, raster[size_t(i)]) << i;
    }
  }
}
