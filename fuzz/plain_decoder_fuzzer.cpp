// SPDX-License-Identifier: MIT
#include "fuzz_decoder.h"

namespace {

// Hands each libFuzzer input, with this table of thirteen decoders, to fuzz_decoder, whose result
// is returned unchanged. The entry point holds no decoding logic, so a decoder joins this target
// by being listed here.
const ortix::fuzz::decoder_case family[] = {
    {ortix::unpacked_load_raw},       {ortix::eight_bit_load_raw},
    {ortix::bitpacked_12_load_raw},   {ortix::powershot_10bit_load_raw},
    {ortix::qv5700_load_raw},         {ortix::rollei_10bit_load_raw},
    {ortix::olympus_e300_load_raw},   {ortix::olympus_interlaced_load_raw},
    {ortix::nikon_packed12_load_raw}, {ortix::nikon_interlaced_load_raw},
    {ortix::nikon_compact_load_raw},  {ortix::rd175_load_raw},
    {ortix::nucore_load_raw},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ortix::fuzz::fuzz_decoder(data, size, family);
}
