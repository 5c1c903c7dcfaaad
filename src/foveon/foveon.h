// Foveon X3F: container, CAMF parameters, decoder and color processing.
#pragma once

#include "core/context.h"

namespace ortix {

void parse_x3f_header(context& ctx);
void foveon_interpolate(context& ctx);

} // namespace ortix
