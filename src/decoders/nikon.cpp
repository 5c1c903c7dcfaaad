// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void nikon_compressed_load_raw(context& ctx) {
  decoder_unavailable(ctx, "nikon_compressed_load_raw");
}

} // namespace ortix
