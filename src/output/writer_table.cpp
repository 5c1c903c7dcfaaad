// SPDX-License-Identifier: MIT
#include "output/writer_table.h"

#include "output/tiff_writer.h"
#include "output/writers.h"

namespace ortix {

namespace {

// Keep each pair of format and depth unique, since find_writer stops at the first match and would
// never reach a second row with the same pair.
constexpr writer_entry writers[] = {
    {file_format::ppm, 8, write_ppm, ".ppm", true},        // -2
    {file_format::ppm, 16, write_ppm16, ".ppm", false},    // -4
    {file_format::psd, 16, write_psd, ".psd", false},      // -3
    {file_format::tiff, 8, write_tiff, ".tiff", true},     // -T
    {file_format::tiff, 16, write_tiff16, ".tiff", false}, // -T -4
};

} // namespace

std::span<const writer_entry> writer_table() {
  return writers;
}

const writer_entry* find_writer(file_format format, int bits) {
  for (const writer_entry& w : writers)
    if (w.format == format && w.bits == bits) return &w;
  return nullptr;
}

const writer_entry* writer_for(file_format format, int bits) {
  // Checked first because the fallback below ignores bits: without it, PSD at 12 would get the
  // 16-bit entry.
  if (bits != 8 && bits != 16) return nullptr;
  if (const writer_entry* exact = find_writer(format, bits)) return exact;
  // PSD at 8 has no exact row, so its single 16-bit row is returned; the depth written is then the
  // entry's bits, not the argument.
  const writer_entry* only = nullptr;
  for (const writer_entry& w : writers) {
    if (w.format != format) continue;
    if (only) return nullptr; // the format has several depths, not this one
    only = &w;
  }
  return only;
}

} // namespace ortix
