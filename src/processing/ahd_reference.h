// The AHD demosaic with every row kernel taken one cell at a time, in
// scalar code and with the widest integers: the form the vector kernels of
// ahd_interpolate agree with byte for byte.
#pragma once

#include "core/context.h"

namespace ortix {

void ahd_interpolate_by_cell(context& ctx);

} // namespace ortix
