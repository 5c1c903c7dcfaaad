// SPDX-License-Identifier: MIT
#include "api/settings.h"

#include "api/messages.h"
#include "output/writer_table.h"

namespace ortix {

namespace {

// Where a setting lives in a context: in its options record or beside it.
#define ORTIX_INTERNAL_opt(ctx, field) (ctx).opt.field
#define ORTIX_INTERNAL_ctx(ctx, field) (ctx).field
// Pastes place onto the prefix to pick one of the two macros above: a list entry whose place is
// opt reaches (ctx).opt.field, and one whose place is ctx reaches (ctx).field. A place of any
// other name needs its own macro here.
#define ORTIX_INTERNAL(ctx, place, field) ORTIX_INTERNAL_##place(ctx, field)

// The conversions below cast between the C constants and file_format without a lookup, so the
// values have to agree.
static_assert(ORTIX_FORMAT_PPM == int(file_format::ppm) &&
              ORTIX_FORMAT_PSD == int(file_format::psd) &&
              ORTIX_FORMAT_TIFF == int(file_format::tiff));

// A record of another size than this library's was filled by a program
// built against another version of the header: reading it would read
// fields that are not there.
template <class Record> void check_size(const Record* r, const char* name) {
  if (r->struct_size != sizeof(Record))
    throw error(message(error_code::record_size, name, r->struct_size, sizeof(Record), name),
                error_code::record_size);
}

// The value of a C field in the C++ field's type and back: flags are int in
// C and bool in C++.
template <class To, class From> To convert_value(From v) {
  // To bool, any nonzero value becomes true, so a C flag of 2 goes in as true and comes back from
  // to_c as 1.
  return static_cast<To>(v);
}

} // namespace

// A null record means the defaults of picture_options. Otherwise the size is checked before any
// setting is read, and the two lists then expand to one assignment per setting, with the limits
// going into the nested record.
picture_options from_c(const ortix_options* o) {
  picture_options p;
  if (!o) return p;
  check_size(o, "ortix_options");
#define ORTIX_FROM_C(kind, name, value, letter, place, field)                                      \
  p.name = convert_value<decltype(p.name)>(o->name);
  ORTIX_PICTURE_SETTINGS(ORTIX_FROM_C)
#undef ORTIX_FROM_C
#define ORTIX_FROM_C(kind, name, value, letter, place, field)                                      \
  p.limits.name = convert_value<decltype(p.limits.name)>(o->name);
  ORTIX_LIMIT_SETTINGS(ORTIX_FROM_C)
#undef ORTIX_FROM_C
  return p;
}

output_options from_c(const ortix_output_options* o) {
  output_options out;
  if (!o) return out;
  check_size(o, "ortix_output_options");
  // A C caller can store any int here, so the value is checked before the cast to file_format.
  if (o->format != ORTIX_FORMAT_PPM && o->format != ORTIX_FORMAT_PSD &&
      o->format != ORTIX_FORMAT_TIFF)
    throw error(message(error_code::bad_setting, "ortix_output_options", "format", o->format),
                error_code::bad_setting);
  out.format = static_cast<file_format>(o->format);
  out.out = o->out;
#define ORTIX_FROM_C(kind, name, value, letter, place, field)                                      \
  out.name = convert_value<decltype(out.name)>(o->name);
  ORTIX_OUTPUT_SETTINGS(ORTIX_FROM_C)
#undef ORTIX_FROM_C
  out.messages = o->messages;
  // A null keep stands for an empty list whatever keep_count says.
  for (size_t i = 0; o->keep && i < o->keep_count; i++)
    out.keep.push_back({o->keep[i].device, o->keep[i].inode});
  if (o->path) out.path = o->path;
  return out;
}

// Fills in struct_size, without which from_c would refuse the record.
ortix_options to_c(const picture_options& p) {
  ortix_options o{};
  o.struct_size = sizeof(ortix_options);
#define ORTIX_TO_C(kind, name, value, letter, place, field)                                        \
  o.name = convert_value<decltype(o.name)>(p.name);
  ORTIX_PICTURE_SETTINGS(ORTIX_TO_C)
#undef ORTIX_TO_C
#define ORTIX_TO_C(kind, name, value, letter, place, field)                                        \
  o.name = convert_value<decltype(o.name)>(p.limits.name);
  ORTIX_LIMIT_SETTINGS(ORTIX_TO_C)
#undef ORTIX_TO_C
  return o;
}

// The path and the keep list are not carried over: the zeroed record leaves them null, which
// from_c reads as no path and nothing to keep. The streams are copied as plain pointers.
ortix_output_options to_c(const output_options& out) {
  ortix_output_options o{};
  o.struct_size = sizeof(ortix_output_options);
  o.format = int(out.format);
  o.out = out.out;
#define ORTIX_TO_C(kind, name, value, letter, place, field)                                        \
  o.name = convert_value<decltype(o.name)>(out.name);
  ORTIX_OUTPUT_SETTINGS(ORTIX_TO_C)
#undef ORTIX_TO_C
  o.messages = out.messages;
  return o;
}

void check_settings(const picture_options& p, file_format format, const std::string& name) {
  if (writer_for(format, p.bits)) return;
  // Decides which setting to blame. If the format has a writer at 8 or 16 bits, the depth is at
  // fault, so bits of 12 would be reported as "bits" with 12; otherwise the format's number is
  // reported.
  const bool known_format = find_writer(format, 8) || find_writer(format, 16);
  throw error(message(error_code::bad_setting, name.c_str(), known_format ? "bits" : "format",
                      known_format ? p.bits : int(format)),
              error_code::bad_setting);
}

void apply_settings(context& ctx, const picture_options& p, file_format format) {
#define ORTIX_TO_CONTEXT(kind, name, value, letter, place, field)                                  \
  ORTIX_INTERNAL(ctx, place, field) = p.name;
  ORTIX_PICTURE_SETTINGS(ORTIX_TO_CONTEXT)
#undef ORTIX_TO_CONTEXT
#define ORTIX_TO_CONTEXT(kind, name, value, letter, place, field)                                  \
  ORTIX_INTERNAL(ctx, place, field) = p.limits.name;
  ORTIX_LIMIT_SETTINGS(ORTIX_TO_CONTEXT)
#undef ORTIX_TO_CONTEXT
  options& o = ctx.opt;
  // Stands after the lists so that no value copied from them can undo it.
  if (p.half_size) o.opt_four_color = true;
  o.opt_format = format;
  // Without a matching writer opt_bits stays as it was; run_step and run_write call check_settings
  // first, so there a writer exists.
  if (const writer_entry* w = writer_for(format, p.bits)) o.opt_bits = w->bits;
}

// Covers the listed output settings only; run_write and write_decoded set the format, the streams
// and the files to keep themselves.
void apply_settings(options& o, const output_options& out) {
#define ORTIX_TO_OPTIONS(kind, name, value, letter, place, field) o.field = out.name;
  ORTIX_OUTPUT_SETTINGS(ORTIX_TO_OPTIONS)
#undef ORTIX_TO_OPTIONS
}

// The reverse of apply_settings, reading each setting from the same place it is written to.
picture_options picture_options_of(const context& ctx) {
  picture_options p;
#define ORTIX_OF_CONTEXT(kind, name, value, letter, place, field)                                  \
  p.name = ORTIX_INTERNAL(ctx, place, field);
  ORTIX_PICTURE_SETTINGS(ORTIX_OF_CONTEXT)
#undef ORTIX_OF_CONTEXT
#define ORTIX_OF_CONTEXT(kind, name, value, letter, place, field)                                  \
  p.limits.name = ORTIX_INTERNAL(ctx, place, field);
  ORTIX_LIMIT_SETTINGS(ORTIX_OF_CONTEXT)
#undef ORTIX_OF_CONTEXT
  return p;
}

output_options output_options_of(const context& ctx) {
  const options& o = ctx.opt;
  output_options out;
  out.format = o.opt_format;
  out.out = ctx.out;
#define ORTIX_OF_OPTIONS(kind, name, value, letter, place, field) out.name = o.field;
  ORTIX_OUTPUT_SETTINGS(ORTIX_OF_OPTIONS)
#undef ORTIX_OF_OPTIONS
  out.messages = ctx.err;
  // Outputs of other files of the run become files to keep. With file_number 3, entries marked 1
  // or 2 are passed on and those marked 3 are left out.
  for (const written_output& w : ctx.outputs_written)
    if (w.file != ctx.file_number) out.keep.push_back({w.device, w.inode});
  return out;
}

// Compares the limits as well as the picture settings; decode_picture reuses its kept picture only
// when this returns true.
bool same_settings(const picture_options& a, const picture_options& b) {
  bool same = true;
#define ORTIX_SAME(kind, name, value, letter, place, field) same = same && a.name == b.name;
  ORTIX_PICTURE_SETTINGS(ORTIX_SAME)
#undef ORTIX_SAME
#define ORTIX_SAME(kind, name, value, letter, place, field)                                        \
  same = same && a.limits.name == b.limits.name;
  ORTIX_LIMIT_SETTINGS(ORTIX_SAME)
#undef ORTIX_SAME
  return same;
}

} // namespace ortix
