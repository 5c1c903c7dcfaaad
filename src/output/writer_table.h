// SPDX-License-Identifier: MIT
// The writers by format and depth, in one table: a picture is written by the
// entry of {options::opt_format, options::opt_bits}.
#pragma once

#include <span>

#include "core/context.h"

namespace ortix {

struct writer_entry {
  file_format format;
  int bits;
  writer_fn write;
  const char* extension; // of the output beside the input
  // The 8-bit curve applies: the brightness goes into the writer's white
  // point, not into the white level (see scale_and_balance).
  bool curve8;
};

// Every entry, one per {format, bits}.
std::span<const writer_entry> writer_table();

// The entry of {format, bits}; null for a pair the table does not have.
const writer_entry* find_writer(file_format format, int bits);
inline const writer_entry* find_writer(const options& o) {
  return find_writer(o.opt_format, o.opt_bits);
}

// The entry that writes a picture asked for in `bits` (8 or 16) as format:
// that pair, else the format's one depth (PSD is always 16-bit); null when
// bits is neither 8 nor 16 or the format has no such entry.
const writer_entry* writer_for(file_format format, int bits);

// Whether the options' writer goes through the 8-bit curve.
inline bool writes_curve8(const options& o) {
  const writer_entry* w = find_writer(o);
  return w && w->curve8;
}

} // namespace ortix
