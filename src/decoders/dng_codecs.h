// The codecs of DNG tiles, each behind the library made for it.  Each
// routine decodes one piece into samples, a zero-filled buffer of rows x
// width x spp 16-bit values, row by row; a piece smaller than that leaves
// the rest zero.  False when the library rejects the data or when the piece
// does not fit the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "core/context.h"

namespace ortix {

// A zlib stream (TIFF Deflate) into out; got is the number of bytes made.
bool inflate_zlib(std::span<const uint8_t> data, std::vector<uint8_t>& out, size_t& got);

// Baseline JPEG of one or three 8-bit components (libjpeg-turbo).
bool decode_lossy_jpeg(std::span<const uint8_t> data, uint32_t width, uint32_t rows, uint32_t spp,
                       std::vector<uint16_t>& samples);

// JPEG XL (libjxl).  With float_scale 0 the samples are integers of the
// image's own bit depth; otherwise floating-point samples are multiplied by
// float_scale and clamped to 0..65535.
bool decode_jpeg_xl(std::span<const uint8_t> data, uint32_t width, uint32_t rows, uint32_t spp,
                    double float_scale, std::vector<uint16_t>& samples);

// Prints "%s: corrupt DNG tile" and abandons the file.
[[noreturn]] void corrupt_tile(context& ctx);

} // namespace ortix
