// Placeholder: this decoder family is not implemented yet; its decoders
// refuse to run and abandon the file.
#include "decoders/decoders.h"

namespace ortix {

void unpacked_load_raw(context& ctx) {
  decoder_unavailable(ctx, "unpacked_load_raw");
}
void eight_bit_load_raw(context& ctx) {
  decoder_unavailable(ctx, "eight_bit_load_raw");
}
void bitpacked_12_load_raw(context& ctx) {
  decoder_unavailable(ctx, "bitpacked_12_load_raw");
}
void powershot_10bit_load_raw(context& ctx) {
  decoder_unavailable(ctx, "powershot_10bit_load_raw");
}
void qv5700_load_raw(context& ctx) {
  decoder_unavailable(ctx, "qv5700_load_raw");
}
void rollei_10bit_load_raw(context& ctx) {
  decoder_unavailable(ctx, "rollei_10bit_load_raw");
}
void olympus_e300_load_raw(context& ctx) {
  decoder_unavailable(ctx, "olympus_e300_load_raw");
}
void olympus_interlaced_load_raw(context& ctx) {
  decoder_unavailable(ctx, "olympus_interlaced_load_raw");
}
void nikon_packed12_load_raw(context& ctx) {
  decoder_unavailable(ctx, "nikon_packed12_load_raw");
}
void nikon_interlaced_load_raw(context& ctx) {
  decoder_unavailable(ctx, "nikon_interlaced_load_raw");
}
void nikon_compact_load_raw(context& ctx) {
  decoder_unavailable(ctx, "nikon_compact_load_raw");
}
void rd175_load_raw(context& ctx) {
  decoder_unavailable(ctx, "rd175_load_raw");
}
void nucore_load_raw(context& ctx) {
  decoder_unavailable(ctx, "nucore_load_raw");
}

} // namespace ortix
