// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void canon_compressed_load_raw(context& ctx) {
  decoder_unavailable(ctx, "canon_compressed_load_raw");
}

} // namespace ortix

namespace ortix {

void crw_build_trees(context&, uint32_t) {}
int crw_low_bits_present(context&) { return 0; }

} // namespace ortix
