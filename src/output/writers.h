// The picture writers: 8-bit PPM with gamma, 16-bit linear PSD and PPM.
#pragma once

#include <cstdio>

#include "core/context.h"

namespace ortix {

void write_ppm(context& ctx, std::FILE* out);
void write_psd(context& ctx, std::FILE* out);
void write_ppm16(context& ctx, std::FILE* out);

} // namespace ortix
