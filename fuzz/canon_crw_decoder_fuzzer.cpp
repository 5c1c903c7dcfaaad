// SPDX-License-Identifier: MIT
#include "fuzz_decoder.h"

namespace {
// The CIFF parser builds the trees before the decoder runs.
void build_trees(ortix::context& ctx, const uint8_t* config) {
  ortix::crw_build_trees(ctx, config[15] % 4);
}
const ortix::fuzz::decoder_case family[] = {
    {ortix::canon_compressed_load_raw, build_trees},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ortix::fuzz::fuzz_decoder(data, size, family);
}
