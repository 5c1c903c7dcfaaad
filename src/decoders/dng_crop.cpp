// SPDX-License-Identifier: MIT
// The size of the picture a DNG file's default crop leaves, known before
// decoding: the DNG stage after demosaicing keeps the same cells.  Bounds an
// opcode list trims to are learnt only while decoding and are not seen here.
#include <algorithm>
#include <cmath>

#include "decoders/dng_codecs.h"

namespace ortix {

void dng_cropped_cells(const context& ctx, int64_t& width, int64_t& height) {
  const file_state& fs = ctx.fs;
  const dng_info& d = fs.dng_tags;
  const dng_raw_record& r = d.raw;
  if (!fs.dng_version || !d.have_raw || !r.have_crop || ctx.opt.opt_margins) return;
  if (r.width != fs.sensor_width || r.height != fs.sensor_height || fs.fuji_diag_width ||
      fs.fuji_secondary)
    return;
  if (!(r.crop_size[0] >= 1 && r.crop_size[1] >= 1)) return;
  const int64_t atop = r.have_active ? int64_t(r.active[0]) : 0;
  const int64_t aleft = r.have_active ? int64_t(r.active[1]) : 0;
  const int64_t step = int64_t(1) << fs.half_grid;
  const int64_t dy = fs.crop_top - atop, dx = fs.crop_left - aleft;
  int64_t top = dy, left = dx;
  int64_t bottom = dy + height * step, right = dx + width * step;
  const int64_t ox = std::llround(r.crop_origin[0]), oy = std::llround(r.crop_origin[1]);
  top = std::max(top, oy), left = std::max(left, ox);
  bottom = std::min<int64_t>(bottom, oy + std::llround(r.crop_size[1]));
  right = std::min<int64_t>(right, ox + std::llround(r.crop_size[0]));
  const int64_t r0 = (top - dy) / step, c0 = (left - dx) / step;
  const int64_t r1 = std::min((bottom - dy + step - 1) / step, height);
  const int64_t c1 = std::min((right - dx + step - 1) / step, width);
  // A crop that leaves nothing sensible keeps the whole picture.
  if (r0 < 0 || c0 < 0 || r1 <= r0 || c1 <= c0) return;
  width = c1 - c0, height = r1 - r0;
}

} // namespace ortix
