// SPDX-License-Identifier: MIT
// The Kodak DC120's sites are about 1.53 times as wide as tall: its pictures
// come out in the camera's 4:3 shape in every format, as the thumbnail the camera stored in
// the same file shows them, and the identify report names the size written.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "output/tiff_fixture.h"
#include "test_util.h"

using namespace ortix::test;

namespace {

// Samples are interleaved, three bytes per pixel, with no padding between rows.
struct rgb_picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // The coordinates are not checked, so they must lie inside the picture. In one 10 pixels wide,
  // (3, 2) starts at byte (2 * 10 + 3) * 3 = 69.
  double luma(int x, int y) const {
    const uint8_t* p = &rgb[(size_t(y) * size_t(width) + size_t(x)) * 3];
    return (p[0] + p[1] + p[2]) / 3.0;
  }
};

rgb_picture read_ppm(const std::filesystem::path& file) {
  std::vector<uint8_t> all = read_file(file);
  rgb_picture p;
  int max = 0, used = 0;
  std::string head(all.begin(), all.begin() + long(std::min<size_t>(all.size(), 32)));
  // %n does not count towards the result, so 3 means that all three numbers were read. For
  // "P6\n1301 976\n255\n" used becomes 15, the index of the last newline.
  if (std::sscanf(head.c_str(), "P6 %d %d %d%n", &p.width, &p.height, &max, &used) != 3) return p;
  // Exactly one whitespace byte ends the header; skipping more could swallow samples that happen
  // to have a whitespace value.
  p.rgb.assign(all.begin() + used + 1, all.end());
  // A truncated file gets a zero size, which the caller's size checks catch before luma() indexes
  // anything. A 16-bit PPM, with twice the bytes, is refused too.
  if (p.rgb.size() != size_t(p.width) * size_t(p.height) * 3) p.width = p.height = 0;
  return p;
}

// The 8-bit RGB thumbnail that the first directory of a DC120 file describes.
rgb_picture read_thumbnail(const std::filesystem::path& file) {
  std::vector<uint8_t> d = read_file(file);
  const bool le = d.size() > 8 && d[0] == 'I';
  auto u16 = [&](size_t o) { return le ? d[o] | d[o + 1] << 8 : d[o] << 8 | d[o + 1]; };
  auto u32 = [&](size_t o) {
    return le ? uint32_t(u16(o) | u16(o + 2) << 16) : uint32_t(u16(o) << 16 | u16(o + 2));
  };
  rgb_picture p;
  const size_t ifd = u32(4);
  size_t offset = 0;
  for (int i = 0, n = u16(ifd); i < n; i++) {
    // A directory is a two-byte count followed by 12-byte entries: tag at 0, type at 2, value at
    // 8. Entry 2 thus starts at ifd + 26.
    const size_t e = ifd + 2 + 12 * size_t(i);
    // Type 3 is a two-byte SHORT at the start of the value field. Read as four bytes in a
    // big-endian file, a width of 80 would come out as 80 * 65536.
    const uint32_t value = u16(e + 2) == 3 ? uint32_t(u16(e + 8)) : u32(e + 8);
    if (u16(e) == 256) p.width = int(value);
    if (u16(e) == 257) p.height = int(value);
    if (u16(e) == 273) offset = value;
  }
  const size_t n = size_t(p.width) * size_t(p.height) * 3;
  // Without a width or height tag n is 0 and this check passes; the caller's test for a positive
  // width stops that case.
  if (offset + n > d.size()) return {};
  p.rgb.assign(d.begin() + long(offset), d.begin() + long(offset + n));
  return p;
}

// Correlation of the thumbnail's brightness with the picture's, averaged
// over the area each thumbnail pixel covers.
double correlation(const rgb_picture& thumb, const rgb_picture& pic) {
  std::vector<double> a, b;
  for (int ty = 0; ty < thumb.height; ty++)
    for (int tx = 0; tx < thumb.width; tx++) {
      double sum = 0;
      int n = 0;
      // Each block ends where the next begins, so the blocks tile the picture. With 976 rows and a
      // 60-row thumbnail, row 1 covers 16 to 31. The picture must be at least as large as the
      // thumbnail, or a block could be empty and n zero.
      for (int y = ty * pic.height / thumb.height; y < (ty + 1) * pic.height / thumb.height; y++)
        for (int x = tx * pic.width / thumb.width; x < (tx + 1) * pic.width / thumb.width; x++)
          sum += pic.luma(x, y), n++;
      a.push_back(thumb.luma(tx, ty));
      b.push_back(sum / n);
    }
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); i++)
    ma += a[i] / double(a.size()), mb += b[i] / double(b.size());
  // The sums stay undivided because the count cancels in the quotient. Subtracting the means and
  // dividing by the spreads makes the result independent of overall brightness and contrast, in
  // which thumbnail and picture may differ.
  double cov = 0, va = 0, vb = 0;
  for (size_t i = 0; i < a.size(); i++) {
    cov += (a[i] - ma) * (b[i] - mb);
    va += (a[i] - ma) * (a[i] - ma);
    vb += (b[i] - mb) * (b[i] - mb);
  }
  return cov / std::sqrt(va * vb);
}

std::string output_size_line(const run_result& r) {
  size_t at = r.out.find("Output size: ");
  // 13 is the length of the label. A report without the line gives an empty string, so the
  // comparison fails instead of substr throwing.
  return at == std::string::npos ? "" : r.out.substr(at + 13, r.out.find('\n', at) - at - 13);
}

} // namespace

TEST(SiteShapeSamples, Dc120PicturesHaveTheShapeOfTheirThumbnails) {
  ORTIX_REQUIRE_SAMPLES();
  for (const char* file :
       {"Kodak_DC120_P003908.kdc", "Kodak_DC120_P003909.kdc", "Kodak_DC120_P003910.kdc"}) {
    SCOPED_TRACE(file);
    temp_dir dir;
    // The link puts the input in the temporary directory, where the output is then looked for
    // under the same base name.
    std::filesystem::create_symlink(samples_dir() / file, dir / "shot.kdc");
    run_result id = run_ortix({"-i", "-v", "shot.kdc"}, dir.path().string());
    EXPECT_EQ(output_size_line(id), "1301 x 976");
    run_result r = run_ortix({"shot.kdc"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    rgb_picture pic = read_ppm(dir / "shot.ppm");
    rgb_picture thumb = read_thumbnail(samples_dir() / file);
    // These have to be ASSERTs: the ratio and the correlation below divide by the sizes and index
    // the pixels.
    ASSERT_EQ(pic.width, 1301);
    ASSERT_EQ(pic.height, 976);
    ASSERT_GT(thumb.width, 0);
    EXPECT_NEAR(double(pic.width) / pic.height, double(thumb.width) / thumb.height, 0.005);
    // The ratio says nothing about content; this fails if the picture is turned or mirrored
    // against its thumbnail.
    EXPECT_GT(correlation(thumb, pic), 0.85);
  }
}

// The 16-bit PPM, the PSD and both TIFFs have the 8-bit PPM's 4:3 shape.
TEST(SiteShapeSamples, Dc120HasItsShapeInEveryWriter) {
  ORTIX_REQUIRE_SAMPLES();
  struct row {
    std::vector<std::string> options;
    const char* output;
  };
  const row cases[] = {{{"-4"}, "shot.ppm"},
                       {{"-3"}, "shot.psd"},
                       {{"-T"}, "shot.tiff"},
                       {{"-T", "-4"}, "shot.tiff"}};
  for (const row& c : cases) {
    SCOPED_TRACE(c.output);
    temp_dir dir;
    std::filesystem::create_symlink(samples_dir() / "Kodak_DC120_P003908.kdc", dir / "shot.kdc");
    std::vector<std::string> args = c.options;
    args.push_back("shot.kdc");
    run_result r = run_ortix(args, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint8_t> out = read_file(dir / c.output);
    // Covers the 32 bytes copied for the PPM header and the PSD fields, which end at byte 21.
    ASSERT_GT(out.size(), 40u);
    uint32_t w = 0, h = 0;
    if (out[0] == 'P') {
      const std::string head(out.begin(), out.begin() + 32);
      ASSERT_EQ(std::sscanf(head.c_str(), "P6 %u %u", &w, &h), 2);
    } else if (out[0] == '8') {
      auto be32 = [&](size_t at) {
        return uint32_t(out[at]) << 24 | uint32_t(out[at + 1]) << 16 | uint32_t(out[at + 2]) << 8 |
               out[at + 3];
      };
      // A PSD header stores the height before the width.
      h = be32(14), w = be32(18);
    } else {
      const tiff_picture tiff = read_tiff((dir / c.output).string());
      ASSERT_TRUE(tiff.ok);
      w = tiff.width, h = tiff.height;
    }
    EXPECT_EQ(w, 1301u);
    EXPECT_EQ(h, 976u);
  }
}

// Half size and a transposing flip: the report still names what is written.
TEST(SiteShapeSamples, ReportedOutputSizeIsTheWrittenOne) {
  ORTIX_REQUIRE_SAMPLES();
  const std::vector<std::string> variants[] = {{"-h"}, {"-t", "5"}, {"-h", "-t", "6"}, {"-4"}};
  for (const auto& extra : variants) {
    SCOPED_TRACE(extra[0] + (extra.size() > 1 ? " " + extra[1] : ""));
    temp_dir dir;
    std::filesystem::create_symlink(samples_dir() / "Kodak_DC120_P003908.kdc", dir / "shot.kdc");
    std::vector<std::string> id_args = {"-i", "-v"}, args = extra;
    // Both runs get the same options, so the report describes the very picture the second run
    // writes.
    id_args.insert(id_args.end(), extra.begin(), extra.end());
    id_args.push_back("shot.kdc");
    args.push_back("shot.kdc");
    run_result id = run_ortix(id_args, dir.path().string());
    ASSERT_EQ(run_ortix(args, dir.path().string()).status, 0);
    std::vector<uint8_t> out = read_file(dir / "shot.ppm");
    int w = 0, h = 0;
    std::string head(out.begin(), out.begin() + long(std::min<size_t>(out.size(), 32)));
    ASSERT_EQ(std::sscanf(head.c_str(), "P6 %d %d", &w, &h), 2);
    // The expected text comes from the written header, not from fixed numbers, so each variant is
    // checked against its own size.
    EXPECT_EQ(output_size_line(id), std::to_string(w) + " x " + std::to_string(h));
  }
}
