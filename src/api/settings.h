// SPDX-License-Identifier: MIT
// The conversions between the three forms of the settings, all made from
// the lists of ortix/settings.h: the C records (ortix_c.h), the C++ records
// (ortix.h) and the options record of a context, with the values kept beside
// it (threads, limits).
#pragma once

#include <string>

#include "core/context.h"
#include "ortix/ortix.h"
#include "ortix/ortix_c.h"

namespace ortix {

// The C records as the C++ ones; null gives the defaults.  A record of
// another size than this library's is refused (error_code::record_size), and
// so is a format that is not an ortix_format (error_code::bad_setting).
picture_options from_c(const ortix_options* o);
output_options from_c(const ortix_output_options* o);

// The C records of the C++ ones, their size set; the files to keep and the
// path, which point into the caller's memory, are left out.  Without
// arguments, the defaults (ortix_options_init).
ortix_options to_c(const picture_options& p = {});
ortix_output_options to_c(const output_options& out);

// Refuses (error_code::bad_setting, the file called name) the settings no
// writer of format takes: bits other than 8 and 16, a format not in the
// writer table.
void check_settings(const picture_options& p, file_format format, const std::string& name);

// The settings into the context of a call: the options record, the threads
// and the limits, with the writer of {format, p.bits} (PSD is always 16-bit).
// half_size selects four_color, as -h does.
void apply_settings(context& ctx, const picture_options& p, file_format format);
// The output flags into the options record.
void apply_settings(options& o, const output_options& out);

// The library's records of a context's settings (the command line's), with
// its streams; the files it keeps are the outputs of the other files of the
// run.
picture_options picture_options_of(const context& ctx);
output_options output_options_of(const context& ctx);

// Whether two records make the same picture: every field is the same.
bool same_settings(const picture_options& a, const picture_options& b);

} // namespace ortix
