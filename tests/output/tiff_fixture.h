// SPDX-License-Identifier: MIT
// Reading back what the TIFF writer wrote.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <tiffio.h>
#include <vector>

namespace ortix::test {

struct tiff_closer {
  void operator()(TIFF* t) const { TIFFClose(t); }
};
using tiff_ptr = std::unique_ptr<TIFF, tiff_closer>;

// The first directory's size, depth and samples (16-bit ones in host order,
// as two bytes each), as libtiff reads them.
struct tiff_picture {
  uint32_t width = 0, height = 0;
  uint16_t bits = 0, samples = 0, orientation = 0;
  std::vector<uint8_t> pixels;
  bool ok = false;
};

inline tiff_picture read_tiff(const std::string& path) {
  tiff_picture r;
  tiff_ptr t(TIFFOpen(path.c_str(), "r"));
  if (!t) return r;
  TIFFGetField(t.get(), TIFFTAG_IMAGEWIDTH, &r.width);
  TIFFGetField(t.get(), TIFFTAG_IMAGELENGTH, &r.height);
  TIFFGetField(t.get(), TIFFTAG_BITSPERSAMPLE, &r.bits);
  TIFFGetField(t.get(), TIFFTAG_SAMPLESPERPIXEL, &r.samples);
  TIFFGetField(t.get(), TIFFTAG_ORIENTATION, &r.orientation);
  const tmsize_t line = TIFFScanlineSize(t.get());
  r.pixels.resize(size_t(line) * r.height);
  for (uint32_t y = 0; y < r.height; y++)
    if (TIFFReadScanline(t.get(), r.pixels.data() + size_t(line) * y, y) < 0) return r;
  r.ok = true;
  return r;
}

// The samples of a 16-bit PPM as a 16-bit TIFF holds them (host order, two
// bytes each): scaled so that the PPM's maximum becomes 65535, rounded.
inline std::vector<uint8_t> ppm16_at_full_scale(const std::vector<uint8_t>& ppm) {
  size_t at = 0;
  std::string fields[4];
  for (int field = 0; field < 4 && at < ppm.size(); at++) {
    if (ppm[at] == '\n' || ppm[at] == ' ') {
      field++;
      continue;
    }
    fields[field] += char(ppm[at]);
  }
  const uint64_t maxval = std::strtoull(fields[3].c_str(), nullptr, 10);
  std::vector<uint8_t> out;
  if (!maxval) return out;
  for (size_t i = at; i + 1 < ppm.size(); i += 2) {
    const uint64_t v = uint64_t(ppm[i]) << 8 | ppm[i + 1];
    const uint16_t scaled = uint16_t(std::min<uint64_t>(65535, (v * 65535 + maxval / 2) / maxval));
    uint8_t two[2];
    std::memcpy(two, &scaled, 2);
    out.insert(out.end(), two, two + 2);
  }
  return out;
}

} // namespace ortix::test
