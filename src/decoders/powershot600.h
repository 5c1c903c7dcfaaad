// SPDX-License-Identifier: MIT
// The Canon PowerShot 600's own calibration: fixed white balance from a
// color temperature, the automatic white balance over neutral patches and
// the choice of color matrix.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace ortix {

// A stored row: 1120 bytes holding 896 samples of 10 bits.
inline constexpr int ps600_row_bytes = 1120;
inline constexpr int ps600_row_samples = 896;
void powershot600_unpack_row(const uint8_t* bytes, int* samples);

// Sets pre_mul for a color temperature (the decoder uses 1311).
void powershot600_fixed_wb(context& ctx, int temperature);

// Checks two color ratios (1/1024 units) against the neutral locus: 0 when
// they lie on it, 1 when they were corrected onto it, 2 when unusable.
int powershot600_color(context& ctx, int ratios[2], int trim);

// Refines pre_mul from the picture; leaves it as it is when no patch qualifies.
void powershot600_auto_wb(context& ctx);

// Chooses the color matrix from the balance in pre_mul and loads it.
void powershot600_matrix(context& ctx);

} // namespace ortix
