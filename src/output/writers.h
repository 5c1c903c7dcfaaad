// SPDX-License-Identifier: MIT
// The picture writers: 8-bit PPM with gamma, 16-bit linear PSD and PPM.
// Each serialises the rows of the render step (output/render.h) and leaves
// the picture as it is.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/context.h"

namespace ortix {

void write_ppm(const context& ctx, std::FILE* out);
void write_psd(const context& ctx, std::FILE* out);
void write_ppm16(const context& ctx, std::FILE* out);

} // namespace ortix
