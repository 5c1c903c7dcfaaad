// SPDX-License-Identifier: MIT
#include "core/readers.h"
#include "decoders/decoders.h"

namespace ortix {

// Prints the input's name and the given decoder name, then always throws, never returning.
void decoder_unavailable(context& ctx, const char* name) {
  std::fprintf(ctx.err, "%s: cannot decode this data yet (%s)\n", ctx.fs.in_name.c_str(), name);
  throw abandon_file();
}

} // namespace ortix
