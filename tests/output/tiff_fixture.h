// Reading back what the TIFF writer wrote.
#pragma once

#include <cstdint>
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

} // namespace ortix::test
