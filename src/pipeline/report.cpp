// SPDX-License-Identifier: MIT
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/time.h>

#include "decoders/dng_codecs.h"
#include "identify/identify.h"
#include "output/resample.h"
#include "output/tiff_writer.h"
#include "output/writers.h"
#include "pipeline/pipeline.h"

namespace ortix {

namespace {

// Truncation toward zero as the x86 conversion does it: values that have no
// int (out of range, not a number) give INT_MIN instead of undefined behaviour.
int truncate_to_int(double v) {
  // The bounds lie one past the range of int because truncation drops the fraction: 2147483647.9
  // still gives INT_MAX and -2147483648.9 gives INT_MIN. A NaN fails both comparisons, so the
  // negated test catches it too.
  if (!(v > -2147483649.0 && v < 2147483648.0)) return INT_MIN;
  return static_cast<int>(v);
}

} // namespace

// Only sizes are computed here, no samples are read. The order matters: crop, diagonal rotation,
// magnification, then the swap of the sides, each step working on the result of the one before
// except the rotation, which starts again from the grid.
void predict_output_size(const context& ctx, int& width, int& height) {
  const file_state& fs = ctx.fs;
  int64_t w = fs.grid_width, h = fs.grid_height;
  dng_cropped_cells(ctx, w, h);
  if (fs.fuji_diag_width && ctx.opt.opt_fuji_rotate) {
    // With half_grid 0, a fuji_diag_width of 2001 and a grid_height of 3000, f is 2000, so w
    // becomes 2000 / 0.7071 = 2828 and h becomes 1000 / 0.7071 = 1414, both cut toward zero.
    int64_t f = (int64_t(fs.fuji_diag_width) + fs.half_grid - 1) >> fs.half_grid;
    w = truncate_to_int(static_cast<double>(f) / std::sqrt(0.5));
    h = truncate_to_int(static_cast<double>(fs.grid_height - f) / std::sqrt(0.5));
  }
  magnified_size(fs, w, h);
  if (fs.orientation & 4) std::swap(w, h);
  // Sizes of 32-bit fields, as the rest of the program sees them.
  width = static_cast<int>(static_cast<uint32_t>(w));
  height = static_cast<int>(static_cast<uint32_t>(h));
}

namespace {

// The time is broken down as UTC, so the local zone has no effect. The text from asctime_r ends in
// a newline; the fallback writes just that, which keeps the report's lines apart.
void print_calendar_time(std::FILE* out, int32_t seconds) {
  std::time_t t = seconds;
  std::tm parts{};
  char buf[64];
  if (gmtime_r(&t, &parts) && asctime_r(&parts, buf))
    std::fputs(buf, out);
  else
    std::fputs("\n", out);
}

// Each base opens a run of letters in the table: 0 gives RGBG, 3 gives GMCY and 7 gives RGBE.
// Codes must be 0..3; code 3 on base 7 reaches the last letter, E.
char pattern_letter(const context& ctx, int color) {
  static const char letters[] = "RGBGMCYRGBE";
  int base = 0;
  if (ctx.fs.color_count != 3) base = std::string(text(ctx.fs.camera_model)) == "DSC-F828" ? 7 : 3;
  return letters[base + color];
}

} // namespace

void print_identify_report(context& ctx) {
  const file_state& fs = ctx.fs;
  std::FILE* out = ctx.out;
  if (!ctx.opt.opt_verbose) {
    std::fprintf(out, "%s is a %s %s image.\n", fs.in_name.c_str(), text(fs.camera_make),
                 text(fs.camera_model));
    return;
  }
  std::fprintf(out, "Filename: %s\n", fs.in_name.c_str());
  std::fprintf(out, "Timestamp: ");
  print_calendar_time(out, fs.capture_time);
  std::fprintf(out, "Camera: %s %s\n", text(fs.camera_make), text(fs.camera_model));
  std::fprintf(out, "ISO speed: %d\n", truncate_to_int(fs.iso_value));
  std::fprintf(out, "Shutter: ");
  // The reciprocal is taken in single precision, like the field itself.
  float shutter = fs.exposure_time;
  // An exposure of 0.004 prints as 1/250.0, while 2 prints as 2.0. Zero stays out of the division.
  if (shutter > 0 && shutter < 1) {
    std::fprintf(out, "1/");
    shutter = 1 / shutter;
  }
  std::fprintf(out, "%0.1f sec\n", static_cast<double>(shutter));
  std::fprintf(out, "Aperture: f/%0.1f\n", static_cast<double>(fs.f_number));
  std::fprintf(out, "Focal Length: %d mm\n", truncate_to_int(fs.focal_length_mm));
  std::fprintf(out, "Raw colors: %d", fs.color_count);
  if (fs.cfa_pattern) {
    std::fprintf(out, "\nFilter pattern: ");
    // Sixteen two-bit codes, lowest bits first: with three colors a low byte of 0x94 holds 0, 1,
    // 1, 2 and prints RGGB.
    for (int i = 0; i < 32; i += 2)
      std::fputc(pattern_letter(ctx, static_cast<int>(fs.cfa_pattern >> i & 3)), out);
  }
  // Bounds the loops below to four multipliers whatever the count holds; a negative count prints
  // none.
  int colors = fs.color_count < 0 ? 0 : fs.color_count > 4 ? 4 : fs.color_count;
  std::fprintf(out, "\nDaylight multipliers:");
  for (int c = 0; c < colors; c++) std::fprintf(out, " %f", fs.pre_mul[c]);
  if (fs.camera_mul[0] > 0) {
    std::fprintf(out, "\nCamera multipliers:");
    for (int c = 0; c < colors; c++) std::fprintf(out, " %f", fs.camera_mul[c]);
  }
  std::fprintf(out, "\nRaw size: %d x %d\n", fs.sensor_width, fs.sensor_height);
  std::fprintf(out, "Image size: %d x %d\n", fs.image_width, fs.image_height);
  int w, h;
  predict_output_size(ctx, w, h);
  std::fprintf(out, "Output size: %d x %d\n\n", w, h);
}

int timestamp_mode(context& ctx) {
  file_state& fs = ctx.fs;
  int status = identify_file(ctx, identify_scope::capture_time);
  if (status) {
    report_failure(ctx, message_code::no_timestamp, fs.in_name.c_str());
  } else if (ctx.opt.opt_identify) {
    std::fprintf(ctx.out, "%10ld%10d %s\n", static_cast<long>(fs.capture_time), fs.shot_number,
                 fs.in_name.c_str());
  } else {
    if (ctx.opt.opt_verbose)
      std::fprintf(ctx.err, "%s time set to %d.\n", fs.in_name.c_str(), fs.capture_time);
    struct timeval times[2] = {};
    // Access and modification time get the same second; the microseconds stay zero from the
    // initializer.
    times[0].tv_sec = times[1].tv_sec = fs.capture_time;
    // A date that cannot be set (a file of another user, a read-only
    // disk) fails the file, with the system's reason.
    if (utimes(fs.in_name.c_str(), times) != 0) {
      // errno is read while the arguments are evaluated, before the reporting call could change
      // it.
      report_failure(ctx, message_code::date_not_set, fs.in_name.c_str(), std::strerror(errno));
      status = 1;
    }
  }
  return status;
}

} // namespace ortix
