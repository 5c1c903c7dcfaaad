// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void kodak_dc40_load_raw(context& ctx) {
  decoder_unavailable(ctx, "kodak_dc40_load_raw");
}
void kodak_jpeg_stub_load_raw(context& ctx) {
  decoder_unavailable(ctx, "kodak_jpeg_stub_load_raw");
}
void dc120_load_raw(context& ctx) {
  decoder_unavailable(ctx, "dc120_load_raw");
}
void kodak_easy_load_raw(context& ctx) {
  decoder_unavailable(ctx, "kodak_easy_load_raw");
}
void kodak_delta_load_raw(context& ctx) {
  decoder_unavailable(ctx, "kodak_delta_load_raw");
}
void kodak_ycc_load_raw(context& ctx) {
  decoder_unavailable(ctx, "kodak_ycc_load_raw");
}

} // namespace ortix
