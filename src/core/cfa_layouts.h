// SPDX-License-Identifier: MIT
// The color filter layouts the cameras use, by name.  A layout is the 8-row
// by 2-column tile of color_at, two bits per cell; the names spell the tile
// row by row, one letter per cell and an underscore between rows, for as
// many rows as the tile takes to repeat.
#pragma once

#include <cstdint>

namespace ortix::cfa {

// Not yet known: identification settles every file on a layout.
inline constexpr uint32_t unknown = 0xFFFFFFFF;
// Every cell carries all colors: there is no mosaic.
inline constexpr uint32_t full_color = 0;

// Three-color Bayer mosaics: color 0 red, 1 green, 2 blue.
inline constexpr uint32_t rggb = 0x94949494;
inline constexpr uint32_t bggr = 0x16161616;
inline constexpr uint32_t grbg = 0x61616161;
inline constexpr uint32_t gbrg = 0x49494949;

// Four-color mosaics, in the letters the identification report gives colors
// 0 .. 3 of such sensors: G, M, C, Y.
inline constexpr uint32_t gm_yc = 0xB4B4B4B4;
inline constexpr uint32_t yc_gm = 0x4B4B4B4B;
inline constexpr uint32_t cy_mg = 0x1E1E1E1E;
inline constexpr uint32_t mg_cy = 0xE1E1E1E1;
inline constexpr uint32_t my_gc = 0x8D8D8D8D;
inline constexpr uint32_t gm_cy_mg_cy = 0xE1E4E1E4;
inline constexpr uint32_t cy_gm_cy_mg = 0x1E4E1E4E;
inline constexpr uint32_t cy_mg_yc_gm_cy_gm_yc_mg = 0x1B4E4B1E;
inline constexpr uint32_t yc_mg_cy_gm_yc_gm_cy_mg = 0x1E4B4E1B;
// The red, green, blue and emerald mosaic, colors 0 .. 3 in that order.
inline constexpr uint32_t re_gb = 0x9C9C9C9C;

} // namespace ortix::cfa
