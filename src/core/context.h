// SPDX-License-Identifier: MIT
// The shared records through which every stage communicates: the options
// record (filled once from the command line), the state of the file being
// processed and its input stream.  One `context` exists per run and every
// routine takes it by reference.  What a decoder needs only while it runs
// (bit readers, decoding trees, keystreams) it owns itself.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/dng.h"
#include "core/dng_image.h"
#include "core/limits.h"
#include "core/messages.h"
#include "core/stream.h"
#include "core/zeroed_buffer.h"
#include "ortix/settings.h"

namespace ortix {

struct context;
class worker_pool; // core/workers.h

// Owns the stages' thread pool; empty until a stage first needs one.
struct worker_pool_handle {
  worker_pool_handle() = default;
  worker_pool_handle(const worker_pool_handle&) = delete;
  worker_pool_handle& operator=(const worker_pool_handle&) = delete;
  ~worker_pool_handle();
  worker_pool* pool = nullptr;
};

// One cell of the pixel buffer: four channel values indexed by raw color.
using pixel4 = std::array<uint16_t, 4>;
// The picture's cells, zeros until a decoder stores into them.
using cell_buffer = zeroed_buffer<pixel4>;

using loader_fn = void (*)(context&);
using writer_fn = void (*)(const context&, std::FILE*);

// A 64-byte NUL-terminated text as the file formats store them.
using text64 = std::array<char, 64>;

// The options record.  Its picture settings and output flags are those of
// the library's records (ortix/settings.h), with their defaults; the
// conversions between them are in api/settings.cpp.  A flag's option turns
// its default over.
#define ORTIX_OPTION_IN_opt(kind, field, value) ORTIX_SETTING_CXX_TYPE_##kind field = value;
#define ORTIX_OPTION_IN_ctx(kind, field, value)
#define ORTIX_OPTION_FIELD(kind, name, value, letter, place, field)                                \
  ORTIX_OPTION_IN_##place(kind, field, value)
struct options {
  // Read by all stages.  With opt_format, opt_bits chooses the writer
  // (output/writer_table.h).  opt_bad_pixels is off for the library unless
  // asked; the command line sets it.
  ORTIX_PICTURE_SETTINGS(ORTIX_OPTION_FIELD)
  // Read by the pipeline: the dumps, the output stream, the messages.
  ORTIX_OUTPUT_SETTINGS(ORTIX_OPTION_FIELD)
  file_format opt_format = file_format::ppm; // -2, -3, -4 and -T

  // Read only by the driver.
  bool opt_set_timestamp = false;
  bool opt_identify = false;
  bool opt_thumbnail = false;
  int opt_jobs = 0; // files decoded at once; 0 = one per core
};
#undef ORTIX_OPTION_FIELD
#undef ORTIX_OPTION_IN_ctx
#undef ORTIX_OPTION_IN_opt

// An output file as the system knows it, whatever the path that named it.
struct written_output {
  uint64_t device = 0;
  uint64_t inode = 0;
  int file = 0;
};

// How the embedded preview or thumbnail is stored.
enum class thumb_format {
  none,
  jpeg, // a complete JPEG stream, written out as it is
  rgb8, // 8-bit RGB rows without padding, written out as a PPM
};

// Per-channel counts of output levels (bin = value >> 3), as color
// conversion counts them.
using level_histogram = std::array<std::array<uint32_t, 8192>, 3>;

// The state of the file being processed, in parts by the layer that writes
// them; later layers read every part.  Fields marked "kept" are not reset by
// identification and keep whatever the previous file or stage left there;
// reset_file_state() stores the others.

// Written by whoever opens the file (its name) and by identification and
// the parsers (the rest): where the raw data lies.
struct file_input {
  std::string in_name; // kept
  uint16_t byte_order = 0x4949;
  int data_start = 0;
  uint32_t meta_size = 0;
  int curve_offset = 0; // kept
};

// Written by the parsers, then normalised by identification: the camera and
// the shot.
struct file_shot {
  text64 camera_make{};
  text64 camera_model{};
  // Make and model as the file itself spells them, before identification
  // normalises them (empty when the file names no camera).
  text64 file_make{};
  text64 file_model{};
  // EXIF LensModel, as the file spells it (empty when it names none).
  text64 lens_model{};
  text64 wb_description{};
  int32_t capture_time = 0;
  int capture_time_rank = 0; // 1: the shot's own time (DateTimeOriginal), 2: in UTC
  int shot_number = 0;
  float iso_value = 0;
  float exposure_time = 0;
  float f_number = 0;
  float focal_length_mm = 0;
  // Canon CIFF shot records, read by the PowerShot 600 white balance; kept.
  float flash_flag = 0;
  float exposure_value = 0;
};

// Written by the parsers and identification: the stored raster and the
// visible area in it.  settle_geometry then applies the options (margins,
// flip: image_*, crop_*, orientation), and scaling sets the visible size to
// the grid's.
struct file_layout {
  int sensor_width = 0;
  int sensor_height = 0;
  int image_width = 0;
  int image_height = 0;
  int crop_top = 0;
  int crop_left = 0;
  int fuji_diag_width = 0;
  int fuji_layout = 0; // kept
  int x_stretch = 1;
  int y_stretch = 1;
  int orientation = 0;
  // Width over height of one sensor site (1: square), for shapes the
  // whole-number stretches cannot give; see output/resample.h.
  double pixel_aspect = 1.0;
};

// Written by the pipeline (settle_geometry): the grid the decoder fills.
struct file_geometry {
  int half_grid = 0;   // kept
  int grid_width = 0;  // kept
  int grid_height = 0; // kept
};

// Written by the parsers, identification and the camera rules; some
// decoders amend the levels and the curve, the pipeline the black level
// (-k), and the half-size picture loses its pattern before demosaicing.
struct file_colors {
  uint32_t cfa_pattern = 0xFFFFFFFF;
  int color_count = 3;
  int black_level = 0;
  int white_level = 4095;
  std::array<uint16_t, 4096> tone_curve{};
  float pre_mul[4] = {1, 1, 1, 0};
  float camera_mul[4] = {0, 1, 0, 0};
  float color_matrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  int matrix_ready = 0;
  uint16_t white_sample_block[8][8] = {};
  int use_gamma = 1;
};

// Written by the parsers: how the container codes the raw data, the
// embedded preview, and the TIFF walks' allowance.
struct file_container {
  int compression = 0;
  int photometric = 0; // kept
  int bits_per_sample = 0;
  int samples_per_pixel = 0;
  int compressed_bits_per_pixel = 0;
  uint32_t dng_version = 0;
  int fuji_secondary = 0;
  uint16_t cr2_slices[3] = {0, 0, 0};
  int foveon_flag = 0;
  int ff_stuffing = 0;
  dng_image dng;     // where the DNG raw image lies and how it is coded
  dng_info dng_tags; // the DNG level, crop, color and opcode tags

  // The embedded preview or thumbnail the parsers found (the largest when
  // there are several): thumb_length bytes at file offset thumb_offset, and
  // the picture size for rgb8.
  thumb_format thumb_kind = thumb_format::none;
  int64_t thumb_offset = 0;
  uint32_t thumb_length = 0;
  int thumb_width = 0;
  int thumb_height = 0;

  // Work left for the TIFF walks of this file (directory entries and bytes
  // scanned), so that directories revisited over and over still end; -1 until
  // the first walk of the file sets it.
  int64_t tiff_work_left = -1;
};

// Allocated by the pipeline's loading and filled by the decoder, then
// worked on in place by the stages: the picture.
struct file_picture {
  int data_incomplete = 0; // the picture was made from data that ended early or was missing in part
  // The pixel buffer: grid_height x grid_width cells, row-major.  Kept
  // (released by the per-file recovery); stages that change the picture's
  // size replace it.
  cell_buffer pixels;
  // Auxiliary data a parser wants kept beside the picture (meta_size bytes); kept.
  std::vector<uint8_t> meta_block;
};

// Written by the stages.
struct file_stages {
  int clip_level = 0; // kept; the ceiling scaling sets, to which the stages clamp
  // What color conversion counted of the finished picture, held by the
  // pipeline for the render step, which takes the 8-bit white point from it.
  level_histogram levels{};
};

struct file_state : file_input,
                    file_shot,
                    file_layout,
                    file_geometry,
                    file_colors,
                    file_container,
                    file_picture,
                    file_stages {
  // The decoder identification chose.
  loader_fn raw_loader = nullptr;
  // What a parser found for the decoder, which builds its own scratch from
  // it: the Canon CRW decoder-table set (0 when the file has no such record;
  // above 2 means 2), and the file offset of the X3F parameter section.
  uint32_t crw_table_set = 0;
  int camf_offset = 0;
};

// Stores the reset values of every field identification resets.
void reset_file_state(file_state& fs);

struct context {
  context();
  context(const context&) = delete;
  context& operator=(const context&) = delete;

  options opt;
  file_state fs;

  // The raw file, read into memory once.  Replaced for a while by
  // scoped_input (companion JPEG, deciphered Sony block).
  in_stream in_file;

  // Threads a stage with independent pieces may use (AHD tiles); 0 lets
  // the stage choose.  The output is the same for every count.
  int worker_threads = 0;
  // The threads the stages share, started by the first stage that needs
  // them and kept for the next (core/workers.h).
  mutable worker_pool_handle workers;

  // The outputs written so far in this run (device and inode of each, and
  // the file it was written for, counted from 1), so that a later file whose
  // output has the same name does not replace one.
  std::vector<written_output> outputs_written;
  int file_number = 0;

  // The largest pixel buffer a file may ask for, in cells; the fuzz targets
  // lower it to keep each run small.
  uint64_t max_cells = limits::max_pixels;
  // The fixed part of the TIFF walk allowance (see tiff_spend); the fuzz
  // targets lower it too.
  int64_t max_tiff_walk_work = limits::max_tiff_walk_work;

  // Directories of a TIFF walk being read inside one another (sub-IFDs,
  // private directories), bounded so that a file pointing back at itself ends.
  int ifd_nesting = 0;

  // How many scoped_input guards have replaced in_file; offsets read while
  // it is nonzero do not point into the raw file.
  int input_replaced = 0;

  // Where messages go; tests may redirect them.
  std::FILE* err = stderr;
  std::FILE* out = stdout;
  // The code of the message that failed the file being handled (none while
  // none has), set by the per-file recovery and by report_failure; the
  // library reports it.
  message_code failure = message_code::none;
};

// Prints the message of code (and a line end) to ctx.err, and records it as
// what failed the file.
void report_failure(context& ctx, message_code code, ...);

// Replaces ctx.in_file with another stream for the lifetime of the guard and
// always restores the original, also when the file is abandoned meanwhile.
class scoped_input {
public:
  scoped_input(context& ctx, in_stream replacement);
  ~scoped_input();
  scoped_input(const scoped_input&) = delete;
  scoped_input& operator=(const scoped_input&) = delete;

private:
  context& ctx_;
  in_stream saved_;
};

// color_at(row, col) of the 8 x 2 filter tile.
inline int color_at(uint32_t cfa_pattern, int row, int col) {
  return static_cast<int>((cfa_pattern >> ((((row << 1) & 14) + (col & 1)) << 1)) & 3);
}
inline int color_at(const context& ctx, int row, int col) {
  return color_at(ctx.fs.cfa_pattern, row, col);
}

// Bounded text helpers for the 64-byte fields: always NUL-terminated.
void set_text(text64& dst, const char* src);
inline const char* text(const text64& t) {
  return t.data();
}

} // namespace ortix
