// SPDX-License-Identifier: MIT
// The embedded preview as a file of its own: a JPEG as the raw file holds
// it, RGB rows behind a PPM header.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"

namespace ortix {

// The bytes of the preview file; empty when the file has no preview.
std::vector<uint8_t> thumbnail_file(const context& ctx);

// ".thumb.jpg" or ".thumb.ppm", the end of the preview file's name.
std::string thumbnail_extension(const file_state& fs);

} // namespace ortix
