// Real camera files through the lossless JPEG and DNG decoders: the decoded
// sensor data must look like a photograph (plausible levels, neighbouring
// rows alike), not like noise or filler.
#include <gtest/gtest.h>

#include <cmath>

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
  jpeg_header h;
  ASSERT_EQ(jpeg_start(*t, h), 1);
  EXPECT_EQ(h.precision, 12);
  std::vector<uint16_t> previous;
  double vertical = 0, horizontal = 0, across = 0;
  int64_t n = 0, lines = 0;
  uint16_t lo = 0xFFFF, hi = 0;
  for (int line = 0; line < h.height; line++) {
    jpeg_decode_row(*t, line, h);
    if (t->bits.bit_stopped) break; // the sample file ends here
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
