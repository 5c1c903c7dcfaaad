// SPDX-License-Identifier: MIT
#include "fuzz_decoder.h"

namespace {

// Gives fuzz_decoder a table of one decoder, so this target offers it no other.
const ortix::fuzz::decoder_case family[] = {
    {ortix::powershot600_load_raw},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ortix::fuzz::fuzz_decoder(data, size, family);
}
