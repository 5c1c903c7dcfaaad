// SPDX-License-Identifier: MIT
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unistd.h>

#include "core/limits.h"
#include "driver/batch.h"
#include "driver/driver.h"

namespace ortix {

namespace {

// Printed line by line and not used for parsing. Nothing ties this table to the switch in
// parse_options, so a new option needs an entry in both places.
const char* const banner_options[] = {
    "-v        Print verbose messages",
    "-z        Change file dates to camera timestamp",
    "-i        Identify files without decoding them",
    "-c        Write to standard output",
    "-a        Use automatic white balance",
    "-w        Use camera white balance, if possible",
    "-r <num>  Set red  multiplier (default = 1.0)",
    "-l <num>  Set blue multiplier (default = 1.0)",
    "-b <num>  Set brightness      (default = 1.0)",
    "-k <num>  Set black point",
    "-n        Don't clip colors",
    "-m        Don't convert camera RGB to sRGB",
    "-d        Document Mode (no color, no interpolation)",
    "-q [0-3]  Set the interpolation quality",
    "-h        Half-size color image (twice as fast as \"-q 0\")",
    "-f        Interpolate RGGB as four colors",
    "-B <domain> <range>  Apply bilateral filter to reduce noise",
    "-j        Show Fuji Super CCD images tilted 45 degrees",
    "-s        Use secondary pixels (Fuji Super CCD SR only)",
    "-t [0-7]  Flip image (0 = none, 3 = 180, 5 = 90CCW, 6 = 90CW)",
    "-M        Include black margins",
    "-O        Output decompressed raw binary file",
    "-P        Output decompressed color corrected binary file",
    "-U        Standard output unwanted",
    "-e        Extract the embedded preview or thumbnail instead",
    "-J <num>  Decode <num> files at once (default: one per core)",
    "-T        Write TIFF: 8-bit with 0.45 gamma, 16-bit linear with -4",
    "-2        Write  8-bit PPM with 0.45 gamma (default)",
    "-3        Write 16-bit linear PSD (Adobe Photoshop)",
    "-4        Write 16-bit linear PPM",
};

const char* const long_options[] = {
    "--help    Print this help and exit",
    "--version Print the version and exit",
    "--        End the options: every argument after it is a file",
};

// The caller picks the stream: ctx.out when help was asked for, ctx.err when the program was
// started without arguments.
void print_banner(std::FILE* e, const char* program) {
  std::fprintf(e, "\nRaw Photo Decoder \"ortix\" v%s\n", ORTIX_VERSION);
  std::fprintf(e, "by the ortix developers\n");
  std::fprintf(e,
               "\nUsage:  %s [options] file1 file2 ...\n"
               "\nSites listed in a \".badpixels\" file (\"column row timestamp\" per line) are\n"
               "repaired: the first one in the current directory or above it is used, if\n"
               "it is a regular file of at most 4 MiB owned by you or by root.\n",
               program);
  std::fprintf(e, "\nValid options:\n");
  for (const char* line : banner_options) std::fprintf(e, "%s\n", line);
  std::fprintf(e, "\nExit status: 1 when a file failed; else 2 when a picture was written\n"
                  "from incomplete data; else 0.\n\n");
}

// --help and --version: what they print goes to standard output.
bool long_option(context& ctx, const char* arg, const char* program) {
  // The match must be exact. "--helpx" falls through to the letter switch, which sees '-' as the
  // letter and rejects it as unknown.
  if (std::strcmp(arg, "--help") == 0) {
    print_banner(ctx.out, program);
    for (const char* line : long_options) std::fprintf(ctx.out, "%s\n", line);
    std::fprintf(ctx.out, "\nSee ortix(1) for the details.\n");
    return true;
  }
  if (std::strcmp(arg, "--version") == 0) {
    std::fprintf(ctx.out, "ortix %s\n", ORTIX_VERSION);
    return true;
  }
  return false;
}

// Looks at the first character only: "5x" passes, while "-1", ".5" and an empty string are
// refused. The cast matters because isdigit is undefined for the negative values that a signed
// char can hold.
bool numeric(const char* arg) {
  return arg && std::isdigit(static_cast<unsigned char>(arg[0]));
}

// How a numeric option's value is read and the values it accepts.
struct numeric_rule {
  bool whole; // an integer, else a decimal number
  double lowest, highest;
};

// Quality 0 to 3; flip codes 0 to 7 and the angles 90, 180 and 270 (the flip
// range is narrowed below); a black level, a job count: an int.
numeric_rule rule_of(char letter, int position) {
  constexpr double largest_float = std::numeric_limits<float>::max();
  switch (letter) {
  case 'q':
    return {true, 0, 3};
  case 't':
    return {true, 0, 270};
  case 'k':
  case 'J':
    return {true, 0, INT_MAX};
  case 'B':
    return {false, 0, position == 0 ? limits::max_bilateral_domain : largest_float};
  default: // r, l, b
    return {false, 0, largest_float};
  }
}

bool valid_flip(double t) {
  return t <= 7 || t == 90 || t == 180 || t == 270;
}

enum class number_status { ok, non_numeric, out_of_range };

// Reads the whole argument as the option's number: text after the number
// ("1x", "3.5" for an integer) makes it non-numeric, a value beyond the
// option's range (or beyond what the value's type holds) out of range.
number_status read_number(char letter, int position, const char* arg, double& value) {
  if (!numeric(arg)) return number_status::non_numeric;
  const numeric_rule rule = rule_of(letter, position);
  char* end = nullptr;
  errno = 0;
  if (rule.whole) {
    const unsigned long long whole = std::strtoull(arg, &end, 10);
    if (*end) return number_status::non_numeric;
    if (errno == ERANGE || whole > static_cast<unsigned long long>(rule.highest))
      return number_status::out_of_range;
    value = static_cast<double>(whole);
  } else {
    value = std::strtod(arg, &end);
    if (*end) return number_status::non_numeric;
    // An underflow is a value too small to matter, not an error.
    if ((errno == ERANGE && std::fabs(value) > 1) || !std::isfinite(value))
      return number_status::out_of_range;
  }
  if (value < rule.lowest || value > rule.highest) return number_status::out_of_range;
  if (letter == 't' && !valid_flip(value)) return number_status::out_of_range;
  return number_status::ok;
}

int not_groupable(context& ctx, char letter, const char* word) {
  std::fprintf(ctx.err, "Option \"-%c\" takes a value and cannot be grouped in \"%s\"\n", letter,
               word);
  return 1;
}

int bad_argument(context& ctx, char letter, number_status why) {
  std::fprintf(ctx.err,
               why == number_status::non_numeric ? "Non-numeric argument to \"-%c\"\n"
                                                 : "Out-of-range argument to \"-%c\"\n",
               letter);
  return 1;
}

// The options that take a value, and how many.
int values_taken(char letter) {
  if (letter == 'B') return 2;
  return letter && std::strchr("brlktqJ", letter) ? 1 : 0;
}

// Applies the letter's settings (ortix/settings.h): a flag turns its default
// over, a number takes the next of the values read and checked before.
// False when no setting has the letter.
#define ORTIX_APPLY_flag(field, value) o.field = !(value);
#define ORTIX_APPLY_int(field, value) o.field = static_cast<int>(v[taken++]);
#define ORTIX_APPLY_float(field, value) o.field = static_cast<float>(v[taken++]);
#define ORTIX_APPLY_IN_opt(kind, field, value, option)                                             \
  if ((option) != 0 && letter == (option)) {                                                       \
    ORTIX_APPLY_##kind(field, value) found = true;                                                 \
  }
#define ORTIX_APPLY_IN_ctx(kind, field, value, option)
#define ORTIX_APPLY(kind, name, value, option, place, field)                                       \
  ORTIX_APPLY_IN_##place(kind, field, value, option)
bool apply_setting(options& o, char letter, const double* v) {
  bool found = false;
  int taken = 0;
  ORTIX_PICTURE_SETTINGS(ORTIX_APPLY)
  ORTIX_OUTPUT_SETTINGS(ORTIX_APPLY)
  return found;
}
#undef ORTIX_APPLY
#undef ORTIX_APPLY_IN_ctx
#undef ORTIX_APPLY_IN_opt
#undef ORTIX_APPLY_float
#undef ORTIX_APPLY_int
#undef ORTIX_APPLY_flag

// Stores the values of a numeric option, read and checked before.
void apply_numeric(options& o, char letter, const double* v) {
  if (letter == 'J')
    o.opt_jobs = static_cast<int>(v[0]);
  else
    apply_setting(o, letter, v);
}

// Applies a flag (an option without a value); false for an unknown letter.
// -T picks the file format; the depth stays with -2, -3 and -4.
bool apply_flag(options& o, char letter, bool& tiff) {
  switch (letter) {
  case 'z':
    o.opt_set_timestamp = true;
    break;
  case 'i':
    o.opt_identify = true;
    break;
  case 'h': // half size also selects four-color interpolation
    o.opt_half_size = o.opt_four_color = true;
    break;
  case '2':
    o.opt_format = file_format::ppm, o.opt_bits = 8;
    break;
  case '3':
    o.opt_format = file_format::psd, o.opt_bits = 16;
    tiff = false;
    break;
  case '4':
    o.opt_format = file_format::ppm, o.opt_bits = 16;
    break;
  case 'e':
    o.opt_thumbnail = true;
    break;
  case 'T':
    tiff = true;
    break;
  default:
    return apply_setting(o, letter, nullptr);
  }
  return true;
}

} // namespace

int parse_options(context& ctx, int argc, char** argv, int& first_file) {
  options& o = ctx.opt;
  // The command line repairs the sites of the ".badpixels" list it finds.
  o.opt_bad_pixels = true;
  if (argc <= 1) {
    print_banner(ctx.err, argc > 0 ? argv[0] : "ortix");
    return 1;
  }
  // -T picks the file format; the depth stays with -2, -3 and -4, in
  // whichever order they come.  -3 and -T override each other.
  bool tiff = false;
  int arg = 1;
  // "-" alone is a file (standard input); "--" ends the options.
  while (arg < argc && argv[arg][0] == '-' && argv[arg][1]) {
    const char* word = argv[arg++];
    if (std::strcmp(word, "--") == 0) break;
    if (long_option(ctx, word, argv[0])) {
      std::fflush(ctx.out);
      return -1;
    }
    const char letter = word[1];
    if (const int count = values_taken(letter)) {
      if (word[2]) return not_groupable(ctx, letter, word);
      double values[2] = {0, 0};
      // Every value must begin with a digit before any is read.
      for (int v = 0; v < count; v++)
        if (arg + v >= argc || !numeric(argv[arg + v]))
          return bad_argument(ctx, letter, number_status::non_numeric);
      for (int v = 0; v < count; v++) {
        const number_status why = read_number(letter, v, argv[arg++], values[v]);
        if (why != number_status::ok) return bad_argument(ctx, letter, why);
      }
      apply_numeric(o, letter, values);
      continue;
    }
    // Flags may be grouped: -iv is -i -v.
    for (const char* c = word + 1; *c; c++) {
      if (values_taken(*c)) return not_groupable(ctx, *c, word);
      if (!apply_flag(o, *c, tiff)) {
        std::fprintf(ctx.err, "Unknown option \"-%c\".\n", *c);
        return 1;
      }
    }
  }
  if (tiff) o.opt_format = file_format::tiff;
  if (arg >= argc) {
    std::fprintf(ctx.err, "No files to process.\n");
    return 1;
  }
  // A picture read from standard input goes to standard output.
  bool from_input = false;
  for (int i = arg; i < argc; i++) from_input = from_input || is_standard_input(argv[i]);
  const bool to_stdout = o.opt_stdout || (from_input && !o.opt_identify && !o.opt_set_timestamp);
  if (to_stdout && isatty(fileno(stdout))) {
    std::fprintf(ctx.err, "Will not write an image to the terminal!\n");
    return 1;
  }
  // Standard output needs no binary mode on this platform.
  first_file = arg;
  return 0;
}

} // namespace ortix
