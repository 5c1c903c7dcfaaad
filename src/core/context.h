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
#include "core/stream.h"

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

using loader_fn = void (*)(context&);
using writer_fn = void (*)(const context&, std::FILE*);

// A 64-byte NUL-terminated text as the file formats store them.
using text64 = std::array<char, 64>;

struct options {
  // Read by all stages.
  bool opt_verbose = false;
  bool opt_auto_wb = false;
  bool opt_camera_wb = false;
  float opt_red_scale = 1.0f;
  float opt_blue_scale = 1.0f;
  float opt_brightness = 1.0f;
  bool opt_clip = true;
  bool opt_keep_camera_rgb = false;
  bool opt_document = false;
  bool opt_four_color = false;
  float opt_bilateral_domain = 0;
  float opt_bilateral_range = 0;
  bool opt_secondary = false;
  writer_fn image_writer = nullptr; // write_ppm, set by the driver at start-up

  // Read only by the driver.
  bool opt_set_timestamp = false;
  bool opt_identify = false;
  bool opt_stdout = false;
  bool opt_half_size = false;
  bool opt_fuji_rotate = true;
  int opt_flip = -1;
  int opt_black = -1;
  int opt_quality = -1;
  bool opt_margins = false;
  bool opt_dump_raw = false;
  bool opt_dump_scaled = false;
  bool opt_no_output = false;
  bool opt_thumbnail = false;
  bool opt_bad_pixels = true; // repair the sites of the ".badpixels" list found
  int opt_jobs = 0;           // files decoded at once; 0 = one per core
  std::string output_ext = ".ppm";
};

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

// Fields marked "kept" are not reset by identification and keep whatever the
// previous file or stage left there.  reset_file_state() stores the others.
struct file_state {
  // Input and position.
  std::string in_name;
  uint16_t byte_order = 0x4949;
  int data_start = 0;
  uint32_t meta_size = 0;
  int curve_offset = 0; // kept

  // Camera and shot.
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

  // Geometry.
  int sensor_width = 0;
  int sensor_height = 0;
  int image_width = 0;
  int image_height = 0;
  int crop_top = 0;
  int crop_left = 0;
  int half_grid = 0;   // kept, set by the driver
  int grid_width = 0;  // kept, set by the driver
  int grid_height = 0; // kept, set by the driver
  int fuji_diag_width = 0;
  int fuji_layout = 0; // kept
  int x_stretch = 1;
  int y_stretch = 1;
  int orientation = 0;
  // Width over height of one sensor site (1: square), for shapes the
  // whole-number stretches cannot give; see output/resample.h.
  double pixel_aspect = 1.0;

  // Sensor colors and levels.
  uint32_t cfa_pattern = 0xFFFFFFFF;
  int color_count = 3;
  int black_level = 0;
  int white_level = 4095;
  int clip_level = 0; // kept
  std::array<uint16_t, 4096> tone_curve{};
  float pre_mul[4] = {1, 1, 1, 0};
  float camera_mul[4] = {0, 1, 0, 0};
  float color_matrix[3][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}};
  int matrix_ready = 0;
  uint16_t white_sample_block[8][8] = {};
  int use_gamma = 1;

  // Container facts.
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

  // Decoding and the picture.
  loader_fn raw_loader = nullptr;
  int data_incomplete = 0; // the picture was made from data that ended early or was missing in part
  // The pixel buffer: grid_height x grid_width cells, row-major.  Owned here;
  // stages that change the picture's size replace it.
  std::vector<pixel4> pixels;
  // Auxiliary data a parser wants kept beside the picture (meta_size bytes).
  std::vector<uint8_t> meta_block;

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

  // What a parser found for the decoder, which builds its own scratch from
  // it: the Canon CRW decoder-table set (0 when the file has no such record;
  // above 2 means 2), and the file offset of the X3F parameter section.
  uint32_t crw_table_set = 0;
  int camf_offset = 0;

  // Further shared fields, not reset by identification.
  float flash_flag = 0;     // Canon CIFF shot records, read by the PowerShot 600
  float exposure_value = 0; // white balance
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

  // Per-channel histogram of output levels (bin = value >> 3), filled by
  // color conversion and read by the 8-bit writer.
  std::array<std::array<uint32_t, 8192>, 3> level_histogram{};

  // CIELab conversion, prepared once per file by camera_to_lab(ctx, nullptr,
  // nullptr) after scaling: f(i / white_level) for every 16-bit value, and the
  // camera-to-XYZ matrix (rows X, Y, Z divided by the D65 white, one column
  // per camera color).
  std::array<float, 65536> lab_cbrt{};
  float lab_xyz_cam[3][4] = {};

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
};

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
