// SPDX-License-Identifier: MIT
// Every decoder with its name and what it needs of the file.  Whoever has to
// tell decoders apart (identification, the image-data check, the DNG
// routing) asks this table about a property instead of comparing a decoder
// with particular ones.
#pragma once

#include <span>

#include "core/context.h"

namespace ortix {

struct decoder_info {
  loader_fn load = nullptr;
  const char* name = "";
  // Its data starts at data_start: the image-data check looks there before
  // the pixel buffer is made.
  bool reads_from_data_start = false;
  // It spends at least one bit of the file on every pixel (fixed-width
  // layouts, and entropy codes in which every sample carries a code of its
  // own); block codes with an end-of-block symbol can legitimately be
  // smaller.
  bool bit_per_pixel = false;
  // Plain samples in fields of a fixed width, without compression.
  bool fixed_width = false;
  // One lossless JPEG frame at data_start, decoded at the frame's own size
  // whatever the picture around it claims.
  bool lossless_frame = false;
  // DNG lossless JPEG tiles, each found through the offset list at
  // data_start.
  bool dng_lossless_tiles = false;
  // DNG tiles or strips, each piece coded on its own and placed by the DNG
  // image description.
  bool dng_pieces = false;
  // JPEG-compressed data this build does not decode: identification refuses
  // the file before any decoding.
  bool undecodable_jpeg = false;
};

// Every decoder of decoders.h, once.
std::span<const decoder_info> decoder_registry();

// The entry of `load`; for no decoder, or a routine that is none of the
// registry's, an entry with an empty name and no property.
const decoder_info& decoder_of(loader_fn load);

} // namespace ortix
