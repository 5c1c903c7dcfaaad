#include "driver/driver.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <sys/stat.h>

#include "core/limits.h"
#include "core/readers.h"
#include "decoders/decoders.h"
#include "foveon/foveon.h"
#include "identify/identify.h"
#include "output/writers.h"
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
  switch ((orientation + 3600) % 360) {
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
  size_t cells = static_cast<size_t>(fs.grid_width) * static_cast<size_t>(fs.grid_height);
  std::vector<uint8_t> row;
  row.reserve(static_cast<size_t>(fs.grid_width) * 8);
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
  std::fwrite(row.data(), 1, row.size(), out);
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

// Opens name for binary writing as this file's output stream; reports the
// system error and returns false when it cannot.
// True when name and the input are one file (the same name, or another
// path to it).
bool is_input_file(const context& ctx, const std::string& name) {
  if (name == ctx.fs.in_name) return true;
  struct stat in_stat, out_stat;
  if (stat(ctx.fs.in_name.c_str(), &in_stat) != 0 || stat(name.c_str(), &out_stat) != 0)
    return false;
  return in_stat.st_dev == out_stat.st_dev && in_stat.st_ino == out_stat.st_ino;
}

bool open_output(context& ctx, const std::string& name) {
  // Writing a picture or a dump over the raw file would destroy it.
  if (is_input_file(ctx, name)) {
    std::fprintf(ctx.err, "%s: will not overwrite the input file\n", name.c_str());
    return false;
  }
  ctx.out_file = std::fopen(name.c_str(), "wb");
  if (ctx.out_file) return true;
  std::fprintf(ctx.err, "%s: %s\n", name.c_str(), std::strerror(errno));
  return false;
}

void close_output(context& ctx) {
  if (ctx.out_file) std::fclose(ctx.out_file);
  ctx.out_file = nullptr;
}

// Writes the ".bin" dump; false (already reported) when it cannot be created.
bool dump_pixels(context& ctx) {
  std::string name = output_name(ctx.fs.in_name, ".bin");
  if (!open_output(ctx, name)) return false;
  write_dump(ctx, ctx.out_file);
  close_output(ctx);
  return true;
}

void release_file(context& ctx) {
  ctx.in_file.close();
  close_output(ctx);
  std::vector<pixel4>().swap(ctx.fs.pixels);
  std::vector<uint8_t>().swap(ctx.fs.meta_block);
}

// Allocates the zero-filled grid and the auxiliary block behind it.
void allocate_pixels(context& ctx) {
  file_state& fs = ctx.fs;
  uint64_t cells = uint64_t(static_cast<uint32_t>(fs.grid_width)) *
                   uint64_t(static_cast<uint32_t>(fs.grid_height));
  if (fs.grid_width < 0 || fs.grid_height < 0 || fs.grid_width > limits::max_dimension ||
      fs.grid_height > limits::max_dimension || cells > ctx.max_cells)
    out_of_memory(ctx, "main()");
  // Decoders walk the stored raster: it is bounded like the picture, so that
  // a damaged size cannot keep a decoder reading filler for hours.
  uint64_t stored = uint64_t(static_cast<uint32_t>(std::max(fs.sensor_width, 0))) *
                    uint64_t(static_cast<uint32_t>(std::max(fs.sensor_height, 0)));
  if (stored > std::max<uint64_t>(ctx.max_cells, limits::max_stored_samples_floor) ||
      stored > limits::max_pixels)
    out_of_memory(ctx, "main()");
  checked_size(ctx, "main()", fs.meta_size);
  fs.pixels = alloc_buffer<pixel4>(ctx, cells, "main()");
  fs.meta_block = alloc_buffer<uint8_t>(ctx, fs.meta_size, "main()");
}

// The stage that fills in the missing colors of each cell.
void run_demosaic(context& ctx, demosaic_stage stage) {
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
    ahd_interpolate(ctx);
    return;
  }
}

// Opens the picture's output: standard output with -c, else the file named
// after the input.  Empty (already reported) when the file cannot be created.
std::string open_picture_output(context& ctx, std::FILE*& stream) {
  if (ctx.opt.opt_stdout) {
    stream = ctx.out;
    return "standard output";
  }
  std::string name = output_name(ctx.fs.in_name, ctx.opt.output_ext);
  if (!open_output(ctx, name)) return {};
  stream = ctx.out_file;
  return name;
}

// Steps after identification for a file that is to be decoded.
int decode_file(context& ctx) {
  file_state& fs = ctx.fs;
  const options& o = ctx.opt;
  allocate_pixels(ctx);
  if (o.opt_verbose)
    std::fprintf(ctx.err, "Loading %s %s image from %s...\n", text(fs.camera_make),
                 text(fs.camera_model), fs.in_name.c_str());
  fs.raw_loader(ctx);
  dng_after_decode(ctx);
  if (o.opt_dump_raw && !dump_pixels(ctx)) return 1;
  fix_bad_pixels(ctx);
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
  if (o.opt_dump_scaled && !dump_pixels(ctx)) return 1;
  if (o.opt_no_output) return 0;
  if (fs.half_grid) fs.cfa_pattern = 0;
  const demosaic_stage demosaic = choose_demosaic(ctx, quality);
  const bool bilateral = o.opt_bilateral_domain > 0 && o.opt_bilateral_range > 0;
  // Only AHD and the bilateral filter work in CIELab.
  if (demosaic == demosaic_stage::ahd || bilateral) camera_to_lab(ctx, nullptr, nullptr);
  run_demosaic(ctx, demosaic);
  dng_after_demosaic(ctx);
  if (bilateral) bilateral_filter(ctx);
  if (o.opt_fuji_rotate) fuji_rotate(ctx);
  convert_colors(ctx);
  if (fs.orientation) flip_image(ctx);
  ctx.in_file.close();

  std::FILE* stream = nullptr;
  std::string name = open_picture_output(ctx, stream);
  if (name.empty()) return 1;
  if (o.opt_verbose) std::fprintf(ctx.err, "Writing data to %s...\n", name.c_str());
  o.image_writer(ctx, stream);
  if (stream == ctx.out)
    std::fflush(stream);
  else
    close_output(ctx);
  return 0;
}

// Everything after the file is open.
// Steps after a successful identification: orientation, grid, then the
// report or the decoding.
int after_identification(context& ctx) {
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
  if (o.opt_identify) {
    print_identify_report(ctx);
    return 0;
  }
  if (!fs.raw_loader) return 1;
  return decode_file(ctx);
}

int handle_open_file(context& ctx) {
  if (ctx.opt.opt_set_timestamp) return timestamp_mode(ctx);
  if (identify_file(ctx, 0)) return 1;
  return after_identification(ctx);
}

int handle_file(context& ctx, const char* name) {
  ctx.fs.in_name = name;
  if (!ctx.in_file.open(name)) {
    std::fprintf(ctx.err, "%s: %s\n", name, std::strerror(errno));
    return 1;
  }
  return handle_open_file(ctx);
}

// Runs one handler with the per-file recovery: an abandoned file ends with
// status 1 and everything it opened is closed and released.
template <class Handler> int recover(context& ctx, const char* name, Handler handler) {
  int status = 1;
  try {
    status = handler();
  } catch (const abandon_file&) {
    status = 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(ctx.err, "%s: Out of memory in %s\n", name, "main()");
    status = 1;
  }
  release_file(ctx);
  return status;
}

} // namespace

int process_file(context& ctx, const char* name) {
  return recover(ctx, name, [&] { return handle_file(ctx, name); });
}

int process_stream(context& ctx, const char* name, in_stream input) {
  return recover(ctx, name, [&] {
    ctx.fs.in_name = name;
    ctx.in_file = std::move(input);
    return handle_open_file(ctx);
  });
}

int process_identified(context& ctx, const char* name) {
  return recover(ctx, name, [&] { return after_identification(ctx); });
}

int run(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto ctx = std::make_unique<context>();
  int first_file = 0;
  if (int status = parse_options(*ctx, argc, argv, first_file)) return status;
  int status = 0;
  for (int arg = first_file; arg < argc; arg++) status = process_file(*ctx, argv[arg]);
  return status;
}

} // namespace ortix
