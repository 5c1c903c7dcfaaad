// SPDX-License-Identifier: MIT
// The TIFF walk alone, from offset 0, so that the fuzzer's time goes to the
// directories, maker notes and private blocks rather than to decoding.
#include <vector>

#include "core/context.h"
#include "core/readers.h"
#include "fuzz_pipeline.h"
#include "parsers/parsers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  ortix::fuzz::run_context ctx;
  ctx->in_file = ortix::in_stream(std::vector<uint8_t>(data, data + size));
  try {
    ortix::parse_tiff_header(*ctx, 0);
  } catch (const ortix::abandon_file&) {
  }
  if (ctx->ifd_nesting != 0) __builtin_trap();
  return 0;
}
