// The TIFF writers: the pixels of the 8-bit PPM (white point, gamma curve)
// or of the 16-bit linear PPM, with the shot's metadata in EXIF tags and an
// ICC profile that says what the pixels are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/context.h"

namespace ortix {

void write_tiff(context& ctx, std::FILE* out);
void write_tiff16(context& ctx, std::FILE* out);

// True for the writers that go through the 8-bit curve (write_ppm and
// write_tiff): they apply the brightness in their white point and the pixel
// magnification.
bool writes_curve8(writer_fn writer);

// The embedded profiles: sRGB for the gamma-curve output, and for linear
// output sRGB's primaries and D65 white with a gamma of 1.0.  The bytes are
// the same on every run (the creation date is fixed).
std::vector<uint8_t> srgb_icc_profile(bool linear);

} // namespace ortix
