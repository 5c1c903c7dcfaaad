// SPDX-License-Identifier: MIT
// Every size a file may ask for, in one place.  A request beyond these ends
// the file with the out-of-memory message of the routine that asked, just as
// a real allocation failure would.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ortix::limits {

// Largest input file, in bytes: far beyond any real raw file, and below
// 2^31 so that offsets and sizes the containers store in 32 bits (and the
// headers that keep a size in an int) can address all of it.
constexpr int64_t max_input_bytes = (int64_t(1) << 31) - 1;
// Largest spread of the bilateral filter (-B), in cells.  Its window is
// ceil(2 x domain) cells on either side of each cell, all of which weigh in:
// this keeps the work per cell at most 41 x 41 positions.
constexpr double max_bilateral_domain = 10;
// Largest ".badpixels" list read, in bytes (some hundred thousand entries).
constexpr int64_t max_badpixels_bytes = int64_t(1) << 22;
// Largest picture dimension, in cells, on either axis.
constexpr int max_dimension = 65535;
// Largest pixel buffer, in cells (8 bytes each): 2 GiB of cells.
constexpr uint64_t max_pixels = uint64_t(1) << 28;
// The stored raster (sensor width x height) a decoder may walk is bounded by
// the picture limit; small picture limits (the fuzz runs) still allow rasters
// of this many samples, since margins and packed rows make rasters larger
// than pictures.
constexpr uint64_t max_stored_samples_floor = uint64_t(1) << 16;
// DNG samples per pixel beyond the four channels of a cell cannot be stored.
constexpr int max_samples_per_pixel = 4;
// Largest single scratch or metadata allocation, in bytes.
constexpr uint64_t max_alloc_bytes = uint64_t(1) << 31;
// Deepest nesting of directories (sub-IFDs, CIFF heaps, Leaf packets, RIFF lists).
constexpr int max_recursion_depth = 16;
// Work allowed to the TIFF walks of one file, in bytes read (a directory
// entry counts its 12 bytes), on top of two passes over the file itself;
// real files need a few ten thousand.
constexpr int64_t max_tiff_walk_work = int64_t(1) << 17;
// Most entries read from one directory.
constexpr int max_directory_entries = 65535;
// Most records (CIFF records, Leaf packets) visited by one walk of a nested
// structure, all levels together: a structure whose children point back at
// their parents ends instead of multiplying the work at every level.
constexpr int max_walk_records = 65536;

} // namespace ortix::limits
