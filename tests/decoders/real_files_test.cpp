// SPDX-License-Identifier: MIT
// Real camera files through the lossless JPEG and DNG decoders: the decoded
// sensor data must look like a photograph (plausible levels, neighbouring
// rows alike), not like noise or filler.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ljpeg.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::samples_dir;
using ortix::test::test_context;

namespace {

int64_t find_lossless_stream(const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i + 4 < bytes.size(); i++) {
    if (bytes[i] != 0xFF || bytes[i + 1] != 0xD8 || bytes[i + 2] != 0xFF) continue;
    for (size_t j = i + 2; j + 1 < std::min(bytes.size(), i + 4096); j++)
      if (bytes[j] == 0xFF && bytes[j + 1] == 0xC3) return int64_t(i);
  }
  return -1;
}

} // namespace

TEST(RealFiles, CanonLosslessStreamLooksLikeAPhotograph) {
  ORTIX_REQUIRE_SAMPLES();
  auto bytes = test::read_file(samples_dir() / "Canon_EOS-1D_real.tif");
  ASSERT_FALSE(bytes.empty());
  int64_t start = find_lossless_stream(bytes);
  ASSERT_GT(start, 0);
  test_context t(bytes);
  t->in_file.seek(start, SEEK_SET);
  huff_pool pool(*t);
  jpeg_header h;
  ASSERT_EQ(jpeg_start(*t, pool, h), 1);
  bit_reader bits(*t);
  EXPECT_EQ(h.precision, 12);
  std::vector<uint16_t> previous;
  double vertical = 0, horizontal = 0, across = 0;
  int64_t n = 0, lines = 0;
  uint16_t lo = 0xFFFF, hi = 0;
  for (int line = 0; line < h.height; line++) {
    jpeg_decode_row(bits, line, h);
    if (bits.state.bit_stopped) break; // the sample file ends here
    const auto& row = h.row_buffer;
    for (size_t k = 0; k + 2 < row.size(); k++) {
      lo = std::min(lo, row[k]), hi = std::max(hi, row[k]);
      horizontal += std::abs(int(row[k]) - int(row[k + 2]));
      across += std::abs(int(row[k]) - int(row[(k + row.size() / 2) % row.size()]));
      if (!previous.empty()) vertical += std::abs(int(row[k]) - int(previous[k]));
      n++;
    }
    previous = row;
    lines++;
  }
  horizontal /= double(n), vertical /= double(n - int64_t(previous.size())), across /= double(n);
  // About 140 of the 831 lines are in the sample; the levels are those of a
  // 12-bit sensor above its black offset, and sites of one color next to
  // each other (two columns apart, or two rows apart) differ far less than
  // sites half a line apart.
  EXPECT_GE(lines, 100);
  EXPECT_GT(lo, 0);
  EXPECT_LT(hi, 4096);
  EXPECT_GT(hi - lo, 200);
  EXPECT_LT(horizontal, across / 2);
  EXPECT_LT(vertical, across / 2);
}

namespace {

// The ".bin" dump of one file: grid size and one sample per cell (the sum of
// the four channels, of which a mosaic cell uses one).
struct sensor_dump {
  int width = 0, height = 0;
  std::vector<int> cells;
  int at(int r, int c) const { return cells[size_t(r) * size_t(width) + size_t(c)]; }
};

// Reads the header and the first `rows` rows of a dump; an empty dump when
// the file's size does not match its header.
sensor_dump read_dump(const std::filesystem::path& p, int rows) {
  sensor_dump d;
  std::ifstream f(p, std::ios::binary);
  uint8_t head[8] = {};
  if (!f.read(reinterpret_cast<char*>(head), 8)) return d;
  auto u32 = [](const uint8_t* b) { return int(b[0] | b[1] << 8 | b[2] << 16 | b[3] << 24); };
  d.width = u32(head), d.height = u32(head + 4);
  std::error_code ec;
  if (d.width <= 0 || d.height <= 0 ||
      std::filesystem::file_size(p, ec) != 8 + uint64_t(d.width) * uint64_t(d.height) * 8)
    return sensor_dump{};
  rows = std::min(rows, d.height);
  std::vector<uint8_t> b(size_t(rows) * size_t(d.width) * 8);
  f.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
  d.cells.resize(size_t(rows) * size_t(d.width));
  for (size_t i = 0; i < d.cells.size(); i++)
    for (size_t k = 0; k < 4; k++) d.cells[i] += b[i * 8 + k * 2] | b[i * 8 + k * 2 + 1] << 8;
  return d;
}

struct picture_stats {
  int lo = 1 << 30, hi = 0;
  double neighbours = 0; // same-color sites two rows or two columns apart
  double far = 0;        // sites half the area apart
};

picture_stats stats_of(const sensor_dump& d, int rows) {
  picture_stats s;
  int64_t n = 0;
  for (int r = 0; r + 2 < rows; r++)
    for (int c = 0; c + 2 < d.width; c++) {
      int v = d.at(r, c);
      s.lo = std::min(s.lo, v), s.hi = std::max(s.hi, v);
      s.neighbours += std::abs(v - d.at(r + 2, c)) + std::abs(v - d.at(r, c + 2));
      s.far += 2 * std::abs(v - d.at((r + rows / 2) % rows, (c + d.width / 2) % d.width));
      n++;
    }
  s.neighbours /= double(n), s.far /= double(n);
  return s;
}

} // namespace

TEST(RealFiles, SensorDumpsOfTheFilesTheseDecodersServe) {
  ORTIX_REQUIRE_SAMPLES();
  enum content { picture, no_data, refused };
  struct dump_case {
    const char* file;
    std::vector<std::string> options;
    content kind;
    int real_rows;       // rows of real data looked at (the sample may be cut)
    int white;           // largest level the sensor gives
    const char* message; // after the file name; empty for none
  };
  const dump_case cases[] = {
      // Lossless JPEG, two components per line; the sample holds the first
      // 280 or so of 1662 rows, and says that the rest is missing.
      {"Canon_EOS-1D_real.tif", {}, picture, 250, 4095, ": image data ends early\n"},
      // 12-bit uncompressed NEF, complete; its top 600 rows are looked at.
      {"Nikon_D1_sample_full.nef", {}, picture, 600, 4095, ""},
      // Uncompressed 10-bit DNG cut to its first stored rows: far too little
      // for the picture it claims.
      {"Canon_PowerShotSD450_sample.dng",
       {"-M"},
       refused,
       0,
       0,
       ": image data of 12800 bytes cannot hold a 2672 x 1968 picture\n"},
      // Lossless JPEG and DNG files whose raw data the samples do not hold
      // (cut off, tiles beyond the end, synthetic headers).
      {"Canon_EOS7D_tika_synthetic.cr2", {}, refused, 0, 0, ": no image data\n"},
      {"Apple_iPhone12Pro_exiv2.dng",
       {},
       refused,
       0,
       0,
       ": image data of 58968 bytes cannot hold a 4032 x 3024 picture\n"},
      {"Pentax_K-x_tika_synthetic.dng", {}, no_data, 0, 0, ""},
  };
  test::temp_dir dir;
  for (const dump_case& c : cases) {
    SCOPED_TRACE(c.file);
    std::filesystem::path link = dir / c.file;
    std::filesystem::create_symlink(samples_dir() / c.file, link);
    std::vector<std::string> args = {"-O", "-U"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(link.string());
    test::run_result r = test::run_ortix(args);
    const std::string message = c.message;
    EXPECT_EQ(r.err, message.empty() ? "" : link.string() + message);
    if (c.kind == refused) {
      EXPECT_EQ(r.status, 1);
      EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(link).replace_extension(".bin")));
      continue;
    }
    EXPECT_EQ(r.status, message.empty() ? 0 : 2) << r.err;
    sensor_dump d = read_dump(link.replace_extension(".bin"), c.real_rows);
    ASSERT_GT(d.width, 0);
    ASSERT_GT(d.height, 0);
    if (c.kind == no_data) continue;
    picture_stats s = stats_of(d, int(d.cells.size() / size_t(d.width)));
    EXPECT_LE(s.hi, c.white);
    EXPECT_GT(s.hi - s.lo, c.white / 8);
    EXPECT_LT(s.neighbours, s.far / 2) << "neighbouring sites are not alike";
  }
}
