// Color conversion with the matrix product taken one cell at a time in
// scalar code: the form the vector loop of convert_colors agrees with byte
// for byte.
#pragma once

#include "core/context.h"

namespace ortix {

void convert_colors_by_cell(context& ctx);

} // namespace ortix
