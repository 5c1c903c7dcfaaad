// SPDX-License-Identifier: MIT
// Writes small DNG files for the decoder tests: an RGB thumbnail in IFD0,
// the raw image in the first sub-IFD and a preview after it, the raw image
// cut into tiles or strips and each piece coded as asked (uncompressed,
// Deflate with a predictor, lossless JPEG, lossy JPEG or JPEG XL), with the
// codec libraries themselves (and the 12-bit lossy frames with the
// reference JPEG codec, `jpeg`, which must then be installed).
//
//   dng_spec s;
//   s.width = 40, s.height = 30, s.compression = 8, s.predictor = 2;
//   s.tile_width = s.tile_length = 16;
//   s.values = ...; // height x width x samples
//   dng_file f = write_dng(s);
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ortix::test {

struct dng_spec {
  uint32_t width = 0, height = 0;
  uint32_t samples = 1; // 1: a CFA image (RGGB), 3: Linear Raw
  uint32_t bits = 16;
  uint32_t sample_format = 1; // 3: floating point (16, 24 or 32 bits)
  uint32_t compression = 1;   // 1, 7, 8 or 32946, 34892, 52546
  uint32_t predictor = 1;
  uint32_t tile_width = 0, tile_length = 0; // 0: strips
  uint32_t rows_per_strip = 0;              // strips; 0: one strip
  bool little_endian = true;
  std::vector<uint32_t> values; // integer samples, rows of width x samples
  std::vector<float> floats;    // floating-point samples, likewise
  double white_level = 0;       // written when nonzero (as a float for floats)
  int jpeg_quality = 90;
  // Compression 7 pieces as lossy DCT frames of `bits` precision (12: the
  // extended sequential process), made by the reference codec `jpeg`.
  bool lossy_frames = false;
  // Compression 7 frames half as tall and twice as wide as their piece:
  // each frame line holds two rows of the piece side by side.
  bool wide_frames = false;
  // The camera's names; an empty one is left out of the file.
  std::string make = "Canon", model = "Canon EOS 6D", unique_model = "Canon EOS 6D";
  // DefaultCropOrigin and DefaultCropSize, written when the size is not 0.
  uint32_t crop_x = 0, crop_y = 0, crop_width = 0, crop_height = 0;
  float jxl_distance = 0; // 0: lossless
};

struct dng_file {
  std::vector<uint8_t> bytes;
  // The coded pieces in file order, for comparing with the codecs' tools.
  std::vector<std::vector<uint8_t>> pieces;
  uint32_t piece_width = 0, piece_rows = 0;
};

dng_file write_dng(const dng_spec& spec);

// The floating-point encodings DNG uses below 32 bits; exact for values
// with few enough significant bits.
uint32_t half_bits(float v);
uint32_t fp24_bits(float v);

} // namespace ortix::test
