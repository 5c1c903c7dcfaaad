// The true shape of a picture whose sensor sites are not square.
//
// file_state::pixel_aspect is the width of one site over its height for the
// picture as it stands in the pixel buffer (1 is square; flipping with a
// transposition inverts it).  Identification or a parser sets it; only the
// 8-bit writer applies it, together with the whole-number x_stretch and
// y_stretch.  Sites wider than tall widen the picture by pixel_aspect, sites
// taller than wide heighten it by 1 / pixel_aspect.  When the resulting
// factor on an axis is a whole number the writer repeats cells as the
// stretches always have; otherwise it interpolates linearly along that axis.
// A value that is not a positive finite number counts as square.
#pragma once

#include <cstdint>

#include "core/context.h"

namespace ortix {

// The size of the 8-bit picture made from a width x height picture.
void magnified_size(const file_state& fs, int64_t& width, int64_t& height);

// Brings the picture to the shape pixel_aspect gives: a fractional factor
// resamples the pixel buffer along its axis (and counts the histogram of
// output levels again), a whole one becomes the axis' stretch.  Afterwards
// pixel_aspect is 1 and x_stretch and y_stretch are what remains to be
// repeated.  Nothing changes for square sites.
void fit_to_site_shape(context& ctx);

} // namespace ortix
