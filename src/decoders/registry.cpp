// SPDX-License-Identifier: MIT
#include "decoders/registry.h"

#include "decoders/decoders.h"

namespace ortix {

namespace {

// The plain layouts: fixed-width fields from data_start on.
constexpr decoder_info plain(loader_fn load, const char* name) {
  // Properties not named here keep their false defaults from decoder_info. A fixed-width field
  // takes at least one bit per sample, so bit_per_pixel is set along with fixed_width.
  return {.load = load,
          .name = name,
          .reads_from_data_start = true,
          .bit_per_pixel = true,
          .fixed_width = true};
}

// Coded data from data_start on, every sample with a code of its own.
constexpr decoder_info dense(loader_fn load, const char* name) {
  return {.load = load, .name = name, .reads_from_data_start = true, .bit_per_pixel = true};
}

// Coded data from data_start on that may be smaller than a bit per pixel.
constexpr decoder_info sparse(loader_fn load, const char* name) {
  // bit_per_pixel stays false, so that code asking for this property does not take a small but
  // valid file for a truncated one.
  return {.load = load, .name = name, .reads_from_data_start = true};
}

// Entries with a property that the three helpers do not set are written out; their designators
// must follow the member order of decoder_info. The order of the entries does not affect lookup as
// long as each routine appears once. A routine left out of the table is treated by decoder_of as
// unknown.
constexpr decoder_info registry[] = {
    plain(unpacked_load_raw, "unpacked_load_raw"),
    plain(eight_bit_load_raw, "eight_bit_load_raw"),
    plain(bitpacked_12_load_raw, "bitpacked_12_load_raw"),
    plain(powershot_10bit_load_raw, "powershot_10bit_load_raw"),
    plain(qv5700_load_raw, "qv5700_load_raw"),
    plain(rollei_10bit_load_raw, "rollei_10bit_load_raw"),
    plain(olympus_e300_load_raw, "olympus_e300_load_raw"),
    plain(olympus_interlaced_load_raw, "olympus_interlaced_load_raw"),
    plain(nikon_packed12_load_raw, "nikon_packed12_load_raw"),
    plain(nikon_interlaced_load_raw, "nikon_interlaced_load_raw"),
    plain(nikon_compact_load_raw, "nikon_compact_load_raw"),
    plain(rd175_load_raw, "rd175_load_raw"),
    plain(nucore_load_raw, "nucore_load_raw"),
    {.load = jpeg_lossless_load_raw,
     .name = "jpeg_lossless_load_raw",
     .reads_from_data_start = true,
     .bit_per_pixel = true,
     .lossless_frame = true},
    {.load = adobe_dng_load_raw_lossless,
     .name = "adobe_dng_load_raw_lossless",
     .reads_from_data_start = true,
     .bit_per_pixel = true,
     .dng_lossless_tiles = true},
    plain(adobe_dng_load_raw_nc, "adobe_dng_load_raw_nc"),
    // Its pieces lie wherever the offsets say, not at data_start.
    {.load = dng_load_raw, .name = "dng_load_raw", .dng_pieces = true},
    sparse(canon_compressed_load_raw, "canon_compressed_load_raw"),
    dense(nikon_compressed_load_raw, "nikon_compressed_load_raw"),
    dense(fuji_load_raw, "fuji_load_raw"),
    dense(phase_one_load_raw, "phase_one_load_raw"),
    dense(phase_one_load_raw_c, "phase_one_load_raw_c"),
    dense(leaf_load_raw, "leaf_load_raw"),
    sparse(kodak_dc40_load_raw, "kodak_dc40_load_raw"),
    {.load = kodak_jpeg_stub_load_raw,
     .name = "kodak_jpeg_stub_load_raw",
     .undecodable_jpeg = true},
    sparse(dc120_load_raw, "dc120_load_raw"),
    sparse(kodak_easy_load_raw, "kodak_easy_load_raw"),
    sparse(kodak_delta_load_raw, "kodak_delta_load_raw"),
    sparse(kodak_ycc_load_raw, "kodak_ycc_load_raw"),
    dense(sony_load_raw, "sony_load_raw"),
    sparse(smal_version6_load_raw, "smal_version6_load_raw"),
    sparse(smal_version9_load_raw, "smal_version9_load_raw"),
    sparse(powershot600_load_raw, "powershot600_load_raw"),
    sparse(x3f_load_raw, "x3f_load_raw"),
};

// Every member keeps its default: null load, empty name, all properties false.
constexpr decoder_info unknown{};

} // namespace

std::span<const decoder_info> decoder_registry() {
  // The span takes its length from the array, so new entries are included without a count to
  // update. It refers to static storage and stays valid after the return.
  return registry;
}

// Searches linearly by function pointer and returns a reference into the table itself, not a copy.
const decoder_info& decoder_of(loader_fn load) {
  if (load)
    for (const decoder_info& d : registry)
      if (d.load == load) return d;
  // Reached both for a null pointer and for a routine without an entry. Callers therefore get a
  // usable reference in every case and can read a property without a null check.
  return unknown;
}

} // namespace ortix
