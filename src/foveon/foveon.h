// SPDX-License-Identifier: MIT
// Foveon X3F: container, CAMF parameters, decoder, curves and color processing.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "core/bits.h"
#include "core/context.h"

namespace ortix {

// Container (x3f.cpp).
void parse_x3f_header(context& ctx);
char* x3f_read_utf16(context& ctx, int64_t offset, char* buffer, int size);
void x3f_read_camf(context& ctx);
// The value text of a parameter of a CAMF parameter list, or null.
const char* x3f_camf_param(const context& ctx, const char* block_name, const char* param_name);
// A CAMF matrix as 32-bit words in stored order, dims fastest-varying first;
// nothing (after the not-found message) when it is absent or damaged.
std::optional<std::vector<uint32_t>> foveon_camf_matrix(context& ctx, int dims[3],
                                                        const char* name);

// Decoder and curves (x3f_decoder.cpp).  A curve holds its length in element 0.
using x3f_curve = std::vector<uint16_t>;
// Builds the decoding tree of the 1024 codes at the pool's next node.
void x3f_build_tree(huff_pool& pool, const uint32_t* codes, uint32_t code);
float x3f_row_average(const context& ctx, int row, int channel, const int range[2], float filter);
x3f_curve foveon_make_curve(context& ctx, double max, double mul, double filter);
void x3f_make_curves(context& ctx, x3f_curve* curves, const float num[3], const float den[3],
                     float filter);

// Color processing (foveon_interpolate.cpp).
void foveon_interpolate(context& ctx);

} // namespace ortix
