// SPDX-License-Identifier: MIT
// Deflate-coded DNG pieces, inflated by libdeflate.
#include <libdeflate.h>

#include <memory>

#include "decoders/dng_codecs.h"

namespace ortix {

bool inflate_zlib(std::span<const uint8_t> data, std::vector<uint8_t>& out, size_t& got) {
  std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
      libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
  got = 0;
  if (!d) return false;
  // A stream that stops short of the buffer is fine (a last strip);
  // one that would overrun it is not.
  libdeflate_result r =
      libdeflate_zlib_decompress(d.get(), data.data(), data.size(), out.data(), out.size(), &got);
  return r == LIBDEFLATE_SUCCESS;
}

} // namespace ortix
