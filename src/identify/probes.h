// SPDX-License-Identifier: MIT
// Probes of the raw data that tell apart cameras whose files share a size or
// a compression code.  Each reads from in_file where it says and leaves the
// position wherever it ends (identification seeks to data_start at its end).
#pragma once

#include <cstdint>

#include "core/context.h"

namespace ortix {

// 1 when the data is Nikon-compressed (the D100 may write plain data under
// the compressed code).
int nikon_probe_compressed(context& ctx);
// 1 when the tail of the file looks like an E995's (rich in 00/55/AA/FF).
int nikon_probe_e995(context& ctx);
// 1 when the head of the file has the bit layout of the E2100's packing.
int nikon_probe_e2100(context& ctx);
// 2: Olympus C740UZ, 1: Nikon E3700, 0: Pentax Optio 33WR.
int nikon_probe_e3700(context& ctx);
// 1 when the last 424 bytes are not all zero (Minolta DiMAGE Z2).
int minolta_probe_z2(context& ctx);
// Guesses the byte order of headerless 16-bit data from word_count words at
// the current position: the order under which neighbouring samples differ
// least.  0x4D4D or 0x4949.
uint16_t infer_byte_order(context& ctx, int word_count);

} // namespace ortix
