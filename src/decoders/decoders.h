// SPDX-License-Identifier: MIT
// Every raw decoder.  A decoder takes the context, reads from in_file (left at
// data_start by identification) and fills fs.pixels; identification chooses
// one and stores it in fs.raw_loader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/bits.h"
#include "core/context.h"

namespace ortix {

// The stored sample of visible (row, col): the cell of its (half-size) grid
// position, the channel of its filter color; null outside the grid, whatever
// the file claims.
inline uint16_t* cfa_sample(context& ctx, int row, int col) {
  file_state& fs = ctx.fs;
  if (row < 0 || col < 0) return nullptr;
  size_t r = static_cast<size_t>(row) >> fs.half_grid, c = static_cast<size_t>(col) >> fs.half_grid;
  if (r >= static_cast<size_t>(fs.grid_height) || c >= static_cast<size_t>(fs.grid_width))
    return nullptr;
  size_t index = r * static_cast<size_t>(fs.grid_width) + c;
  if (index >= fs.pixels.size()) return nullptr;
  return &fs.pixels[index][static_cast<size_t>(color_at(fs.cfa_pattern, row, col))];
}

// The CFA store: positions outside the grid are dropped.
inline void store_cfa_sample(context& ctx, int row, int col, unsigned value) {
  if (uint16_t* s = cfa_sample(ctx, row, col)) *s = static_cast<uint16_t>(value);
}

// Before the pixel buffer is allocated: refuses (abandons) a file without
// image data, or whose data cannot hold even one bit per pixel where the
// decoder needs that much, and starts watching reads past the end.
void check_image_data(context& ctx);
// After the decoder: a file whose data ended early is warned about once and
// marked data_incomplete.
void note_incomplete_data(context& ctx);

// A decoder whose family is not available yet: says so and abandons the file.
[[noreturn]] void decoder_unavailable(context& ctx, const char* name);

// Plain decoders.
void unpacked_load_raw(context& ctx);
void eight_bit_load_raw(context& ctx);
void bitpacked_12_load_raw(context& ctx);
void powershot_10bit_load_raw(context& ctx);
void qv5700_load_raw(context& ctx);
void rollei_10bit_load_raw(context& ctx);
void olympus_e300_load_raw(context& ctx);
void olympus_interlaced_load_raw(context& ctx);
void nikon_packed12_load_raw(context& ctx);
void nikon_interlaced_load_raw(context& ctx);
void nikon_compact_load_raw(context& ctx);
void rd175_load_raw(context& ctx);
void nucore_load_raw(context& ctx);

// Lossless JPEG and DNG.
void jpeg_lossless_load_raw(context& ctx);
void adobe_dng_load_raw_lossless(context& ctx);
void adobe_dng_load_raw_nc(context& ctx);
// Stores the pixel of stored position (row, col) from samples[cursor...]
// and advances cursor past it.
void dng_store_pixel(context& ctx, int row, int col, std::span<const uint16_t> samples,
                     size_t& cursor);

// DNG images in tiles or strips, of any compression the DNG decoders know.
void dng_load_raw(context& ctx);
// Chooses the DNG decoder for the walk's raw image (none when it cannot be
// decoded).
void choose_dng_loader(file_state& fs);

// Canon CRW.
void canon_compressed_load_raw(context& ctx);
// The two decoding trees of a table set (0 to 2; above 2 means 2): the
// first difference of a block, and the other positions.
struct crw_trees {
  crw_trees(context& ctx, uint32_t set);
  huff_pool pool;
  const huff_node* first = nullptr;
  const huff_node* second = nullptr;
};
int crw_low_bits_present(context& ctx);

// Nikon compressed.
void nikon_compressed_load_raw(context& ctx);

// Fuji, Phase One, Leaf.
void fuji_load_raw(context& ctx);
void phase_one_load_raw(context& ctx);
void phase_one_load_raw_c(context& ctx);
void leaf_load_raw(context& ctx);

// Kodak.
void kodak_dc40_load_raw(context& ctx);
void kodak_jpeg_stub_load_raw(context& ctx);
void dc120_load_raw(context& ctx);
void kodak_easy_load_raw(context& ctx);
void kodak_delta_load_raw(context& ctx);
void kodak_ycc_load_raw(context& ctx);
// The 18 DC40 trees, built for one decode.
struct kodak_dc40_trees {
  explicit kodak_dc40_trees(context& ctx);
  huff_pool pool;
  std::array<const huff_node*, 18> roots{};
};
// The next DC40 token from tree 0..17, or a raw value for tree 18.
int32_t kodak_dc40_read_token(bit_reader& bits, const kodak_dc40_trees& trees, int tree);

// Sony.
void sony_load_raw(context& ctx);
// The keystream generator's state, owned by whoever deciphers one stream.
struct sony_keystream {
  std::array<uint32_t, 128> pad{};
  uint32_t index = 0;
};
// sony_decipher continues the keystream from call to call unless start is
// set, which seeds it from key.
void sony_decipher(sony_keystream& keys, uint32_t* data, int count, int start, uint32_t key);

// SMaL.
void smal_version6_load_raw(context& ctx);
void smal_version9_load_raw(context& ctx);

// Canon PowerShot 600.
void powershot600_load_raw(context& ctx);

// Foveon X3F (foveon/).
void x3f_load_raw(context& ctx);

} // namespace ortix
