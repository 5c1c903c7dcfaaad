// SPDX-License-Identifier: MIT
// The DCT JPEG decoder of lossy DNG pieces on arbitrary bytes.  The piece
// wants the samples the frame header announces (within a bound), so that
// the fuzzer reaches the scans rather than the size check.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoders/dng_codecs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> stream(data, size);
  uint64_t wanted = ortix::jpeg_frame_of(stream).samples();
  if (wanted == 0 || wanted > (uint64_t(1) << 20)) wanted = 64;
  std::vector<uint16_t> samples(static_cast<size_t>(wanted));
  ortix::decode_dct_jpeg(stream, samples.size(), samples);
  return 0;
}
