// SPDX-License-Identifier: MIT
#include "pipeline/pipeline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <sys/stat.h>

#include "core/capture.h"
#include "core/limits.h"
#include "core/readers.h"
#include "core/workers.h"
#include "decoders/decoders.h"
#include "foveon/foveon.h"
#include "identify/identify.h"
#include "output/output_file.h"
#include "output/render.h"
#include "output/resample.h"
#include "output/thumbnail.h"
#include "output/writer_table.h"
#include "processing/cielab.h"
#include "processing/dng.h"
#include "processing/processing.h"

namespace ortix {

std::string output_name(const std::string& in_name, const std::string& ext) {
  std::string name = in_name;
  size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.erase(dot);
  return name + ext;
}

int fold_orientation(int orientation) {
  // Wide arithmetic: the value may come straight from a file.
  switch ((int64_t(orientation) + 3600) % 360) {
  case 90:
    return 6;
  case 180:
    return 3;
  case 270:
    return 5;
  default:
    return orientation;
  }
}

bool write_dump(const context& ctx, std::FILE* out) {
  const file_state& fs = ctx.fs;
  auto put32 = [&](int32_t v) {
    uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, out);
  };
  put32(fs.grid_width);
  put32(fs.grid_height);
  size_t cells = static_cast<size_t>(std::max(fs.grid_width, 0)) *
                 static_cast<size_t>(std::max(fs.grid_height, 0));
  std::vector<uint8_t> row;
  row.reserve(65536 + 8);
  for (size_t i = 0; i < cells && i < fs.pixels.size(); i++) {
    for (uint16_t v : fs.pixels[i]) {
      row.push_back(uint8_t(v));
      row.push_back(uint8_t(v >> 8));
    }
    if (row.size() >= 65536) {
      std::fwrite(row.data(), 1, row.size(), out);
      row.clear();
    }
  }
  if (!row.empty()) std::fwrite(row.data(), 1, row.size(), out);
  return !std::ferror(out);
}

demosaic_stage choose_demosaic(const context& ctx, int quality) {
  const file_state& fs = ctx.fs;
  if (!fs.cfa_pattern || ctx.opt.opt_document) return demosaic_stage::none;
  if (quality == 0) return demosaic_stage::bilinear;
  if (quality >= 3 && fs.color_count <= 3) return demosaic_stage::ahd;
  return demosaic_stage::vng;
}

namespace {

// True when name and the input are one file (the same name, or another
// path to it).
bool is_input_file(const context& ctx, const std::string& name) {
  if (name == ctx.fs.in_name) return true;
  struct stat in_stat, out_stat;
  if (stat(ctx.fs.in_name.c_str(), &in_stat) != 0 || stat(name.c_str(), &out_stat) != 0)
    return false;
  return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

// True when the file now at name is an output that another file of this run
// wrote.  The name itself is examined, not what a link there points to, as
// the rename that finishes an output replaces the name itself.
bool written_for_another_file(const context& ctx, const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return false;
  for (const written_output& w : ctx.outputs_written)
    if (w.file != ctx.file_number && w.device == uint64_t(st.st_dev) &&
        w.inode == uint64_t(st.st_ino))
      return true;
  return false;
}

void record_output(context& ctx, const std::string& name) {
  struct stat st;
  if (lstat(name.c_str(), &st) != 0) return;
  ctx.outputs_written.push_back({uint64_t(st.st_dev), uint64_t(st.st_ino), ctx.file_number});
}

// Checks that name may be written and creates its temporary file; false
// (already reported) when it cannot.
bool open_output(context& ctx, const std::string& name, output_file& out) {
  // Writing a picture or a dump over the raw file would destroy it.
  if (is_input_file(ctx, name)) {
    report_failure(ctx, message_code::input_overwrite, name.c_str());
    return false;
  }
  // Two inputs that differ only in their extension name the same output: the
  // later one must not silently replace the earlier one's picture.
  if (written_for_another_file(ctx, name)) {
    report_failure(ctx, message_code::output_taken, name.c_str());
    return false;
  }
  if (out.open(name)) return true;
  report_failure(ctx, message_code::output_failed, name.c_str(), std::strerror(errno));
  return false;
}

// Runs the writer on out and puts the finished file in place; false (already
// reported, nothing left behind) when any byte could not be written.
template <class Writer>
bool write_output(context& ctx, const std::string& name, output_file& out, Writer writer) {
  errno = 0;
  writer(out.stream());
  if (int error = out.commit(errno)) {
    report_failure(ctx, message_code::output_failed, name.c_str(), std::strerror(error));
    return false;
  }
  record_output(ctx, name);
  return true;
}

// Reports a failed write to the run's standard output; the error is cleared
// so that the next file's output is judged on its own.
bool standard_output_ok(context& ctx, int writer_errno) {
  int error = finish_stream(ctx.out, writer_errno);
  if (!error) return true;
  report_failure(ctx, message_code::stream_failed, std::strerror(error));
  std::clearerr(ctx.out);
  return false;
}

// A picture without cells has no valid PPM or PSD form: refused before its
// output is opened.
bool has_cells(context& ctx, int width, int height) {
  if (width > 0 && height > 0) return true;
  report_failure(ctx, message_code::empty_picture, ctx.fs.in_name.c_str(), width, height);
  return false;
}

// Writes the ".bin" dump; false (already reported) when it cannot.
bool dump_pixels(context& ctx) {
  std::string name = output_name(ctx.fs.in_name, ".bin");
  output_file out;
  if (!open_output(ctx, name, out)) return false;
  return write_output(ctx, name, out, [&](std::FILE* f) { write_dump(ctx, f); });
}

void release_file(context& ctx) {
  ctx.in_file.close();
  ctx.fs.pixels.clear();
  std::vector<uint8_t>().swap(ctx.fs.meta_block);
}

[[noreturn]] void picture_beyond_limit(context& ctx, const char* what, uint64_t limit) {
  char text[96];
  std::snprintf(text, sizeof text, "at most %llu %s", static_cast<unsigned long long>(limit), what);
  size_limit_exceeded(ctx, "main()", text);
}

// Allocates the zero-filled grid and the auxiliary block behind it.
void allocate_pixels(context& ctx) {
  file_state& fs = ctx.fs;
  uint64_t cells = uint64_t(static_cast<uint32_t>(fs.grid_width)) *
                   uint64_t(static_cast<uint32_t>(fs.grid_height));
  if (fs.grid_width > limits::max_dimension || fs.grid_height > limits::max_dimension)
    picture_beyond_limit(ctx, "cells per side", uint64_t(limits::max_dimension));
  if (cells > ctx.max_cells) picture_beyond_limit(ctx, "cells per picture", ctx.max_cells);
  // Decoders walk the stored raster: it is bounded like the picture, so that
  // a damaged size cannot keep a decoder reading filler for hours.
  uint64_t stored = uint64_t(static_cast<uint32_t>(std::max(fs.sensor_width, 0))) *
                    uint64_t(static_cast<uint32_t>(std::max(fs.sensor_height, 0)));
  const uint64_t stored_limit = std::min<uint64_t>(
      std::max<uint64_t>(ctx.max_cells, limits::max_stored_samples_floor), limits::max_pixels);
  if (stored > stored_limit) picture_beyond_limit(ctx, "stored samples", stored_limit);
  checked_size(ctx, "main()", fs.meta_size);
  allocate_picture(ctx, cells, "main()");
  fs.meta_block = alloc_buffer<uint8_t>(ctx, fs.meta_size, "main()");
}

// The stage that fills in the missing colors of each cell; lab holds the
// CIELab tables when the stage is AHD.
void run_demosaic(context& ctx, demosaic_stage stage, const lab_tables* lab) {
  switch (stage) {
  case demosaic_stage::none:
    return;
  case demosaic_stage::bilinear:
    bilinear_interpolate(ctx);
    return;
  case demosaic_stage::vng:
    vng_interpolate(ctx);
    return;
  case demosaic_stage::ahd:
    ahd_interpolate(ctx, *lab);
    return;
  }
}

// The status of a file that was decoded to the end: 2 when the picture was
// made from data that ended early or was missing in part.
int decoded_status(const context& ctx) {
  return ctx.fs.data_incomplete ? 2 : 0;
}

// Writes the embedded preview beside the input (or to standard output with
// -c) as the file holds it.  A preview does not need a decodable raw image:
// identification's verdict is printed only when there is no preview.
int thumbnail_mode(context& ctx) {
  int identified;
  std::string verdict;
  {
    captured_stream messages;
    std::FILE* err = ctx.err;
    if (messages.stream()) ctx.err = messages.stream();
    identified = identify_file(ctx, identify_scope::full);
    ctx.err = err;
    verdict = messages.text();
  }
  std::vector<uint8_t> bytes = thumbnail_file(ctx);
  if (bytes.empty()) {
    std::fputs(verdict.c_str(), ctx.err);
    if (identified == 0) report_failure(ctx, message_code::no_thumbnail, ctx.fs.in_name.c_str());
    return 1;
  }
  auto put = [&](std::FILE* f) { std::fwrite(bytes.data(), 1, bytes.size(), f); };
  if (ctx.opt.opt_stdout) {
    if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Writing data to standard output...\n");
    errno = 0;
    put(ctx.out);
    return standard_output_ok(ctx, errno) ? 0 : 1;
  }
  std::string name = output_name(ctx.fs.in_name, thumbnail_extension(ctx.fs));
  output_file out;
  if (!open_output(ctx, name, out)) return 1;
  if (ctx.opt.opt_verbose) std::fprintf(ctx.err, "Writing data to %s...\n", name.c_str());
  return write_output(ctx, name, out, put) ? 0 : 1;
}

// Steps after identification for a file that is to be decoded.
int decode_file(context& ctx) {
  const options& o = ctx.opt;
  load_raw(ctx);
  if (o.opt_dump_raw && !dump_pixels(ctx)) return 1;
  const int quality = scale_raw(ctx);
  if (o.opt_dump_scaled && !dump_pixels(ctx)) return 1;
  if (o.opt_no_output) return decoded_status(ctx);
  finish_picture(ctx, quality);
  if (!write_picture(ctx)) return 1;
  return decoded_status(ctx);
}

// Steps after a successful identification: orientation, grid, then the
// report or the decoding.
int after_identification(context& ctx) {
  settle_geometry(ctx);
  if (ctx.opt.opt_identify) {
    print_identify_report(ctx);
    return 0;
  }
  if (!decodable(ctx)) return 1;
  return decode_file(ctx);
}

} // namespace

bool decodable(context& ctx) {
  return ctx.fs.raw_loader && has_cells(ctx, ctx.fs.grid_width, ctx.fs.grid_height);
}

namespace {} // namespace

void settle_geometry(context& ctx) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;
  if (o.opt_flip >= 0) fs.orientation = o.opt_flip;
  fs.orientation = fold_orientation(fs.orientation);
  fs.half_grid = (o.opt_half_size && fs.cfa_pattern) ? 1 : 0;
  if (o.opt_margins && !o.opt_identify) {
    if (fs.sensor_width) fs.image_width = fs.sensor_width, fs.crop_left = 0;
    if (fs.sensor_height) fs.image_height = fs.sensor_height, fs.crop_top = 0;
  }
  // Wide arithmetic: a damaged size near the int limit must not overflow
  // here; the allocation refuses it afterwards.
  fs.grid_height = static_cast<int>((int64_t(fs.image_height) + fs.half_grid) >> fs.half_grid);
  fs.grid_width = static_cast<int>((int64_t(fs.image_width) + fs.half_grid) >> fs.half_grid);
}

void load_raw(context& ctx) {
  file_state& fs = ctx.fs;
  check_image_data(ctx);
  allocate_pixels(ctx);
  if (ctx.opt.opt_verbose)
    std::fprintf(ctx.err, "Loading %s %s image from %s...\n", text(fs.camera_make),
                 text(fs.camera_model), fs.in_name.c_str());
  fs.raw_loader(ctx);
  note_incomplete_data(ctx);
  dng_after_decode(ctx);
}

int scale_raw(context& ctx) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;
  if (o.opt_bad_pixels) fix_bad_pixels(ctx);
  fs.image_height = fs.grid_height;
  fs.image_width = fs.grid_width;
  int quality = fs.fuji_diag_width ? 2 : 3;
  if (o.opt_quality >= 0) quality = o.opt_quality;
  if (o.opt_black >= 0) fs.black_level = o.opt_black;
  dng_before_scale(ctx);
  if (fs.foveon_flag)
    foveon_interpolate(ctx);
  else
    scale_and_balance(ctx);
  return quality;
}

void finish_picture(context& ctx, int quality) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;
  if (fs.half_grid) fs.cfa_pattern = 0;
  const demosaic_stage demosaic = choose_demosaic(ctx, quality);
  const bool bilateral = o.opt_bilateral_domain > 0 && o.opt_bilateral_range > 0;
  // Only AHD and the bilateral filter work in CIELab, on tables made once
  // for both.
  std::optional<lab_tables> lab;
  if (demosaic == demosaic_stage::ahd || bilateral) lab = make_lab_tables(ctx);
  run_demosaic(ctx, demosaic, lab ? &*lab : nullptr);
  dng_after_demosaic(ctx);
  if (bilateral) bilateral_filter(ctx, *lab);
  if (o.opt_fuji_rotate) fuji_rotate(ctx);
  // The counts go with the finished picture to the render step.
  fs.levels = convert_colors(ctx);
  if (fs.orientation) flip_image(ctx);
  ctx.in_file.close();
}

namespace {

// Writes the picture to standard output with -c, else to path; false
// (already reported) when it could not be written.
bool write_picture_once(context& ctx, const std::string& path) {
  const options& o = ctx.opt;
  if (!has_cells(ctx, ctx.fs.image_width, ctx.fs.image_height)) return false;
  const writer_entry* writer = find_writer(o);
  if (!writer) {
    std::fprintf(ctx.err, "%s: no writer for this format at %d bits\n", ctx.fs.in_name.c_str(),
                 o.opt_bits);
    return false;
  }
  if (o.opt_stdout) {
    if (o.opt_verbose) std::fprintf(ctx.err, "Writing data to standard output...\n");
    errno = 0;
    writer->write(ctx, ctx.out);
    return standard_output_ok(ctx, errno);
  }
  const std::string name = path.empty() ? output_name(ctx.fs.in_name, writer->extension) : path;
  output_file out;
  if (!open_output(ctx, name, out)) return false;
  if (o.opt_verbose) std::fprintf(ctx.err, "Writing data to %s...\n", name.c_str());
  return write_output(ctx, name, out, [&](std::FILE* f) { writer->write(ctx, f); });
}

} // namespace

bool write_picture(context& ctx, const std::string& path, bool) {
  // The writers read the picture only (the render step brings it to its
  // shape in rows of its own), so it can be written again in any format.
  return write_picture_once(ctx, path);
}

size_t picture_rows::bytes() const {
  return size_t(std::max(width, 0)) * size_t(std::max(height, 0)) * 3 * size_t(bits / 8);
}

namespace {

render_depth rows_depth(int bits) {
  return bits == 16 ? render_depth::linear16 : render_depth::gamma8;
}

} // namespace

picture_rows picture_rows_size(const context& ctx, int bits) {
  const file_state& fs = ctx.fs;
  picture_rows rows;
  rows.bits = bits == 16 ? 16 : 8;
  int64_t w = std::max(fs.image_width, 0), h = std::max(fs.image_height, 0);
  // Every format has the sites' true shape, the 16-bit rows as the 8-bit ones.
  magnified_size(fs, w, h);
  // The 16-bit PPM header's full scale.
  if (rows.bits == 16) rows.max_value = std::clamp(fs.white_level, 256, 65535);
  // A damaged aspect can ask for more than an int holds; copying refuses
  // such a picture as the writers do.
  if (w > INT32_MAX || h > INT32_MAX) w = h = 0;
  rows.width = int(w);
  rows.height = int(h);
  return rows;
}

void copy_picture_rows(context& ctx, int bits, void* dst) {
  const rendered_picture picture(ctx, rows_depth(bits), "copy_picture_rows()");
  const size_t samples = picture.row_samples();
  parallel_for(ctx, size_t(picture.height()), row_grain(int(picture.width())),
               [&](size_t begin, size_t end) {
                 for (size_t y = begin; y < end; y++) {
                   if (bits == 16)
                     picture.row16(int64_t(y), static_cast<uint16_t*>(dst) + y * samples);
                   else
                     picture.row8(int64_t(y), static_cast<uint8_t*>(dst) + y * samples);
                 }
               });
}

int make_picture(context& ctx) {
  if (!decodable(ctx)) return 1;
  load_raw(ctx);
  finish_picture(ctx, scale_raw(ctx));
  if (!has_cells(ctx, ctx.fs.image_width, ctx.fs.image_height)) return 1;
  return decoded_status(ctx);
}

int recover(context& ctx, const char* name, const std::function<int()>& handler,
            bool keep_picture) {
  int status = 1;
  ctx.file_number++;
  ctx.fs.data_incomplete = 0;
  ctx.failure = message_code::none;
  errno = 0;
  try {
    status = handler();
  } catch (const abandon_file& abandoned) {
    if (abandoned.code != message_code::none) ctx.failure = abandoned.code;
    status = 1;
  } catch (const std::bad_alloc&) {
    report_failure(ctx, message_code::out_of_memory, name, "main()");
    status = 1;
  }
  if (!standard_output_ok(ctx, errno)) status = 1;
  if (keep_picture && status != 1)
    ctx.in_file.close();
  else
    release_file(ctx);
  return status;
}

file_job choose_job(const options& o) {
  if (o.opt_set_timestamp) return file_job::timestamp;
  if (o.opt_thumbnail && !o.opt_identify) return file_job::thumbnail;
  return o.opt_identify ? file_job::report : file_job::picture;
}

int run_job(context& ctx, file_job job) {
  switch (job) {
  case file_job::timestamp:
    return timestamp_mode(ctx);
  case file_job::thumbnail:
    return thumbnail_mode(ctx);
  case file_job::report:
  case file_job::picture:
    break;
  }
  if (identify_file(ctx, identify_scope::full)) return 1;
  return after_identification(ctx);
}

int process_stream(context& ctx, const char* name, in_stream input) {
  return recover(ctx, name, [&] {
    ctx.fs.in_name = name;
    ctx.in_file = std::move(input);
    return run_job(ctx, choose_job(ctx.opt));
  });
}

int process_identified(context& ctx, const char* name) {
  return recover(ctx, name, [&] { return after_identification(ctx); });
}

int worse_status(int a, int b) {
  if (a == 1 || b == 1) return 1;
  return std::max(a, b);
}

} // namespace ortix
