// SPDX-License-Identifier: MIT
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

// The kind of frame a JPEG stream holds, by its first frame marker.
enum class jpeg_frame_kind { none, lossless, dct, other };
struct jpeg_frame {
  jpeg_frame_kind kind = jpeg_frame_kind::none;
  uint32_t width = 0, height = 0, components = 0;
  uint64_t samples() const { return uint64_t(width) * height * components; }
};
jpeg_frame jpeg_frame_of(std::span<const uint8_t> data);

// Sequential DCT JPEG (baseline or extended, 8- or 12-bit, Huffman coded,
// components at full resolution), decoded by the project's own decoder.
// The frame's samples, in raster order with the components of a sample
// together, fill the first `wanted` entries of samples; false when the frame
// holds another number of samples or its data is damaged.
bool decode_dct_jpeg(std::span<const uint8_t> data, size_t wanted, std::vector<uint16_t>& samples);

// JPEG XL (libjxl).  With float_scale 0 the samples are integers of the
// image's own bit depth; otherwise floating-point samples are multiplied by
// float_scale and clamped to 0..65535.
bool decode_jpeg_xl(std::span<const uint8_t> data, uint32_t width, uint32_t rows, uint32_t spp,
                    double float_scale, std::vector<uint16_t>& samples);

// libjxl is opened on the first JPEG XL piece.  The soname the build found;
// whether the process could open it (and find what the decoder calls in it);
// and whether the named library could, for a library other than the build's.
const char* jpeg_xl_library_name();
bool jpeg_xl_available();
bool jpeg_xl_library_opens(const char* soname);

// Lossless JPEG pieces go to the lossless tile decoder; pieces that hold
// DCT frames, or lossless frames shaped otherwise than their tile, go to the
// piece decoder, which places any frame by its samples.  Looks at the
// first piece.
void route_dng_jpeg(context& ctx);

// True, with a message naming the compression, for DNG data coded in a way
// no decoder here reads (VC-5, compression 9).
bool refuse_dng_compression(context& ctx);

// Narrows width x height (cells of the pixel buffer) to what the DNG default
// crop keeps of the picture.
void dng_cropped_cells(const context& ctx, int64_t& width, int64_t& height);

// Prints "%s: corrupt DNG tile" and abandons the file.
[[noreturn]] void corrupt_tile(context& ctx);

} // namespace ortix
