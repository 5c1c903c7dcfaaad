// SPDX-License-Identifier: MIT
#pragma once

#include "core/context.h"

namespace ortix {

// How far identification goes: all the way to a decodable file, or, for
// timestamp mode, only as far as the metadata parsers.
enum class identify_scope { full, capture_time };

// Recognises the file in ctx.in_file and settles everything needed to decode
// it.  Returns 0 on success (in_file then stands at data_start), 1 when the
// file cannot be handled (the reason has been printed).  With the capture-time
// scope it returns after the metadata parsers: 1 when no capture time was found.
int identify_file(context& ctx, identify_scope scope);

// Gives the green that shares its tile row with blue the channel 3 (per 4-bit
// group of the pattern: 9 becomes 11, 6 becomes 14).
uint32_t renumber_second_green(uint32_t pattern);

} // namespace ortix
