// SPDX-License-Identifier: MIT
#include "fuzz_decoder.h"

namespace {

// Hands each libFuzzer input to fuzz_decoder together with this table of one lossless JPEG and two
// DNG decoders.
const ortix::fuzz::decoder_case family[] = {
    {ortix::jpeg_lossless_load_raw},
    {ortix::adobe_dng_load_raw_lossless},
    {ortix::adobe_dng_load_raw_nc},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ortix::fuzz::fuzz_decoder(data, size, family);
}
