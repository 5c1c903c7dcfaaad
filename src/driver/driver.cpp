// SPDX-License-Identifier: MIT
#include "driver/driver.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <new>

#include "api/settings.h"
#include "core/capture.h"
#include "ortix/ortix.h"
#include "output/output_file.h"

namespace ortix {

namespace {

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
  // Counted before the open, so a file that fails still uses up its number. A batch worker presets
  // i, which becomes i + 1 here, the number it then looks for in outputs_written: i = 2 records 3.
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
  // Both handlers end here, so a failed file costs status 1 and the loop goes on.
  return 1;
}

int run(int argc, char** argv) {
  // Local-time conversions then give UTC whatever the caller's environment. This comes before
  // process_files starts threads, as setenv may race with threads reading the environment.
  setenv("TZ", "UTC", 1);
  tzset();
  auto ctx = std::make_unique<context>();
  int first_file = 0;
  // A negative status becomes exit status 0; a positive one is returned unchanged.
  if (int status = parse_options(*ctx, argc, argv, first_file)) return status < 0 ? 0 : status;
  install_output_signal_handlers();
  return process_files(*ctx, argv + first_file, argc - first_file);
}

} // namespace ortix
