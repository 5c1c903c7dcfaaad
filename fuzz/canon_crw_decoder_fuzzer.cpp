// SPDX-License-Identifier: MIT
#include "fuzz_decoder.h"

namespace {
// The CIFF parser finds the decoder-table set before the decoder runs.
void choose_tables(ortix::context& ctx, const uint8_t* config) {
  ctx.fs.crw_table_set = config[15] % 4;
}
const ortix::fuzz::decoder_case family[] = {
    {ortix::canon_compressed_load_raw, choose_tables},
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ortix::fuzz::fuzz_decoder(data, size, family);
}
