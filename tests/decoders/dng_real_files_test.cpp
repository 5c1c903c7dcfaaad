// SPDX-License-Identifier: MIT
// Real DNG files of today's converters: lossy-JPEG Linear Raw and JPEG XL
// tiles decode to pictures shaped like their embedded previews, the main
// image is found among previews, and a cut-off file ends with a message.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "test_util.h"

namespace ortix {
namespace {

struct rgb_picture {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

// An 8-bit PPM (P6) or PGM (P5).
rgb_picture read_pnm8(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  rgb_picture out;
  std::string magic;
  int maxval = 0;
  in >> magic >> out.width >> out.height >> maxval;
  in.get();
  const int channels = magic == "P6" ? 3 : 1;
  std::vector<uint8_t> raw(size_t(out.width) * size_t(out.height) * size_t(channels));
  in.read(reinterpret_cast<char*>(raw.data()), std::streamsize(raw.size()));
  if (!in || maxval != 255) return {};
  for (size_t i = 0; i < size_t(out.width) * size_t(out.height); i++)
    for (int k = 0; k < 3; k++) out.rgb.push_back(raw[i * size_t(channels) + size_t(k % channels)]);
  return out;
}

// Mean luminance of each cell of a cols x rows grid laid over the picture.
std::vector<double> luminance_grid(const rgb_picture& p, int cols, int rows) {
  std::vector<double> sum(size_t(cols) * size_t(rows), 0), n(sum.size(), 0);
  for (int y = 0; y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      const uint8_t* px = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
      size_t cell = size_t(y * rows / p.height) * size_t(cols) + size_t(x * cols / p.width);
      sum[cell] += 0.299 * px[0] + 0.587 * px[1] + 0.114 * px[2];
      n[cell]++;
    }
  for (size_t i = 0; i < sum.size(); i++) sum[i] /= std::max(n[i], 1.0);
  return sum;
}

// Ranks (ties share their mean rank): the comparison does not depend on
// the tone curve either side used.
std::vector<double> ranks(const std::vector<double>& v) {
  std::vector<size_t> order(v.size());
  for (size_t i = 0; i < order.size(); i++) order[i] = i;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return v[a] < v[b]; });
  std::vector<double> r(v.size());
  for (size_t i = 0; i < order.size();) {
    size_t j = i;
    while (j + 1 < order.size() && v[order[j + 1]] == v[order[i]]) j++;
    for (size_t k = i; k <= j; k++) r[order[k]] = (double(i) + double(j)) / 2;
    i = j + 1;
  }
  return r;
}

double correlation(const std::vector<double>& a, const std::vector<double>& b) {
  double ma = 0, mb = 0;
  for (size_t i = 0; i < a.size(); i++) ma += a[i], mb += b[i];
  ma /= double(a.size()), mb /= double(b.size());
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < a.size(); i++) {
    ab += (a[i] - ma) * (b[i] - mb);
    aa += (a[i] - ma) * (a[i] - ma);
    bb += (b[i] - mb) * (b[i] - mb);
  }
  return ab / std::sqrt(aa * bb);
}

bool have_tools() {
  return std::system("command -v exiftool >/dev/null 2>&1 && command -v djpeg >/dev/null 2>&1") ==
         0;
}

// The embedded preview, as the JPEG library's own tool decodes it.
rgb_picture preview_of(const std::filesystem::path& dng, const test::temp_dir& dir) {
  auto ppm = dir / "preview.ppm";
  std::string cmd = "exiftool -b -PreviewImage '" + dng.string() + "' | djpeg -pnm >'" +
                    ppm.string() + "' 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) return {};
  return read_pnm8(ppm);
}

struct decoded_file {
  test::run_result run;
  rgb_picture picture;
};

decoded_file decode_sample(const char* file, const test::temp_dir& dir) {
  std::filesystem::path link = dir / file;
  std::filesystem::create_symlink(test::samples_dir() / file, link);
  decoded_file d;
  d.run = test::run_ortix({link.string()});
  if (std::filesystem::exists(link.replace_extension(".ppm"))) d.picture = read_pnm8(link);
  return d;
}

TEST(DngRealFiles, ConvertedFilesDecodeToPicturesLikeTheirPreviews) {
  ORTIX_REQUIRE_SAMPLES();
  struct {
    const char* file;
    int width, height;
  } cases[] = {
      // Lossy-JPEG tiles of 8-bit Linear Raw data, from a converter.
      {"Canon_EOS6D_photoprism_lossy.dng", 1224, 816},
      // JPEG XL tiles of 16-bit Linear Raw data (DNG 1.7), overexposed.
      {"Nikon_Z9_HE_cropped.dng", 5392, 3592},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    test::temp_dir dir;
    decoded_file d = decode_sample(c.file, dir);
    ASSERT_EQ(d.run.status, 0) << d.run.err;
    EXPECT_EQ(d.run.err, "");
    ASSERT_EQ(d.picture.width, c.width);
    ASSERT_EQ(d.picture.height, c.height);
    if (!have_tools()) continue; // the preview cannot be read
    rgb_picture preview = preview_of(test::samples_dir() / c.file, dir);
    ASSERT_GT(preview.width, 0);
    EXPECT_NEAR(double(preview.width) / preview.height, double(c.width) / c.height, 0.01);
    std::vector<double> ours = luminance_grid(d.picture, 32, 21);
    std::vector<double> theirs = luminance_grid(preview, 32, 21);
    double spread = *std::max_element(theirs.begin(), theirs.end()) -
                    *std::min_element(theirs.begin(), theirs.end());
    if (spread > 8) {
      EXPECT_GE(correlation(ranks(ours), ranks(theirs)), 0.9);
    } else {
      // A featureless preview (all white): the picture must be as bright.
      for (size_t i = 0; i < ours.size(); i++) EXPECT_NEAR(ours[i], theirs[i], 8) << i;
    }
  }
}

TEST(DngRealFiles, MainImageAmongPreviewsAndACutOffFile) {
  ORTIX_REQUIRE_SAMPLES();
  test::temp_dir dir;
  // The 8 x 8 raw image of the sub-IFDs, not the 64 x 48 preview after it
  // nor the 16 x 12 thumbnail.
  auto pentax = test::run_ortix(
      {"-i", "-v", (test::samples_dir() / "Pentax_K-x_tika_synthetic.dng").string()});
  EXPECT_EQ(pentax.status, 0) << pentax.err;
  EXPECT_NE(pentax.out.find("Raw size: 8 x 8\n"), std::string::npos) << pentax.out;
  // The raw image of IFD0 lies past the end of this cut-off file: no
  // picture of a preview, but a message.
  decoded_file leica = decode_sample("Leica_M10_filetype.dng", dir);
  EXPECT_EQ(leica.run.status, 1);
  EXPECT_NE(leica.run.err.find("Leica_M10_filetype.dng: DNG raw data lies beyond the end of the "
                               "file\n"),
            std::string::npos)
      << leica.run.err;
  EXPECT_EQ(leica.picture.width, 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "Leica_M10_filetype.ppm"));
}

} // namespace
} // namespace ortix
