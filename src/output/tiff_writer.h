// SPDX-License-Identifier: MIT
// The TIFF writers: the pixels of the 8-bit PPM (white point, gamma curve)
// or of the 16-bit linear PPM with its white at 65535, Deflate-compressed,
// with the shot's metadata in EXIF tags and an ICC profile that says what the
// pixels are.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/context.h"

namespace ortix {

void write_tiff(const context& ctx, std::FILE* out);
void write_tiff16(const context& ctx, std::FILE* out);

// The embedded profiles, sRGB's primaries and D65 white with the curve the
// pixels have: that of the gamma output (1.099 r^0.45 - 0.099 with a linear
// toe), or a gamma of 1.0 for linear output.  The bytes are the same on every
// run (the creation date is fixed).
std::vector<uint8_t> srgb_icc_profile(bool linear);

// The profile a picture's output carries (linear_output for the 16-bit
// formats): none when the pixels keep the camera's own colors.
std::vector<uint8_t> output_profile(const file_state& fs, bool linear_output);

} // namespace ortix
