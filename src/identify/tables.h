// SPDX-License-Identifier: MIT
// The constant tables of identification: headerless raw files told apart by
// their exact length, and the short maker names that long maker texts fold to.
#pragma once

#include <cstdint>

namespace ortix {

struct raw_size_row {
  uint32_t file_size;
  char make[12];              // zero-padded; may fill the width without a terminator
  char model[15];             // zero-padded; may fill the width without a terminator
  uint8_t has_companion_jpeg; // metadata lives in a JPEG beside the raw file
};

constexpr int raw_size_rows = 39;
extern const raw_size_row raw_size_table[raw_size_rows];

constexpr int maker_name_count = 12;
extern const char* const maker_names[maker_name_count];

} // namespace ortix
