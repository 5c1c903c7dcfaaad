// The picture writers: 8-bit PPM with gamma, 16-bit linear PSD and PPM.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/context.h"

namespace ortix {

void write_ppm(context& ctx, std::FILE* out);
void write_psd(context& ctx, std::FILE* out);
void write_ppm16(context& ctx, std::FILE* out);

// The conversion of the finished picture that the writers share, so that
// every file format holds the same pixels.
//
// The 8-bit tone curve of write_ppm: white point, brightness and gamma, one
// output level for every 16-bit value.
std::vector<uint8_t> output_curve8(context& ctx);
// Row y through that curve: image_width x x_stretch x 3 bytes.
void output_row8(const context& ctx, const std::vector<uint8_t>& curve, int y, uint8_t* dst);
// Row y as 16-bit samples, most significant byte first: image_width x 6 bytes.
void output_row16(const context& ctx, int y, uint8_t* dst);
// Refuses (out of memory in where) an 8-bit picture whose size after
// x_stretch and y_stretch is beyond the picture limit.
void check_output8_size(context& ctx, const char* where);

} // namespace ortix
