// SPDX-License-Identifier: MIT
// The stages between decoding and writing.  Each works on ctx.fs in place.
#pragma once

#include "core/context.h"
#include "processing/camera_matrix_table.h"

namespace ortix {

struct lab_tables; // processing/cielab.h

void scale_and_balance(context& ctx); // black, white balance, clip level
// Whether the scaling of `cells` cells looks each sample up in a table of
// `levels` raw values per channel instead of computing it: when the table,
// one computation per level, costs at most a quarter of what it saves.
inline constexpr bool scale_table_pays(size_t cells, size_t levels) {
  return cells / 4 >= levels;
}
void interpolate_border(context& ctx, int border);
void bilinear_interpolate(context& ctx);
void vng_interpolate(context& ctx);
// AHD and the bilateral filter work in CIELab, with the tables of
// make_lab_tables (processing/cielab.h).
void ahd_interpolate(context& ctx, const lab_tables& lab);
void bilateral_filter(context& ctx, const lab_tables& lab);
void fuji_rotate(context& ctx);
// Returns the counts of the output levels, which the render step needs.
[[nodiscard]] level_histogram convert_colors(context& ctx);
void flip_image(context& ctx);
void fix_bad_pixels(context& ctx);
// Replaces ctx.fs.pixels by a zero-filled buffer of `cells` cells; abandons
// the file (out of memory in `where`) when it cannot be had.
void allocate_picture(context& ctx, uint64_t cells, const char* where);
// A zero-filled buffer of `count` floats, faulted in by the threads as the
// picture is; abandons the file as allocate_picture does.
std::vector<float> allocate_floats(const context& ctx, uint64_t count, const char* where);
// A zero-filled buffer of `cells` cells for a picture that replaces the
// file's (a crop or a rotation), faulted in as the picture is; abandons the
// file as allocate_picture does.
cell_buffer allocate_cells(const context& ctx, uint64_t cells, const char* where);

// Linear sRGB to XYZ for the D65 white point (rows X, Y, Z; columns R, G, B),
// shared by the matrix derivation and the CIELab conversion.
inline constexpr double xyz_from_srgb[3][3] = {
    {0.412453, 0.357580, 0.180423}, {0.212671, 0.715160, 0.072169}, {0.019334, 0.119193, 0.950227}};

// Camera color matrices.
void lookup_color_matrix(context& ctx);
void builtin_color_matrix(context& ctx, builtin_matrix which);
// cam_xyz: color_count rows of (X, Y, Z).
void set_matrix_from_xyz(context& ctx, const double (*cam_xyz)[3]);
void pseudo_inverse(const double (*in)[3], double (*out)[3], int size);

} // namespace ortix
