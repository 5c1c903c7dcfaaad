// SPDX-License-Identifier: MIT
#include "fuzz_decoder.h"

namespace {

// Feeds libFuzzer inputs to five decoders: the table names them, and fuzz_decoder receives it with
// the bytes of each input.
const ortix::fuzz::decoder_case family[] = {
    {ortix::kodak_dc40_load_raw},  {ortix::dc120_load_raw},     {ortix::kodak_easy_load_raw},
    {ortix::kodak_delta_load_raw}, {ortix::kodak_ycc_load_raw},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ortix::fuzz::fuzz_decoder(data, size, family);
}
