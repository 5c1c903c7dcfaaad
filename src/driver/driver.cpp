// SPDX-License-Identifier: MIT
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "core/capture.h"
#include "ortix/ortix.h"
#include "output/output_file.h"
#include "output/tiff_writer.h"
#include "output/writers.h"

namespace ortix {

namespace {

// The library's options for what the command line asked of its files.
ortix::picture_options picture_options_of(const context& ctx) {
  const options& o = ctx.opt;
  ortix::picture_options p;
  p.auto_white_balance = o.opt_auto_wb;
  p.camera_white_balance = o.opt_camera_wb;
  p.red_scale = o.opt_red_scale;
  p.blue_scale = o.opt_blue_scale;
  p.brightness = o.opt_brightness;
  p.black = o.opt_black;
  p.clip = o.opt_clip;
  p.keep_camera_rgb = o.opt_keep_camera_rgb;
  p.document = o.opt_document;
  p.quality = o.opt_quality;
  p.half_size = o.opt_half_size;
  p.four_color = o.opt_four_color;
  p.bilateral_domain = o.opt_bilateral_domain;
  p.bilateral_range = o.opt_bilateral_range;
  p.fuji_rotate = o.opt_fuji_rotate;
  p.secondary = o.opt_secondary;
  p.flip = o.opt_flip;
  p.margins = o.opt_margins;
  const writer_fn w = o.image_writer;
  p.bits = w == write_ppm16 || w == write_tiff16 || w == write_psd ? 16 : 8;
  p.threads = ctx.worker_threads;
  // The command line looks for the ".badpixels" list; the library only when asked.
  p.bad_pixels = o.opt_bad_pixels != 0;
  p.limits.max_cells = ctx.max_cells;
  p.limits.max_tiff_walk_work = ctx.max_tiff_walk_work;
  return p;
}

ortix::output_options output_options_of(const context& ctx) {
  const options& o = ctx.opt;
  ortix::output_options out;
  const writer_fn w = o.image_writer;
  out.format = w == write_psd                         ? ortix::file_format::psd
               : w == write_tiff || w == write_tiff16 ? ortix::file_format::tiff
                                                      : ortix::file_format::ppm;
  out.out = ctx.out;
  out.to_stream = o.opt_stdout;
  out.verbose = o.opt_verbose;
  out.dump_raw = o.opt_dump_raw;
  out.dump_scaled = o.opt_dump_scaled;
  out.no_picture = o.opt_no_output;
  out.messages = ctx.err;
  for (const written_output& w : ctx.outputs_written)
    if (w.file != ctx.file_number) out.keep.push_back({w.device, w.inode});
  return out;
}

// Does with the opened file what the options ask.
ortix::write_result handle_decoder(context& ctx, ortix::decoder& d) {
  const ortix::picture_options picture = picture_options_of(ctx);
  const ortix::output_options output = output_options_of(ctx);
  switch (choose_job(ctx.opt)) {
  case file_job::timestamp:
    return ctx.opt.opt_identify ? d.write_timestamp(picture, output)
                                : d.set_file_date(picture, output);
  case file_job::thumbnail:
    return d.write_thumbnail(picture, output);
  case file_job::report:
    return d.write_report(picture, output);
  case file_job::picture:
    break;
  }
  return d.write_picture(picture, output);
}

} // namespace

int process_file(context& ctx, const char* name) {
  ctx.file_number++;
  try {
    ortix::decoder d = ortix::decoder::open_file(name);
    const ortix::write_result r = handle_decoder(ctx, d);
    for (const ortix::file_id& f : r.written)
      ctx.outputs_written.push_back({f.device, f.inode, ctx.file_number});
    return r.status;
  } catch (const ortix::error& e) {
    std::fprintf(ctx.err, "%s\n", e.what());
  } catch (const std::bad_alloc&) {
    std::fprintf(ctx.err, "%s: Out of memory in %s\n", name, "main()");
  }
  return 1;
}

int run(int argc, char** argv) {
  setenv("TZ", "UTC", 1);
  tzset();
  auto ctx = std::make_unique<context>();
  int first_file = 0;
  if (int status = parse_options(*ctx, argc, argv, first_file)) return status < 0 ? 0 : status;
  install_output_signal_handlers();
  return process_files(*ctx, argv + first_file, argc - first_file);
}

} // namespace ortix
