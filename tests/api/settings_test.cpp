// SPDX-License-Identifier: MIT
// The three forms of the settings (the C records, the C++ records, a
// context's options) against one another: the same defaults, and every
// field carried through each conversion to its own place and back.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "api/settings.h"
#include "driver/driver.h"
#include "ortix/ortix.h"
#include "ortix/ortix_c.h"
#include "test_util.h"

using namespace ortix;
using ortix::test::temp_dir;

namespace {

// A field in its three forms, and a value other than its default.
struct picture_field {
  // The setting's name in the C record, used in failure messages and to recognize the half_size
  // case.
  const char* name;
  // Plain function pointers suffice because the lambdas in the table capture nothing; the value to
  // set is written into the code by the macro.
  void (*set)(ortix_options&);
  // The readers return double so that flags, counts and fractions compare in one type. The values
  // in the table, such as 0.125 and 123456, are exact in it.
  double (*in_c)(const ortix_options&);
  double (*in_cxx)(const picture_options&);
  double (*in_context)(const context&);
};

// Builds one row from a setting's three names. cxx_name and internal are pasted after a dot, so
// they may be paths: limits.max_cells in the C++ record, or opt.opt_bits and worker_threads in the
// context.
#define FIELD(c_name, cxx_name, internal, value)                                                   \
  picture_field {                                                                                  \
#c_name, [](ortix_options& o) { o.c_name = value; },                                           \
        [](const ortix_options& o) { return double(o.c_name); },                                   \
        [](const picture_options& p) { return double(p.cxx_name); },                               \
        [](const context& c) { return double(c.internal); }   \
  }

// A value must differ from the default, or setting it would prove nothing. That is why clip and
// fuji_rotate are set to 0 and the other flags to 1.
const picture_field picture_fields[] = {
    FIELD(auto_white_balance, auto_white_balance, opt.opt_auto_wb, 1),
    FIELD(camera_white_balance, camera_white_balance, opt.opt_camera_wb, 1),
    FIELD(red_scale, red_scale, opt.opt_red_scale, 1.5f),
    FIELD(blue_scale, blue_scale, opt.opt_blue_scale, 0.25f),
    FIELD(brightness, brightness, opt.opt_brightness, 2.5f),
    FIELD(black, black, opt.opt_black, 64),
    FIELD(clip, clip, opt.opt_clip, 0),
    FIELD(keep_camera_rgb, keep_camera_rgb, opt.opt_keep_camera_rgb, 1),
    FIELD(document, document, opt.opt_document, 1),
    FIELD(quality, quality, opt.opt_quality, 2),
    FIELD(half_size, half_size, opt.opt_half_size, 1),
    FIELD(four_color, four_color, opt.opt_four_color, 1),
    FIELD(bilateral_domain, bilateral_domain, opt.opt_bilateral_domain, 3.0f),
    FIELD(bilateral_range, bilateral_range, opt.opt_bilateral_range, 0.125f),
    FIELD(fuji_rotate, fuji_rotate, opt.opt_fuji_rotate, 0),
    FIELD(secondary, secondary, opt.opt_secondary, 1),
    FIELD(flip, flip, opt.opt_flip, 5),
    FIELD(margins, margins, opt.opt_margins, 1),
    FIELD(bits, bits, opt.opt_bits, 16),
    FIELD(threads, threads, worker_threads, 3),
    FIELD(bad_pixels, bad_pixels, opt.opt_bad_pixels, 1),
    FIELD(max_cells, limits.max_cells, max_cells, 123456),
    FIELD(max_tiff_walk_work, limits.max_tiff_walk_work, max_tiff_walk_work, 98765),
};
#undef FIELD

// The counterpart for output settings. No value is needed, since these are flags that are off by
// default and are set to 1.
struct output_field {
  const char* name;
  void (*set)(ortix_output_options&);
  double (*in_c)(const ortix_output_options&);
  double (*in_cxx)(const output_options&);
  // Takes the options and not the whole context, because that is what the output form of
  // apply_settings fills.
  double (*in_options)(const options&);
};

// Two names are enough here, as the C and C++ records use the same one. The earlier macro of this
// name must be undefined first.
#define FIELD(name, internal)                                                                      \
  output_field {                                                                                   \
#name, [](ortix_output_options& o) { o.name = 1; },                                            \
        [](const ortix_output_options& o) { return double(o.name); },                              \
        [](const output_options& p) { return double(p.name); },                                    \
        [](const options& o) { return double(o.internal); }   \
  }

// Holds just the flags. The format, the path, the streams and the keep list do not fit a table of
// on and off and are checked separately.
const output_field output_fields[] = {
    FIELD(to_stream, opt_stdout),     FIELD(verbose, opt_verbose),
    FIELD(dump_raw, opt_dump_raw),    FIELD(dump_scaled, opt_dump_scaled),
    FIELD(no_picture, opt_no_output),
};
#undef FIELD

// Given to the library's setting lists, this turns an entry into +1, whatever its arguments are. A
// list of three would make 0 +1 +1 +1, which is 3.
#define ORTIX_COUNT(...) +1
// The limits are a list of their own but belong to the same record, so both are counted against
// picture_fields.
constexpr size_t listed_picture_fields =
    0 ORTIX_PICTURE_SETTINGS(ORTIX_COUNT) ORTIX_LIMIT_SETTINGS(ORTIX_COUNT);
constexpr size_t listed_output_fields = 0 ORTIX_OUTPUT_SETTINGS(ORTIX_COUNT);
#undef ORTIX_COUNT

// A headerless file known by its size alone (644 x 484, 8-bit samples).
std::vector<uint8_t> headerless_shot() {
  std::vector<uint8_t> bytes(311696);
  // The product is cut to its low byte, so the values run over the whole range: i = 36 gives 252,
  // and i = 37 gives 259, stored as 3.
  for (size_t i = 0; i < bytes.size(); i++) bytes[i] = uint8_t(i * 7);
  return bytes;
}

// A C record has no constructor, so it must go through the init call, which fills in the defaults
// and struct_size.
ortix_options c_defaults() {
  ortix_options o;
  ortix_options_init(&o);
  return o;
}

} // namespace

// Compares the C record with each of the other two forms, which makes those two agree with one
// another as well.
TEST(Settings, DefaultsAgreeInEveryForm) {
  // The tables here name every field of the lists.
  ASSERT_EQ(std::size(picture_fields), listed_picture_fields);
  // A setting added to the library's list but not to the table here stops the test, so it cannot
  // go unchecked.
  ASSERT_EQ(std::size(output_fields), listed_output_fields);
  const ortix_options c = c_defaults();
  EXPECT_EQ(c.struct_size, sizeof(ortix_options));
  const picture_options cxx;
  const context ctx;
  for (const picture_field& f : picture_fields) {
    EXPECT_EQ(f.in_c(c), f.in_cxx(cxx)) << f.name;
    EXPECT_EQ(f.in_c(c), f.in_context(ctx)) << f.name;
  }
  ortix_output_options c_out;
  ortix_output_options_init(&c_out);
  EXPECT_EQ(c_out.struct_size, sizeof(ortix_output_options));
  EXPECT_EQ(c_out.format, ORTIX_FORMAT_PPM);
  // Pointers cannot be read as double, so they are left out of the table; null is their default.
  EXPECT_EQ(c_out.out, nullptr);
  EXPECT_EQ(c_out.messages, nullptr);
  EXPECT_EQ(c_out.keep, nullptr);
  EXPECT_EQ(c_out.path, nullptr);
  const output_options cxx_out;
  EXPECT_EQ(cxx_out.format, file_format::ppm);
  for (const output_field& f : output_fields) {
    EXPECT_EQ(f.in_c(c_out), f.in_cxx(cxx_out)) << f.name;
    EXPECT_EQ(f.in_c(c_out), f.in_options(ctx.opt)) << f.name;
  }
  EXPECT_EQ(ctx.opt.opt_format, file_format::ppm);
}

// One field at a time, so that a field dropped from a conversion or carried
// into another's place shows: only that field differs from the defaults in
// the context, and the C record made back from the context is the one given.
TEST(Settings, EachCFieldReachesTheContextAndComesBack) {
  const ortix_options defaults = c_defaults();
  // A context nobody has changed supplies the expected value of the fields that were not set.
  const context fresh;
  for (const picture_field& changed : picture_fields) {
    ortix_options c = defaults;
    changed.set(c);
    // Guards the table itself: a row whose value equals the default could not show whether the
    // setting was carried.
    ASSERT_NE(changed.in_c(c), changed.in_c(defaults)) << changed.name;
    context ctx;
    // Goes through both conversions, C record to C++ record to context, so a field lost in either
    // one shows below.
    apply_settings(ctx, from_c(&c), file_format::ppm);
    const std::string name = changed.name;
    // Half size selects four-color interpolation, as -h does.
    auto implied = [&](const picture_field& f) {
      return name == "half_size" && std::string(f.name) == "four_color";
    };
    for (const picture_field& f : picture_fields) {
      // Three cases: the changed field has its new value, a field implied by it is 1, and the rest
      // keep their defaults. With red_scale changed, 1.5 is expected there and the fresh context's
      // value elsewhere. Rows are told apart by address, since both loops run over the same table.
      const double want = &f == &changed ? f.in_c(c) : implied(f) ? 1 : f.in_context(fresh);
      EXPECT_EQ(f.in_context(ctx), want) << "setting " << changed.name << ", field " << f.name;
    }
    const ortix_options back = to_c(picture_options_of(ctx));
    EXPECT_EQ(back.struct_size, sizeof(ortix_options));
    for (const picture_field& f : picture_fields) {
      // The record made back is compared with the one given, except that four_color returns as 1
      // after half_size although the caller left it off: the context no longer tells an implied
      // setting from a given one.
      EXPECT_EQ(f.in_c(back), implied(f) ? 1 : f.in_c(c))
          << "setting " << changed.name << ", field " << f.name;
    }
  }
  for (const output_field& changed : output_fields) {
    ortix_output_options c;
    ortix_output_options_init(&c);
    // TIFF is not the default, so a format dropped on the way would come back as PPM and be
    // noticed.
    c.format = ORTIX_FORMAT_TIFF;
    changed.set(c);
    const output_options cxx = from_c(&c);
    EXPECT_EQ(cxx.format, file_format::tiff);
    context ctx;
    // The form of apply_settings that takes a format is not called in this loop, so the format is
    // put in the context by hand for output_options_of to read back.
    ctx.opt.opt_format = cxx.format;
    apply_settings(ctx.opt, cxx);
    for (const output_field& f : output_fields)
      EXPECT_EQ(f.in_options(ctx.opt), &f == &changed ? 1 : 0)
          << "setting " << changed.name << ", field " << f.name;
    const ortix_output_options back = to_c(output_options_of(ctx));
    EXPECT_EQ(back.format, ORTIX_FORMAT_TIFF);
    for (const output_field& f : output_fields)
      EXPECT_EQ(f.in_c(back), f.in_c(c)) << "setting " << changed.name << ", field " << f.name;
  }
}

// What the command line parses reaches the library's context unchanged.
TEST(Settings, CommandLineOptionsReachTheLibrarysContext) {
  // The first string takes the place of the program's name, as in a real argv. -h is left out, so
  // half size must stay off to the end.
  std::vector<std::string> args = {"ortix", "-a", "-w", "-r",   "1.5", "-l", "0.5", "-b",
                                   "2",     "-k", "64", "-n",   "-m",  "-d", "-q",  "1",
                                   "-f",    "-B", "2",  "0.25", "-j",  "-s", "-t",  "6",
                                   "-M",    "-4", "-T", "-O",   "-P",  "-U", "-v",  "f.raw"};
  // The pointers refer to the strings in args, which must therefore stay alive and unchanged until
  // the parsing is done.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  ortix::test::test_context t;
  int first = 0;
  ASSERT_EQ(parse_options(*t, int(argv.size()), argv.data(), first), 0);
  // These two settings lie in the context itself and not in its options, and are set by hand to
  // values that can be recognized later.
  t->worker_threads = 2;
  t->max_cells = 1000;
  const output_options out = output_options_of(*t);
  context ctx;
  // Two calls are needed to fill a context, one for the picture settings with the format and one
  // for the output flags.
  apply_settings(ctx, picture_options_of(*t), out.format);
  apply_settings(ctx.opt, out);
  // The parsed context is the reference, so this loop shows that the two agree but not that the
  // parsing had an effect; the fixed values below show that.
  for (const picture_field& f : picture_fields)
    EXPECT_EQ(f.in_context(ctx), f.in_context(*t)) << f.name;
  for (const output_field& f : output_fields)
    EXPECT_EQ(f.in_options(ctx.opt), f.in_options(t->opt)) << f.name;
  EXPECT_EQ(ctx.opt.opt_format, file_format::tiff);
  EXPECT_EQ(ctx.opt.opt_bits, 16);
  EXPECT_EQ(ctx.opt.opt_half_size, false);
  EXPECT_EQ(ctx.opt.opt_no_output, true);
}

// The calls that decode or write refuse the value, not the opening. decode_picture throws, the C++
// writing calls return status 1 with the text as a message, and the C calls return an argument
// error.
TEST(Settings, ValuesNoWriterTakesAreRefused) {
  const std::vector<uint8_t> shot = headerless_shot();
  decoder d = decoder::open_memory("shot.raw", shot);
  picture_options twelve;
  twelve.bits = 12;
  try {
    d.decode_picture(twelve);
    ADD_FAILURE() << "a 12-bit picture was decoded";
  } catch (const error& e) {
    EXPECT_EQ(e.code(), error_code::bad_setting);
    EXPECT_STREQ(e.what(), "shot.raw: bits of 12 is not one this library takes");
  }
  temp_dir dir;
  output_options to_dir;
  to_dir.path = (dir / "shot.ppm").string();
  // The same bad setting as above, now through a writing call: the text is identical but ends in a
  // newline, and no file is listed as written.
  const write_result r = d.write_picture(twelve, to_dir);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.messages, "shot.raw: bits of 12 is not one this library takes\n");
  EXPECT_TRUE(r.written.empty());

  // PSD has one depth: asked for 8 bits it is written 16-bit, as -3 does.
  d.decode_picture();
  // The kept picture was decoded with the default depth, and PSD must still accept it.
  output_options psd = to_dir;
  psd.format = file_format::psd;
  EXPECT_EQ(d.write_decoded(psd).status, 0);
  output_options unknown = to_dir;
  // The cast makes a value that no enumerator has, which the library has to catch when it runs
  // because the compiler does not.
  unknown.format = static_cast<file_format>(7);
  const write_result u = d.write_decoded(unknown);
  EXPECT_EQ(u.status, 1);
  EXPECT_EQ(u.messages, "shot.raw: format of 7 is not one this library takes\n");

  ortix_decoder* h = ortix_new();
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(ortix_open_memory(h, "shot.raw", shot.data(), shot.size()), ORTIX_OK);
  ortix_output_options c_out;
  ortix_output_options_init(&c_out);
  // The C record's format is a plain number, so a value out of range needs no cast. The error
  // begins with the record's name here and not with the file's.
  c_out.format = 3;
  ortix_write_result result;
  EXPECT_EQ(ortix_write_picture(h, nullptr, &c_out, &result), ORTIX_ERROR_ARGUMENT);
  EXPECT_STREQ(ortix_last_error(h),
               "ortix_output_options: format of 3 is not one this library takes");
  ortix_options c = c_defaults();
  // Zero is refused as well; it does not stand for the default depth.
  c.bits = 0;
  ortix_picture_info info;
  EXPECT_EQ(ortix_decode_picture(h, &c, &info), ORTIX_ERROR_ARGUMENT);
  ortix_free(h);
}
