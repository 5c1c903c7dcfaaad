// SPDX-License-Identifier: MIT
#include "fuzz_pipeline.h"

// Passes each libFuzzer input to fuzz_pipeline and returns its result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  return ortix::fuzz::fuzz_pipeline(data, size);
}
