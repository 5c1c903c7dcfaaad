// SPDX-License-Identifier: MIT
// The container and metadata parsers.  Each reads through ctx.in_file with the
// bounded readers and writes what it finds into ctx.fs.
#pragma once

#include <string>

#include "core/context.h"

namespace ortix {

// TIFF, EXIF and DNG (tiff.cpp), maker notes (makernote.cpp).
void parse_tiff_header(context& ctx, int base);
// How the 19 characters of a "YYYY:MM:DD hh:mm:ss" time are stored: as
// written, or back to front (the Contax N Digital).
enum class time_text { forward, reversed };
// Sets the capture time from the text at the current position, unless one
// is set already.
void read_ascii_timestamp(context& ctx, time_text order);

// Canon CIFF heap and JPEG segments (ciff.cpp).
void parse_ciff_heap(context& ctx, int offset, int length);
void ciff_white_block(context& ctx);
int parse_jpeg_segments(context& ctx, int offset);

// MRW blocks, Rollei header, companion JPEG (mrw_rollei.cpp).
void parse_mrw_blocks(context& ctx);
void parse_rollei_header(context& ctx);
void parse_external(context& ctx);
// The companion JPEG name parse_external tries for raw_name, or "" when the
// name does not have the camera's 8.3 form.
std::string companion_jpeg_name(const std::string& raw_name);

// Leaf, Phase One, Fuji RAF, RIFF, SMaL headers (headers.cpp).
void parse_leaf_mos(context& ctx, int offset);
void parse_phase_one_header(context& ctx, int base);
void parse_raf_header(context& ctx, int offset);
void parse_riff_chunks(context& ctx);
void parse_smal_header(context& ctx, int offset, int file_size);

// Records an embedded preview (thumbnail.cpp): length bytes at file offset
// offset, and for rgb8 the picture size.  Kept when it is inside the file,
// holds what kind says and is larger than the one recorded so far.
void offer_thumbnail(context& ctx, thumb_format kind, int64_t offset, int64_t length, int width = 0,
                     int height = 0);

} // namespace ortix
