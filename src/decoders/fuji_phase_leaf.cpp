// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void fuji_load_raw(context& ctx) {
  decoder_unavailable(ctx, "fuji_load_raw");
}
void phase_one_load_raw(context& ctx) {
  decoder_unavailable(ctx, "phase_one_load_raw");
}
void phase_one_load_raw_c(context& ctx) {
  decoder_unavailable(ctx, "phase_one_load_raw_c");
}
void leaf_load_raw(context& ctx) {
  decoder_unavailable(ctx, "leaf_load_raw");
}

} // namespace ortix
