// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void jpeg_lossless_load_raw(context& ctx) {
  decoder_unavailable(ctx, "jpeg_lossless_load_raw");
}
void adobe_dng_load_raw_lossless(context& ctx) {
  decoder_unavailable(ctx, "adobe_dng_load_raw_lossless");
}
void adobe_dng_load_raw_nc(context& ctx) {
  decoder_unavailable(ctx, "adobe_dng_load_raw_nc");
}

} // namespace ortix
