// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void sony_load_raw(context& ctx) {
  decoder_unavailable(ctx, "sony_load_raw");
}

} // namespace ortix
