// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void smal_version6_load_raw(context& ctx) {
  decoder_unavailable(ctx, "smal_version6_load_raw");
}
void smal_version9_load_raw(context& ctx) {
  decoder_unavailable(ctx, "smal_version9_load_raw");
}

} // namespace ortix
